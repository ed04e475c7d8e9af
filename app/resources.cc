/*
 * Turns a resource value, a name plus a bundle directory, into a file path or a colour. Both
 * lookups get their path from AssetPath, which requires a reachable file; an image stops there
 * with its contents unread, while a colour's text is read and parsed. The helpers report failure
 * as an empty optional, which the two lookups turn into a fatal log.
 */
#include "app/resources.h"

#include <functional>
#include <optional>

#include "base/logging.h"
#include "platform/files.h"

namespace lexora::app {
namespace {

constexpr char kAssetsDirectory[] = "Assets";
constexpr char kUnwrapFailure[] = "Unexpectedly found nil while unwrapping an Optional value";

std::optional<std::string> AssetPath(const std::string& bundle, const std::string& name,
                                     const char* type) {
  const std::string path = bundle + "/" + kAssetsDirectory + "/" + name + "." + type;
  if (!platform::files::IsReachable(path)) return std::nullopt;
  return path;
}

// Two digits cannot exceed 255, so the cast loses nothing: "3f" gives 3, then 3 * 16 + 15 = 63.
std::optional<uint8_t> HexByte(const std::string& text, size_t at) {
  if (at + 2 > text.size()) return std::nullopt;
  uint8_t value = 0;
  for (size_t i = at; i < at + 2; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = static_cast<uint8_t>(value * 16 + digit);
  }
  return value;
}

// Trailing newlines and spaces must go before the exact length test; a leading space or a final
// '\r' is refused.
std::optional<Color> ParseColor(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty() || text[0] != '#' || (text.size() != 7 && text.size() != 9)) {
    return std::nullopt;
  }
  Color color;
  auto red = HexByte(text, 1), green = HexByte(text, 3), blue = HexByte(text, 5);
  if (!red || !green || !blue) return std::nullopt;
  color.red = *red;
  color.green = *green;
  color.blue = *blue;
  // Without a fourth pair, alpha keeps its default of 255.
  if (text.size() == 9) {
    auto alpha = HexByte(text, 7);
    if (!alpha) return std::nullopt;
    color.alpha = *alpha;
  }
  return color;
}

}  // namespace

const platform::Bundle& ResourceBundle() {
  // Never deleted, so the reference stays valid even during static destruction.
  static const platform::Bundle* bundle = new platform::Bundle(platform::Bundle::Main());
  return *bundle;
}

size_t ImageResourceHash::operator()(const ImageResource& resource) const {
  // The shift keeps an equal name and bundle from cancelling to 0.
  return std::hash<std::string>()(resource.name) ^ (std::hash<std::string>()(resource.bundle) << 1);
}

size_t ColorResourceHash::operator()(const ColorResource& resource) const {
  return std::hash<std::string>()(resource.name) ^ (std::hash<std::string>()(resource.bundle) << 1);
}

ImageResource SplashImageResource() {
  return {"Splash", ResourceBundle().resource_directory()};
}

Image ImageFromResource(const ImageResource& resource) {
  std::optional<std::string> path = AssetPath(resource.bundle, resource.name, "png");
  if (!path.has_value()) LX_LOG(FATAL) << kUnwrapFailure;
  return {*path};
}

Color ColorFromResource(const ColorResource& resource) {
  std::optional<std::string> path = AssetPath(resource.bundle, resource.name, "color");
  std::optional<Color> color;
  if (path.has_value()) {
    if (std::optional<std::string> text = platform::files::ReadFile(*path, nullptr)) {
      color = ParseColor(*text);
    }
  }
  // An unreachable, unreadable or malformed file all end here.
  if (!color.has_value()) LX_LOG(FATAL) << kUnwrapFailure;
  return *color;
}

}  // namespace lexora::app
