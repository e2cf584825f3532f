// The DNG export read back: the IFD's tags with their stored types and counts, the tiles
// through libtiff and the test decoder, the XMP packet through exempi, the file through
// exiftool's validation and the raw readers dcraw and libraw; the linearization table's
// numbers; the large-block allocator; the failures that must leave no file.
#include "tavroimagesave_dng.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <lcms2.h>

#include "ipmempool.h"
#include "ljpegdecoder.h"
#include "simfilm.h"
#include "tavroglobals.h"
#include "toolreport.h"

namespace fs = std::filesystem;

namespace {

// ---- The linearization table ----

double SrgbDecode(double x) {
  // The limit is 0.0031308 x 12.92, the point where the linear part of the sRGB encoding ends,
  // seen from the encoded side.
  return x <= 0.040449936 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

TEST(DngLinearizationTable, ColourEightBitLiftsTheDarkCodesAndDecodesSrgb) {
  const std::vector<uint16_t> table = DngLinearizationTable(8, 3);
  ASSERT_EQ(table.size(), 256u);
  // Code 10 shows the lift: the cube root moves it to about 22.6, which decodes to 2.1 and is
  // stored as 2. Without the lift it would decode to 0.77 and be stored as 0. Code 128 lies above
  // the lifted range and decodes to 55.04.
  const struct {
    int i;
    int entry;
  } named[] = {{0, 0}, {10, 2}, {128, 55}, {255, 255}};
  for (const auto &n : named) EXPECT_EQ(table[n.i], n.entry) << n.i;
  // Every entry from the formula: the cube root below C = trunc(255 x 0.135) = 34.
  const double C = 34, K = C / std::cbrt(C);
  // K scales the cube root so that it yields exactly C at C, which lets the lifted part join the
  // identity without a jump. The last lifted code is 33.
  for (int i = 0; i < 256; ++i) {
    const double x = (i < C ? std::cbrt(double(i)) * K : i) / 255.0;
    EXPECT_EQ(table[i], static_cast<int>(SrgbDecode(x) * 255)) << i;
    if (i) {
      EXPECT_GE(table[i], table[i - 1]) << i;
    }
  }
}

// The exact comparison starts at 5001 because the toe ends at 0.0763027 x 65535 = 5000.5. Code
// 1000 lies inside it: the plain power would give about 6.6, while a toe that starts with slope 32
// gives about 31. The long loops use ASSERT so that a wrong table stops at its first bad entry
// instead of printing thousands.
TEST(DngLinearizationTable, GreySixteenBitInvertsGamma22WithItsToe) {
  const std::vector<uint16_t> table = DngLinearizationTable(16, 1);
  ASSERT_EQ(table.size(), 65536u);
  const double M = 65535;
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[65535], 65535);
  for (int i = 5001; i < 65536; ++i)
    ASSERT_EQ(table[i], static_cast<uint16_t>(std::trunc(std::pow(i / M, 2.2) * M))) << i;
  for (int i = 1; i < 65536; ++i) ASSERT_GE(table[i], table[i - 1]) << i;
  // Below the toe the entries are far above what x^2.2 would give (the toe is linear-ish).
  EXPECT_GT(table[1000], std::pow(1000 / M, 2.2) * M * 2);
}

TEST(DngGamma22, ToeMeetsThePowerCurveWithTheNamedNumbers) {
  // y1 is x1 to the power 1 / 2.2, and slope1 is the derivative of that power there, y1 / (2.2 x1)
  // = 9.966. The toe therefore has to match the curve in both value and slope.
  const double x1 = 0.0034800731, y1 = 0.0763027458, slope1 = 9.9661890075;
  EXPECT_NEAR(DngGamma22Encode(x1), y1, 1e-9);
  // The step is small enough for the one-sided differences to stay within 1e-3 despite the toe's
  // strong curvature, and large enough not to drown in rounding. Taking the slope from the left
  // and from the right of x1 shows that there is no kink.
  const double h = 1e-7;
  EXPECT_NEAR((DngGamma22Encode(h) - DngGamma22Encode(0)) / h, 32.0, 1e-3);
  EXPECT_NEAR((DngGamma22Encode(x1) - DngGamma22Encode(x1 - h)) / h, slope1, 1e-3);
  EXPECT_NEAR((DngGamma22Encode(x1 + h) - DngGamma22Encode(x1)) / h, slope1, 1e-3);
  // The inverse undoes the encoding on both sides of the toe.
  for (double x : {0.0, 1e-6, 0.0005, 0.002, x1, 0.01, 0.2, 1.0})
    EXPECT_NEAR(DngGamma22Inverse(DngGamma22Encode(x)), x, 1e-12) << x;
  // The range runs past y1 = 0.0763, so both branches of the inverse are exercised.
  for (double y = 0; y < 0.1; y += 0.001) EXPECT_NEAR(DngGamma22Encode(DngGamma22Inverse(y)), y, 1e-12) << y;
}

// ---- The large-block allocator ----

class DngAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 24 MiB, enough for a block just above 10 MiB plus its alignment room. The pool receives only
    // the address, so chunk_ must keep its size and stay alive until the pool is cleared.
    chunk_.assign(0x1800000, 0);
    LargeBlockPool.SetChunks({CZEL_Mem_Chunk{chunk_.data(), static_cast<uint32_t>(chunk_.size())}});
  }
  // Runs before chunk_ is destroyed and after the blocks local to the test body have gone back, so
  // the pool never points at freed memory.
  void TearDown() override { LargeBlockPool.Clear(); }
  std::vector<uint8_t> chunk_;
};

