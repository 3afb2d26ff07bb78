/*
 * Runs a loopback HTTP update server whose answers a test scripts per "op" query value. A raw TCP
 * front accepts each connection on its own relay thread, records the request target, adds two
 * headers to the request head and pumps bytes both ways to a cpp-httplib backend on a second
 * loopback port. The backend's one GET handler rebuilds the target from the hex header, picks the
 * scripted Answer and shapes its delivery: delayed, cut short, trickled or endless. Handlers,
 * recorded targets, the accepted count and relay threads share one mutex. The atomic stopping flag
 * ends every polling loop, so no wait outlives the server.
 */
#include "FakeUpdateServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base64.h"

// cpp-httplib hands handlers decoded, re-ordered parameters and keeps no raw request line,
// so a small front relays each connection to it and notes the target on the way. The
// front forwards the raw target in a header, and handlers see exactly what was sent. The
// header carries it in hexadecimal, since cpp-httplib percent-decodes header values.
namespace {

constexpr const char* kRawTargetHeader = "X-Fake-Raw-Target";
// Every wait loop polls or sleeps in steps of this size, so a stop is noticed within about one
// step.
constexpr int kPollMs = 20;
// Reading of the request head stops at this size even if no blank line has arrived.
constexpr size_t kMaxHead = 64 * 1024;

// Splits after the first '?' at each '&' and does no decoding. Example:
// "/cgi/u?op=qu&sn=40F5849A&" gives {op: qu, sn: 40F5849A}. Empty pairs are skipped, a name
// without '=' maps to "", and emplace keeps the first of a repeated name.
FakeUpdateServer::Parameters ParseQuery(const std::string& target) {
  FakeUpdateServer::Parameters parameters;
  size_t query = target.find('?');
  if (query == std::string::npos) return parameters;
  size_t start = query + 1;
  while (start < target.size()) {
    size_t end = target.find('&', start);
    if (end == std::string::npos) end = target.size();
    std::string pair = target.substr(start, end - start);
    size_t equals = pair.find('=');
    if (!pair.empty())
      parameters.emplace(pair.substr(0, equals),
                         equals == std::string::npos ? "" : pair.substr(equals + 1));
    start = end + 1;
  }
  return parameters;
}

// Two lowercase digits per byte, high nibble first: "?a" becomes "3f61".
std::string ToHex(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kHex[c >> 4];
    hex += kHex[c & 0x0F];
  }
  return hex;
}

