// Bilingual dictionaries in the dictd format (an ".index" of headword, base-64 offset and
// length per entry, and a ".dict" or gzip-compressed ".dict.dz" body), as the open
// dictionaries of the distribution ship them, and the choice of one translation per word.
#ifndef LEXORA_TOOLS_PACKAGE_BUILDER_FREEDICT_H_
#define LEXORA_TOOLS_PACKAGE_BUILDER_FREEDICT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "tools/merged_dict_writer/word_pairs.h"

namespace lexora::package_builder {

// One sense of a headword: its translations in the order the entry lists them, without
// their grammar, domain and pronunciation notes.
using Sense = std::vector<std::string>;

class DictdDictionary {
 public:
  // Reads PREFIX.index and PREFIX.dict.dz (or PREFIX.dict). A missing file, an index line
  // that does not parse or points outside the body, or a body that does not decompress is
  // an error naming the file (and the line).
  static absl::StatusOr<DictdDictionary> Read(const std::string& prefix);
  // From the two texts, for tests.
  static absl::StatusOr<DictdDictionary> FromTexts(std::string_view index, std::string_view body,
                                                   std::string_view name = "index");

  // Headwords as the entries spell them (case kept), in index order, each once.
  const std::vector<std::string>& headwords() const { return headwords_; }
  // The senses of a headword in index order; empty for an unknown one.
  const std::vector<Sense>& senses(std::string_view headword) const;
  // How often a word occurs in the dictionary's text (headwords, translations, examples),
  // ignoring ASCII case: a measure of how common it is in the entries' languages.
  int frequency(std::string_view word) const;

 private:
  std::vector<std::string> headwords_;
  absl::flat_hash_map<std::string, std::vector<Sense>> senses_;
  absl::flat_hash_map<std::string, int> frequency_;
};

struct PickCounts {
  size_t headwords = 0;      // entries' headwords seen
  size_t kept = 0;           // pairs chosen
  size_t not_a_word = 0;     // headword of several words, digits or punctuation
  size_t no_candidate = 0;   // no translation of one or two plain words
  size_t unencodable = 0;    // a character the package's encoding cannot hold
};

// One translation per headword of `forward`. A candidate is a translation of one or two
// plain words (letters, inner hyphens and apostrophes). With the reverse dictionary, each
// sense of the candidate there that lists the headword is a vote: 3 when it lists it first,
// else 1. Candidates are ranked by, in turn:
//   1. whether the reverse dictionary translates them back into the headword first
//      (votes of 3 or more), then at all;
//   2. the votes;
//   3. how common they are: how often they occur in the reverse dictionary's text (for two
//      words, the rarer one), then the number of their senses there;
//   4. the forward votes: the number of the headword's senses that list it;
//   5. the earlier sense, then the earlier place in it, then fewer words.
// `reverse` may be null (only rules 4 and 5 then). Pairs whose words the Latin-1 encoding
// cannot hold are dropped and counted.
std::vector<dict_writer::WordPair> PickTranslations(const DictdDictionary& forward,
                                                    const DictdDictionary* reverse,
                                                    PickCounts* counts);

// Applies a hand-kept list: lines "source<TAB>target" replace or add the source's pair.
// Returns an error naming the line for a malformed or unencodable one.
absl::Status ApplyOverrides(std::string_view tsv, std::vector<dict_writer::WordPair>* pairs);

}  // namespace lexora::package_builder

#endif  // LEXORA_TOOLS_PACKAGE_BUILDER_FREEDICT_H_
