#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HTTPResponse.h"

// Reading the update server's answers, apart from fetching them: the answer is outside input,
// so this part takes any bytes and is exercised on its own. Each Take* writes its outputs only
// from the lines that are present.
namespace update_server_answer {

using Lines = std::vector<std::string>;

// The lines of an answer that succeeded (status 200, a first line beginning "ok"), or nothing
// after tracing why it failed under the query's name.
std::optional<Lines> Accept(const char* name, const HTTPResponse& response);

// Runs of line feeds separate lines, so blank lines never shift the numbering. A carriage
// return before a line feed belongs to the line end (CR LF answers read like LF answers).
Lines SplitLines(const std::string& body);

void TakeCurrentBuild(const Lines& lines, std::string& build, std::string& fw);
void TakeBuildList(const Lines& lines, std::map<std::string, std::string>& builds);
void TakeBird(const Lines& lines, std::string& bird);
void TakeRecoveryInfo(const Lines& lines, uint32_t& serialNumber, uint32_t& build);

}  // namespace update_server_answer
