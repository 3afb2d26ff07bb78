/*
 * Prints the collected figures as an aligned table, or writes them as JSON together with the notes
 * and a machine line built from uname and the count of online cores.
 */
#include "Report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace bench {
namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Only quotes and backslashes get a backslash in front, e.g. a"b becomes a\"b.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string machine() {
  utsname name{};
  uname(&name);
  return std::string(name.sysname) + " " + name.release + " " + name.machine + ", " +
         std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
}

}  // namespace

void Report::printTable() const {
  std::string section;
  std::printf("%-46s %14s  %-9s %s\n", "figure", "value", "unit", "goal");
  for (const Figure& f : figures_) {
    // A heading is printed whenever a figure's section differs from the one before it, so figures
    // of one section must be added one after another to share a heading.
    if (f.section != section) {
      section = f.section;
      std::printf("-- %s\n", section.c_str());
    }
    std::printf("%-46s %14.3f  %-9s %s\n", f.name.c_str(), f.value, f.unit.c_str(), f.goal.c_str());
  }
  for (const std::string& note : notes_) std::printf("note: %s\n", note.c_str());
}

bool Report::writeJson(const std::string& path, const std::string& mode) const {
  std::ofstream out(path);
  out << "{\n  \"machine\": \"" << escaped(machine()) << "\",\n  \"mode\": \"" << mode
      << "\",\n  \"figures\": [\n";
  for (size_t i = 0; i < figures_.size(); i++) {
    const Figure& f = figures_[i];
    out << "    {\"section\": \"" << escaped(f.section) << "\", \"name\": \"" << escaped(f.name)
        << "\", \"value\": " << f.value << ", \"unit\": \"" << escaped(f.unit) << "\", \"goal\": \""
        << escaped(f.goal) << "\"}" << (i + 1 < figures_.size() ? "," : "") << "\n";
  }
  out << "  ],\n  \"notes\": [";
  for (size_t i = 0; i < notes_.size(); i++)
    out << (i ? ", " : "") << "\"" << escaped(notes_[i]) << "\"";
  out << "]\n}\n";
  // Gives the stream's state after all the writes, so a file that could not be opened or written
  // yields false.
  return bool(out);
}

}  // namespace bench
