/*
 * Opens a serial device through termios and presents it as an aStream whose byte read, byte write,
 * block write, wait and delete callbacks all work on one heap record holding the descriptor, the
 * port's original settings and a tag. Creation checks its arguments, builds the record, wraps it
 * in a stream and only then opens and configures the port, so a failure at either step is unwound
 * by destroying the stream. Configuration derives raw settings from the saved ones, and deletion
 * puts the saved ones back before closing.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "aStream.h"
#include "aStreamWait.h"

#define aSERIAL_CHECK 0xBEEF
#define aSERIAL_PATH_SIZE 4096

typedef struct aUnixSerialStream {
  int32_t baud;
  char port[aSERIAL_PATH_SIZE];
  int32_t fd;  // -1 while not open: descriptor 0 is a valid port when stdin was closed
  struct termios saved;
  bool haveSaved;  // only settings actually read from the port are put back
  struct termios working;
  uint16_t check;
} aUnixSerialStream;

static bool sValidSerial(const aUnixSerialStream* serial) {
  return serial != NULL && serial->check == aSERIAL_CHECK;
}

// The baud argument is an index, not a rate: 0 gives B2400, 6 gives B115200, and anything outside
// 0 to 7 gives B0.
static speed_t sSerialSpeed(int32_t baud) {
  static const speed_t speeds[] = {B2400, B4800, B9600, B19200, B38400, B57600, B115200, B230400};
  if (baud < 0 || baud >= (int32_t)(sizeof(speeds) / sizeof(speeds[0]))) return B0;
  return speeds[baud];
}

static aErr sSerialGet(uint8_t* byte, void* ref) {
  aUnixSerialStream* serial = (aUnixSerialStream*)ref;
  if (!sValidSerial(serial) || byte == NULL) return aErrParam;
  // With VMIN and VTIME both zero the read returns 0 at once when no byte waits, so 0 means either
  // a quiet line or a lost device.
  ssize_t got = read(serial->fd, byte, 1);
  if (got == 1) return aErrNone;
  if (got < 0) return errno == EAGAIN || errno == EINTR ? aErrNotReady : aErrIO;
  // A port whose device went away reads as empty for ever; only poll tells it apart from
  // a quiet line.
  struct pollfd port = {serial->fd, POLLIN, 0};
  if (poll(&port, 1, 0) > 0 && (port.revents & (POLLHUP | POLLERR | POLLNVAL))) return aErrIO;
  return aErrNotReady;
}

static aErr sSerialWait(int stopFd, int32_t msTimeout, void* ref) {
  aUnixSerialStream* serial = (aUnixSerialStream*)ref;
  if (!sValidSerial(serial)) return aErrParam;
  return aStream_PollReadable(serial->fd, stopFd, msTimeout);
}

static aErr sSerialWrite(const uint8_t* data, size_t length, void* ref) {
  aUnixSerialStream* serial = (aUnixSerialStream*)ref;
  if (!sValidSerial(serial) || data == NULL) return aErrParam;
  ssize_t written = write(serial->fd, data, length);
  // A partial write counts as a failure; the rest of the data is not retried.
  return written >= 0 && (size_t)written == length ? aErrNone : aErrIO;
}

static aErr sSerialPut(const uint8_t* byte, void* ref) { return sSerialWrite(byte, 1, ref); }

static aErr sSerialDelete(void* ref) {
  aUnixSerialStream* serial = (aUnixSerialStream*)ref;
  if (!sValidSerial(serial)) return aErrParam;
  if (serial->fd >= 0) {
    // Leave the port as it was found for whoever uses it next.
    if (serial->haveSaved) tcsetattr(serial->fd, TCSANOW, &serial->saved);
    close(serial->fd);
    serial->fd = -1;
  }
  serial->check = 0;
  free(serial);
  return aErrNone;
}

static aErr sStreamOpenSerial(aUnixSerialStream* serial) {
  // O_NOCTTY keeps the port from becoming the process's controlling terminal, and O_CLOEXEC keeps
  // the descriptor out of programs started by exec.
  serial->fd = open(serial->port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (serial->fd < 0) {
    serial->fd = -1;
    if (errno == ENOENT) return aErrNotFound;
    if (errno == EACCES) return aErrPermission;
    return aErrIO;
  }
  // Non-blocking only for the open itself, which would otherwise wait for carrier; reads
  // return at once through VMIN/VTIME below.
  if (fcntl(serial->fd, F_SETFL, 0) < 0) return aErrIO;
  if (tcgetattr(serial->fd, &serial->saved) < 0) return aErrIO;
  serial->haveSaved = true;
  return aErrNone;
}

static aErr sStreamConfigureSerial(aUnixSerialStream* serial, bool parity, int32_t bits,
                                   int32_t stopBits) {
  struct termios* t = &serial->working;
  *t = serial->saved;
  // Raw mode: on input only breaks and, with parity on, bytes with parity errors are ignored, and
  // clearing the other flag sets turns off output processing, echo, line editing and signal
  // characters.
  t->c_iflag = IGNBRK | (parity ? IGNPAR : 0);
  t->c_oflag = 0;
  t->c_lflag = 0;
  // With 7 bits, 2 stop bits and parity on this gives CREAD, CLOCAL, CS7, CSTOPB and PARENB;
  // CLOCAL makes the port ignore the modem control lines.
  t->c_cflag = CREAD | CLOCAL | (bits == aSerial_8Bits ? CS8 : CS7) |
               (stopBits == aSerial_2StopBits ? CSTOPB : 0) | (parity ? PARENB : 0);
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
  // The speed is set after c_cflag has been rebuilt, since on Linux the speed lives in c_cflag
  // bits that the assignment above would wipe.
  speed_t speed = sSerialSpeed(serial->baud);
  if (cfsetispeed(t, speed) < 0 || cfsetospeed(t, speed) < 0) return aErrIO;
  if (tcsetattr(serial->fd, TCSANOW, t) < 0) return aErrIO;
  // Discards anything sent or received under the port's previous settings.
  if (tcflush(serial->fd, TCIOFLUSH) < 0) return aErrIO;
  return aErrNone;
}

aErr aStream_CreateSerial(const char* port, int32_t baud, bool parity, int32_t bits,
                          int32_t stopBits, aStream** stream) {
  // Bad arguments, including bit or stop-bit values other than the named constants, return
  // aErrResource.
  if (port == NULL || stream == NULL) return aErrResource;
  if ((bits != aSerial_8Bits && bits != aSerial_7Bits) ||
      (stopBits != aSerial_1StopBit && stopBits != aSerial_2StopBits))
    return aErrResource;
  // A cut-off path would name another device.
  if (strnlen(port, aSERIAL_PATH_SIZE) >= aSERIAL_PATH_SIZE) return aErrFileNameLength;
  *stream = NULL;

  aUnixSerialStream* serial = (aUnixSerialStream*)calloc(1, sizeof(aUnixSerialStream));
  if (serial == NULL) return aErrResource;
  serial->baud = baud;
  strcpy(serial->port, port);
  serial->fd = -1;
  // Tagged before wrapping, so sSerialDelete accepts the record if aStream_Create fails; fd is
  // still -1 there, so nothing is closed.
  serial->check = aSERIAL_CHECK;

  aStream* made = aStream_Create(sSerialGet, sSerialPut, sSerialWrite, sSerialDelete, serial);
  if (made == NULL) {
    sSerialDelete(serial);
    return aErrResource;
  }
  aStream_SetWait(made, sSerialWait);

  aErr err = sStreamOpenSerial(serial);
  if (err == aErrNone) err = sStreamConfigureSerial(serial, parity, bits, stopBits);
  if (err != aErrNone) {
    aStream_Destroy(&made);
    return err;
  }
  *stream = made;
  return aErrNone;
}
