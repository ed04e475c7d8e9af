/*
 * Picks a post-processing component by target language and runs it on a text in place. A table
 * with a Latin default gives the component's name, which is extended to a spec from which the
 * process-wide factory makes the component. The spec's options carry the language to Initialize,
 * which has to succeed before Postprocess because it builds the wrapped post-processor. The
 * selector then compares the number of tokens before and after the run and turns a difference into
 * an error.
 */
#include "nlp/postproc/postprocessor_selector.h"

#include <memory>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "i18n/languages/internal/languages.h"
#include "nlp/components/component_utilities.h"
#include "nlp/postproc/arabic_postprocessor.h"
#include "nlp/postproc/cjk_postprocessor.h"
#include "nlp/postproc/korean_postprocessor.h"
#include "nlp/postproc/latin_postprocessor.h"
#include "nlp/postproc/postproc_component.h"

namespace nlp {
namespace {

using i18n::languages::Language;

// A post-processing component that owns one script post-processor, made for the language
// of its "language" option.
template <typename PostProcessorT>
class ScriptPostprocessor : public PostprocComponent {
 public:
  // Reads options such as "language=URDU". An unknown key or unreadable language returns before
  // the post-processor is made, so postprocessor_ stays null after a failure. With no language
  // option the loop does nothing, and language_ keeps the value it had.
  absl::Status Initialize(const std::string& options) override {
    ComponentUtilities::OptionList parsed;
    if (absl::Status status = ComponentUtilities::ParseOptionsString(options, &parsed);
        !status.ok()) {
      return status;
    }
    for (const auto& [key, value] : parsed) {
      if (key != "language") {
        return absl::InvalidArgumentError(absl::StrCat("Unknown option \"", key, "\""));
      }
      if (!LanguageFromName(value, &language_)) {
        return absl::InvalidArgumentError(absl::StrCat("Could not parse language '", value, "'"));
      }
    }
    postprocessor_ = std::make_unique<PostProcessorT>(language_);
    return absl::OkStatus();
  }

  absl::Status Postprocess(const PostprocOptions& options, PreProcText* pptext) const override {
    // Holds only after a successful Initialize; calling in another order stops here rather than at
    // a null pointer in the next statement.
    LX_CHECK(postprocessor_ != nullptr) << "postprocessor_";
    // The language passed on is that of the call, not language_. The two agree when the component
    // was looked up by the same language.
    return postprocessor_->PostProcess(options.language, options.source_text,
                                       options.is_partial_sentence, options.is_title_or_headline,
                                       pptext);
  }

