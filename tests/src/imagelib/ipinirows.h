// A table check of the engine's parameter-file readers: every key of a table is written
// with values that are no number, too large, negative or just outside its range, and must
// come back as its default with a log line naming it; a value at the end of its range is
// kept without one.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ipcore.h"

struct IniKeyRow {
  const char *key;
  float defaultValue;
  float kept;           // a value at an end of the key's range
  const char *outside;  // a finite value just beyond the range
  // The value the engine kept after the run; empty where it keeps none (the log alone shows it).
  std::function<float()> field;
};

// Writes each row's key alone into section of the file at path, calls run and checks what
// the reader made of it.
inline void ExpectValuesOutsideTheRangeGiveTheDefault(const std::string &path, const char *section,
                                                      const std::vector<IniKeyRow> &rows,
                                                      const std::function<void()> &run) {
  std::vector<std::string> log;
  auto saved = IPCore().writeLog;
  IPCore().writeLog = [&](int, const char *, int, const char *text) { log.emplace_back(text); };
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  auto runWith = [&](const IniKeyRow &row, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[" << section << "]\n"
                                                            << row.key << "=" << text << "\n";
    log.clear();
    run();
  };
  auto logged = [&](const char *key) {
    for (const std::string &line : log)
      if (line.find(std::string(" ") + key + " ") != std::string::npos) return true;
    return false;
  };
  for (const IniKeyRow &row : rows) {
    for (const std::string text : {"nan", "inf", "-inf", "1e38", "1e300", "-99999999", row.outside}) {
      SCOPED_TRACE(std::string(row.key) + "=" + text);
      runWith(row, text);
      if (row.field) {
        EXPECT_FLOAT_EQ(row.field(), row.defaultValue);
      }
      EXPECT_TRUE(logged(row.key)) << "no log line names the key";
    }
    char kept[32];
    std::snprintf(kept, sizeof kept, "%g", row.kept);
    SCOPED_TRACE(std::string(row.key) + "=" + kept);
    runWith(row, kept);
    if (row.field) {
      EXPECT_FLOAT_EQ(row.field(), row.kept);
    }
    EXPECT_FALSE(logged(row.key)) << "a value in range is logged";
  }
  IPCore().writeLog = saved;
}
