// The orientation grid and the raw-file transforms. The user turns and mirrors the
// preview in memory; the final scan replays that orientation on its raw file, which can
// be hundreds of megabytes, with one in-place file transform chosen by the grid that the
// geometry operations have permuted.
//
// Every transform rewrites the file at the path through a temporary file that replaces
// the original only after a complete, checked write, so a failure at any step leaves the
// original intact and the sizes unchanged; each transform returns true on success.
//
// Scratch space is SharedImageBuffer (the transforms fail while it is null): a file below
// half its size is turned in memory, a larger one row by row, and one beyond it through
// "temp.raw" in the work folder with single-pixel reads. A write-open that keeps failing
// ends with the transform's message box.
#pragma once

#include <atomic>
#include <filesystem>

#include "tavroglobals.h"

class OrientGrid {
 public:
  // The identity grid 6 1 8 / 7 5 3 / 2 9 4: a magic square, so each of the eight
  // orientations gives a different pair of values at positions 1 and 5.
  OrientGrid();

  // Permutations done by the geometry operations.
  void MirrorX();  // swap the first and last rows (mirror top to bottom)
  void MirrorY();  // swap the first and last columns (mirror left to right)
  void RotateL();  // a quarter turn counter-clockwise
  void RotateR();  // a quarter turn clockwise

  const int *Cells() const { return m_grid; }
  bool IsUpright() const { return m_grid[1] == 1 && m_grid[5] == 3; }

  // Transforms the RGB raw file (6 bytes a pixel for 16 bits, 3 for 8 bits) into the
  // orientation the grid records. False,
  // touching nothing, when the grid is upright or the transform failed; true when the
  // file was changed. Width and height are swapped by a quarter turn. The one orientation
  // that takes two transforms (mirrored about the main diagonal) can fail in its second
  // step; the file then holds the quarter turn and the sizes say so.
  bool ApplyToRawFile(int *width, int *height, const std::filesystem::path &path,
                      std::atomic<int> *progress = &ScanProgress, int bytesPerPixel = 6);

  // The transform family. Each rewrites the file in place and sets *progress (when not
  // null) to the share of output rows done. The quarter-turn members other than RawTransformA
  // and RawTransformC swap *width and *height on success; the scanning side passes the
  // global raw-image size to RawTransformA, RawTransformB and RawTransformC.
  static bool RawRotateRight(int *width, int *height, const std::filesystem::path &path,
                             std::atomic<int> *progress = &ScanProgress);
  static bool RawRotate180(int *width, int *height, const std::filesystem::path &path,
                           std::atomic<int> *progress = &ScanProgress);
  static bool RawTransformA(int *width, int *height, const std::filesystem::path &path,
                            std::atomic<int> *progress = &ScanProgress);  // grey 8-bit, left
  static bool RawTransformB(int *width, int *height, const std::filesystem::path &path,
                            std::atomic<int> *progress = &ScanProgress);  // RGB 8-bit, left
  static bool RawTransformC(int *width, int *height, const std::filesystem::path &path,
                            std::atomic<int> *progress = &ScanProgress);  // grey 16-bit, left
  static bool RawRotateLeft(int *width, int *height, const std::filesystem::path &path,
                            std::atomic<int> *progress = &ScanProgress);
  static bool RawMirrorLeftRight(int *width, int *height, const std::filesystem::path &path,
                                 std::atomic<int> *progress = &ScanProgress);
  static bool RawMirrorTopBottom(int *width, int *height, const std::filesystem::path &path,
                                 std::atomic<int> *progress = &ScanProgress);
  static bool RawTransposeAnti(int *width, int *height, const std::filesystem::path &path,
                               std::atomic<int> *progress = &ScanProgress);

 private:
  int m_grid[9];
};
