// The pipeline's globals that the image library shares through its core record.
#include "tavroglobals.h"

#include <gtest/gtest.h>

#include "ipcore.h"

TEST(PipelineGlobalsTest, ImageLibrarySeesTheProgramsExposureAndStepCancel) {
  EXPECT_EQ(IPCore().currentExposure, CurrentExposure);
  EXPECT_EQ(IPCore().stepCancel, &StepCancel);
  IPCore().currentExposure[1] = 321;
  EXPECT_EQ(CurrentExposure[1], 321);
  CurrentExposure[1] = 0;
}

TEST(PipelineGlobalsTest, PipelineLockIsRecursive) {
  TavroAutoMutex outer(PipelineLock);
  EXPECT_TRUE(PipelineLock.TryLock());
  PipelineLock.Unlock();
}
