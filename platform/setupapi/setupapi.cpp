/*
 * Builds the fixed system paths under one root and keeps driver information files in a store below
 * it. A copy first settles whether the source should replace the stored file, comparing DriverVer
 * keys or, failing that, modification times; it then checks that the destination lies inside the
 * root, and only after that creates folders and writes. Lookup and copy derive the same path from
 * a file name, so the two must change together. Errors come back as empty values or result codes.
 */
#include "setupapi.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "folders.h"
#include "launch.h"

namespace fs = std::filesystem;

namespace tavro::setupapi {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string &s) {
  const char *ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Reads up to count unsigned numbers separated by sep; false when one is malformed.
bool ParseNumbers(const std::string &text, char sep, size_t count, std::vector<uint32_t> *out) {
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t end = text.find(sep, pos);
    std::string part = Trim(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (part.empty() || part.size() > 9 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    // At most nine digits pass the test above, so the value stays below 1,000,000,000 and fits in
    // 32 bits.
    out->push_back(uint32_t(std::stoul(part)));
    if (end == std::string::npos) {
      while (++i < count) out->push_back(0);
      // Missing trailing numbers count as zero: "10.1" with a count of 4 gives 10, 1, 0, 0.
      return true;
    }
    pos = end + 1;
  }
  // Text after the last wanted number is ignored, so a fifth part of a version does no harm.
  return true;
}

// True when a is newer than b.
bool Newer(const fs::path &a, const fs::path &b) {
  const std::vector<uint32_t> va = DriverVersion(a), vb = DriverVersion(b);
  // Vectors compare element by element, so the date decides first and the version parts only break
  // a tie.
  if (!va.empty() && !vb.empty()) return va > vb;
  std::error_code ea, eb;
  const auto ta = fs::last_write_time(a, ea), tb = fs::last_write_time(b, eb);
  // Equal times, or a time that cannot be read, count as not newer.
  return !ea && !eb && ta > tb;
}

}  // namespace

fs::path WindowsFolder() {
  return tavro::folders::SystemRoot() / "Windows";
}
fs::path InfFolder() {
  return WindowsFolder() / "inf";
}
fs::path DriverStore() {
  return WindowsFolder() / "System32" / "DriverStore" / "FileRepository";
}
fs::path PnpUtilProgram() {
  return WindowsFolder() / "System32" / "pnputil";
}
fs::path ProgramFilesX86() {
  return tavro::folders::SystemRoot() / "Program Files (x86)";
}
fs::path ProgramFiles() {
  return tavro::folders::SystemRoot() / "Program Files";
}

bool InsideSystemRoot(const fs::path &path) {
  std::error_code ec;
  // weakly_canonical also accepts a path whose last parts do not exist yet, so a folder can be
  // checked before it is created.
  const fs::path root = fs::weakly_canonical(tavro::folders::SystemRoot(), ec);
  if (ec) return false;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty()) continue;  // the trailing empty element of a root ending in "/"
    // Comparing whole path elements keeps a sibling such as "/root2" from passing as part of
    // "/root", which a plain text prefix test would allow.
    if (q == p.end() || *q != *r) return false;
  }
  return q != p.end();  // the root itself is not a file inside it
}

// The first DriverVer entry in [Version] settles the result: if it is malformed the key is empty,
// and no later entry is tried.
std::vector<uint32_t> DriverVersion(const fs::path &inf) {
  std::ifstream in(inf);
  std::string line;
  bool inVersion = false;
  while (std::getline(in, line)) {
    line = Trim(line.substr(0, line.find(';')));
    if (line.empty()) continue;
    if (line.front() == '[') {
      inVersion = Lower(line) == "[version]";
      continue;
    }
    if (!inVersion) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || Lower(Trim(line.substr(0, eq))) != "driverver") continue;
    const std::string value = Trim(line.substr(eq + 1));
    const size_t comma = value.find(',');
    std::vector<uint32_t> date, version;
    if (!ParseNumbers(value.substr(0, comma), '/', 3, &date) || date[0] < 1 || date[0] > 12 || date[1] < 1 ||
        date[1] > 31)
      return {};
    if (comma != std::string::npos && !ParseNumbers(value.substr(comma + 1), '.', 4, &version)) return {};
    version.resize(4, 0);
    // Putting the year first makes the dates sort as plain numbers: 06/21/2006 gives 20060000 +
    // 600 + 21 = 20060621.
    return {date[2] * 10000 + date[0] * 100 + date[1], version[0], version[1], version[2], version[3]};
  }
  return {};
}

fs::path StoredInf(const std::string &fileName) {
  // Only the last path element counts, so "disk/Oem1.inf" is looked up as "oem1/Oem1.inf": the
  // folder is in lower case, the file name keeps its own.
  const fs::path name = fs::path(fileName).filename();
  const fs::path stored = DriverStore() / Lower(name.stem().string()) / name;
  std::error_code ec;
  return fs::is_regular_file(stored, ec) ? stored : fs::path();
}

InfCopy CopyOemInf(const fs::path &source, uint32_t mediaType, uint32_t copyStyle) {
  (void)mediaType;
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return InfCopy::Failed;
  const fs::path name = source.filename();
  const fs::path folder = DriverStore() / Lower(name.stem().string());
  const fs::path target = folder / name;
  // Without SP_COPY_NEWER, or with no stored copy yet, the age is not looked at and the source is
  // copied.
  if ((copyStyle & SP_COPY_NEWER) && fs::is_regular_file(target, ec) && !Newer(source, target))
    return InfCopy::NotNewer;
  // Has to come before create_directories, which would otherwise follow a link in the path and
  // make folders outside the root.
  if (!InsideSystemRoot(folder)) return InfCopy::Failed;
  fs::create_directories(folder, ec);
  if (ec) return InfCopy::Failed;
  // Write beside the stored copy and rename over it, so that a failed copy leaves the
  // store as it was; a link in the store's place is replaced, never followed.
  const fs::path part = folder / (name.string() + ".part");
  // copy_file without options refuses an existing target, so a part file left by an interrupted
  // run would make every later copy fail.
  fs::remove(part, ec);
  if (!fs::copy_file(source, part, ec) || ec) {
    fs::remove(part, ec);
    return InfCopy::Failed;
  }
  fs::rename(part, target, ec);
  if (ec) {
    fs::remove(part, ec);
    return InfCopy::Failed;
  }
  return InfCopy::Copied;
}

int RunPnpUtil(const std::vector<std::string> &args) {
  return tavro::launch::Run(PnpUtilProgram().string(), args);
}

}  // namespace tavro::setupapi
