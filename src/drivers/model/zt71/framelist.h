// The ZT71 library's frame list and film-term folder selection over raw images of the
// driver image library: the image library's own functions, with the ZT71 library's model
// classes (0x3A, 0x55 and 0x59 are ZT71 models, every other code a ZK58 model).
#pragma once

#include <cstdint>

namespace zt71 {

// The film-term search pattern and auto-crop model class by the model's class; clears
// the raw job's cancel flag; returns the film kind code.
int SelectFilmTermFolder(int32_t modelCode);
// The auto crop of the raw job's image in buffer into the frame list; false (list
// unchanged) when the crop fails.
bool FindFrames(uint8_t *buffer, int32_t modelCode);
// Paints the columns left and right of the first frame white; true and nothing changed
// with film format index 0; false (buffer unchanged) when no frame is found.
bool BlankOutsideFrame(uint8_t *buffer, int32_t modelCode);

}  // namespace zt71
