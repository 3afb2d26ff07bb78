#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "aDiscovery.h"
#include "aDiscoveryReply.h"
#include "aDiscoveryRun.h"
#include "aDiscoveryTCPIP.h"
#include "aDiscoveryTurn.h"
#include "aTime.h"

#define sDISCOVERY_GROUP "232.2.2.2"
#define sDISCOVERY_REQUEST_PORT 9888
#define sDISCOVERY_REPLY_PORT 9889
#define sDISCOVERY_DATAGRAM 16
// A run ends once no answer has come for this long.
#define sDISCOVERY_QUIET_MS 2000
// Modules answer within milliseconds of the request, so a run is normally over one quiet
// period after it. But every answer starts the quiet period again, and a sender that keeps
// datagrams coming (a module answering over and over, or anything else sending to the reply
// port) would keep a run going without end; no run lasts longer than this. Two and a half
// quiet periods still leave a module that answers late (busy, or behind a slow network)
// seconds to be heard.
#define sDISCOVERY_DEADLINE_MS 5000
// Runs that started together wait for one another's turns, each at most one deadline long; a
// dozen of them still fit in this wait. One that holds the turn longer is none of ours, and a
// run goes on without its turn.
#define sDISCOVERY_TURN_LONGEST_MS 60000

// Another run discovering at the same time (a second program, a second user, or one that goes
// without its turn) holds the reply port too, so both bind it with address reuse. The kernel
// hands an answer to one host address to only one of them, the one bound last: hence the turns.
static int sOpenListener(void) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_in any;
  memset(&any, 0, sizeof(any));
  any.sin_family = AF_INET;
  any.sin_port = htons(sDISCOVERY_REPLY_PORT);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  int on = 1;
  // The address each datagram was sent to tells an answer from a stray datagram.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0 ||
      setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) < 0 ||
      bind(fd, (const struct sockaddr*)&any, sizeof(any)) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends the request from the interface with that address; INADDR_ANY leaves the choice to
// the routing table.
static bool sSendRequest(in_addr_t interfaceAddress) {
  static const uint8_t request[sDISCOVERY_DATAGRAM] = {1};
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  struct in_addr from;
  from.s_addr = interfaceAddress;
  struct sockaddr_in group;
  memset(&group, 0, sizeof(group));
  group.sin_family = AF_INET;
  group.sin_port = htons(sDISCOVERY_REQUEST_PORT);
  inet_pton(AF_INET, sDISCOVERY_GROUP, &group.sin_addr);
  bool sent = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 &&
              (interfaceAddress == htonl(INADDR_ANY) ||
               setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &from, sizeof(from)) == 0) &&
              sendto(fd, request, sizeof(request), 0, (const struct sockaddr*)&group,
                     sizeof(group)) == (ssize_t)sizeof(request);
  close(fd);
  return sent;
}

static bool sSendRequestFrom(aDiscoveryRun* run, in_addr_t interfaceAddress) {
  // Noted before it goes out: the answer may come at once.
  return aDiscoveryRun_RequestSentFrom(run, interfaceAddress) && sSendRequest(interfaceAddress);
}

// Every IPv4 interface but the unset and the loopback address.
static bool sSendRequests(aDiscoveryRun* run) {
  struct ifaddrs* interfaces = NULL;
  if (getifaddrs(&interfaces) < 0) return sSendRequestFrom(run, htonl(INADDR_ANY));
  bool anySent = false;
  for (struct ifaddrs* i = interfaces; i != NULL; i = i->ifa_next) {
    if (i->ifa_addr == NULL || i->ifa_addr->sa_family != AF_INET) continue;
    in_addr_t address = ((const struct sockaddr_in*)i->ifa_addr)->sin_addr.s_addr;
    if (address == htonl(INADDR_ANY) || address == htonl(INADDR_LOOPBACK)) continue;
    if (sSendRequestFrom(run, address)) anySent = true;
  }
  freeifaddrs(interfaces);
  return anySent;
}

// Waits up to ms for a datagram and takes it: its length, or -1 with errno EAGAIN when none
// came (another errno when the listener failed). *destination is the address it was sent to.
static ssize_t sReceive(int listener, uint64_t ms, uint8_t reply[aDISCOVERY_REPLY_SIZE],
                        struct sockaddr_in* source, uint32_t* destination) {
  struct pollfd wait = {listener, POLLIN, 0};
  int ready;
  do ready = poll(&wait, 1, (int)ms);
  while (ready < 0 && errno == EINTR);
  if (ready == 0) errno = EAGAIN;
  if (ready <= 0) return -1;
  struct iovec data = {reply, aDISCOVERY_REPLY_SIZE};
  union {
    struct cmsghdr header;
    uint8_t space[CMSG_SPACE(sizeof(struct in_pktinfo))];
  } control;
  struct msghdr message;
  memset(&message, 0, sizeof(message));
  memset(source, 0, sizeof(*source));
  message.msg_name = source;
  message.msg_namelen = sizeof(*source);
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.space;
  message.msg_controllen = sizeof(control.space);
  ssize_t got = recvmsg(listener, &message, MSG_DONTWAIT);
  *destination = htonl(INADDR_NONE);
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); got >= 0 && c != NULL;
       c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      struct in_pktinfo info;
      memcpy(&info, CMSG_DATA(c), sizeof(info));
      *destination = info.ipi_addr.s_addr;
    }
  }
  return got;
}

static uint8_t sAwaitAnswers(int listener, aDiscoveryRun* run, aDiscoveryModuleFoundProc callback,
                             void* ref) {
  const uint64_t deadline = aTime_GetMSTicks() + sDISCOVERY_DEADLINE_MS;
  uint64_t quietEnd = aTime_GetMSTicks() + sDISCOVERY_QUIET_MS;
  uint8_t count = 0;
  for (bool goOn = true; goOn;) {
    const uint64_t now = aTime_GetMSTicks();
    const uint64_t end = quietEnd < deadline ? quietEnd : deadline;
    if (now >= end) break;
    uint8_t reply[aDISCOVERY_REPLY_SIZE];
    struct sockaddr_in source;
    uint32_t destination;
    ssize_t got = sReceive(listener, end - now, reply, &source, &destination);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    // Sent to loopback, to a broadcast or to an address no request went out from: nobody
    // answered this run with it.
    if (!aDiscoveryRun_IsAnswerTo(run, destination)) continue;
    quietEnd = aTime_GetMSTicks() + sDISCOVERY_QUIET_MS;
    linkSpec spec = aDiscoveryReply_ToSpec(reply, (size_t)got, source.sin_addr.s_addr);
    if (!aDiscoveryRun_IsNewModule(run, &spec)) continue;
    bool taken = false;
    goOn = callback(&spec, &taken, ref);
    if (taken && count < UINT8_MAX) count++;
  }
  return count;
}

uint8_t aDiscovery_EnumerateTCPIP(aDiscoveryModuleFoundProc callback, void* ref) {
  aDiscoveryRun* run = aDiscoveryRun_Create();
  int turn = run != NULL ? aDiscoveryTurn_Take(sDISCOVERY_TURN_LONGEST_MS) : -1;
  int listener = run != NULL ? sOpenListener() : -1;
  uint8_t count = 0;
  if (listener >= 0 && sSendRequests(run)) count = sAwaitAnswers(listener, run, callback, ref);
  if (listener >= 0) close(listener);
  aDiscoveryTurn_Give(&turn);
  aDiscoveryRun_Destroy(&run);
  return count;
}
