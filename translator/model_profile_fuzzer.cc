// libFuzzer target: the model-profile table the bundle carries, as the translate model's
// information is read from it. Any table gives the model's information, or none with an
// error; never both, never neither.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "translator/lxk_translate_model_info_retriever.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto* retriever =
      new lexora::LXKTranslateModelInfoRetriever("de_en", "de_en:_zip");
  const std::string_view table(reinterpret_cast<const char*>(data), size);
  auto profile = lexora::LXKTranslateModelInfoRetriever::modelProfileFromJSONText(table, "de_en");
  if (!profile.has_value()) return 0;
  lexora::LXKError error;
  auto info = retriever->modelInfoFromProfile(*profile, &error);
  if ((info == nullptr) == (error == nullptr)) std::abort();
  if (info != nullptr && info->size().has_value() && *info->size() < 0) std::abort();
  return 0;
}