TEST_F(DngAllocatorTest, HeapUpToTenMebibytesPoolAbove) {
  {
    // Exactly 10 MiB, the largest size that still comes from the heap; the pool case below asks
    // for one byte more.
    dng_malloc_block heap(0xA00000);
    EXPECT_EQ(heap.BlockKind(), dng_malloc_block::kHeap);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(heap.Buffer()) % 16, 0u);
    // Writes the whole logical size, so a buffer shortened by its alignment would be overrun here,
    // where a memory checker can see it.
    std::memset(heap.Buffer(), 1, heap.LogicalSize());
  }
  {
    dng_malloc_block pool(0xA00001);
    // Moving an arbitrary address up to a multiple of 16 costs at most 15 bytes, hence the 15 on
    // top of the logical size.
    EXPECT_EQ(pool.BlockKind(), dng_malloc_block::kPool);
    // The pool is asked for room for the alignment: the whole logical size fits.
    EXPECT_EQ(pool.PoolSize(), 0xA00001u + 15);
    uint8_t *b = static_cast<uint8_t *>(pool.Buffer());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    EXPECT_GE(b, chunk_.data());
    // After the alignment the end of the block must still lie inside the lent chunk, not only its
    // start.
    EXPECT_LE(b + pool.LogicalSize(), chunk_.data() + chunk_.size());
  }
  // Released by kind: the pool's block is free again and handed out once more.
  dng_malloc_block again(0xA00001);
  EXPECT_EQ(again.BlockKind(), dng_malloc_block::kPool);
}

TEST_F(DngAllocatorTest, EmptyPoolIsMemoryFull) {
  // With no chunks the request must fail with the memory error. A quiet fallback to the heap would
  // reach the FAIL below.
  LargeBlockPool.Clear();
  try {
    dng_malloc_block block(0xA00001);
    FAIL() << "allocated";
  } catch (const DngError &e) {
    EXPECT_EQ(e.Code(), kDngErrorMemoryFull);
  }
}

// ---- The file ----

// A picture to export: a frame of the synthetic slide film.
struct Picture {
  int width = 0, height = 0, bits = 0, channels = 0;
  // Samples interleaved by pixel, rows without padding; 16-bit samples are in the machine's own
  // byte order.
  std::vector<uint8_t> bytes;
  // Takes a sample index, not a byte or pixel index: channel k of pixel x, y is (y * width + x) *
  // channels + k.
  unsigned At(size_t sample) const {
    return bits == 8 ? bytes[sample] : reinterpret_cast<const uint16_t *>(bytes.data())[sample];
  }
};

Picture FilmPicture(int width, int height, int bits, int channels) {
  // The scene is created once and kept for the whole run, as every test draws its pictures from
  // it. The same arguments therefore always start from the same scene and frame corner.
  static const std::unique_ptr<tavro::simfilm::Scene> scene = tavro::simfilm::Scene::Create("slide-135");
  const tavro::simfilm::Rect frame = scene->Frames().at(0);
  const tavro::simfilm::FrameImage area = scene->RenderArea(frame.left, frame.top, 1200, width, height);
  Picture p;
  p.width = width, p.height = height, p.bits = bits, p.channels = channels;
  p.bytes.resize(static_cast<size_t>(width) * height * channels * (bits / 8));
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
    for (int k = 0; k < channels; ++k) {
      // The rendered area holds four samples per pixel. Grey pictures take the one at index 1, the
      // green one, and colour pictures the first three; the fourth is left out.
      const uint16_t v = area.rgbi[i * 4 + (channels == 1 ? 1 : k)];
      const size_t s = i * channels + k;
      // Eight-bit pictures keep the high byte, so the 8-bit and 16-bit versions show the same
      // content.
      if (bits == 8)
        p.bytes[s] = static_cast<uint8_t>(v >> 8);
      else
        reinterpret_cast<uint16_t *>(p.bytes.data())[s] = v;
    }
  return p;
}

// One IFD entry as stored.
struct Entry {
  // The type code as stored in the file, not converted the way a TIFF library would do it; the
  // tests check it for its own sake.
  uint16_t type = 0;
  uint32_t count = 0;
  // Also empty when the type is unknown or the count reaches 100000, so emptiness alone does not
  // mean that the tag is absent.
  std::vector<double> values;  // numbers (rationals as quotients); empty for text and bytes
};

// The entries of the IFD at offset, read from the file's bytes (little-endian classic TIFF).
std::map<int, Entry> ReadIfd(const std::vector<uint8_t> &f, uint32_t offset, uint32_t *next = nullptr) {
  // at() throws on an offset beyond the end, so a damaged file fails the test instead of reading
  // stray memory.
  auto u16 = [&](size_t o) { return static_cast<uint16_t>(f.at(o) | f.at(o + 1) << 8); };
  auto u32 = [&](size_t o) {
    return static_cast<uint32_t>(u16(o) | static_cast<uint32_t>(u16(o + 2)) << 16);
  };
  // Bytes per value, indexed by the TIFF type code from 0 to 13. Type 13, the IFD offset, has the
  // size of a LONG.
  const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  std::map<int, Entry> entries;
  const int n = u16(offset);
  for (int i = 0; i < n; ++i) {
    // Two bytes hold the number of entries; each entry then takes 12: tag, type, count, and the
    // value or its offset.
    const size_t e = offset + 2 + 12 * i;
    Entry entry;
    entry.type = u16(e + 2);
    entry.count = u32(e + 4);
    const size_t size = entry.type < 14 ? sizes[entry.type] : 0;
    // Values of up to 4 bytes sit in the entry itself, larger ones at the offset stored there. One
    // BitsPerSample SHORT of a grey file is inline, for example, while the three of an RGB file
    // take 6 bytes and lie elsewhere.
    const size_t data = size * entry.count <= 4 ? e + 8 : u32(e + 8);
    // The limit skips the decoding of large blobs. It must stay above 65535, the count of the
    // 16-bit linearization table, or that table would come back empty.
    for (uint32_t k = 0; k < entry.count && entry.count < 100000; ++k) {
      const size_t o = data + k * size;
      switch (entry.type) {
        case TIFF_SHORT: entry.values.push_back(u16(o)); break;
        case TIFF_LONG:
        case TIFF_IFD: entry.values.push_back(u32(o)); break;
        // A rational is two LONGs, numerator first; converting to double before the division keeps
        // the fraction.
        case TIFF_RATIONAL: entry.values.push_back(double(u32(o)) / u32(o + 4)); break;
        case TIFF_SRATIONAL:
          entry.values.push_back(double(static_cast<int32_t>(u32(o))) / static_cast<int32_t>(u32(o + 4)));
          break;
        // The float is assembled as an integer and its bits are copied over, which respects the
        // file's byte order and avoids reading through a pointer of the wrong type.
        case TIFF_FLOAT: {
          float v;
          const uint32_t bits = u32(o);
          std::memcpy(&v, &bits, 4);
          entry.values.push_back(v);
          break;
        }
        case TIFF_BYTE: entry.values.push_back(f.at(o)); break;
        default: break;
      }
    }
    entries[u16(e)] = entry;
  }
  // The link follows the last entry directly; 0 means that no further IFD comes.
  if (next) *next = u32(offset + 2 + 12 * n);
  return entries;
}

