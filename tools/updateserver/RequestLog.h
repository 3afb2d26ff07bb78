#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace updatemirror {

// The --log file: one line per answered request,
//   2024-05-01T12:00:00Z 127.0.0.1 GET /cgi/u?op=qu&sn=40F5849A& 200 24
// (UTC time, client address, method, target as sent, status, body bytes). Requests arrive on
// many threads: every line goes out in one write() on a descriptor opened for appending, so
// lines never mix and no lock is taken.
class RequestLog {
 public:
  // Appends to the file, creating it; throws std::runtime_error when it can't be opened.
  explicit RequestLog(const std::string& path);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  void Record(const std::string& client, const std::string& method, const std::string& target,
              int status, size_t bytes);

  // Request text is shown with every space, backslash and byte outside printable ASCII as
  // \xHH, so a request can't forge or break lines of the log.
  static std::string Line(std::time_t when, const std::string& client, const std::string& method,
                          const std::string& target, int status, size_t bytes);

 private:
  int fd_ = -1;
};

}  // namespace updatemirror
