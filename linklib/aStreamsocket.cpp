#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "aStream.h"
#include "aStreamWait.h"
#include "aTime.h"

#define aSOCKET_CHECK 0xDEAD
#define aSOCKET_CONNECTED 0x1u

// A write gives up after this many refused sends or reconnections in a row.
#define sWRITE_RETRIES 9
#define sWRITE_RETRY_MS 60
// After closing a connection, so that the module has seen it go before the next one comes
// (a reconnection, or the new stream of a link's reset).
#define sCLOSE_PAUSE_MS 10

typedef struct aSocketStream {
  uint16_t port;
  struct sockaddr_in address;
  int32_t fd;  // -1 while closed
  uint32_t flags;
  // The link engine reads from one thread and writes from another, and either side may
  // reconnect: the descriptor, the flags and the mark below change only under this lock.
  // A reconnection lets go of it for its pause and its connect, which take seconds when the
  // module drops the handshake, so that the other side is not held up meanwhile.
  pthread_mutex_t lock;
  // Set while one side reconnects; the other waits on reconnected for the outcome.
  bool reconnecting;
  pthread_cond_t reconnected;
  // Moves with every reconnection, so that a write knows its block's beginning went to a
  // connection that no longer exists.
  uint32_t connection;
  uint16_t check;
} aSocketStream;

static bool sValidSocket(const aSocketStream* socket) {
  return socket != NULL && socket->check == aSOCKET_CHECK;
}

static bool sIsLostConnection(int error) {
  return error == ECONNRESET || error == ENOTCONN || error == ETIMEDOUT || error == EPIPE;
}

static void sSocketStreamClose(aSocketStream* s) {
  s->flags &= ~aSOCKET_CONNECTED;
  close(s->fd);
  s->fd = -1;
}

static aErr sSocketStreamSetOptions(int fd) {
  int on = 1;
  struct timeval noTimeout = {0, 0};
  struct linger abortive = {1, 0};  // closing resets the connection at once
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) < 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &noTimeout, sizeof(noTimeout)) < 0 ||
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive)) < 0)
    return aErrIO;
  return aErrNone;
}

// A blocking connect to a host that drops the handshake would hold the link's threads for
// minutes; a module on the local network answers far sooner than this.
#define sCONNECT_TIMEOUT_MS 3000

// The socket is non-blocking from the start: reads and writes never wait either.
static int sSocketConnect(int fd, const struct sockaddr_in* address) {
  if (connect(fd, (const struct sockaddr*)address, sizeof(*address)) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  struct pollfd wait = {fd, POLLOUT, 0};
  int ready;
  do ready = poll(&wait, 1, sCONNECT_TIMEOUT_MS);
  while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno;
  if (ready == 0) return ETIMEDOUT;
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return errno;
  return error;
}

// A fresh connection in *fd, or -1 and the error; touches nothing of the stream's.
static aErr sSocketOpen(const struct sockaddr_in* address, int* fd) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (*fd < 0) {
    *fd = -1;
    return aErrIO;
  }
  aErr err = aErrNone;
  int error = sSocketConnect(*fd, address);
  if (error == EAGAIN || error == ECONNRESET || error == ETIMEDOUT || error == ECONNREFUSED)
    err = aErrConnection;
  else if (error != 0)
    err = aErrIO;
  else
    err = sSocketStreamSetOptions(*fd);
  if (err != aErrNone) {
    close(*fd);
    *fd = -1;
  }
  return err;
}

// Replaces a lost connection. Called with the lock held, and answers with it held again; it
// is let go for the pause and the connect. When the other side is reconnecting already, waits
// for its outcome instead of making a connection of its own.
static aErr sSocketReconnect(aSocketStream* s) {
  if (s->reconnecting) {
    while (s->reconnecting) pthread_cond_wait(&s->reconnected, &s->lock);
    return (s->flags & aSOCKET_CONNECTED) ? aErrNone : aErrConnection;
  }
  s->reconnecting = true;
  const int lost = s->fd;
  s->fd = -1;
  s->flags &= ~aSOCKET_CONNECTED;
  pthread_mutex_unlock(&s->lock);
  if (lost >= 0) close(lost);
  aTime_MSSleep(sCLOSE_PAUSE_MS);
  int fd;
  const aErr err = sSocketOpen(&s->address, &fd);
  pthread_mutex_lock(&s->lock);
  s->fd = fd;
  if (err == aErrNone) s->flags |= aSOCKET_CONNECTED;
  s->connection++;
  s->reconnecting = false;
  pthread_cond_broadcast(&s->reconnected);
  return err;
}

// Peeks at the next byte. A module that closes its end has left (it restarts, for one): the
// stream stays disconnected, so the link above sees the loss instead of quietly talking to
// whatever answers next. A reset connection is reconnected once; when it is still gone the
// stream stays disconnected and answers errors from then on.
static aErr sSocketPeek(aSocketStream* s) {
  uint8_t byte;
  ssize_t got = recv(s->fd, &byte, 1, MSG_PEEK);
  if (got > 0) return aErrNone;
  if (got == 0) {
    sSocketStreamClose(s);
    return aErrConnection;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return aErrNotReady;
  if (!sIsLostConnection(errno)) return aErrConnection;

  aErr err = sSocketReconnect(s);
  if (err != aErrNone) return err;
  got = recv(s->fd, &byte, 1, MSG_PEEK);
  if (got > 0) return aErrNone;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return aErrNotReady;
  sSocketStreamClose(s);
  return aErrConnection;
}

static aErr sSocketGet(uint8_t* byte, void* ref) {
  aSocketStream* s = (aSocketStream*)ref;
  if (!sValidSocket(s) || byte == NULL) return aErrParam;
  pthread_mutex_lock(&s->lock);
  // Nothing can arrive before the other side's reconnection is through.
  aErr err = s->reconnecting ? aErrNotReady : aErrConnection;
  if (!s->reconnecting && (s->flags & aSOCKET_CONNECTED)) err = sSocketPeek(s);
  if (err == aErrNone) {
    ssize_t got = recv(s->fd, byte, 1, 0);
    if (got != 1) {
      // A lost connection shows again on the next peek, which deals with it.
      bool retry = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                               sIsLostConnection(errno));
      err = retry ? aErrNotReady : aErrIO;
    }
  }
  pthread_mutex_unlock(&s->lock);
  return err;
}

