/*
 * Sends each public operation on a zpusb record to the kernel-driver path or the libusb path,
 * chosen by the record's mode, after checking its arguments. Creation zero-fills the record, so
 * its state, descriptor, handle and unread count all start at zero; in libusb mode it also sets up
 * a context and points the read cursor at the receive buffer. A record is used in the order
 * create, open, transfers, close, destroy. Destroy releases the libusb handle and context and
 * nulls the caller's pointer so it cannot be used again.
 */
#include "zpusb_driver.h"

#include <libusb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aFile.h"
#include "aSerialNumber.h"
#include "zpusb_driver_record.h"

#ifndef ZEPRIC_USB_VENDOR_ID
#error "ZEPRIC_USB_VENDOR_ID must be defined by the build"
#endif

// Product ids with bit 15 set belong to the vendor's other devices, not to modules.
#define zpusbPRODUCT_ID_LIMIT 0x8000

// A null device or an unreadable descriptor counts as not a module; for example, the vendor's id
// with product 0x8001 is rejected by the limit.
bool is_zepric_device(struct libusb_device* device) {
  struct libusb_device_descriptor descriptor;
  if (!device || libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return false;
  return descriptor.idVendor == ZEPRIC_USB_VENDOR_ID &&
         descriptor.idProduct < zpusbPRODUCT_ID_LIMIT;
}

bool zpusb_is_kernel_driver_installed(uint32_t serialNumber) {
  char path[32];
  snprintf(path, sizeof(path), "/dev/zepric.%s", aSerialNumber_Text(serialNumber).text);
  return aFile_Exists(path);
}

bool zpusb_store_serial_text(zpusb* record, const char* text) {
  size_t length = strlen(text);
  // The text and its terminator must both fit, so 49 characters is the longest accepted; nothing
  // is copied on failure.
  if (length >= sizeof(record->serialText)) return false;
  memcpy(record->serialText, text, length + 1);
  return true;
}

zpusb* zpusb_create_usb(int32_t mode) {
  // Zero-filling puts the record in state None with no descriptor, handle or context until the
  // steps below fill them in.
  zpusb* record = (zpusb*)calloc(1, sizeof(zpusb));
  if (!record) return NULL;
  record->mode = mode;
  // Kernel mode needs no libusb context, so its context and read cursor stay null.
  if (mode != zpusbModeKernel) {
    if (libusb_init(&record->context) != LIBUSB_SUCCESS) {
      free(record);
      return NULL;
    }
    // With unread at 0, the first get finds nothing buffered and starts a bulk read into this
    // buffer.
    record->next = record->receiveBuffer;
  }
  // The state is stored last, so a record that is returned is always in state Created.
  zpusb_store_state(record, zpusbStateCreated);
  return record;
}

aErr zpusb_destroy(zpusb** record) {
  if (!record || !*record) return aErrParam;
  zpusb* usb = *record;
  // The handle is closed before the context that it belongs to is ended.
  if (usb->handle) libusb_close(usb->handle);
  if (usb->context) libusb_exit(usb->context);
  free(usb);
  *record = NULL;
  return aErrNone;
}

aErr zpusb_open_zepric_device(zpusb* record, const char* serialText) {
  if (!record || !serialText) return aErrParam;
  if (record->mode == zpusbModeKernel) return zpusb_open_zepric_kernel_device(record, serialText);
  return zpusb_open_zepric_USBlib_device(record, serialText);
}

aErr zpusb_write_to_device(zpusb* record, const uint8_t* data, size_t length) {
  if (!record || (!data && length)) return aErrParam;
  if (record->mode == zpusbModeKernel) return zpusb_write_to_kernel_device(record, data, length);
  return zpusb_write_to_USBlib_device(record, data, length);
}

aErr zpusb_get_from_device(zpusb* record, uint8_t* byte) {
  if (!record || !byte) return aErrParam;
  if (record->mode == zpusbModeKernel) return zpusb_get_from_kernel_device(record, byte);
  return zpusb_get_from_USBlib_device(record, byte);
}

aErr zpusb_await_from_device(zpusb* record, int32_t msTimeout) {
  if (!record) return aErrParam;
  // Kernel mode answers before any path is asked, because its node has no wait.
  if (record->mode == zpusbModeKernel) return aErrUnimplemented;
  return zpusb_await_from_USBlib_device(record, msTimeout);
}

aErr zpusb_close_zepric_device(zpusb* record) {
  if (!record) return aErrParam;
  if (record->mode == zpusbModeKernel) return zpusb_close_zepric_kernel_device(record);
  return zpusb_close_zepric_USBlib_device(record);
}

int32_t zpusb_get_state(const zpusb* record) {
  // A null record reads as None, so callers can test the state without a separate null check.
  return record ? zpusb_load_state(record) : zpusbStateNone;
}
