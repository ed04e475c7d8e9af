// The feature functions of the phrase decoder: each scores one step of the search (a
// hypothesis extended by one chart edge) with a fixed number of values and may keep state
// words per hypothesis. The decoder creates them by alias through
// FeatureFunctionRegisterer, one per FFSpec_FF entry of its specification.
//
// A feature function belongs to one decoder and is called from one thread at a time.
#ifndef LEXORA_NLP_OSTREL_MT_FEATURE_FUNCTION_H_
#define LEXORA_NLP_OSTREL_MT_FEATURE_FUNCTION_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "nlp/ostrel/base/hybrid_vector.h"
#include "nlp/ostrel/base/registerer.h"
#include "nlp/ostrel/mt/ff_spec.pb.h"

namespace ostrel_nlp {
class Census;
}  // namespace ostrel_nlp

namespace ostrel_mt {

class Chart;
class ChartEdge;

// The values of one scoring step; a function with more than 64 values allocates.
using FFScores = absl::InlinedVector<float, 64>;

class FeatureFunction {
 public:
  explicit FeatureFunction(FFSpec_FF spec) : spec_(std::move(spec)) {}
  virtual ~FeatureFunction() = default;
  FeatureFunction(const FeatureFunction&) = delete;
  FeatureFunction& operator=(const FeatureFunction&) = delete;

  // Once per sentence, before Reset, with the sentence's chart.
  virtual void Preset(const void* /*chart*/) {}
  // Once per sentence: writes the initial state words.
  virtual void Reset(const void* /*chart*/, uint64_t* /*states*/) {}
  // GetValueSize() scores for extending a hypothesis with `edge` (a chart edge); writes
  // GetNumStates() new state words. A function overrides this or Score, each of which
  // answers through the other.
  virtual FFScores GetFFScores(const uint64_t* old_states, const void* edge, FFSpec_Mode mode,
                               uint64_t* new_states) const;
  // The same scores written to `values`: the search's call, once per feature and
  // hypothesis, which the functions it calls most answer without a vector of scores.
  virtual void Score(const uint64_t* old_states, const void* edge, FFSpec_Mode mode,
                     uint64_t* new_states, float* values) const;
  // For steps the search may leave out unscored when they cannot reach their stack's
  // beam: whether no step's weighted score (`weights` one per value, as the search holds
  // them) exceeds `*bound`, which it then sets. A function with a bound scores the new
  // chart edge alone (category 0).
  virtual bool HasBound(const std::vector<float>& /*weights*/, float* /*bound*/) const {
    return false;
  }
  // For a step left out: writes the states Score would write, and keeps what Score would
  // keep for later steps, without scoring it.
  virtual void Skip(const uint64_t* old_states, const void* edge, uint64_t* new_states) const;
  virtual int GetValueSize() const { return 1; }
  virtual void Finish(ostrel_nlp::Census* /*census*/) {}
  virtual std::string GetFFName() const = 0;
  virtual int GetNumStates() const { return 0; }
  // The state words that take part in recombination: all of them unless overridden.
  virtual int GetNumExposedStates() const { return GetNumStates(); }
  // 0: the function scores the new chart edge alone.
  virtual int GetCategory() const = 0;
  virtual bool HasBatchLookup() const { return false; }
  virtual void Flush(bool* /*exception*/) {}
  virtual void Wait(bool* exception) { WaitForLookups(exception); }
  virtual void WaitForLookups(bool* /*exception*/) {}
  virtual void Exception(std::vector<uint64_t*>* /*states*/, ostrel_nlp::Census* /*census*/) {}
  // Writes an estimate per option into `scores`, for the future-cost table; called only
  // when HasProxy says the function has estimates to give.
  virtual bool HasProxy() const { return false; }
  virtual void Proxy(const std::vector<float>& /*weights*/, const Chart* /*chart*/,
                     const std::map<const ChartEdge*, float*>& /*scores*/) const {}

  const FFSpec_FF& spec() const { return spec_; }
  int32_t value_offset() const { return value_offset_; }
  // Set by the decoder before each sentence.
  void set_value_offset(int32_t offset) { value_offset_ = offset; }

 protected:
  FFSpec_FF spec_;
  // Position of the first value in the feature values of a hypothesis and of a target
  // phrase.
  int32_t value_offset_ = 0;
};

// A stateless feature whose one score is the target phrase's own feature value at
// value_offset_.
class PhraseFeatureFunction : public FeatureFunction {
 public:
  using FeatureFunction::FeatureFunction;

  void Score(const uint64_t* old_states, const void* edge, FFSpec_Mode mode,
             uint64_t* new_states, float* values) const override;
  int GetNumStates() const override { return 0; }
  int GetNumExposedStates() const override { return 0; }
  int GetCategory() const override { return 0; }
  bool HasBatchLookup() const override { return false; }
  void WaitForLookups(bool* /*exception*/) override {}

  // The dense value at `offset`, narrowed to float. REQUIRES: offset < the dense size; the
  // decoder builds every target phrase with one dense value per weight. Every step reads
  // its phrase's values so: in line, the failed check out of it.
  static float PhraseValue(const ostrel_base::HybridVector& ffs, int32_t offset) {
    const std::vector<double>& dense = ffs.dense();
    if (offset < 0 || static_cast<size_t>(offset) >= dense.size()) {
      OffsetOutsideValues(offset, dense.size());
    }
    return static_cast<float>(dense[static_cast<size_t>(offset)]);
  }

 protected:
  // The feature values of the target phrase of `edge`, a chart edge.
  virtual const ostrel_base::HybridVector& TargetFeatureValues(const void* edge) const = 0;

 private:
  [[noreturn]] static void OffsetOutsideValues(int32_t offset, size_t size);
};

using FeatureFunctionRegisterer = ostrel::base::FactoryRegisterer<FeatureFunction, FFSpec_FF>;

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MT_FEATURE_FUNCTION_H_