// An odd trailing digit is ignored. A missing header gives an empty target, so the request has no
// parameters.
std::string FromHex(const std::string& hex) {
  std::string text;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// send may write only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// failed call instead of a SIGPIPE to the test process.
bool SendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

class FakeUpdateServer::Impl {
 public:
  // One request per backend connection matches the single request the front forwards on each
  // relayed connection.
  Impl() {
    server.set_keep_alive_max_count(1);
    server.Get("/cgi/u", [this](const httplib::Request& request, httplib::Response& response) {
      Respond(request, response);
    });
    int backend = server.bind_to_any_port("127.0.0.1");
    if (backend <= 0) throw std::runtime_error("fake update server: no backend port");
    backendPort = static_cast<uint16_t>(backend);
    serverThread = std::thread([this] { server.listen_after_bind(); });
    // stop() is ignored until the loop runs, so an early destruction would never join.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // sin_port is left zero, so the kernel picks a port, which getsockname reads back.
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listenFd, 16) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // A throwing constructor gets no destructor call, and a joinable std::thread destroyed
      // unjoined terminates the process.
      Stop();
      throw std::runtime_error("fake update server: cannot listen");
    }
    frontPort = ntohs(address.sin_port);
    acceptThread = std::thread([this] { AcceptLoop(); });
  }

  ~Impl() { Stop(); }

  // The accept thread is joined before the relay list is taken, so no relay is added after the
  // swap. Relays end before the backend stops, and the flags and -1 checks let a second call do
  // nothing harmful.
  void Stop() {
    stopping = true;
    if (listenFd >= 0) shutdown(listenFd, SHUT_RDWR);
    if (acceptThread.joinable()) acceptThread.join();
    if (listenFd >= 0) close(listenFd);
    listenFd = -1;
    std::vector<std::thread> relays;
    {
      std::lock_guard<std::mutex> lock(mutex);
      relays.swap(connections);
    }
    for (std::thread& relay : relays) relay.join();
    server.stop();
    if (serverThread.joinable()) serverThread.join();
  }

  void SetHandler(const std::string& op, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex);
    handlers[op] = std::move(handler);
  }

  size_t Accepted() const {
    std::lock_guard<std::mutex> lock(mutex);
    return accepted;
  }

  std::vector<std::string> Targets() const {
    std::lock_guard<std::mutex> lock(mutex);
    return targets;
  }

  uint16_t frontPort = 0;

 private:
  // The poll timeout lets the loop see stopping. Each client's relay thread is stored under the
  // mutex so Stop can join it.
  void AcceptLoop() {
    while (!stopping) {
      pollfd waiting{listenFd, POLLIN, 0};
      if (poll(&waiting, 1, kPollMs) <= 0) continue;
      int client = accept(listenFd, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard<std::mutex> lock(mutex);
      connections.emplace_back([this, client] { Relay(client); });
      ++accepted;
    }
  }

  // Waits for data on fd; false once the server stops.
  bool AwaitReadable(int fd) {
    while (!stopping) {
      pollfd waiting{fd, POLLIN, 0};
      if (poll(&waiting, 1, kPollMs) > 0) return true;
    }
    return false;
  }

  // Without a complete request line no backend connection is made and the client is just closed.
  // Body bytes read along with the head are forwarded with it.
  void Relay(int client) {
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead &&
           AwaitReadable(client)) {
      ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<size_t>(got));
    }
    size_t lineEnd = head.find("\r\n");
    int backend = lineEnd == std::string::npos ? -1 : ConnectLoopback(backendPort);
    if (backend >= 0) {
      std::string line = head.substr(0, lineEnd);
      size_t first = line.find(' ');
      size_t last = line.rfind(' ');
      // The target lies between the first and last space: "GET /cgi/u?op=hi HTTP/1.1" gives
      // "/cgi/u?op=hi". A line with one space gives "".
      std::string target = first != std::string::npos && last > first
                               ? line.substr(first + 1, last - first - 1)
                               : std::string();
      {
        std::lock_guard<std::mutex> lock(mutex);
        targets.push_back(target);
      }
      std::string extra =
          std::string("\r\nConnection: close\r\n") + kRawTargetHeader + ": " + ToHex(target);
      // Inserting at the request line's end puts both headers right after it. The leading CRLF of
      // extra keeps the line intact.
      head.insert(lineEnd, extra);
      if (SendAll(backend, head.data(), head.size())) Pump(client, backend);
      close(backend);
    }
    close(client);
  }

  // Both ways until either side closes; the server closing first is how a cut-off answer
  // reaches the client.
  void Pump(int client, int backend) {
    char buffer[65536];
    while (!stopping) {
      pollfd ends[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
      if (poll(ends, 2, kPollMs) <= 0) continue;
      // A held answer is released by the stop itself; it must not reach the client then.
      if (stopping) return;
      // A read of zero or an error on either side, or a failed forward, ends the relay.
      for (int i = 0; i < 2; ++i) {
        if (ends[i].revents == 0) continue;
        ssize_t got = recv(ends[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0 || !SendAll(ends[1 - i].fd, buffer, static_cast<size_t>(got))) return;
      }
    }
  }

  void Respond(const httplib::Request& request, httplib::Response& response) {
    std::string target = FromHex(request.get_header_value(kRawTargetHeader));
    Parameters parameters = ParseQuery(target);
    // The handler is copied under the lock but run without it, so a slow or re-entrant handler
    // blocks no other connection. A request without op looks up the name "".
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto found = handlers.find(parameters["op"]);
      if (found != handlers.end()) handler = found->second;
    }
    Answer answer;
    if (handler) {
      answer = handler(parameters);
    } else if (parameters["op"] == "hi") {
      answer.body = "ok\n";
    } else {
      answer.status = 404;
      answer.body = "Not Found\n";
    }
    // A kHang delay lasts until stop. The answer the backend then sends is dropped by Pump.
    Hold(answer.delay_ms);

    response.status = answer.status;
    if (!answer.location.empty()) response.set_header("Location", answer.location);
    // Streaming takes precedence over cuts.
    if (answer.endless || answer.byte_interval_ms > 0) {
      Stream(answer, response);
      return;
    }
    if (!answer.close_mid_body && answer.cut_at < 0) {
      response.set_content(answer.body, "text/plain");
      return;
    }
    auto body = std::make_shared<std::string>(answer.body);
    // The full body size is announced, but only cut bytes are sent. An 11-byte body with
    // close_mid_body sends 5, and cut_at is clamped to the body size.
    const size_t cut = answer.close_mid_body
                           ? body->size() / 2
                           : std::min(body->size(), static_cast<size_t>(answer.cut_at));
    const bool hang = answer.hang_at_cut;
    response.set_content_provider(
        body->size(), "text/plain",
        [this, body, cut, hang](size_t offset, size_t, httplib::DataSink& sink) {
          // The rest up to the cut goes in one write. The next call, at offset cut, abandons the
          // connection.
          if (offset < cut) return sink.write(body->data() + offset, cut - offset);
          if (hang) Hold(kHang);
          return false;  // abandon the connection with the rest unsent
        });
  }

  // A body of no announced length, sent until it ends (if it ever does) or the client leaves.
  void Stream(const Answer& answer, httplib::Response& response) {
    static const std::string kFill(64 * 1024, 'A');
    auto body = std::make_shared<std::string>(answer.body);
    const bool endless = answer.endless;
    // With an interval, each call sends one byte and waits before every byte but the first, using
    // 'A' past the body when endless. Otherwise it sends the body, then 64 KiB blocks of 'A'. An
    // empty, non-endless body ends at once.
    const int interval = answer.byte_interval_ms;
    response.set_chunked_content_provider(
        "text/plain", [this, body, endless, interval](size_t offset, httplib::DataSink& sink) {
          if (stopping) return false;
          if (offset >= body->size() && !endless) {
            sink.done();
            return true;
          }
          if (interval > 0) {
            if (offset > 0) Hold(interval);
            if (stopping) return false;
            const char byte = offset < body->size() ? (*body)[offset] : kFill[0];
            return sink.write(&byte, 1);
          }
          if (offset < body->size())
            return sink.write(body->data() + offset, body->size() - offset);
          return sink.write(kFill.data(), kFill.size());
        });
  }

  // Sleeps in kPollMs steps so a stop cuts it short. kHang ignores the deadline, and any other
  // negative delay returns at once.
  void Hold(int delay_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
    while (!stopping && (delay_ms == kHang || std::chrono::steady_clock::now() < until))
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }

  httplib::Server server;
  uint16_t backendPort = 0;
  std::thread serverThread;
  int listenFd = -1;
  std::thread acceptThread;
  // Read by every thread without the mutex.
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  // Relay threads are joined only in Stop, so one accumulates per connection until then.
  std::vector<std::thread> connections;
  std::map<std::string, Handler> handlers;
  std::vector<std::string> targets;
  // Counts connections whether or not a request ever arrived on them.
  size_t accepted = 0;
};

