// The phrase options of one source sentence: for every source phrase the decoder may use,
// its target candidates with feature values, packed word alignments, a filter state and a
// precomputed phrase score. Beside them the tablet keeps what the options were built for:
// the language pair, the sentence text, the preprocessed sentence and the feature
// descriptors that name the positions of the feature values.
//
// The front end fills one tablet per sentence and hands it to the chart, which keeps its
// own copy or takes the tablet over. A front end that translates sentence after sentence
// may take the tablet back from the chart and Restart it: the map nodes of the options
// (with the room their words and values took) then serve the next sentence's options,
// and the segment its words. A tablet belongs to one decoding call on one thread.
#ifndef LEXORA_NLP_OSTREL_MT_PHRASE_TABLET_H_
#define LEXORA_NLP_OSTREL_MT_PHRASE_TABLET_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "nlp/ostrel/base/hybrid_vector.h"
#include "nlp/ostrel/mt/chart.pb.h"
#include "nlp/ostrel/mt/ff_spec.pb.h"
#include "nlp/ostrel/nlp/config.h"
#include "nlp/segment/segment.pb.h"

namespace ostrel_mt {

// A sequence of source words. Ordered lexicographically, words compared bytewise, so a
// proper prefix sorts before its extensions and "B" before "a".
class SrcPhrase {
 public:
  SrcPhrase() = default;
  explicit SrcPhrase(std::vector<std::string> tokens) : tokens(std::move(tokens)) {}

  void Serialize(SrcPhrasePB* pb) const;
  void Deserialize(const SrcPhrasePB& pb);

  friend bool operator<(const SrcPhrase& a, const SrcPhrase& b) { return a.tokens < b.tokens; }
  friend bool operator==(const SrcPhrase& a, const SrcPhrase& b) { return a.tokens == b.tokens; }

  std::vector<std::string> tokens;
};

// One target candidate of a source phrase. The order takes every member but the feature
// values, so two candidates that differ only in `ffs` are the same key, and the candidates
// of one source phrase are ordered by their target words, not by score.
class TrgPhrase {
 public:
  void Serialize(TrgPhrasePB* pb) const;
  void Deserialize(const TrgPhrasePB& pb);

  friend bool operator<(const TrgPhrase& a, const TrgPhrase& b) { return a.Key() < b.Key(); }
  friend bool operator==(const TrgPhrase& a, const TrgPhrase& b) { return a.Key() == b.Key(); }

  std::vector<std::string> tokens;
  // The source words of the pair, the rows of alignment_s2t; empty when unknown.
  std::vector<std::string> src_tokens;
  // Dense position i belongs to the i-th weight of the tablet's concatenated FF weights.
  ostrel_base::HybridVector ffs;
  // Packed word alignments (bit 8i + j: row word i to column word j); t2s is the transpose.
  uint64_t alignment_s2t = 0;
  uint64_t alignment_t2s = 0;
  TrgPhrasePB_FilterReason filter_reason = TrgPhrasePB::NOT_FILTERED;

 private:
  std::tuple<const std::vector<std::string>&, const std::vector<std::string>&, const uint64_t&,
             const uint64_t&, const TrgPhrasePB_FilterReason&>
  Key() const {
    return std::tie(tokens, src_tokens, alignment_s2t, alignment_t2s, filter_reason);
  }
};

// Whether a candidate with this reason is kept off the chart's edges: every reason but
// NOT_FILTERED and REACTIVATED.
bool IsFiltered(TrgPhrasePB_FilterReason reason);

class PhraseTablet {
 public:
  using TrgMap = std::map<TrgPhrase, float>;
  using Map = std::map<SrcPhrase, TrgMap>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  PhraseTablet(const ostrel_nlp::Config& config, std::string_view text, nlp::Segment segment,
               const std::vector<FF>& ffs);
  // Copies the options and the context; the nodes kept for reuse stay behind.
  PhraseTablet(const PhraseTablet& other);
  // Takes over the options (leaving `other` without them) and copies the rest: the
  // configuration, text, segment and features are fixed once a tablet is built, so the
  // source keeps them.
  PhraseTablet(PhraseTablet&& other);
  explicit PhraseTablet(const PhraseTabletPB& pb);
  PhraseTablet& operator=(const PhraseTablet&) = delete;
  PhraseTablet& operator=(PhraseTablet&&) = delete;

  // Source phrases and, within each, candidates in key order; every candidate carries its
  // score in field 6. The configuration, text and segment are always written.
  void Serialize(PhraseTabletPB* pb) const;
  // The configuration is rebuilt from its text; scores are narrowed to float, and of equal
  // candidates the first keeps its score.
  static PhraseTablet Deserialize(const PhraseTabletPB& pb);

  // One line per (source phrase, candidate): source words, a tab, target words, then
  // " <name>=<value>" per dense feature value, each labelled with the name of the FF that
  // owns its position (the position number past the last weight).
  std::vector<std::string> ToString() const;

  // The options map. emplace never overwrites: an existing key keeps its value.
  iterator begin() { return options_.begin(); }
  iterator end() { return options_.end(); }
  const_iterator begin() const { return options_.begin(); }
  const_iterator end() const { return options_.end(); }
  iterator find(const SrcPhrase& src) { return options_.find(src); }
  const_iterator find(const SrcPhrase& src) const { return options_.find(src); }
  // The first source phrase not before `src`.
  const_iterator lower_bound(const SrcPhrase& src) const { return options_.lower_bound(src); }
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return options_.emplace(std::forward<Args>(args)...);
  }
  size_t size() const { return options_.size(); }
  bool empty() const { return options_.empty(); }

  // Starts the tablet over for another sentence of the same language pair and features:
  // `text` becomes the sentence and the options are emptied, their nodes kept for
  // TakeSource and TakeCandidate. The segment is left for the caller to refill.
  void Restart(std::string_view text);
  nlp::Segment* mutable_preproc() { return &preproc_; }
  // A node for the options map, unlinked: a source phrase of no words and no candidates,
  // or the candidate TrgPhrase() with score 0. A node kept by Restart comes back so, with
  // the room its vectors had. Link it with insert; one that an insert refuses may be
  // handed back to Recycle.
  Map::node_type TakeSource();
  TrgMap::node_type TakeCandidate();
  Map::insert_return_type insert(Map::node_type&& source) {
    return options_.insert(std::move(source));
  }
  void Recycle(Map::node_type source);
  void Recycle(TrgMap::node_type candidate);

  const ostrel_nlp::Config& config() const { return config_; }
  const std::string& text() const { return text_; }
  const nlp::Segment& preproc() const { return preproc_; }
  const std::vector<FF>& ffs() const { return ffs_; }
  // The number of dense feature values a candidate has: the weights over all of `ffs`.
  int NumFeatureValues() const;

 private:
  Map options_;
  const ostrel_nlp::Config config_;
  std::string text_;
  nlp::Segment preproc_;  // not const: a move takes it over
  const std::vector<FF> ffs_;
  // Nodes of earlier sentences' options, for TakeSource and TakeCandidate.
  std::vector<Map::node_type> spare_sources_;
  std::vector<TrgMap::node_type> spare_candidates_;
};

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MT_PHRASE_TABLET_H_
