// Per-call settings of a pre-processing chain: the language, how raw text is cut into
// segments and tokens, flags that components consult, and free-form options.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_EXTENDED_PREPROC_OPTIONS_H_
#define LEXORA_NLP_PREPROC_INTERNAL_EXTENDED_PREPROC_OPTIONS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/languages/internal/languages.pb.h"

namespace nlp {

class PreprocComponentFactory;

struct ExtendedPreprocOptions {
  inline static constexpr char k2formality[] = "2formality";
  inline static constexpr char k2gender[] = "2gender";
  inline static constexpr char k2xx[] = "2xx";
  inline static constexpr char k4yy[] = "4yy";
  inline static constexpr char kApplyUpp2OnTokenizedText[] = "apply_upp2_on_tokenized_text";
  inline static constexpr char kBudget[] = "budget";
  inline static constexpr char kConcatContext[] = "concat_context";
  inline static constexpr char kDataSources[] = "data_sources";
  inline static constexpr char kIsolateIntersegmentWhitespace[] =
      "isolate_intersegment_whitespace";
  inline static constexpr char kHopscotOffset[] = "hopscot_offset";
  inline static constexpr char kPrefixTag[] = "prefix_tag";
  inline static constexpr char kPreprocTodo[] = "preproc_todo";
  inline static constexpr char kRandomSeed[] = "random_seed";
  inline static constexpr char kStoreModes[] = "store_modes";
  inline static constexpr char kTags[] = "tags";
  inline static constexpr char kTrainingType[] = "training_type";

  ExtendedPreprocOptions() = default;
  ExtendedPreprocOptions(i18n::languages::Language language, std::string_view code)
      : language(language), language_code(code) {}
  // The code is the tag text of the language's code.
  explicit ExtendedPreprocOptions(i18n::languages::Language language);
  // The language is the best match of `code` as given; with `normalize` the code is
  // normalised for translation, and a code that normalises to "pt" means PORTUGUESE.
  ExtendedPreprocOptions(std::string_view code, bool normalize);

  // Blanks and tabs cut tokens; text never becomes several segments.
  void SetHopscotOptions();
  bool HasOption(std::string_view key) const;
  std::optional<std::string> GetOption(std::string_view key) const;
  // Adds the key=value pairs of an option string whose keys are not present yet; a
  // malformed string adds nothing.
  void AddOptions(std::string_view options);

  i18n::languages::Language language = i18n::languages::UNKNOWN_LANGUAGE;
  std::string language_code = "und";
  bool sanitize = true;
  bool skip_user_input = false;
  bool inference_mode = false;
  bool apply_operation = false;
  bool split_into_segments = true;
  std::string token_delimiters = " \t\n";
  std::string segment_delimiters = "\t";
  bool strict_mode = false;
  std::weak_ptr<PreprocComponentFactory> component_factory;
  std::map<std::string, std::string, std::less<>> option_map;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_EXTENDED_PREPROC_OPTIONS_H_
