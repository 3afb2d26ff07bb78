/*
 * Runs the module side on its own thread from construction onward. The constructor listens on the
 * given address at a port the kernel picks. serve takes one connection and sends each framed
 * packet back after kAnswerDelayUs. pickups joins that thread, then hands over the gaps it
 * recorded.
 */
#include "AnsweringPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

namespace bench {
namespace {

// Longer than the host's pause after each packet (1 ms), as a module's work would be.
constexpr long kAnswerDelayUs = 2000;
constexpr uint8_t kControlAddress = 0xAF;

double microseconds(const timespec& t) { return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3; }

}  // namespace

AnsweringPeer::AnsweringPeer(const std::string& address) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  // With the port left at zero the kernel chooses one, and getsockname reads the chosen port back
  // for port().
  socklen_t size = sizeof(local);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      listen(listener_, 1) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size) != 0)
    throw std::runtime_error("answering peer cannot listen");
  port_ = ntohs(local.sin_port);
  server_ = std::thread([this] { serve(); });
}

AnsweringPeer::~AnsweringPeer() {
  // Shutting the listener down makes an accept4 still waiting in serve return, so the join below
  // ends even when no host ever connected.
  shutdown(listener_, SHUT_RDWR);
  if (server_.joinable()) server_.join();
  close(listener_);
}

std::vector<double> AnsweringPeer::pickups() {
  // Joining first means pickups_ is read only after serve has stopped writing it.
  if (server_.joinable()) server_.join();
  return pickups_;
}

void AnsweringPeer::serve() {
  const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  int on = 1;
  setsockopt(connection, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
  setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  std::vector<uint8_t> pending;
  double answeredAt = 0;  // when the last answer went out, 0 when none awaits a request
  for (;;) {
    uint8_t buffer[512];
    char control[256];
    iovec data = {buffer, sizeof(buffer)};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t got = recvmsg(connection, &message, 0);
    if (got <= 0) break;
    double arrived = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
        arrived = microseconds(*reinterpret_cast<const timespec*>(CMSG_DATA(c)));
    pending.insert(pending.end(), buffer, buffer + got);
    // A packet is two header bytes plus the count in its second byte: a first byte, then 3, then
    // three bytes is one packet of five. A partial packet stays pending for the next read.
    while (pending.size() >= 2 && pending.size() >= size_t(2 + pending[1])) {
      const std::vector<uint8_t> packet(pending.begin(), pending.begin() + 2 + pending[1]);
      pending.erase(pending.begin(), pending.begin() + 2 + pending[1]);
      if (packet[0] == kControlAddress) continue;
      // The first request has no answer before it, and a read without a receive stamp leaves
      // arrived at 0; neither gives a pickup. Every packet taken from one read shares that read's
      // stamp.
      if (answeredAt > 0 && arrived > 0) pickups_.push_back(arrived - answeredAt);
      const timespec delay = {0, kAnswerDelayUs * 1000};
      nanosleep(&delay, nullptr);
      timespec sent;
      // Realtime, the clock SO_TIMESTAMPNS stamps on, so that arrived minus answeredAt compares
      // like with like.
      clock_gettime(CLOCK_REALTIME, &sent);
      answeredAt = microseconds(sent);
      if (send(connection, packet.data(), packet.size(), MSG_NOSIGNAL) != ssize_t(packet.size()))
        break;
    }
  }
  close(connection);
}

}  // namespace bench
