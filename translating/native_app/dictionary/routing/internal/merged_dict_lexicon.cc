/*
 * Collects labelled translations of a text, from the package's phrases or from its offline
 * dictionary, and romanises text for display of its pronunciation. Chinese text passes through the
 * state's script converter where a step needs the other script. A missing converter is logged and
 * the text goes on unconverted, whereas a failed dictionary lookup or a missing pre-processor ends
 * in an empty result.
 */
#include "translating/native_app/dictionary/routing/internal/merged_dict_lexicon.h"

#include <algorithm>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/glossight/decoder/offline_decoder_base.h"
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup.h"
#include "translating/native_app/dictionary/routing/internal/merged_dict_decoding.h"
#include "translating/offline/caskhold/glossight_lang.h"
#include "translating/offline/dictionary/dictionary.h"

namespace translating::native_app::mergeddict {
namespace {

constexpr char kTransliterationTodo[] = "upp";
// The same chain without its segment step. Korean puts spaces between its words, and the
// segment step's compiled-in model cuts a Hangul word into its syllables, which a
// romaniser of words reads out of context ("an nyeong" for 안녕).
constexpr char kUnsegmentedTransliterationTodo[] = "upp_noseg";

}  // namespace

// Replaces whatever lexicon held. The phrases come in simplified script, so a traditional target
// needs a conversion afterwards; without a converter the caller still gets the simplified entries.
void GetLexicon(const MergedDictState& state, std::string_view text, std::string_view target_code,
                LexiconMultimap* lexicon) {
  lexicon->clear();
  const C2CConverter* to_traditional = nullptr;
  if (glossight::IsChineseTraditional(target_code)) {
    to_traditional = state.c2c_converter.get();
    if (to_traditional == nullptr) {
      LX_LOG(ERROR) << "No Chinese script converter: the lexicon stays in simplified script.";
    }
  }
  GetLexiconFromPhrases(state, text, lexicon);
  if (to_traditional == nullptr) return;
  // Converts the phrases in place and leaves the labels, which are the map's keys, as they are.
  for (auto& [label, phrase] : *lexicon) {
    to_traditional->ConvertString(&phrase, kSimplifiedToTraditional);
  }
}

LexiconMultimap GetLexiconFromOfflineDictionary(std::string_view text,
                                                const MergedDictState& state) {
  LexiconMultimap lexicon;
  if (state.offline_dictionary == nullptr) return lexicon;
  const translating::offline::dictionary::Dictionary& dictionary = *state.offline_dictionary;
  const auto result =
      dictionary.Lookup(PreprocessWithC2C(text, dictionary.GetSourceLanguage(), state));
  // The caller gets the same empty lexicon for a failed lookup as for a missing dictionary; the
  // log tells them apart.
  if (!result.ok()) {
    LX_LOG(ERROR) << result.status();
    return lexicon;
  }
  for (const auto& [label, translations] : *result) {
    // The short-text answer, not a lexicon entry.
    if (label == translating::offline::dictionary::kHumanQualityLabel) continue;
    // One entry per translation: a "noun" label with two translations is added twice.
    for (const std::string& t : translations) lexicon.emplace(label, t);
  }
  return lexicon;
}

std::string PreprocessAndTransliterateWithTranslitModel(
    const MergedDictState& state, std::string_view text, i18n::languages::Language language,
    std::string_view code, const translit::api::TranslitModel& romaniser) {
  std::string copy(text);
  if (glossight::IsChinese(code)) {
    if (state.c2c_converter == nullptr) {
      LX_LOG(ERROR) << "No Chinese script converter: " << code << " is transliterated as given.";
    } else {
      // Runs on the copy and before pre-processing, so the later steps see simplified text.
      state.c2c_converter->ConvertString(&copy, kTraditionalToSimplified);
    }
  }
  if (state.preprocessor == nullptr) {
    LX_LOG(ERROR) << "No pre-processor for transliteration.";
    return "";
  }
  const std::string preprocessed = OfflineDecoderBase::Preprocess(
      state.preprocessor.get(), language,
      language == i18n::languages::KOREAN ? kUnsegmentedTransliterationTodo : kTransliterationTodo,
      copy);
  // The tokens are views into preprocessed, which must outlive the join. Empty pieces are skipped,
  // so a run of spaces comes out as one.
  const std::vector<absl::string_view> tokens =
      absl::StrSplit(preprocessed, absl::ByAnyChar(" \t"), absl::SkipEmpty());
  return absl::StrJoin(tokens, " ", [&](std::string* out, absl::string_view token) {
    // Each token is romanised on its own, without its neighbours, so where the chain cuts the text
    // affects the reading.
    out->append(romaniser.GetTransliteration(lexora::AsStd(token)));
  });
}

}  // namespace translating::native_app::mergeddict
