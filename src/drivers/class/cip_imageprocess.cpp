// CIP_ImageProcess: construction of the engine. Its operations live with their subjects
// (ip_merge.cpp for the film-base measurement and the merge analysis).
#include "cip_imageprocess.h"

namespace tavro::drvimg {

CIP_ImageProcess::CIP_ImageProcess() = default;
CIP_ImageProcess::~CIP_ImageProcess() = default;

}  // namespace tavro::drvimg
