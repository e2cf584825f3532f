// The image file writers, checked with independent readers: tiffinfo and ImageMagick for
// TIFF fields and pixels, exiftool for JPEG fields and for the template's metadata.
#include "tavroimagesave_tif.h"
#include "tavrosettings.h"
#include "tavroglobals.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every test gets a folder of its own below the system's temporary folder, and the program's
// globals point into it for as long as the test runs. The helpers make inputs, read the log and
// hand finished files to outside tools, so a writer is not judged by its own code.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterised test holds a slash, as in "ReadBackByIndependentReaders/Rgb8".
    // Left as it is, it would split the folder name into two path levels.
    for (char &c : name)
      if (c == '/') c = '_';
    // The process id keeps test programs that run at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("tavro_save_" + std::to_string(::getpid()) + "_" + name);
    // An aborted run under the same process id may have left files here. They would upset the
    // tests that read the log or expect that no output exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The program's log goes to the work folder; the templates lie below the program folder.
    WorkFolder = dir_;
    // TemplateMissingFails changes this after SetUp, so it has to be set afresh for each test.
    ProgramFolder = fs::path(TAVRO_SOURCE_DIR) / "assets";
    // The target is a member of the fixture, so TearDown must take the pointer back before the
    // fixture is destroyed.
    ProgressTarget = &progress_;
  }
  void TearDown() override {
    // The globals outlive the fixture: without this the pointer would dangle into a destroyed
    // object, and the work folder would name a deleted directory.
    ProgressTarget = nullptr;
    WorkFolder.clear();
    ProgramFolder = "./";
    fs::remove_all(dir_);
  }

  // Without a log file the stream fails to open, the loop ends at once and the result is empty.
  // Callers therefore assert the number of lines before they index.
  std::vector<std::string> LogLines() const {
    std::ifstream f(dir_ / "Debug.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
  }
  // Lets a test with several cases count the log lines of one case alone. Removing a file that
  // does not exist is no error here.
  void ClearLog() const { fs::remove(dir_ / "Debug.log"); }
  // A log line of the writers: "tavroimagesave_tif(<line>): <word> :<text>".
  static bool IsLogLine(const std::string &line, const std::string &word, const std::string &text) {
    const std::string head = "tavroimagesave_tif(", tail = "): " + word + " :" + text;
    // Requiring more than head and tail together leaves at least one character for the number. It
    // also keeps the unsigned subtractions here and below from wrapping on short lines.
    if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
      return false;
    // What remains between head and tail must be digits only; its value is not checked, so edits
    // that move the log call within the writers do not break the tests.
    const std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
    return number.find_first_not_of("0123456789") == std::string::npos;
  }

  std::string Path(const std::string &name) const { return (dir_ / name).string(); }

  // Binary mode and an explicit length, because the samples contain zero bytes and bytes equal to
  // line ends.
  static void WriteBytes(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  // A file that cannot be opened gives an empty vector, the same as an empty file, so callers that
  // index the result assert its size first.
  static std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }

  // Standard output of a reader run on files this test made.
  static std::string Run(const std::string &command) {
    // The exit status is dropped and error output is discarded. A reader that is not installed or
    // rejects the file gives an empty or short string, which then fails the comparisons with
    // expected text or pixels.
    std::string out;
    if (std::FILE *p = popen((command + " 2>/dev/null").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      // The count is passed to append because the output may be raw pixels with zero bytes in
      // them, which Decoded relies on.
      pclose(p);
    }
    return out;
  }

  // The pixels as ImageMagick decodes them: "rgb" or "gray", 8 or 16 bits, little-endian.
  static std::vector<uint8_t> Decoded(const std::string &path, const char *layout, int depth) {
    // The trailing ":-" sends headerless samples to standard output. At depth 16 the option
    // "-endian LSB" gives the byte order that Put16 uses, so the two can be compared directly.
    std::string s =
        Run("convert '" + path + "' -depth " + std::to_string(depth) + " -endian LSB " + layout + ":-");
    return std::vector<uint8_t>(s.begin(), s.end());
  }

  fs::path dir_;
  // Starts at -1, a value that is no percentage, so that reading 100 after a call proves that the
  // writer reported its end.
  std::atomic<int> progress_{-1};
};

// Low byte first: 1000 is 0x03E8 and becomes E8 03.
void Put16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x & 0xFF));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// A 16-bit RGB picture of 4 x 2 pixels with the values that matter: full scale, the two
// sides of the 8-bit step, pure channels and a neutral grey.
const uint16_t kRgb16[8][3] = {
    {65535, 65535, 65535}, {257, 257, 257}, {256, 256, 256},       {65535, 0, 0},
    {0, 65535, 0},         {0, 0, 65535},   {32768, 32768, 32768}, {1000, 20000, 40000},
};
// The eight pixels of kRgb16 are read as two rows of four; a change of either number must keep the
// product at 8.
const int kW = 4, kH = 2;

std::vector<uint8_t> Rgb16Input() {
  std::vector<uint8_t> v;
  for (const auto &px : kRgb16)
    for (uint16_t s : px) Put16(v, s);
  return v;
}

// Takes the high byte, which is not the reduction of To8: 256 becomes 1 here but 0 there, and
// 40000 becomes 156 here but 155 there. This only makes 8-bit input and is no expectation for the
// 16-to-8 mode.
std::vector<uint8_t> Rgb8Input() {
  std::vector<uint8_t> v;
  for (const auto &px : kRgb16)
    for (uint16_t s : px) v.push_back(static_cast<uint8_t>(s >> 8));
  return v;
}

