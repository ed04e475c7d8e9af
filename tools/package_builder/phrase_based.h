// The parts of a package that its phrase-based decoder needs for one direction: phrase
// pairs with costs, the decoder's options and the target language model, read from the
// builder's text files.
#ifndef LEXORA_TOOLS_PACKAGE_BUILDER_PHRASE_BASED_H_
#define LEXORA_TOOLS_PACKAGE_BUILDER_PHRASE_BASED_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "tools/merged_dict_writer/word_pairs.h"

namespace lexora::package_builder {

// Appends the pairs of a phrase table: lines "source<TAB>target<TAB>cost" ('#' starts a
// comment line), a source of one or more words, its translation and a cost, the negative
// natural log of the translation's probability (0 is best). A source may have several
// translations; all of them reach the decoder. An error names the first bad line.
absl::Status ReadPhrases(std::string_view tsv, std::vector<dict_writer::WordPair>* pairs);

// What a phrase pair's cost is made of beside the cost its table gives it, each at a weight
// the tuning search chooses: the package holds one cost a pair and its decoder one weight
// for them all, so these are folded into the cost when the package is built.
//   lexical_forward, lexical_backward: -ln lex(target|source) and -ln lex(source|target),
//     how well the pair's words translate each other over the whole aligned text;
//   evidence: minus the number of open dictionaries that give the pair (on top of what the
//     table's cost already took off for them);
//   verse_share: the part of the pair's count only the 1909 verses give (0 to 1), which
//     would otherwise answer a modern sentence with their senses ("we are" => "somos").
enum PhraseFeature {
  kLexicalForward,
  kLexicalBackward,
  kEvidence,
  kVerseShare,
  kPhraseFeatureCount
};
inline constexpr const char* kPhraseFeatureNames[kPhraseFeatureCount] = {
    "lexical_forward", "lexical_backward", "evidence", "verse_share"};
using PhraseFeatureValues = std::array<float, kPhraseFeatureCount>;

// A pair of a phrase table (its index in the pairs) with its feature values.
struct FeaturedPair {
  size_t index = 0;
  PhraseFeatureValues values{};
};

// The feature values of pairs[begin, end), from lines
// "source<TAB>target<TAB>name<TAB>value" ('#' starts a comment line), name one of
// kPhraseFeatureNames: each pair there that a line names, in order; a pair given one
// feature twice takes the lower value, a line naming no pair there is left out. An error
// names the first bad line.
absl::StatusOr<std::vector<FeaturedPair>> ReadPhraseFeatures(
    std::string_view tsv, const std::vector<dict_writer::WordPair>& pairs, size_t begin,
    size_t end);

// Takes the features' weights ("lexical_forward_weight=F", ... ; 0 where absent, the last
// where given twice) out of a "key=value,..." spec, leaving the decoder's keys.
// INVALID_ARGUMENT for a weight that is not a number.
absl::StatusOr<PhraseFeatureValues> TakePhraseWeights(std::string* spec);

// A raw pair cost with the weighted features added, never under 0.
uint32_t FoldedCost(uint32_t cost, const PhraseFeatureValues& values,
                    const PhraseFeatureValues& weights);

// The tokens of one line of text as the language model sees them, split as the phrase
// tables' targets are (runs of letters and digits, a final "'s", every other visible
// character on its own) and in the case written, without Spanish's opening marks.
std::vector<std::string> ModelTokens(std::string_view line);

// An approximate language-model image (padding 8) of the text, one sentence per line: every
// n-gram up to `order` tokens (with the sentence start and end; a sentence's first word
// lower-cased unless the text writes it capitalised elsewhere) scored by the negative
// natural log of its relative frequency after its history, and each word by its frequency
// in the text. Word ids are the decoder's fingerprint ids. INVALID_ARGUMENT for a text
// without words or an order outside 1..5.
absl::StatusOr<std::string> TextLanguageModel(std::string_view text, int order = 3);

// Checks a model image that the language-model writer wrote with padding 8.
absl::Status CheckLanguageModelImage(std::string_view image);

// A serialised glossight.DecoderOptions for the direction from => to with one TEXT mode.
// spec is empty or "key=value,...", the keys:
//   pt_weight=F          weight of the phrase costs (default 1)
//   lm_weight=F:F:F      weights of the model's log probability, backed-off orders and
//                        unknown words (default -1:-0.5:-5; used only with a model)
//   monotone_weight=F    weight of the reordering penalty (default 0: no penalty feature)
//   word_weight=F        score of every target word (default 0; above 0 favours longer
//                        translations)
//   ngram_order=N        the model's order to use (default 3)
//   jump_width=N         how far a phrase may jump (default 0: in order)
//   beam=N, coverage_beam=N   the search's beams (default 10 and 10)
//   preproc=NAMES        ":"-separated pre-processing steps (default "upp")
// INVALID_ARGUMENT for an unknown language, key or value.
absl::StatusOr<std::string> DecoderOptionsMessage(std::string_view from, std::string_view to,
                                                  std::string_view spec, bool with_model);

// The model of the compound splitter that reads a direction's source words before the
// decoder looks them up (a serialised nlp.CompoundVocabularies for `language`), from rules,
// one a line ('#' starts a comment line):
//   suffix<TAB>ENDING<TAB>WORDS    a word's ENDING is read as WORDS ("n't" as "not": "didn't"
//                                  => "did not"), after the rest of the word in lower case
//   prefix<TAB>BEGINNING<TAB>WORDS the same for a word's beginning ("can't" as "can not")
//   drop<TAB>ENDING                a word's ENDING is read as nothing ("-" alone vanishes)
//   keep<TAB>WORD                  WORD is never changed ("--")
// An affix is matched as written: each also stands in capitals, and a beginning also
// capitalised ("Can't" => "Can not"). No word is split otherwise. INVALID_ARGUMENT names
// the first bad line, an affix given twice or an unknown language.
absl::StatusOr<std::string> SourceSplitterModel(std::string_view language, std::string_view rules);

// OK when every mode of the serialised decoder options asks the model image for n-grams no
// longer than its order; INVALID_ARGUMENT naming the order otherwise.
absl::Status CheckDecoderOptionsFitModel(std::string_view options, std::string_view image);

}  // namespace lexora::package_builder

#endif  // LEXORA_TOOLS_PACKAGE_BUILDER_PHRASE_BASED_H_
