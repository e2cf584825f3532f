// The model log's file name for each model code.
#include <gtest/gtest.h>

#include "scannerdevice.h"

namespace {

TEST(ScannerDevice, LogFileNames) {
  EXPECT_STREQ(ModelLogFileName(46), "ZM52V_LOG.TXT");
  EXPECT_STREQ(ModelLogFileName(86), "120_LOG.TXT");
  EXPECT_STREQ(ModelLogFileName(60), "120_LOG.TXT");
  EXPECT_STREQ(ModelLogFileName(82), "LabScan_LOG.TXT");
  EXPECT_STREQ(ModelLogFileName(90), "ZJ_LOG.TXT");
}

}  // namespace
