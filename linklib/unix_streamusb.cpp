/*
 * Presents a zpusb device handle as an aStream: each callback checks the tag in its record and
 * then forwards to the matching zpusb call, returning its result unchanged. Creation picks
 * kernel-driver or libusb mode from whether a kernel driver serves that serial number, opens the
 * device by the serial number's text and wraps it; each failure undoes only what was done so far.
 * Deletion closes the device, destroys the handle and frees the record.
 */
#include <stdlib.h>

#include "aSerialNumber.h"
#include "aStream.h"
#include "aStreamWait.h"
#include "zpusb_driver.h"

#define aUSBSTREAMCHECK 0xDEAD

typedef struct aUnixUSBStream {
  uint32_t serialNumber;
  zpusb* usb;
  uint16_t check;
} aUnixUSBStream;

static aUnixUSBStream* sValidUSBStream(void* ref) {
  aUnixUSBStream* stream = (aUnixUSBStream*)ref;
  return (stream != NULL && stream->check == aUSBSTREAMCHECK) ? stream : NULL;
}

static aErr sUSBStreamGet(uint8_t* byte, void* ref) {
  aUnixUSBStream* stream = sValidUSBStream(ref);
  if (stream == NULL) return aErrParam;
  return zpusb_get_from_device(stream->usb, byte);
}

static aErr sUSBStreamPut(const uint8_t* byte, void* ref) {
  aUnixUSBStream* stream = sValidUSBStream(ref);
  if (stream == NULL) return aErrParam;
  return zpusb_write_to_device(stream->usb, byte, 1);
}

static aErr sUSBStreamWrite(const uint8_t* data, size_t length, void* ref) {
  aUnixUSBStream* stream = sValidUSBStream(ref);
  if (stream == NULL) return aErrParam;
  return zpusb_write_to_device(stream->usb, data, length);
}

// A bulk read cannot be interrupted, so the stop is looked at before each one; it takes
// effect within one read time-out.
static aErr sUSBStreamWait(int stopFd, int32_t msTimeout, void* ref) {
  aUnixUSBStream* stream = sValidUSBStream(ref);
  if (stream == NULL) return aErrParam;
  // A zero time-out only checks whether the stop was signalled, without blocking; any other result
  // goes on to the device wait.
  if (aStream_PollReadable(-1, stopFd, 0) == aErrCancel) return aErrCancel;
  return zpusb_await_from_device(stream->usb, msTimeout);
}

static aErr sUSBStreamDelete(void* ref) {
  aUnixUSBStream* stream = sValidUSBStream(ref);
  if (stream == NULL) return aErrParam;
  // The close result is kept and returned only after the handle and record are gone, so a failed
  // close still releases everything.
  aErr closed = zpusb_close_zepric_device(stream->usb);
  zpusb_destroy(&stream->usb);
  stream->check = 0;
  free(stream);
  return closed;
}

// Undoes a creation that got as far as an open device. Closing first matters in
// kernel-driver mode, where destroying the handle alone would leave the node open.
static void sDiscardOpened(aUnixUSBStream* stream) {
  zpusb_close_zepric_device(stream->usb);
  zpusb_destroy(&stream->usb);
  free(stream);
}

aErr aStream_CreateUSB(uint32_t serialNumber, aStream** stream) {
  // A serial number of 0 is refused before any work is done.
  if (stream == NULL || serialNumber == 0) return aErrParam;
  *stream = NULL;
  bool kernelDriver = zpusb_is_kernel_driver_installed(serialNumber);
  aUnixUSBStream* usbStream = (aUnixUSBStream*)calloc(1, sizeof(aUnixUSBStream));
  if (usbStream == NULL) return aErrMemory;
  usbStream->serialNumber = serialNumber;
  usbStream->check = aUSBSTREAMCHECK;

  const aSerialText serial = aSerialNumber_Text(serialNumber);
  usbStream->usb = zpusb_create_usb(kernelDriver ? zpusbModeKernel : zpusbModeLibusb);
  if (usbStream->usb == NULL) {
    free(usbStream);
    return aErrResource;
  }
  aErr opened = zpusb_open_zepric_device(usbStream->usb, serial.text);
  // Nothing is open yet, so the handle is destroyed without a close.
  if (opened != aErrNone) {
    zpusb_destroy(&usbStream->usb);
    free(usbStream);
    return opened;
  }
  *stream =
      aStream_Create(sUSBStreamGet, sUSBStreamPut, sUSBStreamWrite, sUSBStreamDelete, usbStream);
  if (*stream == NULL) {
    sDiscardOpened(usbStream);
    return aErrMemory;
  }
  aStream_SetWait(*stream, sUSBStreamWait);
  return aErrNone;
}
