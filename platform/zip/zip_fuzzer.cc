// libFuzzer target: an archive from outside must be extracted or refused without writing
// outside the destination, leaving a link behind, passing the size bound or stopping the
// process. Each run extracts into a fresh destination inside one scratch directory; the
// archive itself is the only other thing allowed there.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "base/logging.h"
#include "platform/zip/zip_extractor.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kBound = 1 << 20;

const fs::path& Scratch() {
  static const fs::path* scratch = [] {
    std::string pattern = (fs::temp_directory_path() / "lexora-zip-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return new fs::path(pattern);
  }();
  return *scratch;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "zip fuzzer: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static const bool quiet = [] {
    lexora::SetLogToStderr(false);
    return true;
  }();
  (void)quiet;
  const fs::path archive = Scratch() / "archive.zip";
  const fs::path destination = Scratch() / "out";
  {
    std::ofstream file(archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(file.good(), "cannot write the archive");
  }
  (void)lexora::platform::zip::ExtractArchive(archive.string(), destination.string(), kBound);

  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(Scratch(), error)) {
    Check(entry.path() == archive || entry.path() == destination, "wrote outside the destination");
  }
  uint64_t total = 0;
  if (fs::exists(destination, error)) {
    for (auto it = fs::recursive_directory_iterator(destination, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      Check(!error, "cannot walk the destination");
      Check(!it->is_symlink(error), "left a link");
      if (it->is_regular_file(error)) total += it->file_size(error);
    }
  }
  Check(total <= kBound, "wrote more than the bound");
  fs::remove_all(destination, error);
  Check(!error, "cannot clean the destination");
  return 0;
}
