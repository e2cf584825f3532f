// Compiled on its own for both pointer widths: the layout checks of the command blocks
// run in each compile.
#include "scannerio.h"
