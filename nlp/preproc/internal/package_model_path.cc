#include "nlp/preproc/internal/package_model_path.h"

#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"

namespace nlp {
namespace {

thread_local std::optional<std::string> current_directory;

}  // namespace

absl::StatusOr<std::string> ResolvePackageModelPath(std::string_view package_dir,
                                                    std::string_view path) {
  if (path.empty()) return absl::InvalidArgumentError("Empty model path");
  if (path.front() == '/') {
    return absl::InvalidArgumentError(
        absl::StrCat("Model path must be relative to the package directory: '",
                     lexora::AsAbsl(path), "'"));
  }
  for (absl::string_view step : absl::StrSplit(lexora::AsAbsl(path), '/')) {
    if (step == "..") {
      return absl::InvalidArgumentError(absl::StrCat(
          "Model path must not leave the package directory: '", lexora::AsAbsl(path), "'"));
    }
  }
  if (package_dir.empty()) return std::string(path);
  std::string out(package_dir);
  if (out.back() != '/') out.push_back('/');
  out.append(path);
  return out;
}

ScopedPackageDirectory::ScopedPackageDirectory(std::string directory)
    : previous_(std::exchange(current_directory, std::move(directory))) {}

ScopedPackageDirectory::~ScopedPackageDirectory() { current_directory = std::move(previous_); }

std::string ScopedPackageDirectory::Current() { return current_directory.value_or(""); }

}  // namespace nlp
