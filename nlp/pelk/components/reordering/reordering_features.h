// Feature functions that look into the sort state (sort_transitions.h) and into data files
// of the reordering model.
//
// Registered in "parser+index feature function":
//   "span-rightmost"             locator: the rightmost token recorded for the focus
//   "precedes", "follows"        locators: the token placed immediately before / after it
//   "has-swapped-while-sorting"  0 or 1 (FALSE / TRUE); nothing outside the sentence
//   "hashed-word"                Hash32 of the word mod "hashed_word_dimension"
//   "no-fusary-tag"              number of the token's tag in task input "tag-map"; k for an
//                                unlisted tag, k + 1 outside (k tags); domain k + 2
//   "approx-map-cluster"         value of the word in task input "approx-map-clusters";
//                                N when none, N + 1 outside (N values); domain N + 2
// Registered in "parser feature function":
//   "sort-input(n)"              root locator at the n-th token of the sort input
//
// Model data that cannot be used (a missing or malformed tag map or cluster map, a padding
// factor below 1) makes Init fail, which fails the extractor's initialisation. Read-only
// after initialisation.
#ifndef LEXORA_NLP_PELK_COMPONENTS_REORDERING_REORDERING_FEATURES_H_
#define LEXORA_NLP_PELK_COMPONENTS_REORDERING_REORDERING_FEATURES_H_

#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "nlp/approx_map/approx_map.h"
#include "nlp/pelk/components/common/mobile/parser_features.h"
#include "nlp/pelk/components/reordering/sort_transitions.h"

namespace nlp_pelk::mobile {

// Domain 2: value 0 named by the first name, 1 by the second, anything else "".
class BinaryFeatureType : public FeatureType {
 public:
  BinaryFeatureType(std::string name, std::string off, std::string on)
      : FeatureType(std::move(name)), off_(std::move(off)), on_(std::move(on)) {}
  std::string GetFeatureValueName(FeatureValue value) const override {
    return value == 0 ? off_ : value == 1 ? on_ : std::string();
  }
  FeatureValue GetDomainSize() const override { return 2; }

 private:
  std::string off_;
  std::string on_;
};

class SpanRightmostFeatureLocator
    : public FeatureLocator<SpanRightmostFeatureLocator, ParserState, int> {
 public:
  int GetFocus(const WorkspaceSet& workspaces, const ParserState& state, int focus) const;
};

class PrecedesFeatureLocator : public FeatureLocator<PrecedesFeatureLocator, ParserState, int> {
 public:
  int GetFocus(const WorkspaceSet& workspaces, const ParserState& state, int focus) const;
};

class FollowsFeatureLocator : public FeatureLocator<FollowsFeatureLocator, ParserState, int> {
 public:
  int GetFocus(const WorkspaceSet& workspaces, const ParserState& state, int focus) const;
};

class SortInputFeatureLocator
    : public FeatureAddFocusLocator<SortInputFeatureLocator, ParserState, int> {
 public:
  int GetFocus(const WorkspaceSet& workspaces, const ParserState& state) const;
};

class HasSwappedWhileSortingFeatureFunction : public ParserIndexFeatureFunction {
 public:
  bool Init(TaskContext* context) override;
  FeatureValue Compute(const WorkspaceSet& workspaces, const ParserState& state,
                       int focus) const override;
};

class ParserHashedWordFeatureFunction : public ParserIndexFeatureFunction {
 public:
  bool Setup(TaskContext* context) override;
  bool Init(TaskContext* context) override;
  FeatureValue Compute(const WorkspaceSet& workspaces, const ParserState& state,
                       int focus) const override;

 private:
  int dimension_ = 0;
};

class ParserTagFeatureFunction : public ParserIndexFeatureFunction {
 public:
  bool Init(TaskContext* context) override;
  FeatureValue Compute(const WorkspaceSet& workspaces, const ParserState& state,
                       int focus) const override;

 private:
  absl::flat_hash_map<std::string, int> tags_;
  int num_tags_ = 0;
};

class ApproxMapClusterFeatureFunction : public ParserIndexFeatureFunction {
 public:
  bool Init(TaskContext* context) override;
  FeatureValue Compute(const WorkspaceSet& workspaces, const ParserState& state,
                       int focus) const override;

 private:
  std::unique_ptr<nlp::StringApproxMap> map_;  // reads the model bytes in place
  int64_t num_values_ = 0;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_REORDERING_REORDERING_FEATURES_H_