// A file that cannot be opened gives an empty vector, so callers see a size or content mismatch
// and no exception.
std::vector<uint8_t> ReadBytes(const fs::path &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Returns what the command printed and drops its exit status. Callers have to judge by the text or
// by the files made, and must add 2>&1 themselves if they want the error output.
std::string Shell(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

class DngExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test name keep tests that run at the same time out of each
    // other's folders. Parameterised names can contain a slash, which would otherwise become a
    // subfolder.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char &c : name)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / ("tavro_dng_" + std::to_string(::getpid()) + "_" + name);
    // Clears what an aborted run with the same process number may have left, since several tests
    // compare the exact list of files.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WorkFolder = dir_;  // the log
    for (auto &c : chunks_) c.reset(new uint8_t[kChunkSize]);
  }
  // The pool is emptied first, while the chunks still exist; they are released later with the
  // fixture.
  void TearDown() override {
    LargeBlockPool.Clear();
    WorkFolder.clear();
    fs::remove_all(dir_);
  }

  // The record points into p.bytes and into the fixture's chunks and copies neither, so the
  // picture has to outlive the export. A temporary must not be passed. The export adds the
  // extensions to the base path itself.
  std::unique_ptr<DngExportRecord> Record(const Picture &p, const std::string &base) {
    auto record = std::make_unique<DngExportRecord>();
    DngExportRecord &r = *record;
    r.strBasePath = (dir_ / base).string();
    r.iImageKind = kDngAllSamples;
    r.iWidth = p.width;
    r.iHeight = p.height;
    r.iBits = p.bits;
    r.iChannels = p.channels;
    // The two resolutions differ so that swapped axes show up in the tags.
    r.iResolutionX = 2400;
    r.iResolutionY = 1200;
    r.pPixels = p.bytes.data();
    r.strMaker = "Zelmar Optronics Co., Ltd";
    r.strModel = "Davav Izada Duvovuz";
    r.strProfileName = "VA Radevuz profile";
    std::vector<CZEL_Mem_Chunk> chunks;
    for (auto &c : chunks_) chunks.push_back(CZEL_Mem_Chunk{c.get(), kChunkSize});
    // The pool gets addresses and sizes only; ownership stays with chunks_.
    r.pool.SetChunks(std::move(chunks));
    return record;
  }

  std::string Log() const {
    std::ifstream f(dir_ / "Debug.log");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // The files of the folder (names).
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    // Lists one level and does not tell folders from files, so leftovers of either kind are seen.
    // The log is left out because its presence says nothing about the export.
    for (const auto &e : fs::directory_iterator(dir_))
      if (e.path().filename() != "Debug.log") names.push_back(e.path().filename().string());
    // Directory order is unspecified, and the tests compare with fixed lists. A hyphen sorts
    // before a dot, so "x-Render.TIF" comes before "x.DNG".
    std::sort(names.begin(), names.end());
    return names;
  }

  // Three lent work buffers, as the image library lends them.
  static constexpr uint32_t kChunkSize = 0x1000000;
  fs::path dir_;
  // 16 MiB each, so a single chunk can hold a block above the allocator's 10 MiB limit.
  std::unique_ptr<uint8_t[]> chunks_[3];
};

struct FileCase {
  // Used both as the trace label and as the base name of the exported file, so it has to be unique
  // and valid as a file name.
  const char *name;
  int bits;
  int channels;
};
const FileCase kFileCases[] = {{"Rgb8", 8, 3}, {"Rgb16", 16, 3}, {"Grey8", 8, 1}, {"Grey16", 16, 1}};

// 517 x 263: partial tiles at the right and the bottom.
constexpr int kWidth = 517, kHeight = 263;

