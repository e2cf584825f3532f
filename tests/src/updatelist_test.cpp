// The update list: what the version comparison decides, and the documents and entries it
// refuses.
#include "updatelist.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHex(64, 'a');

std::string List(const std::string &entries) {
  return "<?xml version=\"1.0\"?>\n<update>" + entries + "</update>";
}

// Versions are passed as text so that a case can write "nan" or "1e30". The extra attributes
// follow a closing quote directly, so they must begin with a space.
std::string Entry(int code, const char *sw, int sub, const char *fw, const std::string &extra = "") {
  return "<model code=\"" + std::to_string(code) + "\" sw_version=\"" + sw + "\" sw_subversion=\"" +
         std::to_string(sub) + "\" fw_version=\"" + fw + "\"" + extra + "/>";
}

struct CompareCase {
  const char *name;
  std::string document;
  bool customerQorv;
  bool sw, fw;
  const char *versionText;
  const char *modelClass;
};

class UpdateCompareTest : public ::testing::TestWithParam<CompareCase> {};

}  // namespace

TEST_P(UpdateCompareTest, FlagsAndFields) {
  const CompareCase &c = GetParam();
  UpdateCheckInput in;
  in.modelCode = 93;
  // The comparison adds the running build to this: 5.20 with build 80 becomes 5.20 + 80/10000 =
  // 5.208. An entry of 5.20 with subversion 81 counts as 5.2081 and is newer, while subversion 80
  // is equal and is not.
  in.localSoftware = 5.20f;
  in.localFirmware = 1.05f;
  in.customerQorv = c.customerQorv;
  const UpdateCheckResult r = ParseUpdateList(c.document, in);
  EXPECT_TRUE(r.listLoaded);
  EXPECT_EQ(r.softwareNewer, c.sw);
  EXPECT_EQ(r.firmwareNewer, c.fw);
  EXPECT_EQ(r.newVersionText, c.versionText);
  EXPECT_EQ(r.modelClass, c.modelClass);
  if (r.matched) {
    // Raising again for a further entry would give 5.216 and hide a newer build such as 5.2101.
    EXPECT_FLOAT_EQ(r.localSoftware, 5.20f + 80.0f / 10000.0f);  // raised once only
  }
}

// The version text is filled in for a usable entry whether it is newer or not, with the subversion
// padded to two digits, as in 5.20.00. In BadEntrySkipped the refused entry also lists firmware
// 9.00; the firmware flag stays false because no part of a refused entry is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCompareTest,
    ::testing::Values(
        CompareCase{"SameBuildIsNotNewer", List(Entry(93, "5.20", 80, "1.05")), false, false, false,
                    "5.20.80", ""},
        CompareCase{"NextBuildIsNewer", List(Entry(93, "5.20", 81, "1.05")), false, true, false, "5.20.81",
                    ""},
        CompareCase{"FirmwareAlone", List(Entry(93, "5.20", 80, "1.052")), false, false, true, "5.20.80", ""},
        CompareCase{"FirmwareEqualIsNotNewer", List(Entry(93, "5.20", 0, "1.05")), false, false, false,
                    "5.20.00", ""},
        CompareCase{"NewerVersionAndClass", List(Entry(93, "5.21", 85, "1.06", " model_class=\"Plus-9_x\"")),
                    false, true, true, "5.21.85", "Plus-9_x"},
        CompareCase{"CustomerWordReplacesClass", List(Entry(93, "5.21", 85, "1.05", " model_class=\"A\"")),
                    true, true, false, "5.21.85", "QORV"},
        CompareCase{"OtherModelIgnored", List(Entry(94, "9.00", 0, "9.00")), false, false, false, "", ""},
        // Both entries are compared against 5.208; the first newer one ends the walk.
        CompareCase{
            "FirstNewerEntryWins",
            List(Entry(93, "5.20", 10, "1.00") + Entry(93, "5.22", 1, "1.00") + Entry(93, "5.30", 0, "1.00")),
            false, true, false, "5.22.01", ""},
        // An entry out of range is skipped; the next one for the model is taken.
        CompareCase{"BadEntrySkipped", List(Entry(93, "nan", 0, "9.00") + Entry(93, "5.21", 0, "1.00")),
                    false, true, false, "5.21.00", ""}),
    [](const ::testing::TestParamInfo<CompareCase> &i) { return std::string(i.param.name); });

TEST(UpdateList, ReadsDigestsAndSizes) {
  const std::string upper(64, 'F');
  std::vector<UpdateEntry> entries;
  ASSERT_TRUE(ReadUpdateList(List(Entry(93, "5.21", 85, "1.06",
                                        " file_size=\"2147483648\" sw_sha256=\"" + upper +
                                            "\" fw_file_size=\"65536\" fw_sha256=\"" + kHex + "\"")),
                             entries));
  ASSERT_EQ(entries.size(), 1u);
  // 2^31 bytes is the largest package size accepted, and it no longer fits a signed 32-bit
  // integer; SizeHuge below is one byte more.
  EXPECT_EQ(entries[0].fileSize, int64_t{1} << 31);
  EXPECT_EQ(entries[0].fwFileSize, 65536);
  // Digests are lowered on reading, so either spelling in the list ends up as the same text.
  EXPECT_EQ(entries[0].swSha256, std::string(64, 'f'));
  EXPECT_EQ(entries[0].fwSha256, kHex);
  // Missing attributes take their defaults.
  ASSERT_TRUE(ReadUpdateList(List("<model/>"), entries));
  // One entry, not two: each read replaces what the vector held before.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].code, 0);
  // An absent size reads as 0, while a written file_size="0" gets the entry refused, so 0 here
  // means that the list gave no size.
  EXPECT_EQ(entries[0].fileSize, 0);
  EXPECT_TRUE(entries[0].modelClass.empty());
}

