/*
 * Turns an update server body into lines and reads fields out of them by position. Accept comes
 * first: it requires status 200 and a first line beginning "ok", logs why an answer failed, and
 * returns the lines from SplitLines. The Take* readers then start at index 1 and look each line up
 * through _line. A short answer therefore leaves an output untouched, except in TakeBird, which
 * clears bird first.
 */
#include "UpdateServerAnswer.h"

#include <cstdlib>

#include "Log.h"
#include "ServerURL.h"

namespace update_server_answer {

namespace {

// Returns null for an index past the end, which is how the Take* readers notice absent lines.
const std::string* _line(const Lines& lines, size_t index) {
  return index < lines.size() ? &lines[index] : nullptr;
}

}  // namespace

// "ok\r\n\r\nB7\n" gives {"ok", "B7"}: the CR before each LF is dropped, the empty middle line is
// skipped, and a last line without LF is kept.
Lines SplitLines(const std::string& body) {
  Lines lines;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    // A server may end its lines with CR LF; the CR is then no part of the line.
    size_t last = end > start && body[end - 1] == '\r' ? end - 1 : end;
    if (last > start) lines.push_back(body.substr(start, last - start));
    // On the last line end equals body.size(), so start passes the size and the loop ends.
    start = end + 1;
  }
  return lines;
}

std::optional<Lines> Accept(const char* name, const HTTPResponse& response) {
  const std::string& body = response.get_response();
  if (response.get_status() != 200) {
    int status = static_cast<int>(response.get_status());
    if (std::string(name) == "ping")
      Log::log(DEBUG_ServerComm, "PING ==> [%d] [%s]\n", status, body.c_str());
    else
      Log::log(DEBUG_ServerComm, "%s ==> [%d] [%s]\n", name, status, body.c_str());
    return std::nullopt;
  }
  Lines lines = SplitLines(body);
  // The test is case-sensitive and matches any first line starting with "ok", for example "okay".
  // The request is logged with its credentials removed.
  if (lines.empty() || lines[0].compare(0, 2, "ok") != 0) {
    Log::log(DEBUG_ServerComm, "ServerCommClass: %s failed [%s]\n", name,
             server_url::WithoutCredentials(response.get_request()).c_str());
    return std::nullopt;
  }
  return lines;
}

void TakeCurrentBuild(const Lines& lines, std::string& build, std::string& fw) {
  if (const std::string* line = _line(lines, 1)) build = *line;
  // fw is cut at the first CR still inside the line, so "1.2\rx" becomes "1.2". A line without a
  // CR is kept whole.
  if (const std::string* line = _line(lines, 2)) fw = line->substr(0, line->find('\r'));
}

void TakeBuildList(const Lines& lines, std::map<std::string, std::string>& builds) {
  static const char* const name = "GetBuildList";
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& entry = lines[i];
    // Entries shorter than three characters are skipped.
    if (entry.size() < 3) continue;
    Log::log(DEBUG_ServerComm, "%s processing entry: [%s]\n", name, entry.c_str());
    // number is the text before the first ';', or the whole entry when there is none. version lies
    // between the first and second ';' and stays empty without one. "1234;2.1;x" gives "1234" and
    // "2.1".
    size_t separator = entry.find(';');
    std::string number = entry.substr(0, separator);
    std::string version;
    if (separator != std::string::npos) {
      size_t end = entry.find(';', separator + 1);
      version = entry.substr(separator + 1,
                             end == std::string::npos ? std::string::npos : end - separator - 1);
    }
    Log::log(DEBUG_ServerComm, "%s [%.10s][%.10s]\n", name, number.c_str(), version.c_str());
    builds.emplace(number, version);  // a repeated build keeps its first version
  }
}

void TakeBird(const Lines& lines, std::string& bird) {
  bird.clear();
  if (const std::string* line = _line(lines, 1)) bird = *line;
}

void TakeRecoveryInfo(const Lines& lines, uint32_t& serialNumber, uint32_t& build) {
  auto text = [&](size_t index) {
    const std::string* line = _line(lines, index);
    // An absent line is logged as empty text.
    return line != nullptr ? line->c_str() : "";
  };
  Log::log(DEBUG_ServerComm, "%s [%.20s][%.20s][%.20s]\n", "GetRecoveryInfo", text(0), text(1),
           text(2));
  // The serial number is parsed as hex. The build uses base 0, so "0x1F" is read as hex, "017" as
  // octal and other text as decimal. Text that does not parse gives 0.
  if (_line(lines, 1)) serialNumber = static_cast<uint32_t>(strtoul(text(1), nullptr, 16));
  if (_line(lines, 2)) build = static_cast<uint32_t>(strtoul(text(2), nullptr, 0));
}

}  // namespace update_server_answer
