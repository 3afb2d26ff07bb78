#pragma once

#include <string>
#include <vector>

namespace bench {

// One measured figure: what it is, its value and unit, and the goal it is held against (empty
// when there is none). Printed as a table and written as JSON.
struct Figure {
  std::string section;
  std::string name;
  double value;
  std::string unit;
  std::string goal;
};

class Report {
 public:
  void add(Figure figure) { figures_.push_back(std::move(figure)); }
  void note(const std::string& text) { notes_.push_back(text); }
  void printTable() const;
  // false when the file cannot be written
  bool writeJson(const std::string& path, const std::string& mode) const;

 private:
  std::vector<Figure> figures_;
  std::vector<std::string> notes_;
};

}  // namespace bench
