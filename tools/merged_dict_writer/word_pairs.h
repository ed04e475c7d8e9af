// Merged-dictionary files of word and phrase translations in one or both directions, for
// the writer command, the package builder and demo packages.
#ifndef LEXORA_TOOLS_MERGED_DICT_WRITER_WORD_PAIRS_H_
#define LEXORA_TOOLS_MERGED_DICT_WRITER_WORD_PAIRS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/merged_dict_writer/dict_file_builder.h"

namespace lexora::dict_writer {

// The cost of an entry that answers a whole input.
inline constexpr uint32_t kWholeInputCost = 4088;

// A raw cost c reads as the phrase score -c / kCostUnitsPerScore (in files with a phrase
// segment; without one every ordinary cost reads as 0).
inline constexpr float kCostUnitsPerScore = 100.0f;

// One translation: a source of one or more words (separated by spaces) and its target, both
// UTF-8. A source's whole-input translation given twice keeps the last one; its other
// translations are all kept, the same target twice at the lower cost. A source of several
// words is found where its words follow one another in a sentence.
struct WordPair {
  std::string source;
  std::string target;
  uint32_t cost = kWholeInputCost;  // a multiple of 8, at most 4088
};

// The raw cost of a translation of probability p given -ln p: rounded to a multiple of 8
// and at most 4080, so that it never reads as the whole-input cost.
uint32_t CostFromNegLogProb(double neg_log_prob);

// ASCII plus the Latin-1 letters U+00C0..U+00FF, with case maps and accent-free forms.
const EncodingTables& Latin1Encoding();

// Whether both words of a pair can be written with the Latin-1 encoding: valid UTF-8, no
// control characters, every character encodable.
bool IsLatin1Encodable(std::string_view utf8);

// A whole file: one Latin-1 encoding for both sides, each side's words, the LANG_A => LANG_B
// translations (a_to_b) and, when not empty, the LANG_B => LANG_A ones (b_to_a). lang_a must
// not sort after lang_b; every word must be encodable and every cost valid (a caller's bug
// otherwise: the builder stops).
std::string WriteWordPairFile(const std::string& lang_a, const std::string& lang_b,
                              const std::vector<WordPair>& a_to_b,
                              const std::vector<WordPair>& b_to_a = {});

// What the phrase-based decoder needs for LANG_A => LANG_B. Empty parts are not written.
struct PhraseBasedParts {
  // A serialised glossight.DecoderOptions; written as "<length>:" and the bytes, version 1.1.
  std::string decoder_options;
  // An approximate language-model image written with padding 8; the models' segments come
  // first in the file, so that each image starts on 8 bytes.
  std::string language_model;
  // A serialised nlp.CompoundVocabularies that reads LANG_A's words before the decoder looks
  // them up; written as "length=<size>:" and the bytes, in LANG_A's compound-splitter
  // segment.
  std::string source_splitter;
};

// As above, plus the decoder options and the target language model of A => B (parts) and of
// B => A (b_to_a_parts). Pairs whose cost is below the whole-input cost become ordinary
// phrase entries the decoder weighs.
std::string WriteWordPairFile(const std::string& lang_a, const std::string& lang_b,
                              const std::vector<WordPair>& a_to_b,
                              const std::vector<WordPair>& b_to_a, const PhraseBasedParts& parts,
                              const PhraseBasedParts& b_to_a_parts = PhraseBasedParts());

// Segment writers for these parts.
SegmentRef AddDecoderOptions(DictFileBuilder* builder, uint16_t type,
                             std::string_view serialized_options);
SegmentRef AddCompoundSplitter(DictFileBuilder* builder, uint16_t type,
                               std::string_view serialized_model);
// REQUIRES: the segment starts 8-aligned in the file (the builder stops otherwise).
SegmentRef AddTargetLanguageModel(DictFileBuilder* builder, uint16_t type,
                                  std::string_view image);

}  // namespace lexora::dict_writer

#endif  // LEXORA_TOOLS_MERGED_DICT_WRITER_WORD_PAIRS_H_