// The weights add up to 0.9999 and the cast cuts the fraction off, so white does not stay white:
// 65535 in all three samples gives 65528, and 255 gives 254. Float constants and the order of the
// terms matter, since the result is compared with the writers' output byte for byte.
uint32_t Grey(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint32_t>(0.2989f * static_cast<float>(r) + 0.587f * static_cast<float>(g) +
                               0.114f * static_cast<float>(b));
}
// Divides first, then scales and truncates: 257 gives exactly 1, 256 gives 0.996 and so 0, and
// 32768 gives 127.5 and so 127. Rounding here would change the last two.
uint8_t To8(uint32_t v) {
  return static_cast<uint8_t>(static_cast<float>(v) / 65535.0f * 255.0f);
}

// The stored samples of a raw RGB input of any size, sample by sample
// (little-endian): 8-bit input as it stands, 16-bit input at 16 bits, or scaled to 8 bits.
std::vector<uint8_t> ExpectedOf(const std::vector<uint8_t> &in, int bits, bool grey) {
  std::vector<uint8_t> v;
  // Only mode 8 has one-byte input. Mode 16 and kBits16As8 both read two bytes per sample and
  // differ just in what is stored.
  const size_t inBytes = bits == 8 ? 1 : 2;
  // The bound stops before an incomplete pixel at the end, so the reads below stay inside the
  // input.
  for (size_t i = 0; i + 3 * inBytes <= in.size(); i += 3 * inBytes) {
    uint32_t s[3];
    for (size_t c = 0; c < 3; ++c)
      s[c] = inBytes == 1 ? in[i + c] : static_cast<uint32_t>(in[i + 2 * c] | (in[i + 2 * c + 1] << 8));
    // Grey is computed at the depth of the input, before the step to 8 bits. In the other order
    // both truncations would fall on different values and some results would differ by one.
    if (grey) s[0] = s[1] = s[2] = Grey(s[0], s[1], s[2]);
    // Grey output has one sample per pixel. Callers that need grey in three samples repeat it
    // themselves.
    for (int c = 0; c < (grey ? 1 : 3); ++c) {
      if (bits == kBits16As8)
        v.push_back(To8(s[c]));
      else if (bits == 16)
        Put16(v, static_cast<uint16_t>(s[c]));
      else
        v.push_back(static_cast<uint8_t>(s[c]));
    }
  }
  return v;
}

// What the writer must store for the picture.
std::vector<uint8_t> Expected(int bits, bool grey) {
  // The input depth follows from the mode: 8 takes the one-byte picture, while 16 and kBits16As8
  // take the two-byte one.
  return ExpectedOf(bits == 8 ? Rgb8Input() : Rgb16Input(), bits, grey);
}

// One writing mode together with the words tiffinfo prints for it. The strings are searched for in
// its output, so they must match its spelling.
struct TifCase {
  const char *name;
  // The mode passed to the writer, which is not always the stored depth: kBits16As8 reads 16 bits
  // and stores 8, which is why bitsPerSample is given separately.
  int bits;
  bool grey;
  const char *bitsPerSample;
  const char *samples;
  const char *photometric;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case instead
// of the raw bytes of the struct.
void PrintTo(const TifCase &c, std::ostream *os) {
  *os << c.name;
}

class WriteTifTest : public WriterTest, public ::testing::WithParamInterface<TifCase> {};

TEST_P(WriteTifTest, ReadBackByIndependentReaders) {
  const TifCase &c = GetParam();
  const std::string in = Path("in.raw"), out = Path("out.tif");
  WriteBytes(in, c.bits == 8 ? Rgb8Input() : Rgb16Input());
  ASSERT_TRUE(WriteTif(kW, kH, c.bits, in.c_str(), out.c_str(), 300, "frame 1", c.grey));
  EXPECT_EQ(progress_, 100);
  // An assertion rather than an expectation, because the next statement takes element 0.
  ASSERT_FALSE(LogLines().empty());
  EXPECT_TRUE(IsLogLine(LogLines()[0], "message", "WriteTif : iWidth =4 , iHeight=2")) << LogLines()[0];

  const std::string info = Run("tiffinfo '" + out + "'");
  EXPECT_NE(info.find("Image Width: 4 Image Length: 2"), std::string::npos) << info;
  EXPECT_NE(info.find(std::string("Bits/Sample: ") + c.bitsPerSample), std::string::npos) << info;
  EXPECT_NE(info.find(std::string("Samples/Pixel: ") + c.samples), std::string::npos) << info;
  EXPECT_NE(info.find(c.photometric), std::string::npos) << info;
  EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << info;
  EXPECT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
  EXPECT_NE(info.find("ImageDescription: frame 1"), std::string::npos) << info;
  // The strip is as high as the picture, so the whole picture lies in one strip.
  EXPECT_NE(info.find("Rows/Strip: 2"), std::string::npos) << info;

  // Mode kBits16As8 must be decoded at 8 bits: asking for 16 would have the reader widen the
  // samples and double the byte count.
  const int depth = c.bits == 16 ? 16 : 8;
  EXPECT_EQ(Decoded(out, c.grey ? "gray" : "rgb", depth), Expected(c.bits, c.grey));
}

// The function at the end turns the case name into the test name, which must be unique within the
// suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, WriteTifTest,
                         ::testing::Values(TifCase{"Rgb8", 8, false, "8", "3", "RGB color"},
                                           TifCase{"Rgb16", 16, false, "16", "3", "RGB color"},
                                           TifCase{"Rgb16As8", kBits16As8, false, "8", "3", "RGB color"},
                                           TifCase{"Grey8", 8, true, "8", "1", "min-is-black"},
                                           TifCase{"Grey16", 16, true, "16", "1", "min-is-black"},
                                           TifCase{"Grey16As8", kBits16As8, true, "8", "1", "min-is-black"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The file a row-by-row libtiff writer makes of the stored samples with the writers'
// fields: WriteTif's single strip and SubfileType, or WriteTifGrey's strips of libtiff's
// default size (rowsPerStrip 0).
struct RowByRow {
  // The values describe the stored file and not the input, so bits is 8 or 16 here and never
  // kBits16As8.
  int width, height, samples, bits;
  uint32_t rowsPerStrip;
  bool subfileType;
};

// Builds the reference file one row at a time through libtiff and returns its bytes. The stored
// samples must hold at least height rows, as the copy below does not check their length. An empty
// result means that the file could not be opened.
std::vector<uint8_t> ScanlineTif(const std::string &path, const RowByRow &f,
                                 const std::vector<uint8_t> &stored, const char *description, int dpi) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  // TIFFSetField takes variable arguments and reads them by the type of the tag, so the casts are
  // needed: 32 bits for the sizes, 16 for the short fields and double for the resolution.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(f.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(f.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(f.samples));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(f.bits));
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               static_cast<uint16_t>(f.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(dpi));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(dpi));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<uint16_t>(RESUNIT_INCH));
  const size_t rowBytes = static_cast<size_t>(f.width) * f.samples * (f.bits / 8);
  // The default strip size is requested with the row length in bytes, and libtiff takes a positive
  // request as a number of rows. A row of 1600 samples at 16 bits has 3200 bytes and so gives
  // strips of 3200 rows.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               f.rowsPerStrip ? f.rowsPerStrip : TIFFDefaultStripSize(tif, static_cast<uint32_t>(rowBytes)));
  // A tag set to 0 is still written to the directory and lengthens it, so it may be set only where
  // the writer under test sets it too.
  if (f.subfileType) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(0));
  // TIFFWriteScanline takes a buffer it may modify, so each row goes through a copy and the
  // caller's samples stay untouched.
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < f.height; ++y) {
    std::memcpy(row.data(), stored.data() + rowBytes * y, rowBytes);
    TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0);
  }
  // Closing flushes the last strip and writes the directory, so the file can be read back only
  // after this.
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A xorshift generator with a fixed start value: the bytes look random but are the same in each
// run, so a failure can be repeated. Misplaced rows or blocks show up, which they would not in a
// flat picture.
std::vector<uint8_t> NoiseBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  // The start value must not be 0, because shifts and exclusive-ors of 0 give 0 for ever.
  uint32_t v = 2463534242u;
  for (uint8_t &b : bytes) {
    v ^= v << 13, v ^= v >> 17, v ^= v << 5;
    b = static_cast<uint8_t>(v);
  }
  return bytes;
}

