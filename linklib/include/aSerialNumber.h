#ifndef _aSerialNumber_H_
#define _aSerialNumber_H_

#include <stdint.h>

// A serial number as text: eight upper-case hexadecimal digits with leading zeros. A module goes
// by this text wherever it is named by its serial number: its USB device and device node, the
// store's folders and locks, the text inside an image and the update server's queries.
typedef struct aSerialText {
  char text[9];
} aSerialText;

aSerialText aSerialNumber_Text(uint32_t serialNumber);

#endif
