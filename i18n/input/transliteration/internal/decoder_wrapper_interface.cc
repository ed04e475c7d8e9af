/*
 * Turns a transliterator type into a decoder wrapper in two steps: the type gives a name, and the
 * global registry makes the wrapper registered under it. Either step can fail, and each has its
 * own INVALID_ARGUMENT message.
 */
#include "i18n/input/transliteration/internal/decoder_wrapper_interface.h"

#include "absl/strings/str_cat.h"
#include "base/strings.h"

namespace z18a_vuvir::transliteration {

std::string_view DecoderWrapperName(proto::TransliteratorType type) {
  switch (type) {
    case proto::HMM_DECODER:
      return kHmmDecoderWrapperName;
    case proto::DUAL_DECODER:
      return "DualDecoderWrapper";
    default:
      // Covers UNKNOWN and any number the enum does not define; Create takes the empty name as an
      // error.
      return "";
  }
}

absl::StatusOr<std::unique_ptr<DecoderWrapperInterface>> DecoderWrapperInterface::Create(
    const proto::TransliteratorConfig& config, const ContentProviderInterface* provider) {
  const std::string_view name = DecoderWrapperName(config.transliterator_type());
  if (name.empty()) {
    return absl::InvalidArgumentError(
        absl::StrCat("Fail to find the decoder wrapper type name for the type: ",
                     static_cast<int>(config.transliterator_type())));
  }
  std::unique_ptr<DecoderWrapperInterface> wrapper =
      DecoderWrapperRegistry::Global().Create(name, provider);
  // Reached when a type has a name but nothing is registered under it, as with the dual decoder.
  if (wrapper == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat(
        "There is no decoder wrapper registered with name : ", lexora::AsAbsl(name), "."));
  }
  return wrapper;
}

}  // namespace z18a_vuvir::transliteration
