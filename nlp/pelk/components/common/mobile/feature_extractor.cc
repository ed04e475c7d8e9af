/*
 * Turns a parsed specification into what feature functions need: parameter values, names and
 * numbered feature types. GenericFeatureExtractor::Parse fills the descriptor tree and then hands
 * over to InitializeFeatureFunctions, whose functions keep pointers into that tree and read it
 * through their getters. InitializeFeatureTypes comes last, once the functions have created their
 * types. An unusable parameter value is logged and replaced by the default, whereas a syntax error
 * or a negative domain size is returned as a status.
 */
#include "nlp/pelk/components/common/mobile/feature_extractor.h"

#include "nlp/pelk/components/common/mobile/fel_parser.h"
#include "nlp/pelk/components/common/mobile/lite_strings.h"

namespace nlp_pelk::mobile {

void GenericFeatureFunction::GetFeatureTypes(std::vector<FeatureType*>* types) const {
  if (feature_type_ != nullptr) types->push_back(feature_type_.get());
}

FeatureType* GenericFeatureFunction::GetFeatureType() const {
  if (feature_type_ != nullptr) return feature_type_.get();
  std::vector<FeatureType*> types;
  GetFeatureTypes(&types);
  return types.size() == 1 ? types[0] : nullptr;
}

std::string GenericFeatureFunction::GetParameter(const std::string& name,
                                                 const std::string& default_value) const {
  for (int i = 0; i < descriptor_->parameter_size(); ++i) {
    if (descriptor_->parameter(i).name() == name) return descriptor_->parameter(i).value();
  }
  return default_value;
}

int GenericFeatureFunction::GetIntParameter(const std::string& name, int default_value) const {
  const std::string value = GetParameter(name, "");
  if (value.empty()) return default_value;
  int result = 0;
  if (!LiteAtoi(value, &result)) {
    PELKM_LOG(ERROR_NONFATAL) << "Unable to parse '" << value << "' as int for parameter "
                              << name;
    return default_value;
  }
  return result;
}

bool GenericFeatureFunction::GetBoolParameter(const std::string& name,
                                              bool default_value) const {
  const std::string value = GetParameter(name, "");
  if (value.empty()) return default_value;
  if (value == "true") return true;
  if (value == "false") return false;
  PELKM_LOG(ERROR_NONFATAL) << "Illegal value '" << value << "' for bool parameter " << name;
  return default_value;
}

std::string GenericFeatureFunction::FunctionName() const {
  std::string text;
  ToFELFunction(*descriptor_, &text);
  return text;
}

std::string GenericFeatureFunction::SubPrefix() const {
  // A function "b(1)" with prefix "a" hands "a.b(1)" to its nested features, so prefixes grow by
  // one link per level.
  return prefix_.empty() ? FunctionName() : prefix_ + "." + FunctionName();
}

std::string GenericFeatureFunction::name() const {
  if (!descriptor_->name().empty()) return descriptor_->name();
  std::string text;
  if (!prefix_.empty()) text = prefix_ + ".";
  ToFEL(*descriptor_, &text);
  return text;
}

absl::Status GenericFeatureExtractor::Parse(const std::string& source) {
  // The parser only appends features, so without this a second Parse would keep those of the
  // first.
  descriptor_.clear();
  FELParser parser;
  if (absl::Status status = parser.Parse(source, &descriptor_); !status.ok()) {
    // The parser has logged where the text went wrong; this line names the whole text.
    PELKM_LOG(ERROR) << "Error parsing the FEL spec " << source;
    return absl::InvalidArgumentError(
        absl::StrCat("Error parsing the FEL spec ", source, ": ", status.message()));
  }
  // Functions hold the address of their descriptor, so they are created only once the whole tree
  // is complete.
  return InitializeFeatureFunctions();
}

absl::Status GenericFeatureExtractor::InitializeFeatureTypes() {
  feature_types_.clear();
  GetFeatureTypes(&feature_types_);
  for (size_t i = 0; i < feature_types_.size(); ++i) {
    FeatureType* type = feature_types_[i];
    // Two functions that report two types each get bases 0, 1 and 2, 3.
    type->set_base(static_cast<int>(i));
    // Zero passes. On a refusal the types after this one have not been numbered.
    if (type->GetDomainSize() < 0) {
      const std::string message = absl::StrCat("Illegal domain size for feature ", type->name(),
                                               ": ", type->GetDomainSize());
      PELKM_LOG(ERROR) << message;
      return absl::InvalidArgumentError(message);
    }
  }
  return absl::OkStatus();
}

}  // namespace nlp_pelk::mobile
