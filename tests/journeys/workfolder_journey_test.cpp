// A person scans a frame of the negative strip with infrared dust removal on (zk58-65 as
// tools/run-stage shows it): once the scan has written its file, the work folder holds
// nothing new of the scan but its reports and logs. The raw files of its passes and chain
// went with the scan, and no debug image (such as the dust removal's defect mask) was
// written, since debug images are off.
#include <gtest/gtest.h>

#include "journey_fixture.h"

namespace journey {
namespace {

TEST_F(Journey, AScanLeavesOnlyItsReportsInTheWorkFolder) {
  StartOptions options = Zk5865();
  options.textSettings = {{"IR_1", "True"}};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const std::map<std::string, fs::file_time_type> before = Listing(m_work);
  const fs::path file = Scan();
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(ReadPicture(file).Ok());
  ASSERT_NE(ScanReport().find("ISDR Time"), std::string::npos) << "the scan removed no dust";
  std::vector<std::string> kept;
  for (const std::string &name : Written(before, Listing(m_work))) {
    const std::string ext = fs::path(name).extension().string();
    if (ext != ".txt" && ext != ".log" && ext != ".xml") kept.push_back(name);
  }
  EXPECT_EQ(kept, std::vector<std::string>()) << "files of the scan left in the work folder";
}

}  // namespace
}  // namespace journey
