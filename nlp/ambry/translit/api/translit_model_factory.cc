#include "nlp/ambry/translit/api/translit_model_factory.h"

#include "absl/status/status.h"
#include "base/logging.h"

namespace translit::api {

// The transliteration engines are not part of this build yet: no language has a romaniser.

bool TranslitModelFactory::IsRomanizerSupported(std::string_view language,
                                                std::string_view /*service*/) {
  LX_VLOG(1) << "No romaniser for " << language << ": transliteration is not in this build.";
  return false;
}

bool TranslitModelFactory::RomanizerNeedsModelFiles(std::string_view /*language*/,
                                                    std::string_view /*service*/) {
  return true;
}

absl::StatusOr<std::unique_ptr<TranslitModelInterface>> TranslitModelFactory::CompactRomanizer(
    std::string_view /*language*/, std::string_view /*service*/, std::string_view /*rules*/,
    std::string_view /*model_path*/,
    const quorrel::device::mt::embedded::ModelFileMap& /*resource_map*/) {
  return absl::UnavailableError("transliteration is not available in this build");
}

}  // namespace translit::api