FakeUpdateServer::FakeUpdateServer() : impl(std::make_unique<Impl>()) {}
FakeUpdateServer::~FakeUpdateServer() = default;

// The front's port, which clients use. The backend's is never exposed.
uint16_t FakeUpdateServer::port() const { return impl->frontPort; }

std::string FakeUpdateServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/cgi/u";
}

void FakeUpdateServer::set_answer(const std::string& op, const Answer& answer) {
  // The answer is captured by value, and each request gets a copy of it, replacing any earlier
  // script for that op.
  impl->SetHandler(op, [answer](const Parameters&) { return answer; });
}

void FakeUpdateServer::set_handler(const std::string& op, Handler handler) {
  impl->SetHandler(op, std::move(handler));
}

FakeUpdateServer::Answer FakeUpdateServer::Lines(const std::vector<std::string>& lines) {
  Answer answer;
  for (const std::string& line : lines) answer.body += line + "\n";
  return answer;
}

// "ok\n5\n" becomes "ok\r\n5\r\n".
FakeUpdateServer::Answer FakeUpdateServer::WithCRLF(Answer answer) {
  std::string body;
  for (char c : answer.body) body += c == '\n' ? std::string("\r\n") : std::string(1, c);
  answer.body = body;
  return answer;
}

void FakeUpdateServer::answer_current_build(uint32_t build, const std::string& fw) {
  set_answer("qu", Lines({"ok", std::to_string(build), fw}));
}

void FakeUpdateServer::answer_builds(
    const std::vector<std::pair<std::string, std::string>>& builds) {
  std::vector<std::string> lines = {"ok"};
  for (const auto& [build, version] : builds)
    lines.push_back(version.empty() ? build : build + ";" + version);
  set_answer("builds", Lines(lines));
}

FakeUpdateServer::Answer FakeUpdateServer::BirdAnswer(const std::vector<uint8_t>& file) {
  size_t length = 0;
  // The encoder returns a malloc'd buffer, freed once copied. Null is taken as out of memory.
  char* text = base64_encode(file.data(), file.size(), &length);
  if (text == nullptr) throw std::runtime_error("fake update server: out of memory");
  std::string encoded(text, length);
  free(text);
  return Lines({"ok", encoded});
}

void FakeUpdateServer::answer_bird(const std::vector<uint8_t>& file) {
  set_answer("bird", BirdAnswer(file));
}

void FakeUpdateServer::answer_recovery(uint32_t serialNumber, uint32_t build) {
  char serial[9];
  // 0x40F5849A becomes "40F5849A". Nine chars hold eight digits and the terminator.
  snprintf(serial, sizeof serial, "%08X", serialNumber);
  set_answer("fix", Lines({"ok", serial, std::to_string(build)}));
}

size_t FakeUpdateServer::connections() const { return impl->Accepted(); }

std::vector<std::string> FakeUpdateServer::requests() const { return impl->Targets(); }

std::vector<FakeUpdateServer::Parameters> FakeUpdateServer::requests_for(
    const std::string& op) const {
  std::vector<Parameters> found;
  // Recorded targets are parsed again here, so the result follows the same first-name-wins rule.
  for (const std::string& target : impl->Targets()) {
    Parameters parameters = ParseQuery(target);
    if (parameters["op"] == op) found.push_back(parameters);
  }
  return found;
}
