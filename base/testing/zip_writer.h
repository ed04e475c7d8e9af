// Writes zip archives for tests and benchmarks that need package fixtures.
#ifndef LEXORA_BASE_TESTING_ZIP_WRITER_H_
#define LEXORA_BASE_TESTING_ZIP_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lexora::testing {

struct ZipEntry {
  std::string name;  // written as given, however odd ("../x", "/abs", "dir/")
  std::string contents;
  uint32_t unix_mode = 0;  // 0: written as by a host without Unix modes
};

// Writes the entries, in order, deflated at `level` (zlib's 0..9, -1 for its default).
// A failure to write is a check failure: fixtures are the test's own doing.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries, int level = -1);

}  // namespace lexora::testing

#endif  // LEXORA_BASE_TESTING_ZIP_WRITER_H_
