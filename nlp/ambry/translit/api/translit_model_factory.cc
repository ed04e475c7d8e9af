#include "nlp/ambry/translit/api/translit_model_factory.h"

#include "absl/status/status.h"
#include "base/logging.h"
#include "nlp/ambry/translit/api/portable_init.h"

namespace translit::api {

// The transliteration engines are not part of this build yet: no language has a romaniser.

bool TranslitModelFactory::IsRomanizerSupported(std::string_view language,
                                                std::string_view /*service*/) {
  // Reading the configuration starts with the process initialisation, which mounts the
  // compiled-in data; the first dictionary load of a process gets here first.
  nlp_ambry::utils::PortableInitCorvane();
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
