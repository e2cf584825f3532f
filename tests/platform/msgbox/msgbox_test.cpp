/*
 * Checks which answer Show returns: the next one prepared in the innermost live Recorder, or the
 * default button's when the answers are used up or no presenter is set.
 */
#include "msgbox.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tavro::msgbox;

TEST(MsgBoxTest, RecorderRecordsAndAnswersFromAnyThread) {
  Recorder recorder({kIdNo});
  int first = 0;
  std::thread worker([&] { first = Show("Lamp is too dark", "Scanner", kYesNo | kIconWarning); });
  // Joining first fixes the order of the requests and makes the worker's result readable here.
  worker.join();
  // The default for kYesNo is kIdYes, so kIdNo must come from the prepared list.
  EXPECT_EQ(first, kIdNo);
  EXPECT_EQ(Show("Second", "Scanner", kYesNo), kIdYes);  // answers used up: default
  EXPECT_EQ(Show("Third", "Scanner", kOkCancel), kIdOk);
  auto requests = recorder.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].text, "Lamp is too dark");
  EXPECT_EQ(requests[0].caption, "Scanner");
  EXPECT_EQ(requests[0].style, kYesNo | kIconWarning);
}

TEST(MsgBoxTest, RecordersNestAndRestore) {
  Recorder outer;
  {
    Recorder inner({kIdCancel});
    EXPECT_EQ(Show("a", "c", kOkCancel), kIdCancel);
    EXPECT_EQ(inner.Count(), 1u);
  }
  // The inner recorder is gone, so the outer one gets this box and has never seen "a".
  Show("b", "c");
  EXPECT_EQ(outer.Count(), 1u);
  EXPECT_EQ(outer.Requests()[0].text, "b");
}

TEST(MsgBoxTest, WithoutPresenterTheDefaultButtonAnswers) {
  Presenter previous = SetPresenter(nullptr);
  EXPECT_EQ(Show("no presenter", "c", kYesNoCancel), kIdYes);
  EXPECT_EQ(Show("no presenter", "c", kOk), kIdOk);
  SetPresenter(previous);
}
