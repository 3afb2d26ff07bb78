/*
 * Holds key=value settings text in memory, loaded from a file and saved back to it as a whole
 * through WriteFileAtomically. `changed` marks an unsaved change. Save stamps UPDATED_TIME only
 * when that mark is set, and clears the mark only when the write succeeded. The numeric getters
 * read the stored text with the C conversions and fall back to the default only for empty text.
 */
#include "KeyValueStore.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "AtomicFile.h"
#include "Log.h"
#include "aFile.h"

const char* const KeyValueStore::DEFAULT_FILENAME = ".settings";
const char* const KeyValueStore::KEY_CREATED_TIME = "CREATED_TIME";
const char* const KeyValueStore::KEY_UPDATED_TIME = "UPDATED_TIME";

namespace {
constexpr size_t kLineBuffer = 2048;
// The shortest line that can hold a key, "=" and a value, as in "a=b".
constexpr size_t kMinimumLine = 3;

std::string _time_text() {
  char text[64] = "";
  time_t now = time(nullptr);
  if (ctime_r(&now, text) == nullptr) return std::string();
  std::string result = text;
  // ctime_r ends its text with a line end, which would otherwise split the key=value line.
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

bool _space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

std::string _trimmed(const char* begin, const char* end) {
  while (begin < end && _space(*begin)) ++begin;
  while (end > begin && _space(end[-1])) --end;
  return std::string(begin, end);
}
}  // namespace

KeyValueStore::KeyValueStore(const char* path) {
  if (path) Load(path);
}

void KeyValueStore::Load(const char* path) {
  if (!path) return;
  int error = 0;
  if (LoadExisting(path, &error)) return;
  Log::log(DEBUG_Attributes, "Attibutes: Error - cannot open attributes file: '%s' (%d)\n", path,
           error);
  // A file that can't be opened is created at once with CREATED_TIME. Add has marked a change, so
  // Save stamps UPDATED_TIME too. The mark is cleared below even when that Save failed.
  Add(KEY_CREATED_TIME, _time_text());
  Save(path);
  filename = path;
  changed = false;
}

// Entries already held are kept, and the lines read overwrite their keys. filename changes only
// when the file opens.
bool KeyValueStore::LoadExisting(const char* path, int* errorNumber) {
  if (errorNumber != nullptr) *errorNumber = 0;
  if (!path) return false;
  aUnixFile* file = aFile_Open(path, aFileModeRead);
  if (!file) {
    if (errorNumber != nullptr) *errorNumber = errno;
    return false;
  }
  filename = path;
  changed = false;

  char line[kLineBuffer];
  uint64_t length = 0;
  uint64_t start = 0;
  aFile_GetPosition(file, &start);
  while (aFile_ReadLine(file, line, sizeof line, &length) == aErrNone) {
    // The reported length stops at a NUL byte; the file position tells how much of the
    // line was really consumed, so a long line hidden behind a NUL still ends loading.
    uint64_t end = start;
    aFile_GetPosition(file, &end);
    uint64_t consumed = end - start;
    start = end;
    // A line that filled the buffer without a newline in its last place is longer than 2046
    // characters plus its line end. Loading stops there and keeps the lines already parsed.
    if (consumed >= sizeof line - 1 && line[sizeof line - 2] != '\n') break;
    ParseLine(line, size_t(length));
  }
  aFile_Close(&file);
  return true;
}

void KeyValueStore::ParseLine(const char* line, size_t length) {
  // A NUL byte inside a line ends it: nothing after it can belong to a text value.
  length = strnlen(line, length);
  if (length < kMinimumLine || line[0] == '#') return;
  const char* end = line + length;
  const char* equals = static_cast<const char*>(memchr(line, '=', length));
  // A line without an equals sign names no value; it is skipped rather than guessed at.
  if (!equals) return;
  // Key and value lose their surrounding blanks. A later line with the same key wins, and a line
  // that starts with "=" gives the empty key.
  entries[_trimmed(line, equals)] = _trimmed(equals + 1, end);
}

bool KeyValueStore::Save(const char* path, int* errorNumber) {
  if (path) {
    filename = path;
  } else if (filename.empty()) {
    // When no path was ever given, the file is written as ".settings" in the working directory.
    filename = DEFAULT_FILENAME;
    Log::log(DEBUG_Attributes, "Attibutes: no filename given for attributes, using default:[%s]\n",
             filename.c_str());
  }
  if (changed) Add(KEY_UPDATED_TIME, _time_text());

  std::string text;
  for (const auto& entry : entries) text += entry.first + "=" + entry.second + "\n";
  int error = 0;
  if (errorNumber != nullptr) *errorNumber = 0;
  switch (WriteFileAtomically(filename, text.data(), text.size(), &error)) {
    // Only a written file clears the mark. After a failure, the next Save tries again and stamps
    // UPDATED_TIME anew.
    case AtomicWriteResult::Written: changed = false; return true;
    case AtomicWriteResult::OpenFailed:
      Log::log(DEBUG_Attributes,
               "Attibutes: Error - cannot open attributes file for writting: '%s' (%d)\n",
               filename.c_str(), error);
      break;
    case AtomicWriteResult::WriteFailed:
      Log::log(DEBUG_Attributes, "Attibutes: Error - cannot write attributes file: '%s' (%d)\n",
               filename.c_str(), error);
      break;
  }
  if (errorNumber != nullptr) *errorNumber = error;
  return false;
}

bool KeyValueStore::Set(const std::string& key, const std::string& value) {
  auto found = entries.find(key);
  const std::string current = found == entries.end() ? std::string() : found->second;
  // A missing key reads as empty, so setting a new key to empty text marks no change.
  if (current != value) changed = true;
  entries[key] = value;
  return true;
}

bool KeyValueStore::Add(const std::string& key, int value) {
  return Set(key, std::to_string(value));
}

bool KeyValueStore::Add(const std::string& key, double value) {
  char text[512];
  // Written with six decimals, as "1.500000".
  snprintf(text, sizeof text, "%f", value);
  return Set(key, text);
}

bool KeyValueStore::Add(const std::string& key, const char* value) {
  return Set(key, value ? value : "");
}

bool KeyValueStore::Add(const std::string& key, const std::string& value) {
  return Set(key, value);
}

bool KeyValueStore::AddHex(const std::string& key, unsigned value) {
  char text[16];
  // 255 is stored as "0x000000FF", which GetHex reads back because strtol with base 16 accepts the
  // "0x" prefix.
  snprintf(text, sizeof text, "0x%08X", value);
  return Set(key, text);
}

bool KeyValueStore::Add(const KeyValueStore& other) {
  for (const auto& entry : other.entries) entries[entry.first] = entry.second;
  // Marks a change whenever the other store has entries, even when every value was already the
  // same.
  if (!other.entries.empty()) changed = true;
  return true;
}

bool KeyValueStore::Clear() {
  entries.clear();
  changed = true;
  return true;
}

// Indexing the entries adds an empty entry for a missing key without marking a change; a later
// Save writes that entry.
const std::string& KeyValueStore::NumericText(const std::string& key) { return entries[key]; }

int KeyValueStore::GetInt(const std::string& key, int defaultValue) {
  const std::string& text = NumericText(key);
  // Text that isn't a number reads as 0, not as the default.
  return text.empty() ? defaultValue : atoi(text.c_str());
}

unsigned KeyValueStore::GetHex(const std::string& key, unsigned defaultValue) {
  const std::string& text = NumericText(key);
  return text.empty() ? defaultValue : unsigned(strtol(text.c_str(), nullptr, 16));
}

bool KeyValueStore::GetBOOL(const std::string& key, bool defaultValue) {
  const std::string& text = NumericText(key);
  return text.empty() ? defaultValue : atoi(text.c_str()) != 0;
}

double KeyValueStore::GetDouble(const std::string& key, double defaultValue) {
  const std::string& text = NumericText(key);
  return text.empty() ? defaultValue : atof(text.c_str());
}

std::string KeyValueStore::GetString(const std::string& key, const char* defaultValue) const {
  auto found = entries.find(key);
  if (found != entries.end()) return found->second;
  return defaultValue ? defaultValue : "";
}

// Null for a missing key. The pointer stays valid only until that entry changes.
const char* KeyValueStore::operator[](const std::string& key) const {
  auto found = entries.find(key);
  return found == entries.end() ? nullptr : found->second.c_str();
}
