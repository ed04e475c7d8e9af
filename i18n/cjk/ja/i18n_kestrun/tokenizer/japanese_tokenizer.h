// Segments Japanese text into words with readings and parts of speech over one data set
// (dictionary, connection matrix, POS texts, special ids, kanji-number tables).
//
// A lattice of dictionary words, katakana runs, generated kanji-number chains, unknown
// characters and forced-reading spans is built under segmentation constraints and scored
// by a forward Viterbi pass; paths come out of it best first by an A* search from the end.
//
// Built once over one data set; after a successful Init the tokenizer is only read, so
// parses may run on several threads (the connector guards its own cache). A tokenizer
// whose Init failed refuses to parse. The data set's bytes must outlive the tokenizer,
// and the tokenizer must outlive its iterators.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_JAPANESE_TOKENIZER_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_JAPANESE_TOKENIZER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/flags/declare.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec_interface.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/dataset_reader.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/node.h"

ABSL_DECLARE_FLAG(int32_t, japanese_tokenizer_max_input_byte_length);

namespace i18n_kestrun {
class Lattice;
struct Node;
}  // namespace i18n_kestrun

namespace i18n_kestrun::tokenizer {

struct SegmentationConstraint {
  enum Type {
    kBoundary = 0,       // a word boundary must fall at the position
    kNoBoundary = 1,     // no word boundary may fall at the position
    kForcedReading = 2,  // the bytes [position, position + length) read as `reading`
  };
  int32_t type = kBoundary;
  uint64_t position = 0;
  uint64_t length = 0;
  std::string reading;
};

class BestPathIterator;

class JapaneseTokenizer {
 public:
  class Impl;

  JapaneseTokenizer();
  // The forms that take data log, besides Init's messages, that the data is broken, and
  // leave a tokenizer that refuses to parse.
  JapaneseTokenizer(const EmbeddedDataSet& dataset,
                    std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec);
  JapaneseTokenizer(const char* serialized_dataset_4byte_aligned, size_t size,
                    std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec);
  JapaneseTokenizer(const std::string& dataset_filename,
                    std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec);
  JapaneseTokenizer(const JapaneseTokenizer&) = delete;
  JapaneseTokenizer& operator=(const JapaneseTokenizer&) = delete;
  virtual ~JapaneseTokenizer();

  // Replace the state with a freshly initialised one; false (logged) when the data is
  // broken, and then the tokenizer refuses to parse.
  bool Init(const EmbeddedDataSet& dataset,
            std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec);
  bool Init(const char* buffer, size_t size,
            std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec);
  bool Init(const std::string& filename,
            std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec);

  bool initialized() const;

  // The best path's words; false for an empty or over-long text or an unusable tokenizer.
  bool Parse(std::string_view text, const std::vector<SegmentationConstraint>& constraints,
             std::vector<Node>* words) const;
  // All paths, best first; null where Parse would be false.
  std::unique_ptr<BestPathIterator> ParseNBest(
      std::string_view text, const std::vector<SegmentationConstraint>& constraints) const;

  // The two POS texts of a lattice node; both left unchanged when an id is out of range.
  void PrintPosStrings(const i18n_kestrun::Node& node, std::string* left, std::string* right) const;

  // For tests: the lattice of `text`, scored.
  bool BuildLattice(std::string_view text, const std::vector<SegmentationConstraint>& constraints,
                    Lattice* lattice) const;

 private:
  std::unique_ptr<Impl> impl_;
};

class BestPathIterator {
 public:
  class Impl;

  explicit BestPathIterator(std::unique_ptr<Impl> impl);
  BestPathIterator(const BestPathIterator&) = delete;
  BestPathIterator& operator=(const BestPathIterator&) = delete;
  ~BestPathIterator();

  bool Done() const;
  void Next();
  // REQUIRES: !Done(). Replaces the list with the current path's words.
  void Get(std::vector<Node>* words) const;
  // REQUIRES: !Done(). The current path's total cost.
  int32_t cost() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace i18n_kestrun::tokenizer

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_JAPANESE_TOKENIZER_H_
