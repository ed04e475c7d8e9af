/*
 * Builds trees of feature descriptors and prints them back as specification text. The DebugString
 * methods pass the object to ToFEL, which writes each function through ToFELFunction and then
 * descends into its nested features, appending to the caller's string throughout.
 */
#include "nlp/pelk/components/common/mobile/feature_descriptors.h"

namespace nlp_pelk::mobile {

FeatureFunctionDescriptor* FeatureFunctionDescriptor::add_feature() {
  // The node is allocated separately and owned by features_, so the returned pointer stays valid
  // when the vector grows.
  return features_.emplace_back(std::make_unique<FeatureFunctionDescriptor>()).get();
}

std::string FeatureFunctionDescriptor::DebugString() const {
  std::string text;
  ToFEL(*this, &text);
  return text;
}

FeatureFunctionDescriptor* FeatureExtractorDescriptor::add_feature() {
  return features_.emplace_back(std::make_unique<FeatureFunctionDescriptor>()).get();
}

std::string FeatureExtractorDescriptor::DebugString() const {
  std::string text;
  ToFEL(*this, &text);
  return text;
}

void ToFELFunction(const FeatureFunctionDescriptor& function, std::string* output) {
  output->append(function.type());
  // An explicit argument of 0 prints like an absent one.
  if (function.argument() == 0 && function.parameter_size() == 0) return;
  output->push_back('(');
  bool first = true;
  if (function.argument() != 0) {
    output->append(std::to_string(function.argument()));
    first = false;
  }
  for (int i = 0; i < function.parameter_size(); ++i) {
    if (!first) output->push_back(',');
    first = false;
    const Parameter& parameter = function.parameter(i);
    output->append(parameter.name());
    output->append("=\"");
    output->append(parameter.value());
    output->push_back('"');
  }
  output->push_back(')');
}

void ToFEL(const FeatureFunctionDescriptor& function, std::string* output) {
  ToFELFunction(function, output);
  const FeatureFunctionDescriptor* current = &function;
  // Chains of single children are followed in a loop; recursion starts only at a node with
  // several. If a holds b, and b holds c and d, the text is "a.b { c d } ".
  while (current->feature_size() == 1) {
    current = &current->feature(0);
    output->push_back('.');
    ToFELFunction(*current, output);
  }
  if (current->feature_size() == 0) return;
  output->append(" { ");
  for (int i = 0; i < current->feature_size(); ++i) {
    if (i > 0) output->push_back(' ');
    ToFEL(current->feature(i), output);
  }
  output->append(" } ");
}

void ToFEL(const FeatureExtractorDescriptor& extractor, std::string* output) {
  for (int i = 0; i < extractor.feature_size(); ++i) {
    ToFEL(extractor.feature(i), output);
    output->push_back('\n');
  }
}

}  // namespace nlp_pelk::mobile
