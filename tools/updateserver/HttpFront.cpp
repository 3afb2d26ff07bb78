#include "HttpFront.h"

#include <chrono>
#include <stdexcept>

namespace updatemirror {

namespace {

// Bounds how long an idle kept-alive connection can hold up the end of the program.
constexpr time_t kKeepAliveSeconds = 1;
constexpr auto kStopRetry = std::chrono::milliseconds(50);

}  // namespace

HttpFront::HttpFront(const MirrorService& service, RequestLog* log, const std::string& address,
                     uint16_t port) {
  server_.set_keep_alive_timeout(kKeepAliveSeconds);
  // The target as sent, not httplib's decoded view: the service does its own parsing, the
  // same way for every transport and in its tests.
  server_.Get(".*", [&service](const httplib::Request& request, httplib::Response& response) {
    const MirrorResponse answer = service.Answer(ParseTarget(request.target));
    response.status = answer.status;
    response.set_content(answer.body, "text/plain");
  });
  // Requests httplib refuses itself (another method, a malformed head) say so in words too.
  server_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty())
      response.set_content(
          "error: request refused with status " + std::to_string(response.status) + "\n",
          "text/plain");
  });
  if (log != nullptr) {
    server_.set_logger([log](const httplib::Request& request, const httplib::Response& response) {
      log->Record(request.remote_addr, request.method, request.target, response.status,
                  response.body.size());
    });
  }
  const int bound = port == 0 ? server_.bind_to_any_port(address)
                              : (server_.bind_to_port(address, port) ? port : -1);
  if (bound <= 0)
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
  port_ = static_cast<uint16_t>(bound);
  listening_ = std::async(std::launch::async, [this] { return server_.listen_after_bind(); });
}

HttpFront::~HttpFront() {
  // A stop that comes before the accept loop has begun is lost, so it is repeated until the
  // loop has ended; the wait also lets requests in progress finish.
  do { server_.stop(); } while (listening_.wait_for(kStopRetry) != std::future_status::ready);
}

}  // namespace updatemirror