// Reads the bytes with ReadIfd instead of libtiff, because libtiff converts values on reading and
// would hide the stored type.
TEST_F(DngExportTest, TagsTypesCountsAndTheSingleIfd) {
  for (const FileCase &fc : kFileCases) {
    SCOPED_TRACE(fc.name);
    const Picture p = FilmPicture(kWidth, kHeight, fc.bits, fc.channels);
    const auto r = Record(p, fc.name);
    ASSERT_EQ(ExportDng(r.get()), 0);
    EXPECT_EQ(Files(), std::vector<std::string>{std::string(fc.name) + ".DNG"});
    const std::vector<uint8_t> f = ReadBytes(dir_ / (std::string(fc.name) + ".DNG"));
    ASSERT_GT(f.size(), 8u);
    // ReadIfd handles little-endian files only, so the byte order mark is checked before anything
    // is parsed.
    ASSERT_EQ(f[0], 'I');
    ASSERT_EQ(f[2], 42);  // classic TIFF
    // Starts at a value other than 0, so the 0 expected below can only come from the file.
    uint32_t next = 1;
    // The top byte is widened first, as shifting it as an int could reach the sign bit.
    const uint32_t ifd0 = f[4] | f[5] << 8 | f[6] << 16 | static_cast<uint32_t>(f[7]) << 24;
    std::map<int, Entry> e = ReadIfd(f, ifd0, &next);
    EXPECT_EQ(next, 0u) << "one IFD";
    EXPECT_EQ(e.count(330), 0u) << "no SubIFDs without previews";
    EXPECT_EQ(e.count(347), 0u) << "no JPEGTables";
    const double white = (1 << fc.bits) - 1;
    const int c = fc.channels;
    // A count of 0 means that the count is not checked. Values are compared up to the shorter of
    // the two lists, so leaving them empty checks type and count alone.
    struct Want {
      int tag;
      uint16_t type;
      uint32_t count;
      std::vector<double> values;  // empty: not compared
    };
    // Text counts include the closing zero byte: the maker has 25 characters and counts 26. The
    // tile offsets and byte counts number 6 because 517 x 263 pixels need 3 x 2 tiles of 256. The
    // linearization table counts 256 entries at 8 bits and 65535 at 16.
    std::vector<Want> wants = {
        {254, TIFF_LONG, 1, {0}},
        {259, TIFF_SHORT, 1, {7}},
        {262, TIFF_SHORT, 1, {34892}},
        {277, TIFF_SHORT, 1, {double(c)}},
        {258, TIFF_SHORT, uint32_t(c), std::vector<double>(c, fc.bits)},
        {274, TIFF_SHORT, 1, {1}},
        {282, TIFF_RATIONAL, 1, {2400}},
        {283, TIFF_RATIONAL, 1, {1200}},
        {296, TIFF_SHORT, 1, {2}},
        {322, TIFF_SHORT, 1, {256}},
        {323, TIFF_SHORT, 1, {256}},
        {324, TIFF_LONG, 6, {}},
        {325, TIFF_LONG, 6, {}},
        {271, TIFF_ASCII, 26, {}},
        {272, TIFF_ASCII, 20, {}},
        {50706, TIFF_BYTE, 4, {1, 6, 0, 0}},
        {50707, TIFF_BYTE, 4, {1, 1, 0, 0}},
        {50708, TIFF_ASCII, 20, {}},
        {50709, TIFF_BYTE, 20, {}},
        {50712, TIFF_SHORT, uint32_t(std::min(1 << fc.bits, 65535)), {}},
        {50713, TIFF_SHORT, 2, {1, 1}},
        {50714, TIFF_RATIONAL, uint32_t(c), std::vector<double>(c, 0)},
        {50717, TIFF_LONG, uint32_t(c), std::vector<double>(c, white)},
        {50718, TIFF_RATIONAL, 2, {1, 1}},
        {50780, TIFF_RATIONAL, 1, {1}},
        {50719, TIFF_RATIONAL, 2, {0, 0}},
        {50720, TIFF_RATIONAL, 2, {kWidth, kHeight}},
        {50730, TIFF_SRATIONAL, 1, {0}},
        {50935, TIFF_RATIONAL, 1, {1}},
        {50732, TIFF_RATIONAL, 1, {1}},
        {50737, TIFF_RATIONAL, 1, {0}},
        {50738, TIFF_RATIONAL, 1, {1}},
        {50936, TIFF_ASCII, 19, {}},
        {50942, TIFF_ASCII, 26, {}},
        {50941, TIFF_LONG, 1, {0}},
        {50940, TIFF_FLOAT, 4, {0, 0, 1, 1}},
        {34665, TIFF_LONG, 1, {}},
        {700, TIFF_BYTE, 0, {}},
    };
    // Only colour files carry a colour matrix, here the usual one from XYZ to linear sRGB, with 21
    // as the EXIF code for D65 and neutral values of 1 for each channel.
    if (c == 3) {
      wants.push_back({50721,
                       TIFF_SRATIONAL,
                       9,
                       {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570}});
      wants.push_back({50778, TIFF_SHORT, 1, {21}});
      wants.push_back({50727, TIFF_RATIONAL, 3, {1, 1, 1}});
      wants.push_back({50728, TIFF_RATIONAL, 3, {1, 1, 1}});
    } else {
      // Grey files have one tag of their own, and the colour tags must be missing altogether, not
      // merely neutral.
      wants.push_back({50879, TIFF_SHORT, 1, {1}});
      for (int absent : {50721, 50778, 50727, 50728}) EXPECT_EQ(e.count(absent), 0u) << absent;
    }
    for (const Want &w : wants) {
      SCOPED_TRACE("tag " + std::to_string(w.tag));
      // Has to come before e[w.tag], which would insert an empty entry for a missing tag.
      ASSERT_EQ(e.count(w.tag), 1u);
      const Entry &got = e[w.tag];
      // The pointer to the EXIF IFD may be stored as LONG or as IFD; both hold the same 4-byte
      // offset, so either is accepted.
      if (w.tag == 34665) {
        EXPECT_TRUE(got.type == TIFF_LONG || got.type == TIFF_IFD) << got.type;
      } else {
        EXPECT_EQ(got.type, w.type);
      }
      if (w.count) {
        EXPECT_EQ(got.count, w.count);
      }
      for (size_t k = 0; k < w.values.size() && k < got.values.size(); ++k)
        EXPECT_NEAR(got.values[k], w.values[k], 1e-6) << k;
    }
    // The table as DngLinearizationTable gives it.
    const std::vector<uint16_t> table = DngLinearizationTable(fc.bits, fc.channels);
    // The table as far as TIFF readers count it: all of it for 8 bits, all but the entry
    // of the brightest code for 16 bits.
    ASSERT_EQ(e[50712].values.size(), std::min<size_t>(table.size(), 65535));
    for (size_t i = 0; i < e[50712].values.size(); ++i) ASSERT_EQ(e[50712].values[i], table[i]) << i;

    // The EXIF IFD.
    std::map<int, Entry> exif = ReadIfd(f, static_cast<uint32_t>(e[34665].values.at(0)));
    EXPECT_EQ(exif[36864].type, TIFF_UNDEFINED);
    EXPECT_EQ(exif[36864].count, 4u);
    // A missing tag makes operator[] create an entry without values, which differs from the
    // expected list, so absence fails here without a separate check.
    EXPECT_EQ(exif[41486].values, std::vector<double>{2400});
    EXPECT_EQ(exif[41487].values, std::vector<double>{1200});
    EXPECT_EQ(exif[41488].values, std::vector<double>{2});
    // The next case expects to find its own file alone in the folder.
    fs::remove(dir_ / (std::string(fc.name) + ".DNG"));
  }
}

