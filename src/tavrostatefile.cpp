// Atomic replacement of the program's state files (see tavrostatefile.h).
#include "tavrostatefile.h"

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <fstream>
#include <system_error>

#include "tavrolog.h"

namespace fs = std::filesystem;

bool WriteStateFile(const fs::path &file, const std::string &bytes) {
  const wxString target = wxString::FromUTF8(file.string());
  wxLogNull quiet;  // the failure is reported here, not by wx's own log window
  wxFile out;
  // A fresh, uniquely named file in the target's folder, so the rename stays on one disk.
  const wxString temp = wxFileName::CreateTempFileName(target + ".", &out);
  if (temp.empty() || !out.IsOpened()) {
    TAVRO_LOGF(1, "cannot create a temporary file for %s", file.string().c_str());
    return false;
  }
  const fs::path tempPath = fs::path(temp.utf8_string());
  bool ok = bytes.empty() || out.Write(bytes.data(), bytes.size()) == bytes.size();
  ok = out.Flush() && ok;
  ok = out.Close() && ok;
  std::error_code ec;
  if (ok) {
    fs::rename(tempPath, file, ec);
    ok = !ec;
  }
  if (!ok) {
    TAVRO_LOGF(1, "cannot write %s; the file keeps its old content", file.string().c_str());
    fs::remove(tempPath, ec);
  }
  return ok;
}

fs::path KeepStateFileAside(const fs::path &file) {
  fs::path aside = file;
  aside += ".unreadable";
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) {
    TAVRO_LOGF(1, "cannot move %s aside", file.string().c_str());
    return fs::path();
  }
  TAVRO_LOGF(1, "%s could not be read and was kept as %s", file.string().c_str(), aside.string().c_str());
  return aside;
}

std::optional<uint16_t> ReadVersionMarker(const fs::path &marker) {
  std::ifstream in(marker, std::ios::binary);
  char bytes[3] = {0, 0, 0};
  in.read(bytes, 3);
  if (in.gcount() != 2) return std::nullopt;
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[0]) |
                               (static_cast<unsigned char>(bytes[1]) << 8));
}
