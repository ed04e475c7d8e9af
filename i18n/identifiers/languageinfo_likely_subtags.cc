#include "i18n/identifiers/languageinfo_likely_subtags.h"

#include "base/logging.h"
#include "base/memfile.h"

namespace i18n_identifiers {

// The compiled-in languageinfo_likely_subtags.txt (written by lexora_embed_files).
const lexora::FileToc* likely_subtags_files_create();

const std::vector<LikelySubtag>& LikelySubtags() {
  // The file is the program's own: a line without its tab is a defect of the build.
  static const std::vector<LikelySubtag>* const rows = [] {
    const lexora::FileToc* file = likely_subtags_files_create();
    LX_CHECK(file->name != nullptr) << "languageinfo_likely_subtags.txt is not compiled in";
    auto* built = new std::vector<LikelySubtag>;
    std::string_view rest(file->data, file->size);
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (line.empty()) continue;
      const size_t tab = line.find('\t');
      LX_CHECK(tab != std::string_view::npos) << "bad likely-subtags line: " << line;
      built->push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return built;
  }();
  return *rows;
}

}  // namespace i18n_identifiers
