// The image-adjustment pages' button pictures, built into the program from the tool
// panels' pictures: zoom in 24 x 24, zoom out 25 x 25 and revert 32 x 32, each with light
// grey (192, 192, 192) as its transparent colour.
#pragma once

#include <wx/bitmap.h>

wxBitmap IAZoomInBitmap();
wxBitmap IAZoomOutBitmap();
wxBitmap IARevertBitmap();
