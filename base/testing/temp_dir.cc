/*
 * Makes a uniquely named directory whose lifetime is that of the object. The constructor fixes
 * path_, on which Path and WriteFile build their names; failing to create or write anything is a
 * check failure.
 */
#include "base/testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>

#include "base/file.h"
#include "base/logging.h"
#include "base/strings.h"

namespace lexora::testing {

TempDir::TempDir() {
  const char* root = std::getenv("TEST_TMPDIR");
  std::string pattern = file::JoinPath(root && *root ? root : "/tmp", "lexora_test.XXXXXX");
  // mkdtemp replaces the X's in place, so pattern must be writable and afterwards holds the real
  // name.
  LX_CHECK(::mkdtemp(pattern.data()) != nullptr) << "mkdtemp " << pattern;
  path_ = pattern;
}

TempDir::~TempDir() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Path(std::string_view relative) const {
  return file::JoinPath(path_, relative);
}

std::string TempDir::WriteFile(std::string_view relative, std::string_view contents) const {
  const std::string path = Path(relative);
  LX_CHECK_OK(file::RecursivelyCreateDir(std::filesystem::path(path).parent_path().string()));
  LX_CHECK_OK(file::SetContents(path, contents));
  return path;
}

}  // namespace lexora::testing
