/*
 * Writes the serial number as zero-padded uppercase hexadecimal, cut to fit the text field.
 */
#include "aSerialNumber.h"

#include <stdio.h>

aSerialText aSerialNumber_Text(uint32_t serialNumber) {
  aSerialText serial;
  snprintf(serial.text, sizeof(serial.text), "%08X", serialNumber);
  return serial;
}
