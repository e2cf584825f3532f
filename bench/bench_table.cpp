// Prints the ratios the benchmark programs collected (benchframe.h) as one table: a line
// per ratio with its program, benchmark, the benchmark's time and the ratio's value.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_table <table file>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream s(line);
    for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
    if (fields.size() != 5) continue;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", std::atof(fields[2].c_str()));
    fields[2] = buf;
    std::snprintf(buf, sizeof buf, "%.3f", std::atof(fields[4].c_str()));
    fields[4] = buf;
    rows.push_back(fields);
  }
  if (rows.empty()) {
    std::cout << "No ratios were recorded.\n";
    return 0;
  }
  const char *heads[5] = {"program", "benchmark", "time ms", "ratio", "value"};
  size_t width[5];
  for (int c = 0; c < 5; ++c) {
    width[c] = std::string(heads[c]).size();
    for (const auto &r : rows) width[c] = std::max(width[c], r[c].size());
  }
  const auto print = [&](const std::vector<std::string> &r) {
    for (int c = 0; c < 5; ++c) {
      const std::string &cell = r[c];
      const std::string pad(width[c] > cell.size() ? width[c] - cell.size() : 0, ' ');
      std::cout << (c == 2 || c == 4 ? pad + cell : cell + pad) << (c < 4 ? "  " : "\n");
    }
  };
  std::cout << "\nRatios of the kernels to their counterparts (below 1: the kernel is faster)\n\n";
  print({heads[0], heads[1], heads[2], heads[3], heads[4]});
  for (const auto &r : rows) print(r);
  return 0;
}