// libtiff only hands out the compressed bytes; the test's own decoder unpacks them. The
// losslessness is thus checked without the library's JPEG code, and the parameters of the stream
// can be checked too.
TEST_F(DngExportTest, TilesDecodeToThePictureBitForBit) {
  for (const FileCase &fc : kFileCases) {
    SCOPED_TRACE(fc.name);
    const Picture p = FilmPicture(kWidth, kHeight, fc.bits, fc.channels);
    const auto r = Record(p, fc.name);
    ASSERT_EQ(ExportDng(r.get()), 0);
    const fs::path path = dir_ / (std::string(fc.name) + ".DNG");
    // The deleter closes the file on every way out, including the early returns of ASSERT. The
    // pointer is null if the open failed, and then the deleter is not called.
    std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    EXPECT_EQ(TIFFNumberOfDirectories(tif.get()), 1);
    ASSERT_TRUE(TIFFIsTiled(tif.get()));
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &th);
    ASSERT_EQ(tw, 256u);
    ASSERT_EQ(th, 256u);
    ASSERT_EQ(TIFFNumberOfTiles(tif.get()), 3u * 2u);
    size_t wrong = 0;
    // The array belongs to libtiff and stays valid until the file is closed; it must not be freed
    // here.
    uint64_t *counts = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_TILEBYTECOUNTS, &counts));
    for (uint32_t t = 0; t < TIFFNumberOfTiles(tif.get()); ++t) {
      std::vector<uint8_t> raw(static_cast<size_t>(counts[t]));
      ASSERT_EQ(TIFFReadRawTile(tif.get(), t, raw.data(), static_cast<tmsize_t>(raw.size())),
                static_cast<tmsize_t>(raw.size()));
      LjpegImage image;
      std::string error;
      ASSERT_TRUE(DecodeLosslessJpeg(raw.data(), raw.size(), image, error)) << t << ": " << error;
      // Tiles at the right and bottom edge are stored at full size too, so the decoded size is 256
      // x 256 for all six.
      EXPECT_EQ(image.width, 256);
      EXPECT_EQ(image.height, 256);
      EXPECT_EQ(image.components, fc.channels);
      EXPECT_EQ(image.precision, fc.bits);
      EXPECT_EQ(image.predictor, 1);
      EXPECT_EQ(image.huffmanTables, 1);
      // Tile 5 starts at x = 512, y = 256. The bounds in the loops below then leave 5 x 7 pixels
      // to compare, and the padding around them is not judged.
      const int x0 = (t % 3) * 256, y0 = (t / 3) * 256;
      for (int y = 0; y < 256 && y0 + y < kHeight; ++y)
        for (int x = 0; x < 256 && x0 + x < kWidth; ++x)
          for (int k = 0; k < fc.channels; ++k)
            if (image.samples[(static_cast<size_t>(y) * 256 + x) * fc.channels + k] !=
                p.At((static_cast<size_t>(y0 + y) * kWidth + x0 + x) * fc.channels + k))
              ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(DngExportTest, XmpCarriesTheMetadataAndTheNeutralSettingsOfGrey) {
  // exempi has to be initialised before its other functions are used; the matching xmp_terminate
  // follows after the last packet is freed.
  xmp_init();
  for (const FileCase &fc : kFileCases) {
    SCOPED_TRACE(fc.name);
    const Picture p = FilmPicture(40, 30, fc.bits, fc.channels);
    const auto r = Record(p, fc.name);
    ASSERT_EQ(ExportDng(r.get()), 0);
    const fs::path path = dir_ / (std::string(fc.name) + ".DNG");
    std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    uint32_t size = 0;
    // The packet belongs to the open TIFF, so tif has to stay open for as long as it is read,
    // including the search further down.
    const char *packet = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_XMLPACKET, &size, &packet));
    XmpPtr xmp = xmp_new(packet, size);
    ASSERT_TRUE(xmp);
    auto get = [&](const char *ns, const char *name) {
      XmpStringPtr s = xmp_string_new();
      std::string v = xmp_get_property(xmp, ns, name, s, nullptr) ? xmp_string_cstr(s) : "<none>";
      xmp_string_free(s);
      return v;
    };
    EXPECT_EQ(get(NS_TIFF, "Make"), "Zelmar Optronics Co., Ltd");
    EXPECT_EQ(get(NS_TIFF, "Model"), "Davav Izada Duvovuz");
    EXPECT_EQ(get(NS_TIFF, "Orientation"), "1");
    EXPECT_EQ(get(NS_EXIF, "FocalPlaneXResolution"), "2400/1");
    EXPECT_EQ(get(NS_EXIF, "FocalPlaneYResolution"), "1200/1");
    EXPECT_EQ(get(NS_EXIF, "FocalPlaneResolutionUnit"), "2");
    // Grey files set the two raw converter settings to 0, while colour files must not mention them
    // at all.
    const std::string neutral = fc.channels == 1 ? "0" : "<none>";
    EXPECT_EQ(get(NS_CAMERA_RAW_SETTINGS, "Brightness"), neutral);
    EXPECT_EQ(get(NS_CAMERA_RAW_SETTINGS, "Contrast"), neutral);
    // Searches the raw packet text, so even an unused declaration of that namespace would be
    // found.
    EXPECT_EQ(std::string(packet, size).find("Iptc4xmpCore"), std::string::npos);
    xmp_free(xmp);
  }
  xmp_terminate();
}

