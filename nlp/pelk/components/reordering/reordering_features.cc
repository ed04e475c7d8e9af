/*
 * Connects the reordering parser's state to its feature extractor. Locators move the focus from
 * one token to another using the links kept in SortState, and feature functions turn the token in
 * focus into a number. Code that needs SortState gets it through GetSortState and copes with a
 * state that has none. Features that depend on model data or settings load them in Setup or Init,
 * which must succeed before Compute, because Compute uses the loaded members directly.
 */
#include "nlp/pelk/components/reordering/reordering_features.h"

#include <vector>

#include "nlp/pelk/components/common/mobile/lite_logging.h"
#include "nlp/pelk/components/common/mobile/memory_image.h"
#include "nlp/pelk/components/common/mobile/sentence_features.h"

namespace nlp_pelk::mobile {
namespace {

constexpr int kNullToken = SortState::kNullToken;

// Accepts foci from 0 to NumTokens() - 1. A locator earlier in a chain may hand on a focus that
// names no token, so the functions below that take a focus test it before using it as an index.
bool IsOutside(const ParserState& state, int focus) {
  return focus < 0 || focus >= state.NumTokens();
}

// The parser state's sort state, or null for a state of another transition system.
const SortState* GetSortState(const ParserState& state) {
  // The cast also gives null when transition_state() is null, so callers need only one test for
  // both cases.
  return dynamic_cast<const SortState*>(state.transition_state());
}

}  // namespace

// Moves the focus to what SortState records as the rightmost token for it. The bounds test keeps
// an outside focus from reaching SortState, and kNullToken tells the next function in the chain
// that there is no token.
int SpanRightmostFeatureLocator::GetFocus(const WorkspaceSet& /*workspaces*/,
                                          const ParserState& state, int focus) const {
  const SortState* ss = GetSortState(state);
  if (ss == nullptr || IsOutside(state, focus)) return kNullToken;
  return ss->Rightmost(focus);
}

// Follows the predecessor link of the focus, with the same guards as the rightmost locator.
int PrecedesFeatureLocator::GetFocus(const WorkspaceSet& /*workspaces*/,
                                     const ParserState& state, int focus) const {
  const SortState* ss = GetSortState(state);
  if (ss == nullptr || IsOutside(state, focus)) return kNullToken;
  return ss->Predecessor(focus);
}

// The mirror image of PrecedesFeatureLocator: it follows the successor link instead.
int FollowsFeatureLocator::GetFocus(const WorkspaceSet& /*workspaces*/, const ParserState& state,
                                    int focus) const {
  const SortState* ss = GetSortState(state);
  if (ss == nullptr || IsOutside(state, focus)) return kNullToken;
  return ss->Successor(focus);
}

// Starts from the state alone, so there is no incoming focus to check; argument() goes unchanged
// to SortState::Input as the position. Unlike the other locators it logs when the sort state is
// missing.
int SortInputFeatureLocator::GetFocus(const WorkspaceSet& /*workspaces*/,
                                      const ParserState& state) const {
  const SortState* ss = GetSortState(state);
  if (ss == nullptr) {
    PELKM_LOG(ERROR) << "No transition_state set in the parser state";
    return kNullToken;
  }
  return ss->Input(argument());
}

bool HasSwappedWhileSortingFeatureFunction::Init(TaskContext* /*context*/) {
  // The names stand in the order of the values Compute returns: 0 is FALSE and 1 is TRUE.
  set_feature_type(std::make_unique<BinaryFeatureType>(name(), "FALSE", "TRUE"));
  return true;
}

FeatureValue HasSwappedWhileSortingFeatureFunction::Compute(const WorkspaceSet& /*workspaces*/,
                                                            const ParserState& state,
                                                            int focus) const {
  const SortState* ss = GetSortState(state);
  // kNone keeps "no such token" apart from 0, which means a real token that was not swapped.
  if (ss == nullptr || IsOutside(state, focus)) return kNone;
  return ss->Swapped(focus) ? 1 : 0;
}

bool ParserHashedWordFeatureFunction::Setup(TaskContext* context) {
  // A missing context, a missing or malformed setting and a negative number all end as 0, which
  // makes Compute return the hash unreduced.
  dimension_ = context == nullptr ? 0 : context->Get("hashed_word_dimension", 0);
  if (dimension_ < 0) dimension_ = 0;
  return true;
}

bool ParserHashedWordFeatureFunction::Init(TaskContext* /*context*/) {
  set_feature_type(std::make_unique<NumericFeatureType>(name(), dimension_));
  return true;
}

FeatureValue ParserHashedWordFeatureFunction::Compute(const WorkspaceSet& /*workspaces*/,
                                                      const ParserState& state,
                                                      int focus) const {
  if (IsOutside(state, focus)) return kNone;
  const std::string& word = state.sentence().token(focus).word();
  const uint32_t hash = utils::Hash32(word.data(), word.size(), utils::kHashSeed);
  // Without a dimension the 32 hash bits are reinterpreted as signed, so hashes from 0x80000000 up
  // come out negative.
  if (dimension_ == 0) return static_cast<int32_t>(hash);
  // The division is unsigned so that the result stays within 0 to dimension_ - 1: hash 4294967295
  // with dimension 1000 gives 295, whereas the same bits taken as signed would give -1.
  return hash % static_cast<uint32_t>(dimension_);
}

// Numbers the tags by their position in the tag map, so the order of that list is part of the
// model: changing it changes the value each tag gives.
bool ParserTagFeatureFunction::Init(TaskContext* context) {
  const std::string_view bytes = GetBytesForInput(context, "tag-map");
  if (bytes.data() == nullptr) {
    PELKM_LOG(ERROR) << "Unable to find tag-map TaskInput data";
    return false;
  }
  std::vector<std::string> tags;
  if (!ReadTermsFromTermFrequencyMap(bytes, &tags)) {
    PELKM_LOG(ERROR) << "Problem parsing term frequency map for tags";
    return false;
  }
  // Clearing first keeps tags of an earlier Init from mixing with the new list and upsetting the
  // size comparison below.
  tags_.clear();
  for (int i = 0; i < static_cast<int>(tags.size()); ++i) tags_[tags[i]] = i;
  // A repeated tag would number some tag k or more, where the values for an unlisted tag
  // and an outside focus lie; such a list is refused.
  if (tags_.size() != tags.size()) {
    PELKM_LOG(ERROR) << "Problem parsing term frequency map for tags: repeated tags";
    return false;
  }
  num_tags_ = static_cast<int>(tags_.size());
  // Two values are added to the listed tags. With 3 tags, 0 to 2 are the tags, 3 is a tag not in
  // the list and 4 is a focus outside the sentence, 5 values in all.
  set_feature_type(std::make_unique<NumericFeatureType>(name(), num_tags_ + 2));
  return true;
}

FeatureValue ParserTagFeatureFunction::Compute(const WorkspaceSet& /*workspaces*/,
                                               const ParserState& state, int focus) const {
  // An outside focus has a value of its own here instead of kNone, so Compute yields a number
  // within the domain for any focus.
  if (IsOutside(state, focus)) return num_tags_ + 1;
  auto it = tags_.find(state.sentence().token(focus).tag());
  return it == tags_.end() ? num_tags_ : it->second;
}

// Loads the word cluster map and sizes the domain from it. The map works directly on the model
// bytes, so these must stay in memory as long as map_ is used.
bool ApproxMapClusterFeatureFunction::Init(TaskContext* context) {
  const int padding_factor = context == nullptr ? 1 : context->Get("approx_map_padding_factor", 1);
  if (padding_factor < 1) {
    PELKM_LOG(ERROR) << "Invalid approx_map_padding_factor " << padding_factor;
    return false;
  }
  const std::string_view bytes = GetBytesForInput(context, "approx-map-clusters");
  // Empty bytes are refused as well as missing ones, so the map loader is never given a zero
  // length.
  if (bytes.data() == nullptr || bytes.empty()) {
    PELKM_LOG(ERROR) << "Unable to find approx-map-clusters TaskInput data";
    return false;
  }
  uint64_t bytes_loaded = 0;
  // The map reads the model bytes in place and never writes them.
  map_.reset(nlp::StringApproxMap::GetApproxMap(const_cast<char*>(bytes.data()), bytes.size(),
                                                &bytes_loaded, padding_factor));
  if (map_ == nullptr) {
    PELKM_LOG(ERROR) << "Unable to load the approx-map-clusters map";
    return false;
  }
  num_values_ = static_cast<int64_t>(map_->value_table().num_values());
  // The two extra values follow the pattern of the tag feature: num_values_ for a word without a
  // usable cluster, num_values_ + 1 for a focus outside the sentence.
  set_feature_type(std::make_unique<NumericFeatureType>(name(), num_values_ + 2));
  return true;
}

FeatureValue ApproxMapClusterFeatureFunction::Compute(const WorkspaceSet& /*workspaces*/,
                                                      const ParserState& state,
                                                      int focus) const {
  if (IsOutside(state, focus)) return num_values_ + 1;
  long long value = 0;
  if (!map_->GetValue(state.sentence().token(focus).word(), &value)) return num_values_;
  // Only the low 32 bits carry the cluster: 0x0000000500000007 gives 7. Low halves from 0x80000000
  // up turn negative in the cast, which is why the range test below also looks for values under 0.
  const auto cluster = static_cast<int32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  // A value outside the map's own value count would leave the feature's domain.
  if (cluster < 0 || cluster >= num_values_) return num_values_;
  return cluster;
}

// Registered at load, in this order.
PELKM_REGISTER_CLASS(ParserIndexFeatureFunction, "span-rightmost", SpanRightmostFeatureLocator);
PELKM_REGISTER_CLASS(ParserIndexFeatureFunction, "precedes", PrecedesFeatureLocator);
PELKM_REGISTER_CLASS(ParserIndexFeatureFunction, "follows", FollowsFeatureLocator);
PELKM_REGISTER_CLASS(ParserIndexFeatureFunction, "has-swapped-while-sorting",
                     HasSwappedWhileSortingFeatureFunction);
// Registered under ParserFeatureFunction because it needs only the state; the other classes here
// take a focus and so belong to ParserIndexFeatureFunction.
PELKM_REGISTER_CLASS(ParserFeatureFunction, "sort-input", SortInputFeatureLocator);
PELKM_REGISTER_CLASS(ParserIndexFeatureFunction, "hashed-word", ParserHashedWordFeatureFunction);
PELKM_REGISTER_CLASS(ParserIndexFeatureFunction, "no-fusary-tag", ParserTagFeatureFunction);
PELKM_REGISTER_CLASS(ParserIndexFeatureFunction, "approx-map-cluster",
                     ApproxMapClusterFeatureFunction);

}  // namespace nlp_pelk::mobile
