// What every page of the image-adjustment dialog shares, without windows: the zoom state
// of its views and its buttons, the current frame's preview it loads, and the one
// hand-over of its pending operations to the image list on OK.
#pragma once

#include <wx/image.h>

#include <functional>
#include <memory>
#include <vector>

class TavroImage;
class TavroImageModify;

namespace iapage {

// The zoom level of a page's views (0 to 4) with its zoom buttons' enabling.
struct ZoomState {
  int level = 0;
  bool inEnabled = true;
  bool outEnabled = false;
  // Enables zoom out; one level up; at 4 or more: level 4 and zoom in disabled.
  void ZoomIn();
  // Enables zoom in; one level down; at 0 or less: level 0 and zoom out disabled.
  void ZoomOut();
  // Level 0, zoom in enabled, zoom out disabled.
  void Reset();
};

// A deep copy of the current image's current frame preview; an empty image without a
// current image or frame (the pages then keep white views and attach nothing).
wxImage CurrentFramePreview();

// The steps of an attachment that touch the display: re-rendering an image after an
// operation and rebuilding one frame preview. Tests replace them.
struct HandOverSteps {
  std::function<void(TavroImage &)> render;
  std::function<void(TavroImage &, int frame)> updatePreview;
};
// TavroImage::Render at ZoomLevel and TavroImage::UpdateFramePreviews.
const HandOverSteps &DisplayHandOverSteps();

using Operations = std::vector<std::unique_ptr<TavroImageModify>>;

// Hands ops over. allFrames: for every image of ImageList and every frame in order, the
// frame becomes current and each operation's non-null Clone is done on the image, put
// first in its undo list and the image rendered; the frame's preview is then rebuilt and
// each image's current frame restored at the end; ops are discarded. Otherwise each
// operation is done on the current image in order, which takes it over, and the current
// frame's preview is rebuilt. Without a current image (or frame) nothing is attached and
// ops are discarded.
void HandOverOperations(Operations ops, bool allFrames, const HandOverSteps &steps = DisplayHandOverSteps());

}  // namespace iapage
