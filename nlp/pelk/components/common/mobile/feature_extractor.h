// The feature extraction framework: a feature specification becomes a tree of feature
// functions created by registered name, set up from a TaskContext, preprocessing into
// workspaces, and evaluated into feature vectors.
//
// Life of an extractor (every user follows this order):
//   1. Parse(spec): parses the specification and instantiates the top-level functions;
//   2. Setup(context): functions read their parameters; nested functions create and set up
//      their nested features, each receiving its parent's SubPrefix();
//   3. Init(context): functions create their feature types; the extractor numbers the
//      types through `base` in depth-first function order and checks their domains;
//   4. RequestWorkspaces(&registry), once;
//   5. per object: WorkspaceSet::Reset(registry), Preprocess, then any number of
//      ExtractFeatures calls into cleared feature vectors.
// Specifications come from model data: every problem they cause is a false from a function
// (with an error line) and a status from the extractor, never a check failure.
//
// Thread safety: an initialised extractor is read-only and may be shared by threads that
// each use their own WorkspaceSet and FeatureVectors.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FEATURE_EXTRACTOR_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FEATURE_EXTRACTOR_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "nlp/pelk/components/common/mobile/feature_descriptors.h"
#include "nlp/pelk/components/common/mobile/feature_types.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"
#include "nlp/pelk/components/common/mobile/registry.h"
#include "nlp/pelk/components/common/mobile/task_context.h"
#include "nlp/pelk/components/common/mobile/workspace.h"

namespace nlp_pelk::mobile {

class GenericFeatureExtractor;

// Sparse features of one object: (type, value) pairs in extraction order.
class FeatureVector {
 public:
  struct Element {
    FeatureType* type;  // not owned
    FeatureValue value;
  };

  void add(FeatureType* type, FeatureValue value) { elements_.push_back({type, value}); }
  int size() const { return static_cast<int>(elements_.size()); }
  FeatureType* type(int i) const { return elements_[i].type; }
  FeatureValue value(int i) const { return elements_[i].value; }
  const Element& element(int i) const { return elements_[i]; }
  void clear() { elements_.clear(); }
  void reserve(int n) { elements_.reserve(n); }

 private:
  std::vector<Element> elements_;
};

// The base of every feature function.
class GenericFeatureFunction {
 public:
  GenericFeatureFunction() = default;
  GenericFeatureFunction(const GenericFeatureFunction&) = delete;
  GenericFeatureFunction& operator=(const GenericFeatureFunction&) = delete;
  virtual ~GenericFeatureFunction() = default;

  // Reads parameters; false (after an error line) refuses the specification.
  virtual bool Setup(TaskContext* /*context*/) { return true; }
  // Creates the feature types and loads what the function needs.
  virtual bool Init(TaskContext* /*context*/) { return true; }
  virtual void RequestWorkspaces(WorkspaceRegistry* /*registry*/) {}
  // Appends the function's feature types (by default its own, when set).
  virtual void GetFeatureTypes(std::vector<FeatureType*>* types) const;
  // The function's own type, else the single type GetFeatureTypes reports, else null.
  virtual FeatureType* GetFeatureType() const;

  // The value of the first parameter named `name`, else `default_value`.
  std::string GetParameter(const std::string& name, const std::string& default_value) const;
  // LiteAtoi of the parameter; `default_value` when absent or empty, and (after an error
  // line that does not stop set-up) when malformed.
  int GetIntParameter(const std::string& name, int default_value) const;
  // Exactly "true" or "false"; otherwise as GetIntParameter.
  bool GetBoolParameter(const std::string& name, bool default_value) const;

  // The descriptor's bare integer argument (0 when none).
  int argument() const { return descriptor_->argument(); }
  // The type and parameter list, without nested features.
  std::string FunctionName() const;
  // The prefix given to nested features: FunctionName(), after "prefix." when set.
  std::string SubPrefix() const;
  // The explicit name, else "prefix." (when set) followed by the whole nested chain.
  std::string name() const;

  const std::string& prefix() const { return prefix_; }
  void set_prefix(std::string prefix) { prefix_ = std::move(prefix); }
  const GenericFeatureExtractor* extractor() const { return extractor_; }
  void set_extractor(const GenericFeatureExtractor* extractor) { extractor_ = extractor; }
  const FeatureFunctionDescriptor* descriptor() const { return descriptor_; }
  void set_descriptor(const FeatureFunctionDescriptor* descriptor) { descriptor_ = descriptor; }
  FeatureType* feature_type() const { return feature_type_.get(); }
  void set_feature_type(std::unique_ptr<FeatureType> type) { feature_type_ = std::move(type); }

