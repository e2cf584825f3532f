// Prints the ratios the benchmark programs collected (benchframe.h) as one table: a line
// per ratio with its program, benchmark, the benchmark's time, the ratio (named after its
// counterpart, "vs_cv_medianBlur", "vs_usb_delivery", ...), its value and its goal, then
// the rows that miss their goals.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Turns the tab-separated ratio file into an aligned table in one pass over its lines. Each usable
// line becomes seven cells: the six fields, with their numbers reformatted, and a verdict. All
// rows are held before anything is printed, because a column's width depends on its widest cell.
// Missed goals do not change the exit status: it is 2 when the argument is missing and 0
// otherwise, also when no row could be read.
int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_table <table file>\n";
    return 2;
  }
  constexpr int kColumns = 7;
  std::ifstream in(argv[1]);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<std::string>> misses;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream s(line);
    for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
    if (fields.size() == 5) fields.push_back("-");  // a table written before goals were kept
    if (fields.size() != 6) continue;
    const double value = std::atof(fields[4].c_str());
    const bool hasGoal = fields[5] != "-";
    const double goal = hasGoal ? std::atof(fields[5].c_str()) : 0.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", std::atof(fields[2].c_str()));
    fields[2] = buf;
    std::snprintf(buf, sizeof buf, "%.3f", value);
    fields[4] = buf;
    if (hasGoal) {
      std::snprintf(buf, sizeof buf, "%.3f", goal);
      fields[5] = buf;
    } else {
      fields[5] = "none";
    }
    // Compares the numbers as read, not as printed: 1.5004 against a goal of 1.5 is a miss
    // although both show as 1.500. A value equal to its goal meets it.
    const bool missed = hasGoal && value > goal;
    // The verdict is the seventh cell, so each stored row has kColumns cells, which the width loop
    // and print rely on when they index r[c].
    fields.push_back(hasGoal ? (missed ? "MISSED" : "met") : "");
    rows.push_back(fields);
    if (missed) misses.push_back(fields);
  }
  if (rows.empty()) {
    std::cout << "No ratios were recorded.\n";
    return 0;
  }
  const char *heads[kColumns] = {"program", "benchmark", "time ms", "ratio", "value", "goal (at most)", ""};
  size_t width[kColumns];
  for (int c = 0; c < kColumns; ++c) {
    width[c] = std::string(heads[c]).size();
    for (const auto &r : rows) width[c] = std::max(width[c], r[c].size());
  }
  const auto print = [&](const std::vector<std::string> &r) {
    for (int c = 0; c < kColumns; ++c) {
      const std::string &cell = r[c];
      const std::string pad(width[c] > cell.size() ? width[c] - cell.size() : 0, ' ');
      if (c == kColumns - 1) {
        std::cout << cell << "\n";
        break;
      }
      // Time, value and goal are padded on the left so that their digits line up; text columns are
      // padded on the right.
      std::cout << (c == 2 || c == 4 || c == 5 ? pad + cell : cell + pad) << "  ";
    }
  };
  const std::vector<std::string> head(heads, heads + kColumns);
  std::cout << "\nRatios of the kernels to their counterparts (below 1: the kernel is faster)\n\n";
  print(head);
  for (const auto &r : rows) print(r);
  if (misses.empty()) {
    std::cout << "\nEvery ratio with a goal meets it.\n";
  } else {
    std::cout << "\nRatios that miss their goals:\n\n";
    print(head);
    for (const auto &r : misses) print(r);
  }
  return 0;
}
