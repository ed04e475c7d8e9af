#ifndef LEXORA_TOOLS_INPUT_SCHEME_WRITER_MAP_CONTENT_PROVIDER_H_
#define LEXORA_TOOLS_INPUT_SCHEME_WRITER_MAP_CONTENT_PROVIDER_H_

#include <map>
#include <string>
#include <string_view>

#include "i18n/input/transliteration/api/content_provider_interface.h"

namespace lexora::tools::input_scheme_writer {

// Serves a written scheme's files from memory, as a package's open files do, so that the
// provider road can be driven with the same (possibly damaged) bytes as the disk road.
class MapContentProvider : public ::z18a_vuvir::transliteration::ContentProviderInterface {
 public:
  std::string_view GetContent(std::string_view name) const override {
    const auto it = files.find(std::string(name));
    return it == files.end() ? std::string_view() : std::string_view(it->second);
  }

  std::map<std::string, std::string> files;
};

}  // namespace lexora::tools::input_scheme_writer

#endif  // LEXORA_TOOLS_INPUT_SCHEME_WRITER_MAP_CONTENT_PROVIDER_H_