// One attempt to send what remains. A reconnection starts the block again, since its
// beginning went to a connection that no longer exists.
static aErr sSocketSendOnce(aSocketStream* s, const uint8_t* data, size_t length, size_t* sent,
                            bool* progressed, uint32_t* connection) {
  *progressed = false;
  if (s->reconnecting) {
    aErr err = sSocketReconnect(s);
    if (err != aErrNone) return err;
  }
  if (!(s->flags & aSOCKET_CONNECTED)) return aErrConnection;
  if (*connection != s->connection) {
    *connection = s->connection;
    *sent = 0;
  }
  ssize_t n = send(s->fd, data + *sent, length - *sent, MSG_NOSIGNAL);
  if (n > 0) {
    *sent += (size_t)n;
    *progressed = true;
    return aErrNone;
  }
  if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return aErrNone;
  if (!sIsLostConnection(errno)) return aErrIO;
  aErr err = sSocketReconnect(s);
  if (err == aErrNone) {
    *connection = s->connection;
    *sent = 0;
  }
  return err;
}

static aErr sSocketWrite(const uint8_t* data, size_t length, void* ref) {
  aSocketStream* s = (aSocketStream*)ref;
  if (!sValidSocket(s) || data == NULL) return aErrParam;
  size_t sent = 0;
  int retries = 0;
  pthread_mutex_lock(&s->lock);
  uint32_t connection = s->connection;
  pthread_mutex_unlock(&s->lock);
  for (;;) {
    bool progressed;
    pthread_mutex_lock(&s->lock);
    aErr err = sSocketSendOnce(s, data, length, &sent, &progressed, &connection);
    pthread_mutex_unlock(&s->lock);
    if (err != aErrNone) return err;
    if (sent == length) return aErrNone;
    retries = progressed ? 1 : retries + 1;
    if (retries > sWRITE_RETRIES) return aErrWrite;
    aTime_MSSleep(sWRITE_RETRY_MS);
  }
}

// Sleeps until the connection has input. Without a connection there is nothing to wait for:
// the get reports the loss at once. While the other side reconnects nothing can come, so
// this sleeps the time out (or until the stop) and the caller looks again.
static aErr sSocketWait(int stopFd, int32_t msTimeout, void* ref) {
  aSocketStream* s = (aSocketStream*)ref;
  if (!sValidSocket(s)) return aErrParam;
  pthread_mutex_lock(&s->lock);
  const bool reconnecting = s->reconnecting;
  int fd = (s->flags & aSOCKET_CONNECTED) ? s->fd : -1;
  pthread_mutex_unlock(&s->lock);
  if (reconnecting) return aStream_PollReadable(-1, stopFd, msTimeout);
  if (fd < 0) return aErrNone;
  return aStream_PollReadable(fd, stopFd, msTimeout);
}

static aErr sSocketPut(const uint8_t* byte, void* ref) { return sSocketWrite(byte, 1, ref); }

static void sSocketFree(aSocketStream* s) {
  if (s->fd >= 0) {
    sSocketStreamClose(s);
    aTime_MSSleep(sCLOSE_PAUSE_MS);
  }
  s->flags = 0;
  s->check = 0;
  pthread_cond_destroy(&s->reconnected);
  pthread_mutex_destroy(&s->lock);
  free(s);
}

static aErr sSocketDelete(void* ref) {
  aSocketStream* s = (aSocketStream*)ref;
  if (!sValidSocket(s)) return aErrParam;
  sSocketFree(s);
  return aErrNone;
}

aErr aStream_CreateSocket(uint32_t address, uint16_t port, aStream** stream) {
  if (stream == NULL) return aErrResource;
  *stream = NULL;
  aSocketStream* s = (aSocketStream*)calloc(1, sizeof(aSocketStream));
  if (s == NULL) return aErrResource;
  s->port = port;
  s->address.sin_family = AF_INET;
  s->address.sin_port = htons(port);
  s->address.sin_addr.s_addr = address;
  s->check = aSOCKET_CHECK;
  pthread_mutex_init(&s->lock, NULL);
  pthread_cond_init(&s->reconnected, NULL);

  aStream* made = NULL;
  int fd;
  if (sSocketOpen(&s->address, &fd) == aErrNone) {
    s->fd = fd;
    s->flags |= aSOCKET_CONNECTED;
    made = aStream_Create(sSocketGet, sSocketPut, sSocketWrite, sSocketDelete, s);
  } else {
    s->fd = -1;
  }
  if (made != NULL) aStream_SetWait(made, sSocketWait);
  if (made == NULL) {
    sSocketFree(s);
    return aErrResource;
  }
  *stream = made;
  return aErrNone;
}
