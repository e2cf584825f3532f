// The open-image list and the small helpers of the core (see tavroimagelist.h).
#include "tavroimagelist.h"

#include <filesystem>
#include <system_error>

#include "folders.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavrorawsteps.h"
#include "tavroscanner.h"
#include "tavroxml.h"

TavroImageList ImageList;
int CurrentImageIndex = -1;  // none until the first image is added
std::vector<wxString> ReleaseNoteList;

// Owners are compared as bare pointer values, so the default null owner matches the first document
// created without one. The list keeps ownership of the result, which dangles after ClearImageList.
TavroImage *FindImageByOwner(const void *owner) {
  for (const auto &image : ImageList)
    if (image->GetOwner() == owner) return image.get();
  return nullptr;
}

// The pointer only carries the number for comparison and must not be dereferenced.
const void *ImageOwnerOf(int key) {
  return reinterpret_cast<const void *>(static_cast<intptr_t>(key));
}

void ClearImageList() {
  ImageList.clear();
}

TavroImage *GetCurrentImage() {
  // ClearImageList leaves the index as it was, so this range check turns a stale one into null.
  if (CurrentImageIndex < 0 || static_cast<size_t>(CurrentImageIndex) >= ImageList.size()) return nullptr;
  return ImageList[CurrentImageIndex].get();
}

uint64_t ScanDiskSpaceNeeded(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // The 64-bit factor comes first so that no product is formed in int: 10000 x 7000 pixels give
  // 840,000,000 bytes, which CheckDiskSpace counts as 801 MiB.
  return 2ull * static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 6ull;
}

bool CheckDiskSpace(int width, int height) {
  std::error_code ec;
  const std::filesystem::space_info info = std::filesystem::space(WorkFolder, ec);
  if (ec) return false;
  return info.available / 0x100000 >= ScanDiskSpaceNeeded(width, height) / 0x100000;
}

wxString GetLocalAppDataPath() {
  // "/a/b/" has an empty file name and becomes "/a/b"; the relative-path test ends the loop at the
  // root, which is its own parent.
  std::filesystem::path folder = tavro::folders::LocalAppData();
  while (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
  return wxString::FromUTF8(folder.string());
}

wxString GetFilmTermPattern() {
  return wxString::FromUTF8(FilmTermPattern.c_str());
}

bool LoadReleaseNotes() {
  // Cleared before loading, so a failed load leaves no old notes.
  ReleaseNoteList.clear();
  TavroXml xml;
  if (!xml.Load(wxString::FromUTF8((WorkFolder / "ReleaseNote.xml").string()))) return false;
  std::vector<TavroXmlNode> items;
  xml.GetRoot().GetChildren("Item", items);
  for (const TavroXmlNode &item : items) ReleaseNoteList.push_back(item.GetAttrString("Value", wxString()));
  return true;
}

bool NeedsFrameReseat(int modelCode) {
  return modelCode == 89 || modelCode == 99;
}

bool ReseatFilmIfNoFrame(const char *rawRgbPath) {
  if (!TheScanner || !NeedsFrameReseat(TheScanner->GetModelCode())) return true;
  // The frame detection always reports a frame (its default rectangle when it finds none),
  // so it cannot tell an empty scan window: the presence check can.
  bool present = true;
  // present counts only when the check itself succeeded, hence the order of the two tests.
  if (!CheckFilmPresenceInRawFile(rawRgbPath, &present) || present) return true;
  TheScanner->FilmNext(0);
  TheScanner->FilmPrev();
  return false;
}
