/*
 * Builds the tab-separated history line for an outcome and appends it to the device's history
 * file. Append reads the whole file, adds the line, and writes everything back through
 * WriteFileAtomically. The device directory is created only when the outcome succeeded or the
 * directory already exists.
 */
#include "DeviceHistory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "AtomicFile.h"
#include "StoreDirectory.h"
#include "StoredDevice.h"
#include "aSerialNumber.h"
#include "path.h"

namespace device_history {
namespace {

std::string _field(std::string text) {
  for (char& c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return text;
}

std::string _build(uint32_t build) { return build == 0 ? "-" : std::to_string(build); }

// A success gives the result name alone. A failure adds its message and its cause, each only when
// present.
std::string _result(const Outcome& outcome) {
  std::string result = OutcomeResultName(outcome);
  if (outcome.succeeded) return result;
  if (!outcome.message.empty()) result += ": " + outcome.message;
  if (!outcome.cause.empty()) result += "; cause: " + outcome.cause;
  return result;
}

// Formats the time as ISO 8601 in UTC. A time that gmtime_r can't convert gives an empty field.
std::string _utc(std::time_t when) {
  std::tm utc{};
  char text[32] = "";
  if (gmtime_r(&when, &utc) != nullptr) strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The lines there are; none when there is no history yet.
Failure _read(const std::string& path, std::string& content) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    // A missing file means there is no history yet, which is not a failure. Any other open error
    // names the path.
    return errno == ENOENT ? Failure() : Failure::FromErrno(errno).Within(path);
  }
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  // Only a read error fails. The caller then drops whatever was read before it.
  const int error = ferror(file) ? errno : 0;
  fclose(file);
  return error != 0 ? Failure::FromErrno(error).Within(path) : Failure();
}

}  // namespace

std::string Line(const Outcome& outcome, const std::string& message, std::time_t when) {
  return _utc(when) + "\t" + OutcomeCommandName(outcome.command) +
         "\tbefore=" + _build(outcome.buildBefore) + "\tafter=" + _build(outcome.buildAfter) +
         "\t" + _field(_result(outcome)) + "\tmessage=" + _field(message) + "\n";
}

Failure Append(const std::string& updaterDirectory, const Outcome& outcome,
               const std::string& message, std::time_t when) {
  const std::string directory =
      BuildPath(updaterDirectory, aSerialNumber_Text(outcome.serialNumber).text);
  struct stat entry;
  // Only a directory known to be absent (ENOENT) skips the entry. Any other stat error goes on to
  // Ensure, which reports its own failure.
  if (!outcome.succeeded && stat(directory.c_str(), &entry) != 0 && errno == ENOENT) {
    return Failure();
  }
  try {
    store_directory::Ensure(directory);
  } catch (const FailureError& failed) { return failed.Cause(); }
  const std::string path = BuildPath(directory, stored_device::kHistoryFile);
  std::string content;
  const Failure unread = _read(path, content);
  if (unread.Failed()) return unread;
  // A last line cut short by some other writer must not swallow the new one.
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += Line(outcome, message, when);
  int error = 0;
  if (WriteFileAtomically(path, content.data(), content.size(), &error) !=
      AtomicWriteResult::Written) {
    return Failure::FromErrno(error).Within(path);
  }
  return Failure();
}

}  // namespace device_history
