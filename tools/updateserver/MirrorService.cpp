/*
 * Answer checks the path, builds a Query from the parameters, looks the op up in a fixed table,
 * and calls its handler with the archive and the query. Handlers report every failure by throwing
 * MirrorError. Answer turns anything thrown into a status with a one-line "error:" body. Each
 * handler therefore only builds a success body from "ok" and its own lines.
 */
#include "MirrorService.h"

#include <exception>
#include <map>
#include <optional>

#include "Base64Text.h"
#include "BirdVersion.h"
#include "QueryValues.h"

namespace updatemirror {

namespace {

// The client drops lines shorter than three characters from a build list.
constexpr size_t kShortestListLine = 3;
// Repeated request text in an error answer is cut and made printable.
constexpr size_t kEchoLength = 32;

// Replaces any byte outside printable ASCII, high bytes included, with "?". For example, "a\nb"
// becomes "a?b", so an answer never echoes control characters.
std::string Printable(const std::string& text, size_t length) {
  std::string shown;
  for (char c : text.substr(0, length)) shown.push_back(c >= ' ' && c <= '~' ? c : '?');
  return shown;
}

class Query {
 public:
  // Names are compared after decoding, so "sn=1&sn=2" and "sn=1&s%6E=2" both fail with 400.
  explicit Query(const MirrorRequest& request) {
    for (const auto& [name, value] : request.parameters)
      if (!values_.emplace(name, value).second)
        throw MirrorError(400, "parameter " + Printable(name, kEchoLength) + " given twice");
  }

  const std::string* Find(const std::string& name) const {
    auto found = values_.find(name);
    return found == values_.end() ? nullptr : &found->second;
  }

  const std::string& Required(const std::string& name) const {
    const std::string* value = Find(name);
    // Every caller passes a fixed name ("op", "sn", "bld", "fp"), so the name goes into the
    // message unfiltered.
    if (value == nullptr) throw MirrorError(400, "missing parameter " + name);
    return *value;
  }

  uint32_t Serial() const {
    // Either case is accepted, and SerialText rebuilds the name in upper case, so "40f5849a" and
    // "40F5849A" reach the same directory.
    auto serial = ParseSerial(Required("sn"));
    if (!serial) throw MirrorError(400, "sn must be 1 to 8 hexadecimal digits");
    return *serial;
  }

  uint32_t Build() const {
    auto build = ParseBuild(Required("bld"));
    if (!build) throw MirrorError(400, "bld must be a build number from 1 to 4294967295");
    return *build;
  }

  Fingerprint Chip() const {
    auto fingerprint = ParseFingerprint(Required("fp"));
    if (!fingerprint)
      throw MirrorError(400, "fp must be four hexadecimal words separated by spaces");
    return *fingerprint;
  }

 private:
  std::map<std::string, std::string> values_;
};

// Version text goes into a ";"-separated line of a line-based answer.
std::string ListVersion(const std::string& version) {
  std::string shown = Printable(version, version.size());
  for (char& c : shown)
    if (c == ';') c = '?';
  return shown;
}

// The client sends the FW text back unencoded inside its next URL, so only characters that
// stand for themselves in a query survive as they are.
std::string FwText(const std::string& version) {
  static const char kHex[] = "0123456789ABCDEF";
  if (version.empty()) return "unknown";
  std::string text;
  for (unsigned char c : version) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      text.push_back(static_cast<char>(c));
    } else {
      text.push_back('%');
      // c is unsigned char, so c >> 4 is at most 15 and always within the table.
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 15]);
    }
  }
  return text;
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string body;
  for (const std::string& line : lines) body += line + "\n";
  return body;
}

uint32_t CurrentOrFail(const BuildArchive& archive, uint32_t serial) {
  auto current = archive.CurrentBuild(serial);
  // CurrentBuild returns nothing only when the directory exists but holds no builds; a missing
  // directory has already thrown 404.
  if (!current) throw MirrorError(404, "no builds for " + SerialText(serial));
  return *current;
}

std::string Ping(const BuildArchive&, const Query&) { return Lines({"ok"}); }

std::string CurrentBuild(const BuildArchive& archive, const Query& query) {
  const uint32_t serial = query.Serial();
  const uint32_t build = CurrentOrFail(archive, serial);
  // When the current file has no readable version, FwText turns the empty text into "unknown".
  const std::string version = BirdVersionText(archive.File(serial, build));
  return Lines({"ok", std::to_string(build), FwText(version)});
}

std::string BuildList(const BuildArchive& archive, const Query& query) {
  const uint32_t serial = query.Serial();
  std::string body = Lines({"ok"});
  for (uint32_t build : archive.Builds(serial)) {
    // Every build file is read and inflated, so the cost of a list grows with the number of
    // builds.
    const std::string version = ListVersion(BirdVersionText(archive.File(serial, build)));
    std::string line = std::to_string(build);
    // "7;;" still reads as build 7 without a version where "7" alone would be skipped.
    if (!version.empty() || line.size() < kShortestListLine) line += ";" + version;
    while (line.size() < kShortestListLine) line += ";";
    body += line + "\n";
  }
  return body;
}

std::string BirdFile(const BuildArchive& archive, const Query& query) {
  const uint32_t serial = query.Serial();
  const uint32_t build = query.Build();
  // bld is not checked against Builds first; File throws 404 when that build has no file.
  return Lines({"ok", Base64Text(archive.File(serial, build))});
}

// Without a build on the mirror the answer names the device alone, which the client accepts.
std::string RecoveryInfo(const BuildArchive& archive, const Query& query) {
  auto serial = archive.DeviceOf(query.Chip());
  if (!serial) throw MirrorError(404, "unknown fingerprint");
  std::optional<uint32_t> build;
  try {
    // Only a 404 (no directory, or no builds) is absorbed. A 500 from a tree that contradicts
    // itself still fails the request.
    build = archive.CurrentBuild(*serial);
  } catch (const MirrorError& error) {
    if (error.status != 404) throw;
  }
  if (!build) return Lines({"ok", SerialText(*serial)});
  return Lines({"ok", SerialText(*serial), std::to_string(*build)});
}

using Operation = std::string (*)(const BuildArchive&, const Query&);

// Built once on first use; C++ makes the initialisation of a function-local static thread-safe,
// which suits concurrent callers.
const std::map<std::string, Operation>& Operations() {
  static const std::map<std::string, Operation> operations = {
      {"hi", Ping},       {"qu", CurrentBuild},  {"builds", BuildList},
      {"bird", BirdFile}, {"fix", RecoveryInfo},
  };
  return operations;
}

}  // namespace

MirrorService::MirrorService(std::string root) : archive_(std::move(root)) {}

MirrorResponse MirrorService::Answer(const MirrorRequest& request) const {
  try {
    // The decoded path must match exactly, so "/cgi/u/" gets a 404.
    if (request.path != kPath) throw MirrorError(404, "no such path");
    const Query query(request);
    // The Query is built first, so a repeated parameter is reported before a missing or unknown
    // op.
    const std::string& op = query.Required("op");
    auto operation = Operations().find(op);
    if (operation == Operations().end())
      throw MirrorError(400, "unknown op " + Printable(op, kEchoLength));
    return MirrorResponse{200, operation->second(archive_, query)};
  } catch (const MirrorError& error) {
    return MirrorResponse{error.status, std::string("error: ") + error.what() + "\n"};
  } catch (const std::exception& error) {
    // Out of memory for a huge file, say: that request fails, the mirror goes on.
    return MirrorResponse{500, std::string("error: ") + error.what() + "\n"};
  }
}

}  // namespace updatemirror
