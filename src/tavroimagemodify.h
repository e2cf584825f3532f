// The image operations: every edit the user makes to a prescanned image (a tone or colour
// adjustment, a curve, levels, an eye-dropper, a crop change, a mirror or a quarter turn)
// is one TavroImageModify object. One object describes one edit completely, so the same
// edit is shown on the preview, undone, copied to other frames and images, and replayed on
// the scan's full-resolution raw file.
//
// The base gives every entry a default body; a member overrides only what differs:
// - Do / Undo: attach to and detach from the document's current frame (frame-level
//   operations); crop and geometry operations work on the frame list or the whole image.
// - ApplyToFile8 / ApplyToFile16: run the member's pixel kernel over a raw RGB file in
//   place. A member with a file form supplies only its kernels (Kernel8, Kernel16) and its
//   FileForm (message numbers, progress flag); the base does the file handling once.
// - ApplyPreview, TransformGrid, NewGeometry: nothing; MapFrame: a copy of the frame.
//
// Ownership: the document's undo list owns the operations it holds; a frame's operation
// list only refers to them. m_nUseCount is 1 from construction and the frame-level Do adds
// 1, so 2 means a frame holds the operation too (the scan takes the operations with 1
// from the undo list and the others from the frames' lists).
#pragma once

#include <wx/image.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class TavroImage;
class TavroImageFrame;
class OrientGrid;

class TavroImageModify {
 public:
  TavroImageModify() = default;
  virtual ~TavroImageModify() = default;
  TavroImageModify(const TavroImageModify &) = delete;
  TavroImageModify &operator=(const TavroImageModify &) = delete;

  // Applies the edit in place to a raw RGB file of *width x *height pixels: 3 bytes a
  // pixel at 8 bits, three little-endian 16-bit samples at 16 bits. *progress (may be
  // null) receives int(row / height x 100) when the member reports progress.
  virtual void ApplyToFile8(int *width, int *height, const wxString &path, int *progress);
  virtual void ApplyToFile16(int *width, int *height, const wxString &path, int *progress);
  // Geometry operations permute the orientation grid; the rest leave it.
  virtual void TransformGrid(OrientGrid &grid);
  // Performs the edit on the document as it is now (see the class comment).
  virtual void Do(TavroImage *image);
  // Applies the edit in place to an 8-bit RGB picture.
  virtual void ApplyPreview(wxImage &image);
  // Fills record with frame taken back through the operation and returns it; the default
  // is a copy of the rectangle and the precise values, with empty pictures and no
  // operations.
  virtual TavroImageFrame &MapFrame(TavroImageFrame &record, const TavroImageFrame &frame);
  // Reverses Do on the same document (neither deletes nor re-renders). An operation whose
  // Do never ran does nothing.
  virtual void Undo(TavroImage *image);
  // A new, unattached operation with the same parameters (owned by the caller), or null
  // for a member that cannot be copied.
  virtual TavroImageModify *Clone() const = 0;
  // For the geometry operations a new operation of the same class with nothing kept;
  // null for every other member.
  virtual TavroImageModify *NewGeometry() const;

  int m_nUseCount = 1;
  // The frame Do attached the operation to (null until then; never copied by Clone). The
  // crop operations keep their frame here too.
  TavroImageFrame *m_pFrame = nullptr;

  // Which path a file of this many bytes takes: true for the whole-file path (the file is
  // below the limit and SharedImageBuffer exists), false for the streamed path.
  static bool TakesWholeFilePath(uint64_t bytes);

 protected:
  // The file form of a member: the number N of its "open file failed N" message for each
  // depth (0: no form at that depth, the call does nothing) and whether it reports
  // progress.
  struct FileForm {
    int message8 = 0;
    int message16 = 0;
    bool reportsProgress = false;
    // The file always takes the streamed path (the work buffer is never used).
    bool alwaysStreams = false;
  };
  // Null for a member without a file form.
  virtual const FileForm *GetFileForm() const { return nullptr; }
  // The member's pointwise kernels over count interleaved RGB pixels, in place. They run
  // on several bands at once, so they must only read the member's parameters.
  virtual void Kernel8(uint8_t *rgb, size_t count) const;
  virtual void Kernel16(uint16_t *rgb, size_t count) const;
  // Kernel8 over the pixels of an 8-bit RGB picture (the preview form of a member with
  // kernels).
  void ApplyKernelToPicture(wxImage &image) const;
  // The file application of ApplyToFile8 (bits 8) and ApplyToFile16 (bits 16), for a
  // member whose file entries add something of their own around it.
  void ApplyFileForm(int bits, const int *width, const int *height, const wxString &path, int *progress);
};

// Test seams of the file application: the limit below which the whole-file path is taken
// (0xD200000 bytes in the program), and the write-open of the whole-file path's output
// (fopen when empty).
struct ImageModifyFileSeams {
  uint64_t wholeFileLimit;
  std::function<std::FILE *(const std::string &path, const char *mode)> openForWrite;
};
ImageModifyFileSeams &ImageModifySeams();
