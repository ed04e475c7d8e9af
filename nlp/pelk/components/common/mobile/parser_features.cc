/*
 * Evaluates features on a parser state at a given token index, the focus. The offset locator
 * shifts the focus, and the token function hands it on, with the state's sentence, to nested
 * sentence features. The registrations at the end make the classes available by name.
 */
#include "nlp/pelk/components/common/mobile/parser_features.h"

namespace nlp_pelk::mobile {

int OffsetFeatureLocator::GetFocus(const WorkspaceSet& /*workspaces*/, const ParserState& state,
                                   int focus) const {
  const int n = state.NumTokens();
  auto in_range = [n](int f) { return f >= ParserState::kRoot && f < n; };
  // The original focus is checked too: with an offset of 2, a focus of -2 would otherwise move to
  // token 0. For three tokens and an offset of 1, focus 2 gives -2 and the root gives 0.
  const int moved = focus + argument();
  return in_range(focus) && in_range(moved) ? moved : ParserState::kNoToken;
}

void ParserTokenFeatureFunction::Preprocess(WorkspaceSet* workspaces,
                                            const ParserState* state) const {
  for (const auto& feature : nested()) feature->Preprocess(workspaces, &state->sentence());
}

void ParserTokenFeatureFunction::Evaluate(const WorkspaceSet& workspaces,
                                          const ParserState& state, int focus,
                                          FeatureVector* result) const {
  for (const auto& feature : nested()) {
    // The focus is passed on unfiltered, so nested features have to cope with -1 and -2.
    feature->Evaluate(workspaces, state.sentence(), focus, result);
  }
}

FeatureValue ParserTokenFeatureFunction::Compute(const WorkspaceSet& workspaces,
                                                 const ParserState& state, int focus) const {
  // One value is returned, so only the first nested feature counts here, while Evaluate runs them
  // all.
  if (nested().empty()) return kNone;
  return nested()[0]->Compute(workspaces, state.sentence(), focus);
}

// Registered at load, in this order.
PELKM_REGISTER_CLASS(ParserFeatureFunction, "input", InputParserLocator);
PELKM_REGISTER_CLASS(ParserFeatureFunction, "stack", StackParserLocator);
// From here on the classes take a focus, so they go into the other registry.
PELKM_REGISTER_CLASS(ParserIndexFeatureFunction, "offset", OffsetFeatureLocator);
PELKM_REGISTER_CLASS(ParserIndexFeatureFunction, "token", ParserTokenFeatureFunction);
PELKM_REGISTER_CLASS(ParserIndexFeatureFunction, "char", ParserCharFeatureFunction);
PELKM_REGISTER_CLASS(ParserIndexFeatureFunction, "char-bigram", ParserCharBigramFeatureFunction);

}  // namespace nlp_pelk::mobile
