/*
 * Carries failures up to where they are shown. FromErrno turns a system error number into an aErr
 * and the system's text, Within puts context in front, Then joins further reasons, and ShowCause
 * prints any real failure as one cleaned-up error line.
 */
#include "Failure.h"

#include <cerrno>
#include <cstring>

#include "UpdaterDisplayInterface.h"
#include "UpdaterText.h"

Failure::Failure(aErr code, std::string reason) : code(code), text(std::move(reason)) {}

Failure Failure::FromErrno(int errorNumber) {
  return Failure(ErrorCodeOf(errorNumber), strerror(errorNumber));
}

Failure& Failure::Within(const std::string& context) {
  // For example, "No such file or directory" within "/store/5" becomes "/store/5: No such file or
  // directory".
  text = context + ": " + text;
  return *this;
}

Failure& Failure::Then(const Failure& further) {
  if (!further.Failed()) return *this;
  // A real failure joined onto no failure replaces it wholly, so the code kept is always the first
  // real failure's code.
  if (!Failed()) return *this = further;
  text += "; " + further.text;
  return *this;
}

aErr ErrorCodeOf(int errorNumber) {
  switch (errorNumber) {
    case 0: return aErrNone;
    case ENOENT: return aErrNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return aErrPermission;
    case EEXIST:
    case ENOTDIR:
    case EISDIR: return aErrDuplicate;
    case ENAMETOOLONG: return aErrFileNameLength;
    case ENOMEM: return aErrMemory;
    case EBUSY: return aErrBusy;
    default: return aErrIO;
  }
}

void ShowCause(UpdaterDisplayInterface& display, const Failure& failure) {
  if (!failure.Failed()) return;
  display.message(UpdaterDisplayInterface::ERROR, "  cause: %s",
                  updater_text::Printable(failure.Text()).c_str());
}
