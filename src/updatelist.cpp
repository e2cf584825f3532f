// The update list's reading and the version comparison (see updatelist.h).
#include "updatelist.h"

#include <tinyxml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tavrofetch.h"
#include "tavroxml.h"

namespace {

// Turns the update document into checked entries and works out which one to offer the connected
// model. ReadUpdateList parses the XML and hands each model element to ReadEntry, which converts
// the attributes through the small parse helpers and rejects the entry at the first bad one.
// ParseUpdateList then walks the surviving entries in document order and compares versions as
// floats, so the thresholds here keep rounding noise from counting as an update.
constexpr float kSoftwareThreshold = 0.00001f;
constexpr float kFirmwareThreshold = 0.001f;
constexpr float kVersionLimit = 1000.0f;
// The shift is done in 64 bits because 1 << 31 does not fit a 32-bit int; 2147483648 itself is
// still accepted.
constexpr int64_t kSizeLimit = int64_t{1} << 31;
constexpr int kSubversionLimit = 9999;

// The attribute's text, or null when it is missing.
const char *Attr(const TiXmlElement *e, const char *name) {
  return e->Attribute(name);
}

// from_chars skips no spaces and the r.ptr check refuses trailing characters, so "12 " and an
// empty text both fail; out keeps its value on failure.
bool ParseInt(const char *text, int64_t lo, int64_t hi, int64_t &out) {
  const char *end = text + std::strlen(text);
  int64_t v = 0;
  const auto r = std::from_chars(text, end, v);
  if (r.ec != std::errc() || r.ptr != end || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseVersion(const char *text, float &out) {
  const char *end = text + std::strlen(text);
  float v = 0;
  const auto r = std::from_chars(text, end, v);
  // from_chars also reads "inf" and "nan", and NaN would pass both range comparisons, so the
  // finite check is needed.
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v) || v < 0 || v >= kVersionLimit) return false;
  out = v;
  return true;
}

bool ClassNameOk(const std::string &s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string LowerHex(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// One entry, or false when an attribute that is present is out of range.
bool ReadEntry(const TiXmlElement *e, UpdateEntry &out) {
  // Filled apart from out, so a rejected entry leaves the caller's object untouched.
  UpdateEntry r;
  int64_t v = 0;
  if (const char *t = Attr(e, "code")) {
    if (!ParseInt(t, 0, 65535, v)) return false;
    r.code = static_cast<int>(v);
  }
  if (const char *t = Attr(e, "sw_version"))
    if (!ParseVersion(t, r.swVersion)) return false;
  if (const char *t = Attr(e, "sw_subversion")) {
    if (!ParseInt(t, 0, kSubversionLimit, v)) return false;
    r.swSubversion = static_cast<int>(v);
  }
  if (const char *t = Attr(e, "fw_version"))
    if (!ParseVersion(t, r.fwVersion)) return false;
  if (const char *t = Attr(e, "file_size"))
    if (!ParseInt(t, 1, kSizeLimit, r.fileSize)) return false;
  if (const char *t = Attr(e, "fw_file_size"))
    if (!ParseInt(t, 1, kFirmwareImageBytes, r.fwFileSize)) return false;
  if (const char *t = Attr(e, "model_class")) {
    r.modelClass = t;
    if (!ClassNameOk(r.modelClass)) return false;
  }
  if (const char *t = Attr(e, "sw_sha256")) {
    if (!IsSha256Text(t)) return false;
    r.swSha256 = LowerHex(t);
  }
  if (const char *t = Attr(e, "fw_sha256")) {
    if (!IsSha256Text(t)) return false;
    r.fwSha256 = LowerHex(t);
  }
  out = r;
  return true;
}

}  // namespace

bool ReadUpdateList(const std::string &document, std::vector<UpdateEntry> &entries) {
  entries.clear();
  if (static_cast<int64_t>(document.size()) > kUpdateDocumentCap) return false;
  TiXmlDocument doc;
  if (!ParseXmlDocument(doc, document)) return false;
  const TiXmlElement *root = doc.RootElement();
  if (!root) return false;
  for (const TiXmlElement *e = root->FirstChildElement("model"); e; e = e->NextSiblingElement("model")) {
    UpdateEntry entry;
    if (ReadEntry(e, entry)) entries.push_back(entry);
  }
  return true;
}

UpdateCheckResult ParseUpdateList(const std::string &document, const UpdateCheckInput &in) {
  UpdateCheckResult r;
  r.localSoftware = in.localSoftware;
  std::vector<UpdateEntry> entries;
  r.listLoaded = ReadUpdateList(document, entries);
  bool raised = false;
  for (const UpdateEntry &e : entries) {
    if (e.code != in.modelCode) continue;
    r.matched = true;
    r.newSubversion = e.swSubversion;
    r.newFirmware = e.fwVersion;
    r.packageSize = e.fileSize;
    r.modelClass = in.customerQorv ? "QORV" : e.modelClass;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f.%02d", static_cast<double>(e.swVersion), e.swSubversion);
    r.newVersionText = text;
    // Several entries can match, but the sub-version is added once: 5.20 + 80 / 10000 gives 5.208,
    // where a second addition would give 5.216.
    if (!raised) {
      r.localSoftware = r.localSoftware + static_cast<float>(kProgramSubversion) / 10000.0f;
      raised = true;
    }
    r.newSoftware = e.swVersion + static_cast<float>(e.swSubversion) / 10000.0f;
    r.swSha256 = e.swSha256;
    r.fwFileSize = e.fwFileSize;
    r.fwSha256 = e.fwSha256;
    // With 5.208 local, an entry of 5.20 and sub-version 81 gives 5.2081, newer by 0.0001 or ten
    // times the threshold; sub-version 80 gives no difference.
    const bool sw = r.newSoftware - r.localSoftware > kSoftwareThreshold;
    const bool fw = r.newFirmware - in.localFirmware > kFirmwareThreshold;
    // Without the break the next match overwrites these fields, so when none is newer the result
    // describes the last match with both flags false.
    if (sw || fw) {
      r.softwareNewer = sw;
      r.firmwareNewer = fw;
      break;
    }
  }
  return r;
}
