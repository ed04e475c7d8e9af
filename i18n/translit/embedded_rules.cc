#include "i18n/translit/embedded_rules.h"

#include "absl/flags/flag.h"
#include "base/init.h"
#include "base/logging.h"

ABSL_FLAG(std::string, translit_rules_dir, "/memfile/corvanedata/i18n/translit",
          "Directory of the custom transform-rule files.");

namespace i18n_translit {
namespace {

void MountDefaultRules() {
  LX_LOG(INFO) << "Mounting default icu rules";
  if (!lexora::memfile::Import(embedded_transliteration_data_create(), "/memfile")) {
    // The table is part of the program: a clash is a fault of the build, not of input.
    lexora::log_internal::CheckFailure(
        __FILE__, __LINE__,
        "Singleton<EmbeddedMemfiles>::get() ->Import(embedded_transliteration_data_create(), "
        "\"/memfile\")");
  }
}

const bool kRuleModuleRegistered = [] {
  lexora::RegisterModuleInitializer(
      {"module", "icutranslitruleloader", MountDefaultRules, {"mem"}});
  return true;
}();

}  // namespace
}  // namespace i18n_translit
