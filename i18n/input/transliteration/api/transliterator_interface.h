// A transliterator of the input engine: text in one script in, ranked candidates in
// another out. Made by a TransliteratorFactory for one language pair.
#ifndef LEXORA_I18N_INPUT_TRANSLITERATION_API_TRANSLITERATOR_INTERFACE_H_
#define LEXORA_I18N_INPUT_TRANSLITERATION_API_TRANSLITERATOR_INTERFACE_H_

#include <string>
#include <string_view>
#include <vector>

namespace z18a_vuvir::transliteration {

// The user under which every setting scheme is enrolled and every engine created.
inline constexpr char kDefaultUserID[] = "default_user_id";

// One candidate.
struct Result {
  std::string text;
  float score = 0;  // the engine's ranking score; higher is better
};

// Transliterating decodes into state the transliterator keeps: one thread at a time.
class TransliteratorInterface {
 public:
  virtual ~TransliteratorInterface() = default;

  // The best candidate, or "" when there is none.
  virtual std::string Transliterate(std::string_view text) = 0;
  // At most n candidates (n >= 0), in the engine's order.
  virtual std::vector<Result> Transliterate(std::string_view text, int n) = 0;
};

}  // namespace z18a_vuvir::transliteration

#endif  // LEXORA_I18N_INPUT_TRANSLITERATION_API_TRANSLITERATOR_INTERFACE_H_
