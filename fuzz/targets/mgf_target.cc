// MGF files, read as the condensing job reads them: the index pass over the whole file,
// then every block parsed on its own.
#include <string>

#include "fuzz_harness.h"
#include "peaklist/mgf.h"
#include "support/gen.h"
#include "targets.h"

void fuzz_mgf(const uint8_t *data, size_t size) {
  std::string path = fuzz_write_file("input.mgf", data, size);
  auto body = [&] {
    MgfFileIndex index;
    indexMgfFile(path.c_str(), &index);
    fuzz_check(!index.blocks.empty(), "an index without blocks");
    int64_t end = 0;
    std::string bytes;
    for (const MgfBlock &block : index.blocks) {
      fuzz_check(block.offset >= end && block.length > 0 && block.offset + block.length <= index.size,
                 "blocks out of order or outside the file");
      end = block.offset + block.length;
      readMgfBlock(index.stream, path.c_str(), block, &bytes);
      PeakListSpectrum spectrum{};
      parseMgfBlock(path.c_str(), bytes.data(), bytes.size(), block.line, 1.00727645, &spectrum);
      fuzz_check(spectrum.parent != nullptr && spectrum.parent->mz > 0, "a parent without its m/z");
      for (int32_t i = 1; i < spectrum.count; ++i)
        fuzz_check(!(spectrum.peaks[i - 1].mz > spectrum.peaks[i].mz), "peaks not ascending by m/z");
      freeMgfSpectrum(&spectrum);
    }
    closeMgfFileIndex(&index, "fuzz");
  };
  fuzz_guarded(body, nullptr);
}
