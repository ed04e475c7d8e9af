// Word alignment of a sentence-aligned bilingual text, for building phrase tables.
//
// The aligner is IBM model 2 with its alignment distribution tied to the diagonal: the
// chance that target word i (of m) comes from source word j (of n) falls off as
// exp(-tension * |i/m - j/n|), with a fixed chance of coming from no word. Only the word
// translation table is learnt, by expectation maximisation from uniform tables; the
// first iteration is thus IBM model 1 under the diagonal prior. Each direction is aligned
// on its own (every target word to at most one source word) and the two are joined by the
// usual grow-diagonal-final-and rule.
#ifndef LEXORA_TOOLS_PHRASE_TABLE_WORD_ALIGNMENT_H_
#define LEXORA_TOOLS_PHRASE_TABLE_WORD_ALIGNMENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace lexora::phrase_table {

// Words of one line as the engine's pre-processing splits them: runs of letters and digits
// (with inner apostrophes; a final "'s" split off), and every other visible character on
// its own, typographic quotes as the plain ones. lower: ASCII and Latin-1 letters
// lower-cased.
// Bytes that are not well-formed UTF-8 are kept as they are, as letters.
std::vector<std::string> Tokenize(std::string_view line, bool lower);

// Tokenize's words without the opening "¿" and "¡" of Spanish, as phrase tables and language
// models are learnt from them: a package cannot hold a word of them (every pair that had
// one was lost, "do you want to" => "¿ quiere" among them), and the engine writes them
// itself where a Spanish answer asks or exclaims; a model that knew them would expect
// them where no answer has them ("<s> quiere").
std::vector<std::string> TrainingWords(std::string_view line, bool lower);

// TrainingWords lower-cased, but with keep_capitals a word of two or more letters written
// all in capitals ("US", "PDF") keeps its case where the line also holds a lower-case
// letter: a line in capitals says nothing about its words.
std::vector<std::string> SourceWords(std::string_view line, bool keep_capitals);

// Words to dense ids; id 0 stands for no word.
class Vocabulary {
 public:
  Vocabulary();
  uint32_t Add(const std::string& word);
  // The id of a word added before, 0 for any other.
  uint32_t Find(const std::string& word) const;
  const std::string& Word(uint32_t id) const { return words_[id]; }
  size_t size() const { return words_.size(); }

 private:
  absl::flat_hash_map<std::string, uint32_t> ids_;
  std::vector<std::string> words_;
};

using Sentence = std::vector<uint32_t>;

// (source position, target position) links of one sentence pair, sorted.
using Alignment = std::vector<std::pair<int, int>>;

struct AlignerOptions {
  int iterations = 5;
  double tension = 4.0;
  double null_probability = 0.08;
};

// For each pair, the most likely source word of every target word (links to no word are
// left out). REQUIRES: source.size() == target.size().
std::vector<Alignment> AlignDirected(const std::vector<Sentence>& source,
                                     const std::vector<Sentence>& target,
                                     const AlignerOptions& options);

// Joins a source-to-target alignment (links (s, t)) and a target-to-source one (links
// (t, s)) into one with links (s, t): their intersection, grown along the neighbours
// (diagonals included) that the union holds while they link a word not yet linked, then
// the union's links between two words that are both still unlinked (the source-to-target
// ones first).
Alignment GrowDiagFinalAnd(const Alignment& source_to_target, const Alignment& target_to_source);

}  // namespace lexora::phrase_table

#endif  // LEXORA_TOOLS_PHRASE_TABLE_WORD_ALIGNMENT_H_
