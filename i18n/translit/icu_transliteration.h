// One compiled ICU transform (an identifier chain or rule text) applied to UTF-8 text.
#ifndef LEXORA_I18N_TRANSLIT_ICU_TRANSLITERATION_H_
#define LEXORA_I18N_TRANSLIT_ICU_TRANSLITERATION_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

#include "unicode/uversion.h"

U_NAMESPACE_BEGIN
class Transliterator;
U_NAMESPACE_END

namespace i18n_translit {

class Transliteration {
 public:
  virtual ~Transliteration() = default;
  virtual std::string Transliterate(std::string_view text) const = 0;
};

// Immutable after creation. Transliterate is a const ICU call on the held transliterator.
class ICUTransliteration : public Transliteration {
 public:
  // Compiles `rules` under an identifier derived from the text. On failure the object holds
  // nothing and *status (REQUIRED, not null) gets the parse error unless it already holds
  // one.
  ICUTransliteration(std::string_view rules, absl::Status* status);
  ~ICUTransliteration() override;

  // REQUIRES: the object came out of a successful creation.
  std::string Transliterate(std::string_view text) const override;

  // Registers the custom transforms from the rule directory (--translit_rules_dir) with
  // ICU. Runs once per process once it succeeds; a failure names the identifier and the
  // file, and a later call tries again (identifiers registered by then are kept).
  static absl::Status Init();

  bool ok() const { return delegate_ != nullptr; }

 private:
  friend absl::StatusOr<std::unique_ptr<ICUTransliteration>> CreateICUInstance(
      std::string_view id);
  explicit ICUTransliteration(std::unique_ptr<icu::Transliterator> delegate);

  std::unique_ptr<icu::Transliterator> delegate_;  // null when compiling the rules failed
};

// The transliterator of an identifier chain ("Russian-Latin/BGN; Any-Latin"), forward.
absl::StatusOr<std::unique_ptr<ICUTransliteration>> CreateICUInstance(std::string_view id);

}  // namespace i18n_translit

#endif  // LEXORA_I18N_TRANSLIT_ICU_TRANSLITERATION_H_
