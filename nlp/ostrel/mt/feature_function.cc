/*
 * Lets a feature function implement either of two scoring calls, since each default answers
 * through the other, and gives phrase features a score read straight from the target phrase's
 * dense values. A subclass must override GetFFScores or Score, or the two would call each other
 * without end. One that reports a bound must override Skip too, because the default ends the
 * program.
 */
#include "nlp/ostrel/mt/feature_function.h"

#include <algorithm>
#include <cstdlib>

#include "base/logging.h"

namespace ostrel_mt {

FFScores FeatureFunction::GetFFScores(const uint64_t* old_states, const void* edge,
                                      FFSpec_Mode mode, uint64_t* new_states) const {
  // Sized before the call, because Score writes through the raw pointer and cannot grow the
  // vector.
  FFScores scores(static_cast<size_t>(GetValueSize()));
  Score(old_states, edge, mode, new_states, scores.data());
  return scores;
}

void FeatureFunction::Score(const uint64_t* old_states, const void* edge, FFSpec_Mode mode,
                            uint64_t* new_states, float* values) const {
  const FFScores scores = GetFFScores(old_states, edge, mode, new_states);
  // An override chooses the length of its own vector; a shorter one would make the copy read past
  // its end. Surplus scores are dropped.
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

void PhraseFeatureFunction::OffsetOutsideValues(int32_t offset, size_t size) {
  LX_LOG(FATAL) << "value offset " << offset << " of " << size << " dense values";
  std::abort();  // LX_LOG(FATAL) ends the program; the compiler does not know it
}

}  // namespace ostrel_mt