 private:
  const GenericFeatureExtractor* extractor_ = nullptr;     // not owned
  const FeatureFunctionDescriptor* descriptor_ = nullptr;  // not owned
  std::unique_ptr<FeatureType> feature_type_;              // may be null
  std::string prefix_;
};

// A feature function over objects of type OBJ with extra arguments ARGS (a token index, for
// example). One registry per instantiation.
template <class OBJ, class... ARGS>
class FeatureFunction : public GenericFeatureFunction,
                        public RegisterableClass<FeatureFunction<OBJ, ARGS...>> {
 public:
  using Self = FeatureFunction<OBJ, ARGS...>;

  // Fills the function's workspaces for `object` unless already filled.
  virtual void Preprocess(WorkspaceSet* /*workspaces*/, const OBJ* /*object*/) const {}

  // Adds Compute's value under the function's type, unless it is kNone.
  virtual void Evaluate(const WorkspaceSet& workspaces, const OBJ& object, ARGS... args,
                        FeatureVector* result) const {
    const FeatureValue value = this->Compute(workspaces, object, args...);
    if (value != kNone) result->add(this->feature_type(), value);
  }

  virtual FeatureValue Compute(const WorkspaceSet& /*workspaces*/, const OBJ& /*object*/,
                               ARGS... /*args*/) const {
    return kNone;
  }

  // A new function of the descriptor's type, wired to the extractor, descriptor and prefix;
  // null (after the registry's error lines) when the type is not registered.
  static std::unique_ptr<Self> Instantiate(const GenericFeatureExtractor* extractor,
                                           const FeatureFunctionDescriptor* descriptor,
                                           const std::string& prefix) {
    std::unique_ptr<Self> function = Self::Create(descriptor->type());
    if (function != nullptr) {
      function->set_extractor(extractor);
      function->set_descriptor(descriptor);
      function->set_prefix(prefix);
    }
    return function;
  }
};

// A feature function that owns nested features of type NES, created from its descriptor's
// nested descriptors at Setup.
template <class NES, class OBJ, class... ARGS>
class NestedFeatureFunction : public FeatureFunction<OBJ, ARGS...> {
 public:
  using NestedFeature = NES;

  bool Setup(TaskContext* context) override {
    const FeatureFunctionDescriptor* descriptor = this->descriptor();
    if (descriptor->feature_size() == 0) {
      PELKM_LOG(ERROR) << "Nested features require nested features to be defined: "
                       << this->name();
      return false;
    }
    for (int i = 0; i < descriptor->feature_size(); ++i) {
      std::unique_ptr<NES> feature =
          NES::Instantiate(this->extractor(), &descriptor->feature(i), this->SubPrefix());
      if (feature == nullptr) return false;
      nested_.push_back(std::move(feature));
    }
    for (const std::unique_ptr<NES>& feature : nested_) {
      if (!feature->Setup(context)) return false;
    }
    return SetupNested(context);
  }

  bool Init(TaskContext* context) override {
    for (const std::unique_ptr<NES>& feature : nested_) {
      if (!feature->Init(context)) return false;
    }
    return InitNested(context);
  }

  void RequestWorkspaces(WorkspaceRegistry* registry) override {
    for (const std::unique_ptr<NES>& feature : nested_) feature->RequestWorkspaces(registry);
  }

  // The nested features' types, in order. Setup has refused a function without nested
  // features, so the check guards the life order only.
  void GetFeatureTypes(std::vector<FeatureType*>* types) const override {
    PELKM_CHECK(!this->nested().empty()) << "Nested features require nested features to be defined.";
    for (const std::unique_ptr<NES>& feature : nested_) feature->GetFeatureTypes(types);
  }

  virtual bool SetupNested(TaskContext* /*context*/) { return true; }
  virtual bool InitNested(TaskContext* /*context*/) { return true; }

  const std::vector<std::unique_ptr<NES>>& nested() const { return nested_; }

 private:
  std::vector<std::unique_ptr<NES>> nested_;
};

// A nested function whose nested features have its own signature.
template <class OBJ, class... ARGS>
class MetaFeatureFunction
    : public NestedFeatureFunction<FeatureFunction<OBJ, ARGS...>, OBJ, ARGS...> {
 public:
  void Preprocess(WorkspaceSet* workspaces, const OBJ* object) const override {
    for (const auto& feature : this->nested()) feature->Preprocess(workspaces, object);
  }
};

// Moves the focus: evaluates its nested features at DER::GetFocus(workspaces, object,
// index) instead of the given index. Contributes no type and no value of its own.
template <class DER, class OBJ, class... ARGS>
class FeatureLocator : public MetaFeatureFunction<OBJ, ARGS...> {
  static_assert(sizeof...(ARGS) == 1, "a locator moves the one index argument");

 public:
  void GetFeatureTypes(std::vector<FeatureType*>* types) const override {
    PELKM_CHECK_EQ(this->feature_type(), nullptr) << "FeatureLocators should not have an intrinsic type.";
    MetaFeatureFunction<OBJ, ARGS...>::GetFeatureTypes(types);
  }

  void Evaluate(const WorkspaceSet& workspaces, const OBJ& object, ARGS... args,
                FeatureVector* result) const override {
    const int focus = static_cast<const DER*>(this)->GetFocus(workspaces, object, args...);
    for (const auto& feature : this->nested()) {
      feature->Evaluate(workspaces, object, focus, result);
    }
  }

