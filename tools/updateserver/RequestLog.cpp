/*
 * Writes the request log. Line builds one text line from a UTC timestamp, the escaped client,
 * method and target, the status and the body byte count. Record stamps that line with the current
 * time and passes it to a single write() on the descriptor the constructor opened for appending.
 * The descriptor lives as long as the object, and the destructor closes it.
 */
#include "RequestLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace updatemirror {

namespace {

std::string Escaped(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    // Only bytes from '!' to '~' other than the backslash pass through unchanged. A space, for
    // example, becomes \x20, so the single spaces between fields stay the only separators on a
    // line.
    if (c > ' ' && c <= '~' && c != '\\') {
      shown.push_back(static_cast<char>(c));
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      shown += escape;
    }
  }
  return shown;
}

}  // namespace

RequestLog::RequestLog(const std::string& path)
    : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
  if (fd_ < 0)
    throw std::runtime_error("cannot open log file " + path + ": " + std::strerror(errno));
}

RequestLog::~RequestLog() { close(fd_); }

void RequestLog::Record(const std::string& client, const std::string& method,
                        const std::string& target, int status, size_t bytes) {
  const std::string line = Line(std::time(nullptr), client, method, target, status, bytes);
  // A full disk costs log lines, never answers.
  if (write(fd_, line.data(), line.size()) < 0) return;
}

std::string RequestLog::Line(std::time_t when, const std::string& client, const std::string& method,
                             const std::string& target, int status, size_t bytes) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char time[32];
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(time) + " " + Escaped(client) + " " + Escaped(method) + " " + Escaped(target) +
         " " + std::to_string(status) + " " + std::to_string(bytes) + "\n";
}

}  // namespace updatemirror