TEST_F(DngExportTest, ExiftoolFindsNoErrorAndRawReadersDecodeTheTable) {
  for (const FileCase &fc : kFileCases) {
    SCOPED_TRACE(fc.name);
    const Picture p = FilmPicture(kWidth, kHeight, fc.bits, fc.channels);
    const auto r = Record(p, fc.name);
    // The export is bracketed by two clock readings, because the date that dcraw reports can lie
    // anywhere between them.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(ExportDng(r.get()), 0);
    const std::time_t after = std::time(nullptr);
    const std::string path = (dir_ / (std::string(fc.name) + ".DNG")).string();
    const std::string validate = Shell("exiftool -validate -warning -error -a '" + path + "' 2>&1");
    // Only errors count. Warnings are requested as well, so that they appear in the message when
    // the test fails.
    EXPECT_EQ(tavrotest::ExiftoolMessages(validate, "Error"), std::vector<std::string>{}) << validate;
    // Without exiftool there would be no errors either; this line proves that the validation
    // really ran.
    EXPECT_NE(validate.find("Validate"), std::string::npos) << validate;
    // libtiff's reader takes the table as written (it knows no tags of the newer DNG
    // versions, and says so).
    const std::string info = Shell("tiffinfo '" + path + "' 2>&1");
    EXPECT_EQ(info.find("Incorrect count"), std::string::npos) << info;
    // Guards the check above in the same way: tiffinfo must have printed the table's tag for the
    // missing complaint to mean anything.
    EXPECT_NE(info.find("LinearizationTable"), std::string::npos) << info;
    // dcraw reads the picture's date: the time of the export (whole seconds).
    const std::string identify = Shell("dcraw -i -v '" + path + "' 2>&1");
    const std::optional<std::time_t> date = tavrotest::DcrawTimestamp(identify);
    ASSERT_TRUE(date) << identify;
    EXPECT_GE(*date, before - 1) << identify;
    EXPECT_LE(*date, after + 1) << identify;

    const std::vector<uint16_t> table = DngLinearizationTable(fc.bits, fc.channels);
    // Unscaled 16-bit raw values of each reader, read back with libtiff. Refused cases:
    // dcraw keeps only the first 4096 entries of a LinearizationTable, so it reads the
    // 8-bit files only; libraw's unprocessed_raw writes single-plane raw data only, and its
    // dcraw_emu (without white balance, scaling or interpolation) stands in for the RGB
    // files at 16 bits, while at 8 bits it stretches the table's maximum 255 to full range.
    struct Reader {
      // command must leave a TIFF at output; the name only labels the trace.
      const char *reader;
      std::string command;
      std::string output;
    };
    std::vector<Reader> readers;
    // Each case gets at least one reader: Rgb8 dcraw, Rgb16 libraw, Grey8 both, Grey16 libraw.
    if (fc.bits == 8)
      readers.push_back(
          {"dcraw", "dcraw -D -4 -T -c '" + path + "' > '" + path + ".dcraw.tiff'", path + ".dcraw.tiff"});
    if (fc.channels == 1)
      readers.push_back({"libraw", "unprocessed_raw -T '" + path + "'", path + ".tiff"});
    else if (fc.bits == 16)
      readers.push_back(
          {"libraw", "dcraw_emu -4 -T -o 0 -W -g 1 1 -r 1 1 1 1 -c 0 -disinterp -Z .emu.tiff '" + path + "'",
           path + ".emu.tiff"});
    for (const auto &rd : readers) {
      SCOPED_TRACE(rd.reader);
      // The command's result is not looked at. If the program is missing or fails, the open of its
      // output file below fails instead.
      Shell(rd.command + " 2>&1");
      std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(rd.output.c_str(), "r"), TIFFClose);
      ASSERT_TRUE(tif);
      uint32_t w = 0, h = 0;
      uint16_t spp = 0, bps = 0;
      TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
      // TIFF writers may omit this tag and the next when they hold their default of 1, so the
      // defaulted getter is used; the plain one would leave the 0.
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
      ASSERT_EQ(w, static_cast<uint32_t>(kWidth));
      ASSERT_EQ(h, static_cast<uint32_t>(kHeight));
      ASSERT_EQ(bps, 16);
      // A reader may write more samples per pixel than the file has channels. The comparison
      // therefore steps by spp and looks at the first channels only.
      ASSERT_GE(spp, fc.channels);
      std::vector<uint16_t> line(static_cast<size_t>(TIFFScanlineSize(tif.get())) / 2);
      size_t wrong = 0;
      for (uint32_t y = 0; y < h; ++y) {
        ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), y), 1);
        // The readers apply the linearization, so the expected value is the table's entry for the
        // original sample and not the sample itself.
        for (uint32_t x = 0; x < w; ++x)
          for (int k = 0; k < fc.channels; ++k)
            if (line[x * spp + k] != table[p.At((static_cast<size_t>(y) * kWidth + x) * fc.channels + k)])
              ++wrong;
      }
      EXPECT_EQ(wrong, 0u);
    }
    for (const Reader &rd : readers) fs::remove(rd.output);
  }
}

// Every case starts from a valid 16 x 16 record and spoils it, so the code returned can be traced
// to that change. The record is rejected as a whole: neither a DNG nor a temporary file may
// remain.
TEST_F(DngExportTest, BadRecordWritesNothing) {
  const Picture p = FilmPicture(16, 16, 16, 3);
  const struct {
    const char *name;
    // A plain function pointer is enough, since the lambdas capture nothing.
    void (*change)(DngExportRecord &);
    int code;
  } cases[] = {
      {"NoPixels", [](DngExportRecord &r) { r.pPixels = nullptr; }, kDngErrorUnknown},
      {"ZeroWidth", [](DngExportRecord &r) { r.iWidth = 0; }, kDngErrorUnknown},
      {"NegativeHeight", [](DngExportRecord &r) { r.iHeight = -4; }, kDngErrorUnknown},
      {"TwelveBits", [](DngExportRecord &r) { r.iBits = 12; }, kDngErrorUnknown},
      {"TwoChannels", [](DngExportRecord &r) { r.iChannels = 2; }, kDngErrorUnknown},
      {"Mosaic", [](DngExportRecord &r) { r.iImageKind = kDngMosaic; }, kDngErrorUnknown},
      // 40000 x 20000 x 3 x 2 bytes: beyond classic TIFF (the product overflows an int).
      {"BeyondFourGibibytes", [](DngExportRecord &r) { r.iWidth = 40000, r.iHeight = 20000; },
       kDngErrorImageTooBigTiff},
      {"BadRecordWithPreviewsAndRendering",
       [](DngExportRecord &r) { r.iBits = 10, r.bWritePreviews = r.bWriteRender = 1; }, kDngErrorUnknown},
  };
  // The changed sizes no longer match the small pixel buffer, so the export has to refuse the
  // record before it touches the pixels. The oversized case comes to 4800000000 bytes, above the
  // 4294967296 that 32-bit offsets can address.
  for (const auto &c : cases) {
    auto r = Record(p, c.name);
    c.change(*r);
    EXPECT_EQ(ExportDng(r.get()), c.code) << c.name;
    EXPECT_TRUE(Files().empty()) << c.name;
  }
  EXPECT_EQ(ExportDng(nullptr), kDngErrorUnknown);
}

TEST_F(DngExportTest, EmptyPoolEndsTheExportWithMemoryFull) {
  // A row of 8 tiles of 16-bit RGB needs a block above 10 MiB.
  const Picture p = FilmPicture(8 * 256, 2, 16, 3);
  auto r = Record(p, "nopool");
  // Takes the lent chunks away from this record only; the fixture still owns them for the second
  // export.
  r->pool.Clear();
  EXPECT_EQ(ExportDng(r.get()), kDngErrorMemoryFull);
  EXPECT_TRUE(Files().empty());
  // With the lent chunks the same picture is written.
  auto lent = Record(p, "lent");
  // The success with chunks shows that the failure above came from the missing pool and not from
  // the shape of the picture.
  EXPECT_EQ(ExportDng(lent.get()), 0);
  EXPECT_EQ(Files(), std::vector<std::string>{"lent.DNG"});
}