 private:
  // Sole owner of the post-processor, null until Initialize succeeds. Held by its base type, so
  // the concrete class matters only where it is constructed.
  std::unique_ptr<legacy_postproc::BasePostProcessor> postprocessor_;
};

}  // namespace

// These are classes of their own rather than aliases because each is registered under its name,
// and a component is asked for by that name.
class ArabicPostprocessor : public ScriptPostprocessor<legacy_postproc::ArabicPostProcessor> {};
class ChinesePostprocessor : public ScriptPostprocessor<legacy_postproc::ChinesePostProcessor> {};
class DandaPostprocessor : public ScriptPostprocessor<legacy_postproc::DandaPostProcessor> {};
class JapanesePostprocessor : public ScriptPostprocessor<legacy_postproc::JapanesePostProcessor> {
};
class KazakhPostprocessor : public ScriptPostprocessor<legacy_postproc::KazakhPostProcessor> {};
class KoreanPostprocessor : public ScriptPostprocessor<legacy_postproc::KoreanPostProcessor> {};
class PolynesianPostprocessor
    : public ScriptPostprocessor<legacy_postproc::PolynesianPostProcessor> {};
class LatinPostprocessor : public ScriptPostprocessor<legacy_postproc::LatinPostProcessor> {};
class ThaiPostprocessor : public ScriptPostprocessor<legacy_postproc::ThaiPostProcessor> {};

// The class names registered here must match the strings in LanguageTable() and kDefaultComponent.
// Renaming a class without its string would leave the languages mapped to it without a component.
REGISTER_NLP_COMPONENT(nlp::PostprocComponent, ArabicPostprocessor);
REGISTER_NLP_COMPONENT(nlp::PostprocComponent, ChinesePostprocessor);
REGISTER_NLP_COMPONENT(nlp::PostprocComponent, DandaPostprocessor);
REGISTER_NLP_COMPONENT(nlp::PostprocComponent, JapanesePostprocessor);
REGISTER_NLP_COMPONENT(nlp::PostprocComponent, KazakhPostprocessor);
REGISTER_NLP_COMPONENT(nlp::PostprocComponent, KoreanPostprocessor);
REGISTER_NLP_COMPONENT(nlp::PostprocComponent, PolynesianPostprocessor);
REGISTER_NLP_COMPONENT(nlp::PostprocComponent, LatinPostprocessor);
REGISTER_NLP_COMPONENT(nlp::PostprocComponent, ThaiPostprocessor);

namespace legacy_postproc {
namespace {

// Used for a language that the table does not list, so the table has to hold only the exceptions.
constexpr char kDefaultComponent[] = "LatinPostprocessor";

// The map is built on first use and never destroyed, so the returned reference stays valid for the
// whole process, even during static destruction. Keys are plain ints, which is why the lookup
// casts the language.
const absl::flat_hash_map<int, const char*>& LanguageTable() {
  static const auto* const table = new absl::flat_hash_map<int, const char*>{
      {i18n::languages::ARABIC, "ArabicPostprocessor"},
      {i18n::languages::PASHTO, "ArabicPostprocessor"},
      {i18n::languages::PERSIAN, "ArabicPostprocessor"},
      {i18n::languages::SINDHI, "ArabicPostprocessor"},
      {i18n::languages::URDU, "ArabicPostprocessor"},
      {i18n::languages::CHINESE, "ChinesePostprocessor"},
      {i18n::languages::CHINESE_T, "ChinesePostprocessor"},
      {i18n::languages::CREOLES_AND_PIDGINS_OTHER, "ChinesePostprocessor"},
      {i18n::languages::KOREAN, "KoreanPostprocessor"},
      {i18n::languages::JAPANESE, "JapanesePostprocessor"},
      {i18n::languages::KAZAKH, "KazakhPostprocessor"},
      {i18n::languages::BURMESE, "ThaiPostprocessor"},
      {i18n::languages::KHMER, "ThaiPostprocessor"},
      {i18n::languages::LAOTHIAN, "ThaiPostprocessor"},
      {i18n::languages::THAI, "ThaiPostprocessor"},
      {i18n::languages::BENGALI, "DandaPostprocessor"},
      {i18n::languages::HINDI, "DandaPostprocessor"},
      {i18n::languages::NEPALI, "DandaPostprocessor"},
      {i18n::languages::ORIYA, "DandaPostprocessor"},
      {i18n::languages::SANSKRIT, "DandaPostprocessor"},
  };
  return *table;
}

// The sizes of a text's units in tokens and bytes, for a report that must not carry the
// text itself.
std::string Shape(std::string_view text) {
  // For "the house\nyes" the result is "SNT [3 5] SNT [3]". Sizes are bytes, so "é" in UTF-8
  // counts as 2, and an empty unit between two newlines appears as "SNT [0]".
  std::vector<std::string> units;
  for (absl::string_view unit : absl::StrSplit(absl::string_view(text.data(), text.size()), '\n')) {
    std::vector<std::string> lengths;
    for (absl::string_view piece : absl::StrSplit(unit, ' ')) {
      lengths.push_back(absl::StrCat(piece.size()));
    }
    units.push_back(absl::StrCat("SNT [", absl::StrJoin(lengths, " "), "]"));
  }
  return absl::StrJoin(units, " ");
}

}  // namespace

PostProcessorSelector::PostProcessorSelector() = default;

const PostProcessorSelector& PostProcessorSelector::GetSingletonPostProcessorSelector() {
  // Building the selector makes no component; that waits for PostProcess. The object is never
  // deleted, so references to it do not expire.
  static const PostProcessorSelector* const selector = new PostProcessorSelector;
  return *selector;
}

const char* PostProcessorSelector::ComponentNameForLanguage(Language language) {
  const auto& table = LanguageTable();
  auto it = table.find(static_cast<int>(language));
  // A value outside the language range also gets the default name here. The range is checked in
  // PostProcess, not in this lookup.
  return it == table.end() ? kDefaultComponent : it->second;
}

std::string PostProcessorSelector::ComponentSpecForLanguage(Language language) {
  // URDU gives "ArabicPostprocessor/ur:language=URDU". The part after the slash becomes the
  // component's short name, and the part after the colon is the option string that Initialize
  // parses, so LanguageName must give a name that LanguageFromName can read back.
  return absl::StrCat(ComponentNameForLanguage(language), "/", LanguageCode(language),
                      ":language=", LanguageName(language));
}

absl::Status PostProcessorSelector::PostProcessString(const Language& language,
                                                      std::string_view target_text,
                                                      std::string_view source_text,
                                                      bool is_partial_sentence,
                                                      bool is_title_or_headline,
                                                      PreProcText* pptext) const {
  // Checked here as well as in PostProcess, because Set uses the pointer before that function is
  // reached.
  if (pptext == nullptr) return absl::InvalidArgumentError("pptext is null");
  pptext->Set(target_text);
  return PostProcess(language, source_text, is_partial_sentence, is_title_or_headline, pptext);
}

absl::Status PostProcessorSelector::PostProcess(const Language& language,
                                                std::string_view source_text,
                                                bool is_partial_sentence,
                                                bool is_title_or_headline,
                                                PreProcText* pptext) const {
  if (pptext == nullptr) return absl::InvalidArgumentError("pptext is null");
  const int tokens_before = pptext->NTokens();
  // Both values must be taken now, since the component overwrites the text in place and the old
  // token lengths could not be reported afterwards.
  const std::string raw_before = pptext->GetRawString(" ", "\n");
  PostprocComponentFactory* factory = PostprocComponentFactory::GetSingletonFactory();
  const PostprocComponent* component = factory->GetComponent(language);
  // Only values inside the language range are made on demand. A component stored under another
  // value, such as NUM_LANGUAGES, is found only if a caller created it earlier; otherwise the null
  // check below returns an error.
  if (component == nullptr && language >= 0 && language < i18n::languages::NUM_LANGUAGES) {
    // A language's component is made for its first text: a process translates into one or
    // two of the 183 languages, and making them all was a tenth of a one-shot translation.
    // The factory makes a spec's component once, whichever thread asks first.
    factory->CreateComponent(ComponentSpecForLanguage(language));
    // The result of the creation is not used. Looking the language up again covers a failed
    // creation too, as the pointer then stays null.
    component = factory->GetComponent(language);
  }
  if (component == nullptr) {
    return absl::InvalidArgumentError(
        absl::StrCat("No postprocessor for language: ", LanguageName(language)));
  }
  const PostprocOptions options(language, source_text, is_partial_sentence, is_title_or_headline);
  const absl::Status status = component->Postprocess(options, pptext);
  const int tokens_after = pptext->NTokens();
  // With an equal count the component's own status is passed on, be it success or failure. With a
  // different count that status is dropped for the internal error: a component that joins two
  // tokens into one and returns OK still fails here.
  if (tokens_after == tokens_before) return status;
  // The sentences are the user's text: the report gives their shape only.
  LX_LOG(ERROR) << "Postprocessing changed the number of tokens, " << "which is an error. "
                << "Language: " << LanguageName(language)
                << "; Number of tokens in raw sentence: " << tokens_before
                << "; Number of tokens in postprocessed sentence: " << tokens_after
                << "; IS_PARTIAL_SENTENCE: " << is_partial_sentence
                << "; IS_TITLE_OR_HEADLINE: " << is_title_or_headline;
  LX_VLOG(1) << "Token byte lengths before: " << Shape(raw_before)
             << "; after: " << Shape(pptext->GetRawString(" ", "\n"))
             << "; SOURCE TEXT: " << Shape(source_text);
  // The text is not restored: *pptext keeps what the component wrote.
  return absl::InternalError("Postprocessing changed the number of tokens.");
}

}  // namespace legacy_postproc
}  // namespace nlp
