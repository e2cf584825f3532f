// The prescan and scan actions that the menu bar and the main tool panel's popup arrows
// share, and the one reading of their command ids: each window interface of those two
// command classes offers these actions, and both run an id through the routines below.
#pragma once

#include <vector>

class PrescanScanActions {
 public:
  virtual ~PrescanScanActions() = default;
  virtual void PrescanCurrentFrame() = 0;
  virtual void PrescanAllFrames() = 0;
  virtual void PrescanToFrame(int lastFrameIndex) = 0;
  virtual void PrescanFrameList(const std::vector<int> &frames) = 0;
  virtual void ScanCurrentFrame() = 0;
  virtual void FilmScanSelected() = 0;
  virtual void ScanFrameList() = 0;
  virtual void ScanAllFrames() = 0;
};

// Prescan ids 1101 to 1106: the current frame, all frames, or the frames up to 35, 49, 79
// or 99; the prescan starts a new image strip.
void RunPrescanId(PrescanScanActions &w, int id);
// Scan ids 1201 to 1204 and 1209: the current frame, the selected film frames, the frame
// list (1203 and 1209) or all frames.
void RunScanId(PrescanScanActions &w, int id);
