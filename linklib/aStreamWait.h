/*
 * Waiting until a stream has something to read, for the link engine's receive thread, which
 * sleeps until its module sends instead of asking over and over. Not part of the library's
 * public interface: the reads themselves stay non-blocking for every other caller.
 */
#ifndef aSTREAMWAIT_H
#define aSTREAMWAIT_H

#include "aStream.h"

/* A transport's wait: aErrNone once a get would deliver a byte or fail at once, aErrTimeout
 * once msTimeout milliseconds have passed (a negative time-out sets no limit), aErrCancel
 * once stopFd is readable. aErrUnimplemented when this transport cannot wait after all.
 * It never consumes a byte. */
typedef aErr (*aStreamWaitProc)(int stopFd, int32_t msTimeout, void* ref);

/* Streams without a wait of their own (a caller's, a file) are looked at again this often. */
#define aSTREAM_UNWAITABLE_POLL_MS 1

aErr aStream_SetWait(aStream* stream, aStreamWaitProc wait);

/* Answers as a transport's wait does. Bytes already in the look-ahead buffer are readable at
 * once; a stream that cannot wait answers aErrNone after aSTREAM_UNWAITABLE_POLL_MS, so its
 * reader looks again without spinning. aErrParam for an invalid stream. */
aErr aStream_AwaitReadable(aStream* stream, int stopFd, int32_t msTimeout);

/* The wait of transports over a descriptor: poll for input on fd (hang-ups and errors count
 * as ready, for the get to report) or on stopFd. A negative fd is never ready. */
aErr aStream_PollReadable(int fd, int stopFd, int32_t msTimeout);

#endif /* aSTREAMWAIT_H */
