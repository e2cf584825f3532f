// The image operations' file application on a 5100 x 3400 16-bit scan: the whole-file pass
// of the base with an identity table kernel against a plain read and write of the same
// file (target: ratio at most 1.2).
#include <numeric>
#include <vector>

#include "benchsupport.h"
#include "tavroimagemodify.h"

namespace {

using bench::kHeight;
using bench::kWidth;

// A member whose kernel maps every sample through an identity table, as the tone and
// curve members map theirs.
class IdentityOp : public TavroImageModify {
 public:
  IdentityOp() : m_table(65536) { std::iota(m_table.begin(), m_table.end(), 0); }
  TavroImageModify *Clone() const override { return new IdentityOp; }

 protected:
  const FileForm *GetFileForm() const override {
    static const FileForm form{1, 2, true};
    return &form;
  }
  void Kernel16(uint16_t *rgb, size_t count) const override {
    const uint16_t *table = m_table.data();
    for (size_t i = 0; i < count * 3; ++i) rgb[i] = table[rgb[i]];
  }

 private:
  std::vector<uint16_t> m_table;
};

void BM_ApplyToFile16Whole(benchmark::State &state) {
  const std::string file = bench::Path("frame.raw");
  const std::vector<uint8_t> scan = bench::ReadFile(bench::ScanFile());
  bench::WriteFile(file, scan.data(), scan.size());
  IdentityOp op;
  // The pass and the plain read and write in turn, so that both see the same load and each
  // pays for the write-back its writes leave to the file system (a best-of-three taken
  // before the pass leaves the counterpart's write-back out).
  bench::SideBySide side(state);
  side.Goal("read_write", 1.2);
  for (auto _ : state) {
    side.Kernel([&] {
      int width = kWidth, height = kHeight, progress = 0;
      op.ApplyToFile16(&width, &height, wxString(file), &progress);
    });
    side.Counterpart("read_write", [&] {
      std::vector<uint8_t> data = bench::ReadFile(file);
      bench::WriteFile(bench::Path("counterpart.raw"), data.data(), data.size());
    });
  }
  if (bench::ReadFile(file) != scan) state.SkipWithError("the identity pass changed the file");
}

}  // namespace

BENCHMARK(BM_ApplyToFile16Whole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
  return bench::Main(argc, argv);
}
