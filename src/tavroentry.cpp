// Program entry: hands control to the GUI framework, which creates TavroApp.
#include "tavroapp.h"

wxIMPLEMENT_APP(TavroApp);