class WriteTifBytesTest : public WriterTest, public ::testing::WithParamInterface<TifCase> {};

// A picture of several blocks of rows (more than 8 MB of input at 16 bits) with a short
// last block: every mode gives the file of the row-by-row writer, byte for byte.
TEST_P(WriteTifBytesTest, EqualsTheRowByRowFile) {
  const TifCase &c = GetParam();
  // 1537 x 1021 pixels are 4,707,831 bytes at 8 bits and 9,415,662 at 16. The odd sizes keep rows
  // and blocks from ending on round offsets.
  const int width = 1537, height = 1021;
  const std::vector<uint8_t> input =
      NoiseBytes(static_cast<size_t>(width) * height * 3 * (c.bits == 8 ? 1 : 2));
  const std::string in = Path("in.raw"), out = Path("out.tif");
  WriteBytes(in, input);
  ASSERT_TRUE(WriteTif(width, height, c.bits, in.c_str(), out.c_str(), 3600, "frame 2", c.grey));
  EXPECT_EQ(progress_, 100);
  // The strip height is the picture height, as WriteTif stores one strip.
  const RowByRow fields{width, height, c.grey ? 1 : 3, c.bits == 16 ? 16 : 8, static_cast<uint32_t>(height),
                        true};
  const std::vector<uint8_t> expected =
      ScanlineTif(Path("rows.tif"), fields, ExpectedOf(input, c.bits, c.grey), "frame 2", 3600);
  ASSERT_FALSE(expected.empty());
  // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would try to print megabytes of samples when
  // the files differ.
  EXPECT_TRUE(ReadBytes(out) == expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteTifBytesTest,
                         ::testing::Values(TifCase{"Rgb8", 8, false, "8", "3", "RGB color"},
                                           TifCase{"Rgb16", 16, false, "16", "3", "RGB color"},
                                           TifCase{"Rgb16As8", kBits16As8, false, "8", "3", "RGB color"},
                                           TifCase{"Grey16", 16, true, "16", "1", "min-is-black"},
                                           TifCase{"Grey16As8", kBits16As8, true, "8", "1", "min-is-black"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WriterTest, Mode160ReducesSamplesByTheFormula) {
  // 65535 -> 255; 257 is exactly 1/255 of full scale -> 1; 256 -> 0.
  const std::vector<uint8_t> e = Expected(kBits16As8, false);
  // Index 0 is the first sample of pixel 0, index 3 that of pixel 1 and index 6 that of pixel 2.
  // These checks pin down To8 itself before the file is compared with the same values.
  EXPECT_EQ(e[0], 255);
  EXPECT_EQ(e[3], 1);
  EXPECT_EQ(e[6], 0);
  const std::string in = Path("in.raw"), out = Path("out.tif");
  WriteBytes(in, Rgb16Input());
  ASSERT_TRUE(WriteTif(kW, kH, kBits16As8, in.c_str(), out.c_str(), 300, nullptr, false));
  std::vector<uint8_t> d = Decoded(out, "rgb", 8);
  // 4 x 2 pixels with 3 samples each; the size must be right before the elements are read.
  ASSERT_EQ(d.size(), 24u);
  EXPECT_EQ(d[0], 255);
  EXPECT_EQ(d[3], 1);
  EXPECT_EQ(d[6], 0);
  // The description was passed as null, so the field has to be absent and not merely empty.
  EXPECT_EQ(Run("tiffinfo '" + out + "'").find("ImageDescription"), std::string::npos);
}

// The size that counts is width x height x 3 samples x 2 bytes. The first two cases enclose the
// limit without fixing its exact value; the next two have the same pixel count as the first but
// store 8 bits, for which the template is not used.
TEST_F(WriterTest, TemplateChoiceBySize) {
  EXPECT_TRUE(UsesTifTemplate(20000, 16000, 16));   // 1.92 x 10^9 bytes
  EXPECT_FALSE(UsesTifTemplate(20000, 15800, 16));  // 1.896 x 10^9 bytes
  EXPECT_FALSE(UsesTifTemplate(20000, 16000, 8));
  EXPECT_FALSE(UsesTifTemplate(20000, 16000, kBits16As8));
  EXPECT_FALSE(UsesTifTemplate(4, 2, 16));
}

// The constants serve as offsets into the output, so a changed template file without a changed
// constant would shift the pixels and the tail.
TEST_F(WriterTest, ShippedTemplateFilesHaveTheirSizes) {
  const fs::path res = fs::path(TAVRO_SOURCE_DIR) / "assets" / "res";
  EXPECT_EQ(fs::file_size(res / "tifstart.dat"), static_cast<uintmax_t>(kTifTemplateHeadSize));
  EXPECT_EQ(fs::file_size(res / "tifend.dat"), static_cast<uintmax_t>(kTifTemplateTailSize));
}

class TemplateTest : public WriterTest, public ::testing::WithParamInterface<bool> {};

// The template form on a small picture: a valid TIFF with the real size, pixels and
// resolution in both the TIFF fields and the image-resource block.
TEST_P(TemplateTest, WritesAValidTiff) {
  const bool grey = GetParam();
  const std::string in = Path("in.raw"), out = Path("out.tif");
  WriteBytes(in, Rgb16Input());
  ASSERT_TRUE(WriteTifFromTemplate(kW, kH, in.c_str(), out.c_str(), 1200, grey));
  EXPECT_EQ(progress_, 100);
  const std::vector<uint8_t> bytes = ReadBytes(out);
  // 6 bytes per pixel also in the grey form, so the length does not depend on the parameter: 48
  // bytes of pixels between head and tail.
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kTifTemplateHeadSize + kW * kH * 6 + kTifTemplateTailSize));
  EXPECT_EQ(bytes[kTifTemplateResInfoXOffset], 0x04);  // 1200 = 0x04B0, high byte first
  EXPECT_EQ(bytes[kTifTemplateResInfoXOffset + 1], 0xB0);
  EXPECT_EQ(bytes[kTifTemplateResInfoYOffset], 0x04);
  EXPECT_EQ(bytes[kTifTemplateResInfoYOffset + 1], 0xB0);

  const std::string info = Run("tiffinfo '" + out + "'");
  EXPECT_NE(info.find("Image Width: 4 Image Length: 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
  EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
  EXPECT_NE(info.find("Rows/Strip: 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Resolution: 1200, 1200 pixels/inch"), std::string::npos) << info;

  const std::string exif =
      Run("exiftool -s -s -s -IFD0:XResolution -Photoshop:XResolution "
          "-Photoshop:YResolution -ExifVersion -StripByteCounts '" +
          out + "'");
  // With three -s options exiftool prints bare values, one per line in the order requested, and
  // leaves out fields it cannot find, so a lost field breaks the comparison. The last value is the
  // strip length, 4 x 2 x 6 = 48.
  EXPECT_EQ(exif, "1200\n1200\n1200\n0230\n48\n");

  // The grey form keeps three samples, each the grey value.
  std::vector<uint8_t> expected;
  // Grey values of two bytes each; the loop steps by one value and appends its byte pair three
  // times.
  const std::vector<uint8_t> g = Expected(16, true);
  for (size_t p = 0; p < g.size(); p += 2)
    for (int c = 0; c < 3; ++c) expected.insert(expected.end(), {g[p], g[p + 1]});
  EXPECT_EQ(Decoded(out, "rgb", 16), grey ? expected : Rgb16Input());
}

INSTANTIATE_TEST_SUITE_P(Colour, TemplateTest, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "Grey" : "Rgb"); });

TEST_F(WriterTest, TemplateMissingFails) {
  // The test folder holds no templates. TearDown puts the global back.
  ProgramFolder = dir_;
  const std::string in = Path("in.raw"), out = Path("out.tif");
  WriteBytes(in, Rgb16Input());
  EXPECT_FALSE(WriteTifFromTemplate(kW, kH, in.c_str(), out.c_str(), 300, false));
  EXPECT_FALSE(fs::exists(out));
}

// Pictures too large for 32-bit TIFF offsets are refused before anything is read or
// written, in the libtiff form as in the template form.
TEST_F(WriterTest, TooLargeForClassicTiffIsRefused) {
  // The input has only 48 bytes, so a writer that got as far as reading would fail as well. The
  // log line below tells the refusal by size from that failure.
  const std::string in = Path("in.raw"), out = Path("out.tif");
  WriteBytes(in, Rgb16Input());
  struct Case {
    int width, height, bits;
  } cases[] = {
      {40000, 40000, 8},   // 4.8 x 10^9 bytes through libtiff
      {30000, 30000, 16},  // 5.4 x 10^9 bytes through the template
      {70000, 70000, 160},
  };
  // The product must be formed in more than 32 bits: 40000 x 40000 x 3 is 4,800,000,000, which
  // would wrap to 505,032,704 and look small enough.
  for (const auto &c : cases) {
    ClearLog();
    EXPECT_FALSE(WriteTif(c.width, c.height, c.bits, in.c_str(), out.c_str(), 300, nullptr, false));
    EXPECT_FALSE(fs::exists(out));
    const std::vector<std::string> log = LogLines();
    // Two lines are expected, the opening message and the error, which holds only because the log
    // was cleared for this case.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(IsLogLine(log[1], "error", "WriteTif : picture too large for a TIFF file")) << log[1];
  }
  // One byte per pixel is 4.9 x 10^9 bytes here, so the single-sample writer passes the 32-bit
  // limit without the factor of three.
  EXPECT_FALSE(WriteTifGrey(70000, 70000, 8, in.c_str(), out.c_str(), 300, nullptr));
  EXPECT_FALSE(fs::exists(out));
}

// Inputs that are missing or shorter than their size, outputs that cannot be created or
// written: false, and no output file is left behind.
TEST_F(WriterTest, FailuresReportFalseAndLeaveNoOutput) {
  const std::string in = Path("in.raw"), missing = Path("missing.raw"), out = Path("out.tif");
  const std::string noFolder = Path("no/such/out.tif");
  // One byte less than the 48 that 4 x 2 pixels at 16 bits need, so the input ends inside its very
  // last sample.
  std::vector<uint8_t> shortInput = Rgb16Input();
  shortInput.resize(shortInput.size() - 1);
  WriteBytes(in, shortInput);
  struct Case {
    const char *name;
    // A plain function pointer is enough, since the lambdas capture nothing; they use only the
    // constants of this namespace.
    bool (*write)(const char *in, const char *out);
  } cases[] = {
      {"tif", [](const char *i, const char *o) { return WriteTif(kW, kH, 16, i, o, 300, nullptr, false); }},
      {"tif160",
       [](const char *i, const char *o) { return WriteTif(kW, kH, 160, i, o, 300, nullptr, true); }},
      {"template",
       [](const char *i, const char *o) { return WriteTifFromTemplate(kW, kH, i, o, 300, false); }},
      {"jpg", [](const char *i, const char *o) { return WriteJpg(kW, kH, 16, i, o, 300, "x", false); }},
      {"grey",
       [](const char *i, const char *o) { return WriteTifGrey(kW * 3, kH + 1, 16, i, o, 300, nullptr); }},
      {"raw", [](const char *i, const char *o) { return WriteRawWithHeader(kW, kH, 16, i, o, 300, false); }},
  };
  // Each writer meets three failures in turn: no input, input that ends early, and an output path
  // whose folder does not exist. The output check after the first two also ensures that the second
  // starts without an old file.
  for (const auto &c : cases) {
    EXPECT_FALSE(c.write(missing.c_str(), out.c_str())) << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
    EXPECT_FALSE(c.write(in.c_str(), out.c_str())) << c.name << " (short input)";
    EXPECT_FALSE(fs::exists(out)) << c.name;
    EXPECT_FALSE(c.write(in.c_str(), noFolder.c_str())) << c.name;
  }
}

// A device that refuses every write: libtiff's and libjpeg's errors become false, and
// libjpeg's fatal error does not end the program.
TEST_F(WriterTest, LibraryWriteErrorsAreReported) {
  // This device is a feature of Linux; where it does not exist the test is skipped instead of
  // failing.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string in = Path("in.raw");
  // Large enough that libjpeg must flush its output buffer while compressing.
  const int w = 256, h = 256;
  std::vector<uint8_t> noise(static_cast<size_t>(w) * h * 3);
  // Bytes that vary strongly from one to the next compress badly, so at quality 100 the JPEG
  // stream grows large enough to be written out in the middle of the work.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  WriteBytes(in, noise);
  EXPECT_FALSE(WriteJpg(w, h, 8, in.c_str(), "/dev/full", 300, "c", false, 100));
  EXPECT_FALSE(WriteTif(w, h, 8, in.c_str(), "/dev/full", 300, nullptr, false));
  // Elsewhere a failed write must leave no output file, but here the target is a device node,
  // which has to be there still.
  EXPECT_TRUE(fs::exists("/dev/full"));
}

// Files this process writes may grow to at most `bytes` while it lives (a write beyond
// fails, without the signal that would end the process).
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // The signal is ignored before the limit is lowered. Its default action ends the process,
    // while an ignored signal turns the oversized write into an ordinary error.
    previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Only the soft limit changes. A lowered hard limit could not be raised again by an
    // unprivileged process, and the destructor could not restore it.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order: the limit is lifted while the signal is still ignored. The limit
  // holds for the whole process, so the object should live no longer than the call it is meant
  // for.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
  }
  rlimit saved{};
  void (*previous)(int) = SIG_DFL;
};

