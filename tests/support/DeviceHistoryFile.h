#pragma once

// The device history a run of the updater left in a device's store directory, line by line,
// each line cut into its tab-separated fields.

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "WholeFile.h"

using HistoryRecord = std::vector<std::string>;

// The records of DEVICE_DIRECTORY/.history; none when there is no such file. A last line
// without its line end is left out, so that a torn write shows as a missing record.
inline std::vector<HistoryRecord> ReadDeviceHistory(const std::string& deviceDirectory) {
  std::vector<HistoryRecord> records;
  std::istringstream lines(ReadText(deviceDirectory + "/.history"));
  std::string line;
  while (std::getline(lines, line)) {
    if (lines.eof()) break;
    HistoryRecord fields;
    std::istringstream cut(line);
    for (std::string field; std::getline(cut, field, '\t');) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    records.push_back(fields);
  }
  return records;
}

// The record without its time, after checking that the time is a UTC time of the form
// 2026-01-31T23:59:59Z.
inline HistoryRecord WithoutTime(const HistoryRecord& record) {
  static const std::regex kUtc("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  if (record.empty() || !std::regex_match(record[0], kUtc)) return {"no UTC time"};
  return HistoryRecord(record.begin() + 1, record.end());
}
