// Feature functions over a ParserState.
//
// Registered in "parser feature function" (no focus given; they supply one):
//   "input(i)"   nested features at Input(i)
//   "stack(i)"   nested features at Stack(i)
// Registered in "parser+index feature function":
//   "offset(n)"  moves a focus f by n when f and f + n both lie in -1 .. n-1; else -2
//   "token"      nested sentence features on the state's sentence at the focus
//   "char", "char-bigram"
//                the sentence features of the same name on the state's sentence; the root
//                (-1) gets a value of its own, one past the sentence feature's domain
//
// Read-only after initialisation, like every feature function.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_PARSER_FEATURES_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_PARSER_FEATURES_H_

#include <memory>
#include <vector>

#include "nlp/pelk/components/common/mobile/feature_extractor.h"
#include "nlp/pelk/components/common/mobile/parser_state.h"
#include "nlp/pelk/components/common/mobile/sentence_feature_function.h"
#include "nlp/pelk/components/common/mobile/sentence_features.h"

namespace nlp_pelk::mobile {

using ParserFeatureFunction = FeatureFunction<ParserState>;
using ParserIndexFeatureFunction = FeatureFunction<ParserState, int>;
using ParserFeatureExtractor = FeatureExtractor<ParserState>;

PELKM_DECLARE_CLASS_REGISTRY_NAME(ParserFeatureFunction, "parser feature function");
PELKM_DECLARE_CLASS_REGISTRY_NAME(ParserIndexFeatureFunction, "parser+index feature function");

class InputParserLocator : public FeatureAddFocusLocator<InputParserLocator, ParserState, int> {
 public:
  int GetFocus(const WorkspaceSet& /*workspaces*/, const ParserState& state) const {
    return state.Input(argument());
  }
};

class StackParserLocator : public FeatureAddFocusLocator<StackParserLocator, ParserState, int> {
 public:
  int GetFocus(const WorkspaceSet& /*workspaces*/, const ParserState& state) const {
    return state.Stack(argument());
  }
};

class OffsetFeatureLocator : public FeatureLocator<OffsetFeatureLocator, ParserState, int> {
 public:
  int GetFocus(const WorkspaceSet& workspaces, const ParserState& state, int focus) const;
};

class ParserTokenFeatureFunction
    : public NestedFeatureFunction<SentenceFeature, ParserState, int> {
 public:
  void Preprocess(WorkspaceSet* workspaces, const ParserState* state) const override;
  void Evaluate(const WorkspaceSet& workspaces, const ParserState& state, int focus,
                FeatureVector* result) const override;
  FeatureValue Compute(const WorkspaceSet& workspaces, const ParserState& state,
                       int focus) const override;
};

// Evaluates the sentence feature F on a parser state's sentence.
template <class F>
class BasicParserSentenceFeatureFunction : public ParserIndexFeatureFunction {
 public:
  // The inner feature takes this function's descriptor, extractor and prefix; it reads no
  // parameters of its own.
  bool Setup(TaskContext* /*context*/) override {
    inner_.set_descriptor(descriptor());
    inner_.set_extractor(extractor());
    inner_.set_prefix(prefix());
    return true;
  }
  bool Init(TaskContext* context) override {
    if (!inner_.Init(context)) return false;
    root_value_ = inner_.feature_type()->GetDomainSize();
    set_feature_type(std::make_unique<RootFeatureType>(name(), inner_.feature_type(), root_value_));
    return true;
  }
  void RequestWorkspaces(WorkspaceRegistry* registry) override {
    inner_.RequestWorkspaces(registry);
  }
  void Preprocess(WorkspaceSet* workspaces, const ParserState* state) const override {
    inner_.Preprocess(workspaces, &state->sentence());
  }
  // The root value for -1; otherwise the inner feature, which gives its outside value for
  // a focus beyond its range.
  FeatureValue Compute(const WorkspaceSet& workspaces, const ParserState& state,
                       int focus) const override {
    if (focus == ParserState::kRoot) return root_value_;
    return inner_.Compute(workspaces, state.sentence(), focus < 0 ? ParserState::kNoToken : focus);
  }

 private:
  F inner_;
  FeatureValue root_value_ = 0;
};

class ParserCharFeatureFunction
    : public BasicParserSentenceFeatureFunction<CharFeatureFunction> {};
class ParserCharBigramFeatureFunction
    : public BasicParserSentenceFeatureFunction<CharBigramFeatureFunction> {};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_PARSER_FEATURES_H_
