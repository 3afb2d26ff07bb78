// Takes arbitrary bytes as the update server's answer body to each of the five queries, with
// the status the first byte picks (mostly 200), and checks the outputs stay consistent with
// what the answer held.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "HTTPResponse.h"
#include "UpdateServerAnswer.h"

namespace answer = update_server_answer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int64_t kStatuses[] = {200, 200, 200, 200, 0, 302, 404, 500};
  HTTPResponse response("http://127.0.0.1/cgi/u?op=qu&sn=40F5849A&");
  response.set_status(kStatuses[data[0] % 8]);
  response.process(reinterpret_cast<const char*>(data + 1), size - 1);

  static const char* const kNames[] = {"ping", "QueryBuild", "GetBuildList", "GetBuild",
                                       "GetRecoveryInfo"};
  const char* name = kNames[(data[0] >> 3) % 5];
  auto lines = answer::Accept(name, response);
  if (!lines) return 0;
  if (response.get_status() != 200 || lines->empty() || lines->front().compare(0, 2, "ok") != 0)
    abort();
  // One CR before a line feed belongs to the line end, so a line can end with a CR only
  // when the body has two in a row.
  const bool doubleCR = response.get_response().find("\r\r") != std::string::npos;
  for (const std::string& line : *lines)
    if (line.empty() || line.find('\n') != std::string::npos || (line.back() == '\r' && !doubleCR))
      abort();

  std::string build = "unchanged", fw = "unchanged";
  answer::TakeCurrentBuild(*lines, build, fw);
  if (fw.find('\r') != std::string::npos) abort();

  std::map<std::string, std::string> builds;
  answer::TakeBuildList(*lines, builds);
  if (builds.size() >= lines->size()) abort();
  for (const auto& entry : builds)
    if (entry.first.find(';') != std::string::npos || entry.second.find(';') != std::string::npos)
      abort();

  std::string bird = "unchanged";
  answer::TakeBird(*lines, bird);
  if (bird != (lines->size() > 1 ? (*lines)[1] : std::string())) abort();

  uint32_t serialNumber = 0, buildNumber = 0;
  answer::TakeRecoveryInfo(*lines, serialNumber, buildNumber);
  return 0;
}
