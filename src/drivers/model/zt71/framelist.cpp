// The ZT71 frame list and film-term folder selection (see framelist.h).
#include "framelist.h"

#include "ip_filmterm.h"

namespace zt71 {

using tavro::drvimg::kZT71FilmTermModels;

int SelectFilmTermFolder(int32_t modelCode) {
  return tavro::drvimg::SelectFilmTermFolder(modelCode, kZT71FilmTermModels);
}

bool FindFrames(uint8_t *buffer, int32_t modelCode) {
  return tavro::drvimg::AutoCropToList(buffer, modelCode, kZT71FilmTermModels);
}

bool BlankOutsideFrame(uint8_t *buffer, int32_t modelCode) {
  return tavro::drvimg::AutoCropAndWhiten(buffer, modelCode, kZT71FilmTermModels);
}

}  // namespace zt71
