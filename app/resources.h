// Resource symbols of the app's asset catalogue: image and colour resources named in
// the app's resource bundle. The catalogue is the "Assets" directory of the bundle's
// resources: an image is "<name>.png", a colour "<name>.color" (a "#rrggbb" or
// "#rrggbbaa" text).
#ifndef LEXORA_APP_RESOURCES_H_
#define LEXORA_APP_RESOURCES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bundle.h"

namespace lexora::app {

// The bundle that holds the app's own code, made once on first use.
const platform::Bundle& ResourceBundle();

struct ImageResource {
  std::string name;
  std::string bundle;  // the bundle's resource directory
  bool operator==(const ImageResource& other) const {
    return name == other.name && bundle == other.bundle;
  }
};

struct ColorResource {
  std::string name;
  std::string bundle;
  bool operator==(const ColorResource& other) const {
    return name == other.name && bundle == other.bundle;
  }
};

struct ImageResourceHash {
  size_t operator()(const ImageResource& resource) const;
};
struct ColorResourceHash {
  size_t operator()(const ColorResource& resource) const;
};

// The "Splash" image.
ImageResource SplashImageResource();

struct Image {
  std::string path;
};
struct Color {
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// The resource looked up by name in its bundle. A missing resource is a programming
// error of the app's build: the process stops.
Image ImageFromResource(const ImageResource& resource);
Color ColorFromResource(const ColorResource& resource);

}  // namespace lexora::app

#endif  // LEXORA_APP_RESOURCES_H_
