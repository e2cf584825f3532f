// The scan's output names, writers, hand-over, uploads and reports.
#include "tavroscan_output.h"

#include <gtest/gtest.h>