namespace {
struct MalformedCase {
  const char *name;
  std::string document;
  bool loads;  // the document as a whole is read
};
class UpdateMalformedTest : public ::testing::TestWithParam<MalformedCase> {};
}  // namespace

// Every case offers a newer version for model 93, and none of them may flag it.
TEST_P(UpdateMalformedTest, NothingIsTaken) {
  const MalformedCase &c = GetParam();
  std::vector<UpdateEntry> entries;
  // A refused document returns false; a readable one with a bad entry returns true and drops the
  // entry. The vector ends up empty both ways.
  EXPECT_EQ(ReadUpdateList(c.document, entries), c.loads);
  EXPECT_TRUE(entries.empty());
  UpdateCheckInput in{93, 5.20f, 1.0f, false};
  const UpdateCheckResult r = ParseUpdateList(c.document, in);
  EXPECT_FALSE(r.matched);
  EXPECT_FALSE(r.softwareNewer || r.firmwareNewer);
  // With no usable entry the running build is not added, so the value stays at 5.20 and does not
  // become 5.208.
  EXPECT_FLOAT_EQ(r.localSoftware, 5.20f);
}

namespace {
// Fills with spaces before the closing tag, so the document stays well-formed and its length is
// exactly total. The total must not be below the length of the unpadded document, or the unsigned
// subtraction wraps to a huge count.
std::string Padded(size_t total) {
  std::string doc = List(Entry(93, "6.00", 0, "2.00"));
  doc.insert(doc.size() - std::string("</update>").size(), std::string(total - doc.size(), ' '));
  return doc;
}
// Each level adds three bytes and is left open. 280000 levels add 840000 bytes, which stays under
// the limit of 1048576, so the length check alone does not refuse the document.
std::string Nested(size_t levels) {
  std::string doc = List(Entry(93, "6.00", 0, "2.00"));
  std::string deep;
  for (size_t i = 0; i < levels; ++i) deep += "<a>";
  doc.insert(doc.size() - std::string("</update>").size(), deep);
  return doc;
}
}  // namespace

// One bad attribute costs the whole entry: FirmwareTooLong also lists software 6.00, which is not
// offered either. The class becomes a folder in the package address, so slashes and dots in it
// must not get through. BadDigest keeps 64 characters and spoils only the last, which separates it
// from ShortDigest. The final case ends in 0xf4, which opens a four-byte UTF-8 character whose
// other bytes never come.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateMalformedTest,
    ::testing::Values(
        MalformedCase{"NotXml", "update 93 6.00", false},
        MalformedCase{"Unclosed", "<update><model code=\"93\" sw_version=\"6.00\">", false},
        MalformedCase{"CodeNotANumber", List("<model code=\"x\" sw_version=\"6.00\"/>"), true},
        MalformedCase{"CodeWithTrailingText", List("<model code=\"93a\" sw_version=\"6.00\"/>"), true},
        MalformedCase{"VersionNan", List(Entry(93, "nan", 0, "1.00")), true},
        MalformedCase{"VersionInf", List(Entry(93, "5.20", 0, "inf")), true},
        MalformedCase{"VersionHuge", List(Entry(93, "1e30", 0, "1.00")), true},
        MalformedCase{"VersionNegative", List(Entry(93, "6.00", 0, "-1")), true},
        MalformedCase{"SubversionNegative", List(Entry(93, "6.00", -1, "1.00")), true},
        MalformedCase{"SizeHuge", List(Entry(93, "6.00", 0, "1.00", " file_size=\"2147483649\"")), true},
        MalformedCase{"SizeZero", List(Entry(93, "6.00", 0, "1.00", " file_size=\"0\"")), true},
        MalformedCase{"FirmwareTooLong", List(Entry(93, "6.00", 0, "2.00", " fw_file_size=\"65537\"")), true},
        MalformedCase{"ClassEscapes", List(Entry(93, "6.00", 0, "1.00", " model_class=\"../x\"")), true},
        MalformedCase{"ClassWithSlash", List(Entry(93, "6.00", 0, "1.00", " model_class=\"a/b\"")), true},
        MalformedCase{"BadDigest",
                      List(Entry(93, "6.00", 0, "1.00", " sw_sha256=\"" + kHex.substr(1) + "z\"")), true},
        MalformedCase{"ShortDigest", List(Entry(93, "6.00", 0, "2.00", " fw_sha256=\"abc\"")), true},
        MalformedCase{"OverOneMebibyte", Padded(0x100000 + 1), false},
        // 280 000 levels of nesting (840 KB) behind an offer: refused before the parser,
        // which recurses once a level, runs out of stack.
        MalformedCase{"NestedTooDeep", Nested(280000), false},
        MalformedCase{"CutCharacterAtTheEnd", List(Entry(93, "6.00", 0, "2.00")) + "<a>\xf4", false}),
    [](const ::testing::TestParamInfo<MalformedCase> &i) { return std::string(i.param.name); });

// The upper edge that OverOneMebibyte passes by a single byte: at exactly 1048576 bytes the
// document is still read and its entry kept.
TEST(UpdateList, ExactlyOneMebibyteIsRead) {
  std::string doc = List(Entry(93, "6.00", 0, "2.00"));
  doc.insert(doc.size() - std::string("</update>").size(), std::string(0x100000 - doc.size(), ' '));
  std::vector<UpdateEntry> entries;
  EXPECT_TRUE(ReadUpdateList(doc, entries));
  EXPECT_EQ(entries.size(), 1u);
}
