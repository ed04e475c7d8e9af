#include "nlp/ostrel/mt/feature_function.h"

#include <algorithm>

#include "base/logging.h"

namespace ostrel_mt {

FFScores FeatureFunction::GetFFScores(const uint64_t* old_states, const void* edge,
                                      FFSpec_Mode mode, uint64_t* new_states) const {
  FFScores scores(static_cast<size_t>(GetValueSize()));
  Score(old_states, edge, mode, new_states, scores.data());
  return scores;
}

void FeatureFunction::Score(const uint64_t* old_states, const void* edge, FFSpec_Mode mode,
                            uint64_t* new_states, float* values) const {
  const FFScores scores = GetFFScores(old_states, edge, mode, new_states);
  LX_CHECK(static_cast<int>(scores.size()) >= GetValueSize()) << GetFFName();
  std::copy_n(scores.begin(), GetValueSize(), values);
}

void FeatureFunction::Skip(const uint64_t* /*old_states*/, const void* /*edge*/,
                           uint64_t* /*new_states*/) const {
  LX_LOG(FATAL) << GetFFName() << " has no bound";
}

void PhraseFeatureFunction::Score(const uint64_t* /*old_states*/, const void* edge,
                                  FFSpec_Mode /*mode*/, uint64_t* /*new_states*/,
                                  float* values) const {
  values[0] = PhraseValue(TargetFeatureValues(edge), value_offset_);
}

float PhraseFeatureFunction::PhraseValue(const ostrel_base::HybridVector& ffs, int32_t offset) {
  LX_CHECK(offset >= 0 && static_cast<size_t>(offset) < ffs.dense().size())
      << "value offset " << offset << " of " << ffs.dense().size() << " dense values";
  return static_cast<float>(ffs.dense()[offset]);
}

}  // namespace ostrel_mt