TEST_F(DngExportTest, UnwritableFolderIsOpenFileError) {
  // A folder that is a file: unwritable for every user, root too.
  std::ofstream(dir_ / "notafolder") << "x";
  const Picture p = FilmPicture(16, 16, 8, 3);
  auto r = Record(p, "notafolder/frame");
  // The base path goes through a regular file, so no file can be created below it whatever rights
  // the user has. Removing the permissions of a folder would not stop root.
  EXPECT_EQ(ExportDng(r.get()), kDngErrorOpenFile);
  EXPECT_NE(Log().find("Unable to open file"), std::string::npos) << Log();
  // The blocking file itself is still there, and nothing has appeared beside it.
  EXPECT_EQ(Files(), std::vector<std::string>{"notafolder"});
}

TEST_F(DngExportTest, WriteFailingMidwayKeepsTheOlderFile) {
  const Picture p = FilmPicture(kWidth, kHeight, 16, 3);
  const fs::path final = dir_ / "frame.DNG";
  // The temporary stream closes at the end of the statement, so the five bytes are on disk before
  // the export starts.
  std::ofstream(final) << "older";
  // The size limit is set in a child process because it applies to a whole process, and with the
  // hard limit lowered too an ordinary user could not raise it again.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file may not grow beyond 64 KiB: a write fails with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    // Takes effect together with the ignored SIGXFSZ: by default that signal would end the child
    // before the export could see the failed write.
    rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto r = Record(p, "frame");
    // _exit leaves at once. A normal return would run the fixture's TearDown in the child and
    // delete the folder that the parent still needs. The exit status is the only result that
    // reaches the parent.
    _exit(ExportDng(r.get()) == kDngErrorWriteFile ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Separates a crash of the child from a wrong return code, as the exit status has a meaning only
  // after a normal exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the export did not report the write error";
  // The old content must be intact, so the export may not write to the final name before the new
  // file is complete.
  const std::vector<uint8_t> older = ReadBytes(final);
  EXPECT_EQ(std::string(older.begin(), older.end()), "older");
  EXPECT_EQ(Files(), std::vector<std::string>{"frame.DNG"});
  // Without the limit the export replaces the older file.
  auto r = Record(p, "frame");
  ASSERT_EQ(ExportDng(r.get()), 0);
  // The older file had 5 bytes, so a size above 1000 can only be the new one.
  EXPECT_GT(fs::file_size(final), 1000u);
  EXPECT_EQ(Files(), std::vector<std::string>{"frame.DNG"});
}

// ---- Previews and the rendered TIFF ----

uint32_t Ifd0Offset(const std::vector<uint8_t> &f) {
  // Bytes 4 to 7 of the header, little-endian. The access is unchecked, so the file must have at
  // least 8 bytes.
  return f[4] | f[5] << 8 | f[6] << 16 | static_cast<uint32_t>(f[7]) << 24;
}

// With previews the first IFD holds the small uncompressed picture, and the raw picture moves to a
// SubIFD with the JPEG preview beside it. The reduced heights are rounded: 700 x 256 / 1300 =
// 137.8 gives 138, and 700 x 1024 / 1300 = 551.4 gives 551.
TEST_F(DngExportTest, PreviewsFollowTheDngLayout) {
  // 1300 x 700: the JPEG preview is reduced to 1024 pixels, the small one to 256.
  constexpr int W = 1300, H = 700;
  for (const FileCase &fc : kFileCases) {
    SCOPED_TRACE(fc.name);
    const Picture p = FilmPicture(W, H, fc.bits, fc.channels);
    auto r = Record(p, fc.name);
    r->bWritePreviews = 1;
    ASSERT_EQ(ExportDng(r.get()), 0);
    EXPECT_EQ(Files(), std::vector<std::string>{std::string(fc.name) + ".DNG"});
    const fs::path path = dir_ / (std::string(fc.name) + ".DNG");
    const std::vector<uint8_t> f = ReadBytes(path);
    uint32_t next = 1;
    std::map<int, Entry> ifd0 = ReadIfd(f, Ifd0Offset(f), &next);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(ifd0[254].values, std::vector<double>{1});
    EXPECT_EQ(ifd0[256].values, std::vector<double>{256});
    EXPECT_EQ(ifd0[257].values, std::vector<double>{std::round(H * 256.0 / W)});
    EXPECT_EQ(ifd0[259].values, std::vector<double>{1});
    // The small preview has 8 bits per channel even when the raw picture has 16.
    EXPECT_EQ(ifd0[258].values, std::vector<double>(fc.channels, 8));
    EXPECT_EQ(ifd0.count(50706), 1u) << "DNGVersion in IFD0";
    EXPECT_EQ(ifd0.count(50712), 0u) << "the table belongs to the raw IFD";
    // Must hold before the two offsets are read. Their order matters: the raw picture comes first,
    // the JPEG preview second.
    ASSERT_EQ(ifd0[330].count, 2u);
    std::map<int, Entry> raw = ReadIfd(f, static_cast<uint32_t>(ifd0[330].values[0]));
    std::map<int, Entry> jpeg = ReadIfd(f, static_cast<uint32_t>(ifd0[330].values[1]));
    EXPECT_EQ(raw[254].values, std::vector<double>{0});
    EXPECT_EQ(raw[262].values, std::vector<double>{34892});
    EXPECT_EQ(raw[256].values, std::vector<double>{W});
    EXPECT_EQ(raw[50712].count, uint32_t(std::min(1 << fc.bits, 65535)));
    EXPECT_EQ(jpeg[254].values, std::vector<double>{1});
    EXPECT_EQ(jpeg[259].values, std::vector<double>{7});
    EXPECT_EQ(jpeg[256].values, std::vector<double>{1024});
    EXPECT_EQ(jpeg[257].values, std::vector<double>{std::round(H * 1024.0 / W)});
    // In the DNG standard 1 stands for grey with gamma 2.2 and 2 for sRGB, the same curves that
    // the linearization tables undo.
    EXPECT_EQ(jpeg[50970].values, std::vector<double>{fc.channels == 1 ? 1.0 : 2.0});
    // FF D8 is the marker that opens every JPEG stream, so the strip offset has to point at a
    // complete JPEG and not at bare scan data.
    const size_t strip = static_cast<size_t>(jpeg[273].values.at(0));
    EXPECT_EQ(f.at(strip), 0xFF);
    EXPECT_EQ(f.at(strip + 1), 0xD8);
    EXPECT_EQ(jpeg.count(347), 0u) << "no JPEGTables";

    const std::string validate = Shell("exiftool -validate -warning -error -a '" + path.string() + "' 2>&1");
    EXPECT_EQ(tavrotest::ExiftoolMessages(validate, "Error"), std::vector<std::string>{}) << validate;
    // The raw readers find the raw picture behind the previews.
    const std::string identify = Shell("dcraw -i -v '" + path.string() + "' 2>&1");
    // dcraw must report the full 1300 x 700 and not the size of a preview, which shows that it
    // picked the right IFD.
    EXPECT_NE(identify.find("Image size:  " + std::to_string(W) + " x " + std::to_string(H)),
              std::string::npos)
        << identify;
    fs::remove(path);
  }
}

TEST_F(DngExportTest, RenderedTiffCarriesItsProfileAndComesBackNearTheInput) {
  // Each case exports the DNG and its rendering together, then reads the TIFF back and compares it
  // with the input picture, not with the DNG.
  for (const FileCase &fc : kFileCases) {
    SCOPED_TRACE(fc.name);
    const Picture p = FilmPicture(kWidth, kHeight, fc.bits, fc.channels);
    auto r = Record(p, fc.name);
    r->bWriteRender = 1;
    ASSERT_EQ(ExportDng(r.get()), 0);
    const std::string name = std::string(fc.name) + "-Render.TIF";
    EXPECT_EQ(Files(), (std::vector<std::string>{std::string(fc.name) + "-Render.TIF",
                                                 std::string(fc.name) + ".DNG"}));
    std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen((dir_ / name).c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    uint16_t photometric = 0, compression = 0, bps = 0, spp = 0;
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    // Photometric 1 is grey with black at 0, and 2 is RGB.
    EXPECT_EQ(photometric, fc.channels == 1 ? 1 : 2);
    EXPECT_EQ(compression, 1);
    EXPECT_EQ(bps, fc.bits);
    EXPECT_EQ(spp, fc.channels);
    uint32_t iccSize = 0;
    void *icc = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccSize, &icc));
    // The profile is opened from memory that belongs to the TIFF, so the file stays open until the
    // profile is closed. Only its colour space is checked, grey or RGB.
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc, iccSize);
    ASSERT_TRUE(profile);
    EXPECT_EQ(cmsGetColorSpace(profile), fc.channels == 1 ? cmsSigGrayData : cmsSigRgbData);
    cmsCloseProfile(profile);
    char *make = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_MAKE, &make));
    EXPECT_STREQ(make, "Zelmar Optronics Co., Ltd");

    // The rendering inverts the table: from 13.5 % of full scale up every sample comes back
    // within the table's own resolution there (the linear code's step encoded), and in the
    // bright half within one code.
    const unsigned M = (1u << fc.bits) - 1;
    const std::vector<uint16_t> table = DngLinearizationTable(fc.bits, fc.channels);
    // Turns a linear value from 0 to 1 into a code of the output depth, with the sRGB curve for
    // colour and the toed gamma 2.2 for grey. It is the counterpart of the decoding in the table
    // and gives a fractional code, so step sizes can be measured.
    auto encode = [&](double linear) {
      return (fc.channels == 3
                  ? (linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055)
                  : DngGamma22Encode(linear)) *
             M;
    };
    // At 8 bits this is 34, where the cube-root lift of the dark colour codes ends. The rendering
    // does not undo that lift, so darker samples cannot come back and are skipped.
    const unsigned from = static_cast<unsigned>(M * 0.135);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif.get())));
    size_t wrong = 0, checked = 0;
    for (int y = 0; y < kHeight; ++y) {
      ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), static_cast<uint32_t>(y)), 1);
      for (int i = 0; i < kWidth * fc.channels; ++i) {
        const unsigned in = p.At(static_cast<size_t>(y) * kWidth * fc.channels + i);
        const unsigned out = fc.bits == 8 ? line[i] : reinterpret_cast<const uint16_t *>(line.data())[i];
        if (in < from) continue;
        // One linear code at this level, encoded, plus the rounding.
        const double step = encode((table[in] + 1.0) / M) - encode(table[in] / (double)M);
        // Example at 8 bits in colour: code 40 has the table entry 5, and entries 5 and 6 encode
        // to 38.2 and 42.4. The step of 4.1 is rounded up to 5, and one more for rounding allows a
        // difference of 6. In the bright half the steps are fine enough for a limit of one code.
        const double allowed = in >= M / 2 ? 1.0 : std::max(1.0, std::ceil(step) + 1);
        ++checked;
        // Subtracts as double, because an unsigned difference would wrap when the output is darker
        // than the input.
        if (std::abs(static_cast<double>(out) - in) > allowed) ++wrong;
      }
    }
    // Without enough compared samples a very dark picture would pass with nothing checked.
    EXPECT_GT(checked, 1000u);
    EXPECT_EQ(wrong, 0u);
    // Closes the TIFF before its file is removed.
    tif.reset();
    fs::remove(dir_ / name);
    fs::remove(dir_ / (std::string(fc.name) + ".DNG"));
  }
}

TEST_F(DngExportTest, FailedRenderingLeavesNeitherFileAndKeepsTheOlderDng) {
  const Picture p = FilmPicture(64, 48, 8, 3);
  std::ofstream(dir_ / "frame.DNG") << "older";
  // The rendered TIFF's temporary name is taken by a folder: it cannot be created.
  fs::create_directories(dir_ / "frame-Render.TIF.tmp");
  auto r = Record(p, "frame");
  // Previews are switched on too, so the failure strikes an export that has all its parts to
  // write.
  r->bWritePreviews = r->bWriteRender = 1;
  EXPECT_EQ(ExportDng(r.get()), kDngErrorOpenFile);
  // Only the two entries made by the test itself remain. The DNG may therefore take its final name
  // only once the rendering has succeeded, and its own temporary file has to be removed on
  // failure.
  EXPECT_EQ(Files(), (std::vector<std::string>{"frame-Render.TIF.tmp", "frame.DNG"}));
  const std::vector<uint8_t> older = ReadBytes(dir_ / "frame.DNG");
  EXPECT_EQ(std::string(older.begin(), older.end()), "older");
}

}  // namespace
