// The list of open image documents and a handful of program-wide helpers of the core: the
// free-disk-space test before a scan, the per-user folder, the film-term pattern, the
// release notes of the update check and the frame re-seat after a scan that found no
// frame.
//
// ImageList owns its documents, in the order they were added: whoever empties it deletes
// them (ClearImageList). The list and CurrentImageIndex belong to the user-interface
// thread.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tavroimage.h"

using TavroImageList = std::vector<std::unique_ptr<TavroImage>>;
extern TavroImageList ImageList;
// Position in ImageList of the document the main window shows (counted from 0).
extern int CurrentImageIndex;
// The release notes of the newest version, as LoadReleaseNotes read them.
extern std::vector<wxString> ReleaseNoteList;

// The first document whose owner is owner; null when none is.
TavroImage *FindImageByOwner(const void *owner);
// The owner of the document prescanned under an image owner key (the holder position the
// prescan ran at, TavroScanner::m_nImageOwnerKey): the scan finds its preview's document
// with it.
const void *ImageOwnerOf(int key);
// Deletes every document of ImageList and empties it.
void ClearImageList();
// The document at CurrentImageIndex; null when the index is outside the list.
TavroImage *GetCurrentImage();

// Bytes a scan of width x height pixels needs on the work folder's disk: two 16-bit RGB
// copies of the image (2 x width x height x 6), in 64-bit arithmetic.
uint64_t ScanDiskSpaceNeeded(int width, int height);
// True when the work folder's disk has at least ScanDiskSpaceNeeded bytes free, both
// counted in whole mebibytes (the need truncated). False when the free space cannot be
// read.
bool CheckDiskSpace(int width, int height);

// The per-user local application-data folder, without a trailing separator.
wxString GetLocalAppDataPath();
// The film-term pattern of the selected model (program folder, data, model folder, *.ft).
wxString GetFilmTermPattern();

// Empties ReleaseNoteList, then loads WorkFolder / "ReleaseNote.xml" and appends the
// "Value" attribute of every "Item" child of its root, in document order (empty when the
// attribute is missing). False when the file does not load.
bool LoadReleaseNotes();

// The model codes whose film transport can stop between two frames (89 and 99).
bool NeedsFrameReseat(int modelCode);
// For models 89 and 99 (the connected scanner's code): runs the film presence check on the
// raw RGB file (the global image geometry describes it); when it finds the film not seated
// in the scan window, moves the film one frame forward and one back and returns false. A
// check that cannot run moves nothing and returns true. Every other model: true, nothing
// done.
bool ReseatFilmIfNoFrame(const char *rawRgbPath);
