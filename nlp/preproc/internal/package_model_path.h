// Model paths that come from a package's own specifications. Such a path names a file of
// that package: it is resolved under the package directory, and a path that could reach
// anything else (absolute, or with a ".." step) is refused.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PACKAGE_MODEL_PATH_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PACKAGE_MODEL_PATH_H_

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace nlp {

// package_dir + "/" + path (path alone for an empty package_dir). INVALID_ARGUMENT for an
// empty or absolute path or one with a ".." step.
absl::StatusOr<std::string> ResolvePackageModelPath(std::string_view package_dir,
                                                    std::string_view path);

// The package directory of the chain being built on this thread. The code that builds a
// package's chain sets it around the build; components read it in Initialize. Scopes nest.
class ScopedPackageDirectory {
 public:
  explicit ScopedPackageDirectory(std::string directory);
  ~ScopedPackageDirectory();
  ScopedPackageDirectory(const ScopedPackageDirectory&) = delete;
  ScopedPackageDirectory& operator=(const ScopedPackageDirectory&) = delete;

  // "" outside every scope.
  static std::string Current();

 private:
  std::optional<std::string> previous_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PACKAGE_MODEL_PATH_H_
