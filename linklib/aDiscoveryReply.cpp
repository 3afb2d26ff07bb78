/*
 * Turns raw discovery bytes into a TCP/IP specifier by copying at most aDISCOVERY_REPLY_SIZE bytes
 * into a zeroed, model-preset buffer and reading fixed offsets, and parses a USB serial string
 * digit by digit.
 */
#include "aDiscoveryReply.h"

#include <string.h>

#define sREPLY_MODULE 1
#define sREPLY_PORT 2
#define sREPLY_SERIAL 4
#define sREPLY_MODEL 12
#define sSERIAL_DIGITS 8

static uint32_t sLittleEndian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  // Reads from the last byte down: bytes 0x34, 0x12 give 0x1234.
  for (int i = count - 1; i >= 0; i--) value = (value << 8) | bytes[i];
  return value;
}

linkSpec aDiscoveryReply_ToSpec(const uint8_t* reply, size_t length, uint32_t sourceAddress) {
  uint8_t field[aDISCOVERY_REPLY_SIZE] = {0};
  // Set before the copy, so only a reply shorter than 13 bytes leaves it 0xFF.
  field[sREPLY_MODEL] = 0xFF;
  if (reply != NULL) memcpy(field, reply, length < sizeof(field) ? length : sizeof(field));
  linkSpec spec;
  memset(&spec, 0, sizeof(spec));
  spec.type = TCPIP;
  spec.serialNumber = sLittleEndian(&field[sREPLY_SERIAL], 4);
  // A reply carries one serial and one address, used for both the module and the router.
  spec.routerSerialNumber = spec.serialNumber;
  spec.moduleAddress = field[sREPLY_MODULE];
  spec.routerAddress = spec.moduleAddress;
  spec.model = field[sREPLY_MODEL];
  spec.ipAddress = sourceAddress;
  spec.port = sLittleEndian(&field[sREPLY_PORT], 2);
  return spec;
}

static int sHexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digit by digit rather than sscanf, which would read on past the eighth character of a
// string that is not terminated there.
bool aDiscoveryReply_ParseSerial(const unsigned char* text, int length, uint32_t* serialNumber) {
  if (text == NULL || serialNumber == NULL || length != sSERIAL_DIGITS) return false;
  uint32_t value = 0;
  for (int i = 0; i < length; i++) {
    int digit = sHexDigit(text[i]);
    if (digit < 0) return false;
    // Eight digits of four bits fill all 32 bits: "1A2B3C4D" gives 0x1A2B3C4D.
    value = (value << 4) | (uint32_t)digit;
  }
  *serialNumber = value;
  return true;
}
