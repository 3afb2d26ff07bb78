#pragma once

#include <httplib.h>

#include <future>
#include <string>

#include "MirrorService.h"
#include "RequestLog.h"

namespace updatemirror {

// The mirror's HTTP transport: listens from construction, hands every GET's target to the
// service, writes its answer back, and notes each request in the log when there is one.
// Requests are served on the server's worker threads; the destructor stops and waits.
class HttpFront {
 public:
  // Port 0 takes any free port. Throws std::runtime_error when it can't listen.
  HttpFront(const MirrorService& service, RequestLog* log, const std::string& address,
            uint16_t port);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  uint16_t port() const { return port_; }

 private:
  httplib::Server server_;
  uint16_t port_ = 0;
  std::future<bool> listening_;
};

}  // namespace updatemirror
