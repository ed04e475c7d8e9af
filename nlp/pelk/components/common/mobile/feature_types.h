// Feature types: the named value domains of feature functions.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FEATURE_TYPES_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FEATURE_TYPES_H_

#include <cstdint>
#include <cstring>
#include <string>

namespace nlp_pelk::mobile {

// A feature value; for continuous types the identifier is in the low 32 bits and a float
// weight in the high 32 bits.
using FeatureValue = int64_t;

// "No value": never stored in a feature vector by the default evaluation.
inline constexpr FeatureValue kNone = -1;

// The value of a continuous feature: identifier `id` with weight `weight`.
inline FeatureValue MakeContinuousFeatureValue(int32_t id, float weight) {
  uint32_t weight_bits;
  std::memcpy(&weight_bits, &weight, sizeof(weight_bits));
  return static_cast<FeatureValue>((uint64_t{weight_bits} << 32) | static_cast<uint32_t>(id));
}
inline int32_t ContinuousFeatureId(FeatureValue value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
inline float ContinuousFeatureWeight(FeatureValue value) {
  const uint32_t weight_bits = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
  float weight;
  std::memcpy(&weight, &weight_bits, sizeof(weight));
  return weight;
}

class FeatureType {
 public:
  // A type whose name contains "continuous" carries weighted values.
  explicit FeatureType(std::string name)
      : name_(std::move(name)), is_continuous_(name_.find("continuous") != std::string::npos) {}
  virtual ~FeatureType() = default;

  virtual std::string GetFeatureValueName(FeatureValue value) const = 0;
  // The number of distinct identifiers: they run from 0 to size - 1.
  virtual FeatureValue GetDomainSize() const = 0;

  const std::string& name() const { return name_; }
  bool is_continuous() const { return is_continuous_; }
  // The type's position among its extractor's types; chooses its embedding slot.
  int base() const { return base_; }
  void set_base(int base) { base_ = base; }

 private:
  std::string name_;
  int base_ = 0;
  bool is_continuous_;
};

// Identifiers 0 to size - 1, named by their decimal form.
class NumericFeatureType : public FeatureType {
 public:
  NumericFeatureType(std::string name, FeatureValue size)
      : FeatureType(std::move(name)), size_(size) {}
  std::string GetFeatureValueName(FeatureValue value) const override {
    return std::to_string(value);
  }
  FeatureValue GetDomainSize() const override { return size_; }

 private:
  FeatureValue size_;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FEATURE_TYPES_H_
