#pragma once

#include <string>

#include "BuildArchive.h"
#include "MirrorExchange.h"

namespace updatemirror {

// The update server's queries, answered from a BuildArchive: a request goes in, an answer
// comes out; it reads the served tree and does no other I/O. Answers are what the updater's
// client parses: "ok" and the query's lines, each ended by a line feed. Requests it can't
// answer get a non-200 status and a one-line reason ("error: ..."): 400 for a bad query,
// 404 for what the tree doesn't hold, 500 for a tree that can't be read or contradicts
// itself. Holds no state between requests, so the transport may call it from many threads.
//
//   op=hi                                   "ok"
//   op=qu&sn=SERIAL                         "ok", current build, FW text
//   op=builds&sn=SERIAL                     "ok", one "BUILD;VERSION" line per build
//   op=bird&sn=SERIAL&bld=BUILD             "ok", the file in base64 (fw, no_cal unused)
//   op=fix&fp=W0%20W1%20W2%20W3             "ok", the device's serial, its current build
class MirrorService {
 public:
  static constexpr const char* kPath = "/cgi/u";

  explicit MirrorService(std::string root);

  MirrorResponse Answer(const MirrorRequest& request) const;

 private:
  BuildArchive archive_;
};

}  // namespace updatemirror
