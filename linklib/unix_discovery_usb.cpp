/*
 * Lists USB modules through libusb: the device list is walked, devices that is_zepric_device
 * accepts are opened to read their serial string descriptor, and each one whose serial parses
 * becomes a USB linkSpec offered to the caller's callback until the callback asks to stop.
 * aDiscovery_TryOpenUSB opens one module through the zpusb driver by its serial text and closes it
 * again at once. aDiscovery_USBModuleRefused answers whether any such device refuses to open for
 * lack of access. Each entry point makes and frees its own libusb context, so they share no state.
 */
#include <libusb.h>
#include <stdio.h>
#include <string.h>

#include "aDiscoveryReply.h"
#include "aDiscoveryUSB.h"
#include "aSerialNumber.h"
#include "zpusb_driver.h"

// The serial string is read into a zero-filled buffer of this many bytes; libusb cuts a longer
// string to fit.
#define sSERIAL_BUFFER 32

// Reads the module's serial number; false when the device can't be opened or its string is
// not a module's.
static bool sReadModule(libusb_device* device, uint32_t* serialNumber, uint32_t* model) {
  libusb_device_handle* handle = NULL;
  if (libusb_open(device, &handle) != LIBUSB_SUCCESS) return false;
  struct libusb_device_descriptor descriptor;
  unsigned char serial[sSERIAL_BUFFER];
  memset(serial, 0, sizeof(serial));
  bool found = false;
  if (libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS) {
    // length is a byte count or a negative libusb error, and either is handed to the parser
    // unchanged.
    int length = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, serial,
                                                    sizeof(serial));
    found = aDiscoveryReply_ParseSerial(serial, length, serialNumber);
    *model = descriptor.idProduct & 0xFF;
  }
  libusb_close(handle);
  return found;
}

// Offers one module to the callback; false when the callback asked to stop.
static bool sOffer(uint32_t serialNumber, uint32_t model, aDiscoveryModuleFoundProc callback,
                   void* ref, uint8_t* count) {
  linkSpec* spec = aLinkSpec_Create(USB);
  // A spec that cannot be made skips this module but lets the search go on.
  if (spec == NULL) return true;
  spec->serialNumber = serialNumber;
  // USB specs carry the serial number in ipAddress as well.
  spec->ipAddress = serialNumber;
  spec->model = model;
  bool success = false;
  bool goOn = callback(spec, &success, ref);
  // count stops at 255 because the answer is a uint8_t.
  if (success && *count < UINT8_MAX) (*count)++;
  aLinkSpec_Destroy(&spec);
  return goOn;
}

uint8_t aDiscovery_EnumerateUSB(aDiscoveryModuleFoundProc callback, void* ref) {
  if (callback == NULL) return 0;
  libusb_context* context = NULL;
  if (libusb_init(&context) != LIBUSB_SUCCESS) return 0;
  uint8_t count = 0;
  libusb_device** devices = NULL;
  ssize_t total = libusb_get_device_list(context, &devices);
  bool goOn = true;
  // total is negative when libusb cannot list devices; the loop then does not run and the list is
  // not freed.
  for (ssize_t d = 0; d < total && goOn; d++) {
    uint32_t serialNumber = 0;
    uint32_t model = 0;
    if (is_zepric_device(devices[d]) && sReadModule(devices[d], &serialNumber, &model))
      goOn = sOffer(serialNumber, model, callback, ref, &count);
  }
  // The 1 drops the list's reference to every device as it is freed.
  if (total >= 0) libusb_free_device_list(devices, 1);
  libusb_exit(context);
  return count;
}

aErr aDiscovery_TryOpenUSB(uint32_t serialNumber) {
  zpusb* usb = zpusb_create_usb(zpusbModeLibusb);
  if (usb == NULL) return aErrInitialization;
  // The device is closed only when it opened, so this call leaves nothing open behind it.
  const aErr opened = zpusb_open_zepric_device(usb, aSerialNumber_Text(serialNumber).text);
  if (opened == aErrNone) zpusb_close_zepric_device(usb);
  zpusb_destroy(&usb);
  return opened;
}

bool aDiscovery_USBModuleRefused(void) {
  libusb_context* context = NULL;
  if (libusb_init(&context) != LIBUSB_SUCCESS) return false;
  bool refused = false;
  libusb_device** devices = NULL;
  const ssize_t count = libusb_get_device_list(context, &devices);
  for (ssize_t d = 0; d < count && !refused; d++) {
    if (!is_zepric_device(devices[d])) continue;
    libusb_device_handle* handle = NULL;
    const int opened = libusb_open(devices[d], &handle);
    if (opened == LIBUSB_SUCCESS) libusb_close(handle);
    // Only LIBUSB_ERROR_ACCESS counts as a refusal, and the scan ends at the first one; other open
    // failures let it continue.
    refused = opened == LIBUSB_ERROR_ACCESS;
  }
  if (count >= 0) libusb_free_device_list(devices, 1);
  libusb_exit(context);
  return refused;
}
