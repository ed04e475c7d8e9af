// Parsed feature specifications: a tree of feature-function descriptors, and the printer
// that turns them back into feature specification text.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FEATURE_DESCRIPTORS_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FEATURE_DESCRIPTORS_H_

#include <memory>
#include <string>
#include <vector>

namespace nlp_pelk::mobile {

// A named parameter; the value stays text until a feature function asks for a number.
class Parameter {
 public:
  const std::string& name() const { return name_; }
  const std::string& value() const { return value_; }
  void set_name(std::string name) { name_ = std::move(name); }
  void set_value(std::string value) { value_ = std::move(value); }

 private:
  std::string name_;
  std::string value_;
};

class FeatureFunctionDescriptor {
 public:
  FeatureFunctionDescriptor() = default;
  FeatureFunctionDescriptor(const FeatureFunctionDescriptor&) = delete;
  FeatureFunctionDescriptor& operator=(const FeatureFunctionDescriptor&) = delete;

  // The registered name of the feature function.
  const std::string& type() const { return type_; }
  void set_type(std::string type) { type_ = std::move(type); }
  // An explicit name; "" when none was given.
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  // The bare integer of the parameter list; 0 when none was given.
  int argument() const { return argument_; }
  void set_argument(int argument) { argument_ = argument; }

  int parameter_size() const { return static_cast<int>(parameters_.size()); }
  const Parameter& parameter(int i) const { return parameters_[i]; }
  Parameter* add_parameter() { return &parameters_.emplace_back(); }

  int feature_size() const { return static_cast<int>(features_.size()); }
  const FeatureFunctionDescriptor& feature(int i) const { return *features_[i]; }
  FeatureFunctionDescriptor* mutable_feature(int i) { return features_[i].get(); }
  FeatureFunctionDescriptor* add_feature();

  // The feature specification text (ToFEL).
  std::string DebugString() const;

 private:
  std::string type_;
  std::string name_;
  int argument_ = 0;
  std::vector<Parameter> parameters_;
  std::vector<std::unique_ptr<FeatureFunctionDescriptor>> features_;
};

// The top-level features of one specification.
class FeatureExtractorDescriptor {
 public:
  int feature_size() const { return static_cast<int>(features_.size()); }
  const FeatureFunctionDescriptor& feature(int i) const { return *features_[i]; }
  FeatureFunctionDescriptor* mutable_feature(int i) { return features_[i].get(); }
  FeatureFunctionDescriptor* add_feature();
  void clear() { features_.clear(); }

  std::string DebugString() const;

 private:
  std::vector<std::unique_ptr<FeatureFunctionDescriptor>> features_;
};

// Appends `type`, then the argument (when not 0) and the parameters (values always in
// double quotation marks) in parentheses when there is either. The name is never printed.
void ToFELFunction(const FeatureFunctionDescriptor& function, std::string* output);
// ToFELFunction, then a single nested feature as ".nested" (repeatedly), or two or more as
// " { a b } ".
void ToFEL(const FeatureFunctionDescriptor& function, std::string* output);
// ToFEL of each top-level feature followed by a line feed.
void ToFEL(const FeatureExtractorDescriptor& extractor, std::string* output);

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FEATURE_DESCRIPTORS_H_
