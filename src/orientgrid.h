// The orientation grid and the raw-file transforms. The user turns and mirrors the
// preview in memory; the final scan replays that orientation on its raw file, which can
// be hundreds of megabytes, with one in-place file transform chosen by the grid that the
// geometry operations have permuted.
//
// Every transform rewrites the file at the path through a temporary file that replaces
// the original only after a complete, checked write, so a failure at any step leaves the
// original intact and the sizes unchanged; each transform returns true on success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// What the transforms use of the program: the shared work buffer as scratch space, the
// work folder for "temp.raw" and the message box for a write-open that keeps failing.
// The application points these at its own buffer, folder and message box at start-up;
// tests set a small buffer to reach the row-by-row and temporary-file paths.
struct RawTransformContext {
  uint8_t* buffer = nullptr;             // SharedWorkBuffer; null: every transform fails
  uint64_t bufferSize = 0;               // SharedWorkBufferSize
  std::filesystem::path workFolder;      // folder of "temp.raw"; empty: the file's own folder
  std::function<void(const std::string& text)> showMessage;  // caption "Message", OK button
};
RawTransformContext& RawTransformSettings();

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

  const int* Cells() const { return m_grid; }
  bool IsUpright() const { return m_grid[1] == 1 && m_grid[5] == 3; }

  // Transforms the 16-bit RGB raw file into the orientation the grid records. False,
  // touching nothing, when the grid is upright or the transform failed; true when the
  // file was changed. Width and height are swapped by a quarter turn. The one orientation
  // that takes two transforms (mirrored about the main diagonal) can fail in its second
  // step; the file then holds the quarter turn and the sizes say so.
  bool ApplyToRawFile(int* width, int* height, const std::filesystem::path& path,
                      int* progress = nullptr);

  // The transform family. Each rewrites the file in place and sets *progress (when given)
  // to the share of output rows done. The quarter-turn members other than RawTransformA
  // and RawTransformC swap *width and *height on success; the scanning side passes the
  // global raw-image size to RawTransformA, RawTransformB and RawTransformC.
  static bool RawRotateRight(int* width, int* height, const std::filesystem::path& path, int* progress = nullptr);
  static bool RawRotate180(int* width, int* height, const std::filesystem::path& path, int* progress = nullptr);
  static bool RawTransformA(int* width, int* height, const std::filesystem::path& path, int* progress = nullptr);  // grey 8-bit, left
  static bool RawTransformB(int* width, int* height, const std::filesystem::path& path, int* progress = nullptr);  // RGB 8-bit, left
  static bool RawTransformC(int* width, int* height, const std::filesystem::path& path, int* progress = nullptr);  // grey 16-bit, left
  static bool RawRotateLeft(int* width, int* height, const std::filesystem::path& path, int* progress = nullptr);
  static bool RawMirrorLeftRight(int* width, int* height, const std::filesystem::path& path, int* progress = nullptr);
  static bool RawMirrorTopBottom(int* width, int* height, const std::filesystem::path& path, int* progress = nullptr);
  static bool RawTransposeAnti(int* width, int* height, const std::filesystem::path& path, int* progress = nullptr);

 private:
  int m_grid[9];
};
