/*
 * Each public query builds its parameters, sends one GET through _query and, on success, hands the
 * answer's lines to the matching update_server_answer reader. A null url falls back to
 * default_url. A non-null limit receives the operator text when the request stopped on its own
 * size or time bound. Every failure ends as false, and no exception escapes. GetBuild waits up to
 * LONGEST_DEADLINE, while the other queries use SHORT_ANSWER_DEADLINE.
 */
#include "UpdateServerRequest.h"

#include <cstdio>
#include <exception>
#include <optional>

#include "HTTPRequest.h"
#include "Log.h"
#include "UpdateServerAnswer.h"
#include "aSerialNumber.h"

const char* const UpdateServerRequest::default_url = UPDATER_DEFAULT_SERVER_URL;

namespace {

using update_server_answer::Lines;

// The lines of a successful answer, or nothing after tracing why the query failed.
std::optional<Lines> _query(
    const char* name, const HTTPRequest::Parameters& parameters, const char* url,
    std::string* limit,
    std::chrono::seconds deadline = UpdateServerRequest::SHORT_ANSWER_DEADLINE) {
  // Every std::exception from GET is caught here, transport errors included, so callers only ever
  // see an empty result.
  try {
    return update_server_answer::Accept(
        name, HTTPRequest::GET(url != nullptr ? url : UpdateServerRequest::default_url, parameters,
                               deadline));
  } catch (const std::exception& e) {
    Log::log(DEBUG_ServerComm, "%s ==> [%s]\n", name, e.what());
    // Only LimitExceeded fills *limit. Other failures leave it unchanged.
    if (limit != nullptr && dynamic_cast<const HTTPRequest::LimitExceeded*>(&e) != nullptr)
      *limit = e.what();
    return std::nullopt;
  }
}

}  // namespace

bool UpdateServerRequest::ping(const char* url, std::string* limit) {
  // The parameters are ordered by name, so the URL ends "?op=hi&rv=2&".
  return _query("ping", {{"op", "hi"}, {"rv", "2"}}, url, limit).has_value();
}

bool UpdateServerRequest::QueryBuild(uint32_t serialNumber, std::string& build, std::string& fw,
                                     const char* url, std::string* limit) {
  auto lines = _query("QueryBuild", {{"op", "qu"}, {"sn", aSerialNumber_Text(serialNumber).text}},
                      url, limit);
  if (!lines) return false;
  update_server_answer::TakeCurrentBuild(*lines, build, fw);
  return true;
}

bool UpdateServerRequest::GetBuildList(uint32_t serialNumber,
                                       std::map<std::string, std::string>& builds, const char* url,
                                       std::string* limit) {
  // builds is cleared before the query, so a failed query leaves it empty.
  builds.clear();
  auto lines =
      _query("GetBuildList", {{"op", "builds"}, {"sn", aSerialNumber_Text(serialNumber).text}}, url,
             limit);
  if (!lines) return false;
  update_server_answer::TakeBuildList(*lines, builds);
  return true;
}

bool UpdateServerRequest::GetBuild(uint32_t serialNumber, const std::string& fw,
                                   const std::string& bld, std::string& bird, const char* url,
                                   bool no_cal, std::string* limit) {
  // no_cal is sent as the literal "true" or "false". The longest deadline applies because this
  // answer can approach MAX_ANSWER_SIZE.
  auto lines = _query("GetBuild",
                      {{"bld", bld},
                       {"fw", fw},
                       {"no_cal", no_cal ? "true" : "false"},
                       {"op", "bird"},
                       {"sn", aSerialNumber_Text(serialNumber).text}},
                      url, limit, HTTPRequest::LONGEST_DEADLINE);
  if (!lines) return false;
  update_server_answer::TakeBird(*lines, bird);
  return true;
}

bool UpdateServerRequest::GetRecoveryInfo(const uint32_t* fingerprint, uint32_t& serialNumber,
                                          uint32_t& build, const char* url, std::string* limit) {
  // fingerprint must point at four words. Each word becomes eight hex digits, and "%%20" writes a
  // literal "%20" between them: 41 characters, within the 64-byte buffer. BuildURL keeps "%", so
  // the separators arrive already encoded.
  char words[64];
  snprintf(words, sizeof words, "%08X%%20%08X%%20%08X%%20%08X", fingerprint[0], fingerprint[1],
           fingerprint[2], fingerprint[3]);
  auto lines =
      _query("GetRecoveryInfo", {{"brief", "true"}, {"fp", words}, {"op", "fix"}}, url, limit);
  if (!lines) return false;
  update_server_answer::TakeRecoveryInfo(*lines, serialNumber, build);
  return true;
}
