// The application bundle: its identifier, its information entries and its resource
// directory.
//
// The resource directory is $LEXORA_RESOURCE_DIR when set, else the directory of the
// running executable (resource bundles are installed next to it). The identifier is
// $LEXORA_BUNDLE_IDENTIFIER when set, else kDefaultBundleIdentifier. Tests install a
// bundle of their own with SetMainForTesting.
#ifndef LEXORA_PLATFORM_BUNDLE_H_
#define LEXORA_PLATFORM_BUNDLE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lexora::platform {

inline constexpr char kDefaultBundleIdentifier[] = "com.corvane.lexora.translate";
inline constexpr char kBundleVersionKey[] = "CFBundleVersion";
inline constexpr char kBundleShortVersionKey[] = "CFBundleShortVersionString";

class Bundle {
 public:
  Bundle(std::string identifier, std::map<std::string, std::string> info,
         uint32_t numeric_version, std::string resource_directory);

  static const Bundle& Main();
  // std::nullopt restores the process's own bundle.
  static void SetMainForTesting(std::optional<Bundle> bundle);

  const std::string& identifier() const { return identifier_; }
  // An information entry, or std::nullopt.
  std::optional<std::string> InfoValue(std::string_view key) const;
  uint32_t numeric_version() const { return numeric_version_; }
  const std::string& resource_directory() const { return resource_directory_; }

  // "<resource directory>[/<subdirectory>]/<name>[.<type>]" when that file exists.
  std::optional<std::string> PathForResource(std::string_view name, std::string_view type,
                                             std::string_view subdirectory = "") const;

 private:
  std::string identifier_;
  std::map<std::string, std::string, std::less<>> info_;
  uint32_t numeric_version_;
  std::string resource_directory_;
};

}  // namespace lexora::platform

#endif  // LEXORA_PLATFORM_BUNDLE_H_