  FeatureValue Compute(const WorkspaceSet& workspaces, const OBJ& object,
                       ARGS... args) const override {
    const int focus = static_cast<const DER*>(this)->GetFocus(workspaces, object, args...);
    return this->nested()[0]->Compute(workspaces, object, focus);
  }
};

// Receives fewer arguments than its nested features and supplies their leading one, the
// focus of type IDX, from DER::GetFocus(workspaces, object, args...).
template <class DER, class OBJ, class IDX, class... ARGS>
class FeatureAddFocusLocator
    : public NestedFeatureFunction<FeatureFunction<OBJ, IDX, ARGS...>, OBJ, ARGS...> {
 public:
  void Preprocess(WorkspaceSet* workspaces, const OBJ* object) const override {
    for (const auto& feature : this->nested()) feature->Preprocess(workspaces, object);
  }

  void Evaluate(const WorkspaceSet& workspaces, const OBJ& object, ARGS... args,
                FeatureVector* result) const override {
    const IDX focus = static_cast<const DER*>(this)->GetFocus(workspaces, object, args...);
    for (const auto& feature : this->nested()) {
      feature->Evaluate(workspaces, object, focus, args..., result);
    }
  }

  FeatureValue Compute(const WorkspaceSet& workspaces, const OBJ& object,
                       ARGS... args) const override {
    const IDX focus = static_cast<const DER*>(this)->GetFocus(workspaces, object, args...);
    return this->nested()[0]->Compute(workspaces, object, focus, args...);
  }
};

class GenericFeatureExtractor {
 public:
  GenericFeatureExtractor() = default;
  GenericFeatureExtractor(const GenericFeatureExtractor&) = delete;
  GenericFeatureExtractor& operator=(const GenericFeatureExtractor&) = delete;
  virtual ~GenericFeatureExtractor() = default;

  // Parses the specification and instantiates its top-level functions. InvalidArgument for
  // a syntax error ("Error parsing the FEL spec ...") or an unregistered feature type.
  absl::Status Parse(const std::string& source);

  const FeatureExtractorDescriptor& descriptor() const { return descriptor_; }
  FeatureExtractorDescriptor* mutable_descriptor() { return &descriptor_; }

  // The types numbered by Init, in `base` order.
  const std::vector<FeatureType*>& feature_types() const { return feature_types_; }
  int feature_type_count() const { return static_cast<int>(feature_types_.size()); }

  virtual void GetFeatureTypes(std::vector<FeatureType*>* types) const = 0;

 protected:
  virtual absl::Status InitializeFeatureFunctions() = 0;

  // Collects the types, sets each one's `base` to its position and refuses a negative
  // domain size.
  absl::Status InitializeFeatureTypes();

 private:
  FeatureExtractorDescriptor descriptor_;
  std::vector<FeatureType*> feature_types_;  // owned by the functions
};

template <class OBJ, class... ARGS>
class FeatureExtractor : public GenericFeatureExtractor {
 public:
  using Function = FeatureFunction<OBJ, ARGS...>;

  absl::Status Setup(TaskContext* context) {
    for (const std::unique_ptr<Function>& function : functions_) {
      if (!function->Setup(context)) {
        return absl::InvalidArgumentError(
            absl::StrCat("Unable to set up feature ", function->name()));
      }
    }
    return absl::OkStatus();
  }

  absl::Status Init(TaskContext* context) {
    for (const std::unique_ptr<Function>& function : functions_) {
      if (!function->Init(context)) {
        return absl::InvalidArgumentError(
            absl::StrCat("Unable to initialize feature ", function->name()));
      }
    }
    return InitializeFeatureTypes();
  }

  void RequestWorkspaces(WorkspaceRegistry* registry) {
    for (const std::unique_ptr<Function>& function : functions_) {
      function->RequestWorkspaces(registry);
    }
  }

  void Preprocess(WorkspaceSet* workspaces, const OBJ* object) const {
    for (const std::unique_ptr<Function>& function : functions_) {
      function->Preprocess(workspaces, object);
    }
  }

  void ExtractFeatures(const WorkspaceSet& workspaces, const OBJ& object, ARGS... args,
                       FeatureVector* result) const {
    result->reserve(feature_type_count());
    for (const std::unique_ptr<Function>& function : functions_) {
      function->Evaluate(workspaces, object, args..., result);
    }
  }

  void GetFeatureTypes(std::vector<FeatureType*>* types) const override {
    for (const std::unique_ptr<Function>& function : functions_) {
      function->GetFeatureTypes(types);
    }
  }

  const std::vector<std::unique_ptr<Function>>& functions() const { return functions_; }

 protected:
  absl::Status InitializeFeatureFunctions() override {
    functions_.clear();
    for (int i = 0; i < descriptor().feature_size(); ++i) {
      const FeatureFunctionDescriptor* function_descriptor = &descriptor().feature(i);
      std::unique_ptr<Function> function =
          Function::Instantiate(this, function_descriptor, "");
      if (function == nullptr) {
        return absl::InvalidArgumentError(
            absl::StrCat("Unknown feature type ", function_descriptor->type()));
      }
      functions_.push_back(std::move(function));
    }
    return absl::OkStatus();
  }

 private:
  std::vector<std::unique_ptr<Function>> functions_;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FEATURE_EXTRACTOR_H_