// A picture of many blocks of rows whose input ends in a late block, or whose output
// refuses its writes while the next blocks are being read: false, and no output is left, on
// the path that writes rows as read and on the ones that build them.
TEST_F(WriterTest, FailuresInLateBlocksReportFalse) {
  const int width = 1537, height = 1021;
  const std::string in = Path("in.raw"), out = Path("out.tif");
  // 9,415,662 bytes, enough for the RGB cases at 16 bits and equally for the infrared case, which
  // reads the same bytes as 3 x 1537 samples per row.
  const std::vector<uint8_t> input = NoiseBytes(static_cast<size_t>(width) * height * 6);
  struct Case {
    const char *name;
    // These lambdas capture the local sizes, which a plain function pointer could not hold.
    std::function<bool(const char *in, const char *out)> write;
  } cases[] = {
      {"rgb16",
       [&](const char *i, const char *o) { return WriteTif(width, height, 16, i, o, 300, nullptr, false); }},
      {"rgb16as8",
       [&](const char *i, const char *o) { return WriteTif(width, height, 160, i, o, 300, nullptr, false); }},
      {"grey16",
       [&](const char *i, const char *o) { return WriteTif(width, height, 16, i, o, 300, nullptr, true); }},
      {"infrared",
       [&](const char *i, const char *o) { return WriteTifGrey(width * 3, height, 16, i, o, 300, nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The first three quarters, about 7 MB, are present, so the failure comes after many rows have
    // been handled.
    WriteBytes(in, std::vector<uint8_t>(input.begin(), input.begin() + input.size() * 3 / 4));
    EXPECT_FALSE(c.write(in.c_str(), out.c_str()));
    EXPECT_FALSE(fs::exists(out));
    // The full input is written before the limit applies, so in the second half only the output
    // can fail.
    WriteBytes(in, input);
    {
      // 3 << 19 is 1,572,864 bytes. The smallest output of the four, grey at 16 bits, needs
      // 3,138,554 bytes of samples, so each case runs into the limit part way through.
      const FileSizeLimit limit(3 << 19);
      EXPECT_FALSE(c.write(in.c_str(), out.c_str()));
    }
    EXPECT_FALSE(fs::exists(out));
  }
}

struct JpgCase {
  const char *name;
  int bits;
  bool grey;
  // The number of colour components as exiftool prints it: 3 for colour and 1 for grey.
  const char *components;
};

void PrintTo(const JpgCase &c, std::ostream *os) {
  *os << c.name;
}

class WriteJpgTest : public WriterTest, public ::testing::WithParamInterface<JpgCase> {};

TEST_P(WriteJpgTest, ReadBackByIndependentReaders) {
  const JpgCase &c = GetParam();
  // A smooth 64 x 48 picture, so that quality 100 keeps every sample close.
  const int w = 64, h = 48;
  std::vector<uint8_t> in8, in16;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The factors keep every sample within 16 bits: at most 63 x 1000 = 63000 and 47 x 1300 =
      // 61100, and between 20600 and 48900 for the third.
      const uint16_t s[3] = {static_cast<uint16_t>(x * 1000), static_cast<uint16_t>(y * 1300),
                             static_cast<uint16_t>(30000 + x * 300 - y * 200)};
      for (uint16_t v : s) {
        Put16(in16, v);
        // The 8-bit picture is the high byte of the same samples, so both inputs show the same
        // gradients.
        in8.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  const std::string in = Path("in.raw"), out = Path("out.jpg");
  WriteBytes(in, c.bits == 8 ? in8 : in16);
  ASSERT_TRUE(WriteJpg(w, h, c.bits, in.c_str(), out.c_str(), 600, "TavroScope scan", c.grey, 100));
  EXPECT_EQ(progress_, 100);

  const std::string fields =
      Run("exiftool -s -s -s -ImageWidth -ImageHeight -ColorComponents -XResolution "
          "-ResolutionUnit -Comment -EncodingProcess '" +
          out + "'");
  EXPECT_EQ(fields, std::string("64\n48\n") + c.components + "\n600\ninches\nTavroScope scan\n" +
                        "Baseline DCT, Huffman coding\n");

  const std::vector<uint8_t> decoded = Decoded(out, c.grey ? "gray" : "rgb", 8);
  // The loop below indexes the decoded samples, so a wrong size has to end the test here.
  ASSERT_EQ(decoded.size(), static_cast<size_t>(w * h * (c.grey ? 1 : 3)));
  // JPEG is lossy, so the largest deviation of a single sample is measured instead of asking for
  // equality.
  int worst = 0;
  for (int p = 0; p < w * h; ++p) {
    uint32_t s[3];
    for (int k = 0; k < 3; ++k)
      s[k] = c.bits == 8 ? in8[p * 3 + k] : in16[(p * 3 + k) * 2] | in16[(p * 3 + k) * 2 + 1] << 8;
    if (c.grey) s[0] = s[1] = s[2] = Grey(s[0], s[1], s[2]);
    for (int k = 0; k < (c.grey ? 1 : 3); ++k) {
      // As in the TIFF reduction, grey is formed at input depth first and only then brought to 8
      // bits; 8-bit input is used as it stands.
      const int want = c.bits == 16 ? To8(s[k]) : static_cast<int>(s[k]);
      worst = std::max(worst, std::abs(want - decoded[p * (c.grey ? 1 : 3) + k]));
    }
  }
  EXPECT_LE(worst, 4);
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteJpgTest,
                         ::testing::Values(JpgCase{"Rgb8", 8, false, "3"}, JpgCase{"Rgb16", 16, false, "3"},
                                           JpgCase{"Grey8", 8, true, "1"}, JpgCase{"Grey16", 16, true, "1"}),
                         [](const auto &info) { return std::string(info.param.name); });

class WriteTifGreyTest : public WriterTest, public ::testing::WithParamInterface<int> {};

TEST_P(WriteTifGreyTest, OneSampleTiff) {
  const int bits = GetParam();
  // The largest values fit their depth: 14 x 17 = 238 at 8 bits and 14 x 4000 + 1 = 56001 at 16.
  const int w = 5, h = 3;
  std::vector<uint8_t> data;
  for (int i = 0; i < w * h; ++i) {
    if (bits == 8)
      data.push_back(static_cast<uint8_t>(i * 17));
    else
      Put16(data, static_cast<uint16_t>(i * 4000 + 1));
  }
  const std::string in = Path("ir.raw"), out = Path("ir.tif");
  WriteBytes(in, data);
  ASSERT_TRUE(WriteTifGrey(w, h, bits, in.c_str(), out.c_str(), 2400, "infrared"));
  EXPECT_EQ(progress_, 100);
  const std::string info = Run("tiffinfo '" + out + "'");
  EXPECT_NE(info.find("Image Width: 5 Image Length: 3"), std::string::npos) << info;
  EXPECT_NE(info.find("Bits/Sample: " + std::to_string(bits)), std::string::npos) << info;
  EXPECT_NE(info.find("Samples/Pixel: 1"), std::string::npos) << info;
  EXPECT_NE(info.find("min-is-black"), std::string::npos) << info;
  EXPECT_NE(info.find("Resolution: 2400, 2400 pixels/inch"), std::string::npos) << info;
  EXPECT_NE(info.find("ImageDescription: infrared"), std::string::npos) << info;
  // This writer stores its samples unchanged, so the input itself is the expected picture.
  EXPECT_EQ(Decoded(out, "gray", bits), data);
}

INSTANTIATE_TEST_SUITE_P(Depths, WriteTifGreyTest, ::testing::Values(8, 16),
                         [](const auto &info) { return "Bits" + std::to_string(info.param); });

// Strips of libtiff's default size, many short ones at 8 bits and at 16 bits two strips of
// which the first takes more than one block: the file of the row-by-row writer, byte for byte.
TEST_F(WriterTest, GreyTiffEqualsTheRowByRowFile) {
  struct Case {
    const char *name;
    int bits, width, height;
  };
  // The strip height equals the row length in bytes, as in ScanlineTif. At 8 bits 100 rows per
  // strip make 11 strips, the last with 21 rows. At 16 bits 3200 rows per strip make two, and the
  // first holds 3200 x 3200 = 10,240,000 bytes.
  for (const Case &c : {Case{"many_strips", 8, 100, 1021}, Case{"blocks_and_strips", 16, 1600, 3300}}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> input = NoiseBytes(static_cast<size_t>(c.width) * c.height * (c.bits / 8));
    const std::string in = Path("ir.raw"), out = Path("ir.tif");
    WriteBytes(in, input);
    ASSERT_TRUE(WriteTifGrey(c.width, c.height, c.bits, in.c_str(), out.c_str(), 3600, "infrared"));
    EXPECT_EQ(progress_, 100);
    const std::vector<uint8_t> expected = ScanlineTif(
        Path("rows.tif"), RowByRow{c.width, c.height, 1, c.bits, 0, false}, input, "infrared", 3600);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(ReadBytes(out) == expected);
  }
}

// Puts width and height in front of the rows, four bytes each with the low byte first, so a width
// of 4 is stored as 04 00 00 00. The numbers are not checked against the rows, which lets tests
// write headers that do not fit.
std::vector<uint8_t> Headered(uint32_t w, uint32_t h, const std::vector<uint8_t> &rows) {
  std::vector<uint8_t> v;
  for (uint32_t x : {w, h})
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  v.insert(v.end(), rows.begin(), rows.end());
  return v;
}

// Without a quality of its own the JPEG writer takes the setting, not 100.
TEST_F(WriterTest, JpegQualityComesFromTheSetting) {
  const std::string in = Path("q.raw");
  WriteBytes(in, Rgb8Input());
  // The setting is global, so its value is kept and put back once the first file is written.
  const int saved = JPEGQuality;
  JPEGQuality = 20;
  // The three files share input, resolution and comment, so the quality is the only thing that can
  // make their bytes differ.
  const std::string bySetting = Path("setting.jpg"), at20 = Path("q20.jpg"), at100 = Path("q100.jpg");
  ASSERT_TRUE(WriteJpg(kW, kH, 8, in.c_str(), bySetting.c_str(), 300, "q", false));
  JPEGQuality = saved;
  ASSERT_TRUE(WriteJpg(kW, kH, 8, in.c_str(), at20.c_str(), 300, "q", false, 20));
  ASSERT_TRUE(WriteJpg(kW, kH, 8, in.c_str(), at100.c_str(), 300, "q", false, 100));
  EXPECT_EQ(ReadBytes(bySetting), ReadBytes(at20));
  EXPECT_NE(ReadBytes(bySetting), ReadBytes(at100));
}

TEST_F(WriterTest, HeaderedRgbAndGreyDumps) {
  struct Case {
    const char *name;
    // Chooses the function to call: grey dumps carry one sample per pixel, RGB dumps three.
    bool greyInput;
    int bits;
    std::vector<uint8_t> rows;
    // The depth of the stored file. It is separate from bits because kBits16As8 gives 8 bits for
    // an RGB dump but 16 for a grey one, as the cases below show.
    int depth;
    std::vector<uint8_t> expected;
  };
  // Grey dumps come out as three equal samples per pixel, so the expected picture is built next to
  // the input. The largest value, 7 x 9000 = 63000, still fits 16 bits.
  std::vector<uint8_t> grey16, grey16As3;
  for (int i = 0; i < kW * kH; ++i) {
    Put16(grey16, static_cast<uint16_t>(i * 9000));
    for (int c = 0; c < 3; ++c) Put16(grey16As3, static_cast<uint16_t>(i * 9000));
  }
  std::vector<uint8_t> grey8 = {0, 10, 20, 30, 40, 50, 60, 70}, grey8As3;
  for (uint8_t g : grey8) grey8As3.insert(grey8As3.end(), {g, g, g});
  const Case cases[] = {
      {"rgb8", false, 8, Rgb8Input(), 8, Rgb8Input()},
      {"rgb16", false, 16, Rgb16Input(), 16, Rgb16Input()},
      {"rgb160", false, kBits16As8, Rgb16Input(), 8, Expected(kBits16As8, false)},
      {"grey8", true, 8, grey8, 8, grey8As3},
      {"grey16", true, 16, grey16, 16, grey16As3},
      {"grey160", true, kBits16As8, grey16, 16, grey16As3},
  };
  for (const Case &c : cases) {
    const std::string in = Path("dump.raw"), out = Path(std::string(c.name) + ".tif");
    WriteBytes(in, Headered(kW, kH, c.rows));
    const bool ok = c.greyInput ? WriteTifFromHeaderedGrey(in.c_str(), out.c_str(), "step", c.bits, 150)
                                : WriteTifFromHeaderedRgb(in.c_str(), out.c_str(), "step", c.bits, 150);
    ASSERT_TRUE(ok) << c.name;
    const std::string info = Run("tiffinfo '" + out + "'");
    EXPECT_NE(info.find("Image Width: 4 Image Length: 2"), std::string::npos) << c.name << info;
    EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << c.name << info;
    EXPECT_NE(info.find("Bits/Sample: " + std::to_string(c.depth)), std::string::npos) << c.name << info;
    EXPECT_NE(info.find("Resolution: 150, 150 pixels/inch"), std::string::npos) << c.name << info;
    EXPECT_EQ(Decoded(out, "rgb", c.depth), c.expected) << c.name;
  }
}

// A size header that promises more than the file holds is refused before allocating.
TEST_F(WriterTest, HeaderedSizeCheckedAgainstTheFile) {
  const std::string in = Path("dump.raw"), out = Path("out.tif");
  // The file holds 24 bytes of rows. 5 x 5 and 25 x 1 need 25 bytes as grey, one too many, and 75
  // as RGB. The others have a zero side or sizes that overflow narrow arithmetic.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{5, 5},
                      {25, 1},
                      {0, 2},
                      {2, 0},
                      {0xFFFFFFFF, 0xFFFFFFFF},
                      {100000, 100000}}) {
    WriteBytes(in, Headered(w, h, Rgb8Input()));
    EXPECT_FALSE(WriteTifFromHeaderedRgb(in.c_str(), out.c_str(), nullptr, 8, 300)) << w << "x" << h;
    EXPECT_FALSE(WriteTifFromHeaderedGrey(in.c_str(), out.c_str(), nullptr, 8, 300)) << w << "x" << h;
    EXPECT_FALSE(fs::exists(out));
  }
  // Three bytes are less than the header of eight, so not even the width can be read.
  WriteBytes(in, {1, 0, 0});
  EXPECT_FALSE(WriteTifFromHeaderedRgb(in.c_str(), out.c_str(), nullptr, 8, 300));
  // 1684887088 x 1824726041 16-bit RGB pixels are 2^64 + 32 bytes: a product that wraps
  // would find the 32 bytes of this 40-byte file enough and ask for a 10 GB row.
  WriteBytes(in, Headered(1684887088u, 1824726041u, std::vector<uint8_t>(32, 7)));
  EXPECT_FALSE(WriteTifFromHeaderedRgb(in.c_str(), out.c_str(), nullptr, 16, 300));
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(WriterTest, RawWithHeader) {
  struct Case {
    const char *name;
    int bits;
    bool grey;
    // The depth of the output samples, which is also expected as the third header field: 1 for
    // kBits16As8, although its input has two bytes.
    uint32_t bytesPerSample;
  } cases[] = {{"8", 8, false, 1},
               {"16", 16, false, 2},
               {"160", kBits16As8, false, 1},
               {"16grey", 16, true, 2},
               {"160grey", kBits16As8, true, 1}};
  for (const auto &c : cases) {
    const std::string in = Path("in.raw"), out = Path("image.tmp");
    WriteBytes(in, c.bits == 8 ? Rgb8Input() : Rgb16Input());
    ASSERT_TRUE(WriteRawWithHeader(kW, kH, c.bits, in.c_str(), out.c_str(), 720, c.grey)) << c.name;
    const std::vector<uint8_t> b = ReadBytes(out);
    // The header is four 32-bit numbers, hence 16 bytes; the reads below depend on them being
    // there.
    ASSERT_GE(b.size(), 16u) << c.name;
    // Reads a little-endian 32-bit number. The top byte is made unsigned before the shift, as
    // shifting it as an int could reach the sign bit.
    auto at = [&](int i) {
      return b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24;
    };
    EXPECT_EQ(at(0), 4u) << c.name;
    EXPECT_EQ(at(4), 2u) << c.name;
    EXPECT_EQ(at(8), c.bytesPerSample) << c.name;
    EXPECT_EQ(at(12), 720u) << c.name;
    // Grey output keeps three samples, each the grey value.
    std::vector<uint8_t> expected;
    // Expected gives one grey sample per pixel, while this format keeps three, so the grey case
    // repeats each sample below.
    const std::vector<uint8_t> one = Expected(c.bits, c.grey);
    const size_t sample = c.bytesPerSample;
    if (c.grey) {
      // Steps by whole samples, one or two bytes, so that the two bytes of a 16-bit value stay
      // together when they are repeated.
      for (size_t p = 0; p < one.size(); p += sample)
        for (int k = 0; k < 3; ++k)
          expected.insert(expected.end(), one.begin() + p, one.begin() + p + sample);
    } else {
      expected = one;
    }
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.end()), expected) << c.name;
  }
}

}  // namespace
