// A fresh directory under $TEST_TMPDIR (or /tmp), removed with its contents on destruction.
#ifndef LEXORA_BASE_TESTING_TEMP_DIR_H_
#define LEXORA_BASE_TESTING_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace lexora::testing {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Path(std::string_view relative) const;
  // Writes a file (creating its parent directories) and returns its path.
  std::string WriteFile(std::string_view relative, std::string_view contents) const;

 private:
  std::string path_;
};

}  // namespace lexora::testing

#endif  // LEXORA_BASE_TESTING_TEMP_DIR_H_
