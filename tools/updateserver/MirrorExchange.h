#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace updatemirror {

// One GET as it reached the mirror: the path and the query's name=value pairs, both
// percent-decoded, pairs in the order they were sent.
struct MirrorRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> parameters;
};

struct MirrorResponse {
  int status = 200;
  std::string body;
};

// Splits a request target ("/cgi/u?op=qu&sn=40F5849A&") into its path and parameters.
// Empty pairs (the client ends every query with "&") are dropped; "+" is a space.
MirrorRequest ParseTarget(const std::string& target);

// A query the mirror will not answer with "ok": the status and reason become the answer.
class MirrorError : public std::runtime_error {
 public:
  MirrorError(int status, const std::string& reason) : std::runtime_error(reason), status(status) {}
  const int status;
};

}  // namespace updatemirror
