/*
 * Turns a run of SHIFT, SWAP and APPEND actions into a permutation of the sentence's tokens and
 * stores it on the sentence. The parser state holds the stack, while the attached SortState holds
 * the remaining input and the links inside the spans, so an action has to update both together.
 * Init sizes the per-token vectors and must come before the actions. In training,
 * GetNextGoldAction derives the actions from gold positions. Once the state is final, GetOrdering
 * reads the permutation back from the links.
 */
#include "nlp/pelk/components/reordering/sort_transitions.h"

#include <algorithm>

#include "base/logging.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"
#include "nlp/pelk/components/common/mobile/reordering_for_sentence.pb.h"

namespace nlp_pelk::mobile {

void AddPredictedOrderToSentence(const std::vector<int>& predicted_order, Sentence* sentence) {
  PELKM_CHECK(static_cast<int>(predicted_order.size()) == sentence->token_size())
      << "predicted_order.size() == sentence->token_size()";
  std::string text;
  // Inverts the order: {2, 0, 1} places token 2 first, so the positions by token are {1, 2, 0}.
  std::vector<int> inverse(sentence->token_size(), -1);
  for (size_t k = 0; k < predicted_order.size(); ++k) {
    const int token = predicted_order[k];
    PELKM_CHECK(token >= 0 && token < sentence->token_size()) << "token " << token;
    if (k > 0) text += ' ';
    text += sentence->token(token).word();
    inverse[token] = static_cast<int>(k);
  }
  ReorderingForSentence* reordering =
      sentence->MutableExtension(ReorderingForSentence::reordering_for_sentence);
  reordering->clear_predicted_reordered_text();
  reordering->add_predicted_reordered_text(std::move(text));
  reordering->clear_predicted_order();
  for (int token : predicted_order) reordering->add_predicted_order(token);
  // SetOrdering reads its gold positions from this same field, so storing a prediction replaces
  // any gold positions on that sentence.
  reordering->clear_token_position();
  for (int position : inverse) reordering->add_token_position(position);
}

void SortState::Init(ParserState* state) {
  const Sentence& sentence = state->sentence();
  const int n = sentence.token_size();
  if (use_gold_) SetOrdering(sentence);
  // The actions never build arcs, so the parse is filled in here from the gold heads and labels.
  for (int i = 0; i < n; ++i) state->AddArc(i, state->GoldHead(i), state->GoldLabel(i));
  swapped_.assign(n, false);
  rightmost_.assign(n, kNullToken);
  predecessor_.assign(n, kNullToken);
  successor_.assign(n, kNullToken);
  input_buffer_.clear();
  // Pushed last to first so that token 0 is at the back, where Next and ShiftInput take it. Each
  // token starts as a span of its own, being its own rightmost token.
  for (int i = n - 1; i >= 0; --i) {
    input_buffer_.push_back(i);
    rightmost_[i] = i;
  }
}

// Expects a final state. With several spans left, GetOrdering returns just one of them, and the
// size check in AddPredictedOrderToSentence fails.
void SortState::AddParseToDocument(const ParserState& /*state*/, bool /*rewrite_root_labels*/,
                                   Sentence* sentence) const {
  std::vector<int> order;
  GetOrdering(&order);
  AddPredictedOrderToSentence(order, sentence);
}

void SortState::SetOrdering(const Sentence& sentence) {
  const ReorderingForSentence& reordering =
      sentence.GetExtension(ReorderingForSentence::reordering_for_sentence);
  // A shorter gold list leaves the remaining tokens without a gold position.
  gold_position_.assign(sentence.token_size(), -1);
  const int n = std::min(sentence.token_size(), reordering.token_position_size());
  for (int i = 0; i < n; ++i) gold_position_[i] = reordering.token_position(i);
}

int SortState::Input(int i) const {
  if (i < 0 || i >= InputSize()) return kNullToken;
  return input_buffer_[input_buffer_.size() - 1 - i];
}

int SortState::ShiftInput() {
  if (input_buffer_.empty()) return kNullToken;
  const int t = input_buffer_.back();
  input_buffer_.pop_back();
  return t;
}

void SortState::InsertIntoInput(int t) {
  swapped_[t] = true;
  input_buffer_.push_back(t);
}

// An index outside the gold list, kNullToken included, answers -1 just like a missing entry, as
// does every token when no gold was read.
int SortState::GoldPosition(int i) const {
  return i >= 0 && i < static_cast<int>(gold_position_.size()) ? gold_position_[i] : -1;
}

// A token without a gold position is in order with any other, in both directions, so callers that
// need a real comparison must test GoldPosition first. Equal positions are not in order.
bool SortState::InOrder(int i, int j) const {
  PELKM_CHECK(i >= 0 && j >= 0) << "idx1 >= 0 && idx2 >= 0 " << i << " " << j;
  const int gi = GoldPosition(i);
  const int gj = GoldPosition(j);
  return gi < 0 || gj < 0 || gi < gj;
}

// Walks from the span's rightmost token back to its head and then reverses. With links 1 -> 0 ->
// 2, token 1 has no predecessor and its rightmost is 2, so the walk gives 2, 0, 1 and the result
// is 1, 0, 2.
void SortState::GetOrdering(std::vector<int>* order) const {
  order->clear();
  const int n = static_cast<int>(predecessor_.size());
  int head = kNullToken;
  for (int i = n - 1; i >= 0; --i) {
    if (predecessor_[i] == kNullToken) {
      head = i;
      break;
    }
  }
  if (head == kNullToken) return;
  // At most n steps: a chain never revisits a token.
  for (int t = rightmost_[head]; t != kNullToken && static_cast<int>(order->size()) < n;
       t = predecessor_[t]) {
    order->push_back(t);
  }
  std::reverse(order->begin(), order->end());
}

std::string SortState::BufferToString(const Sentence& sentence) const {
  std::string text;
  for (int i = 0; i < InputSize(); ++i) {
    const int t = Input(i);
    if (t >= sentence.token_size()) continue;
    if (!text.empty()) text += ' ';
    text += sentence.token(t).word();
  }
  return text;
}

const SortState& SortTransitionSystem::sort_state(const ParserState& state) {
  const auto* sort = dynamic_cast<const SortState*>(state.transition_state());
  PELKM_CHECK(sort != nullptr) << "no sort state";
  return *sort;
}

SortState* SortTransitionSystem::mutable_sort_state(ParserState* state) {
  auto* sort = dynamic_cast<SortState*>(state->transition_state());
  PELKM_CHECK(sort != nullptr) << "no sort state";
  return sort;
}

bool SortTransitionSystem::IsFinalState(const ParserState& state) const {
  return sort_state(state).EndOfInput() && state.StackSize() < 2;
}

bool SortTransitionSystem::IsDeterministicState(const ParserState& state) const {
  return state.StackSize() < 2 || IsFinalState(state);
}

// Followed alone, these defaults shift the whole input and then append from the top down, which
// reproduces the sentence order.
int SortTransitionSystem::GetDefaultAction(const ParserState& state) const {
  if (IsFinalState(state)) return NO_ACTION;
  if (sort_state(state).EndOfInput() && state.StackSize() > 1) return APPEND;
  return SHIFT;
}

bool SortTransitionSystem::IsAllowedAction(int action, const ParserState& state) const {
  switch (action) {
    case SHIFT:
      return !sort_state(state).EndOfInput();
    case SWAP:
      // Requiring the larger index on top lets a pair of tokens be swapped at most once, which
      // keeps SWAP and SHIFT from undoing each other forever.
      return state.StackSize() >= 2 && state.Stack(0) > state.Stack(1);
    case APPEND:
      return state.StackSize() > 1;
    default:
      return IsFinalState(state);
  }
}

void SortTransitionSystem::PerformActionWithoutHistory(int action, ParserState* state) const {
  SortState* ss = mutable_sort_state(state);
  LX_VLOG(1) << "Input buffer: " << ss->BufferToString(state->sentence());
  LX_VLOG(1) << "About to perform action: " << ActionAsString(action, *state);
  switch (action) {
    case SHIFT: {
      PELKM_CHECK(!ss->EndOfInput()) << "!ss->EndOfInput()";
      const int t = ss->Next();
      // The parser's own input moves only on a token's first shift. A token put back by SWAP has a
      // smaller index than state->Next(), so shifting it again leaves that input alone.
      if (state->Next() == t) state->Advance();
      state->Push(ss->ShiftInput());
      break;
    }
    case SWAP: {
      PELKM_CHECK(state->StackSize() >= 2) << "state->StackSize() >= 2";
      PELKM_CHECK(state->Stack(0) > state->Stack(1)) << "state->Stack(0) > state->Stack(1)";
      const int s0 = state->Pop();
      const int s1 = state->Pop();
      state->Push(s0);
      ss->InsertIntoInput(s1);
      break;
    }
    case APPEND: {
      PELKM_CHECK(state->StackSize() >= 2) << "state->StackSize() >= 2";
      const int t = state->Pop();
      const int s = state->Top();
      // Joins two chains end to end: span 1 followed by span 0 -> 2 links 1 to 0, and the
      // rightmost of 1 becomes 2. Only the entry of a span's head is kept current; t's own entry
      // is no longer needed.
      const int r = ss->Rightmost(s);
      ss->Link(r, t);
      ss->SetRightmost(s, ss->Rightmost(t));
      break;
    }
    default:
      break;
  }
}

std::string SortTransitionSystem::ActionAsString(int action, const ParserState& /*state*/) const {
  switch (action) {
    case SHIFT:
      return "SH";
    case SWAP:
      return "SW";
    case APPEND:
      return "AP";
    default:
      return "NO";
  }
}

bool SortTransitionSystem::InterveningTokens(const ParserState& state, int i, int j) {
  const SortState& ss = sort_state(state);
  // Must precede the comparisons, since InOrder would accept missing positions and fails its check
  // on kNullToken.
  if (ss.GoldPosition(i) < 0 || ss.GoldPosition(j) < 0) return false;
  const auto between = [&](int k) {
    return k != i && k != j && ss.GoldPosition(k) >= 0 && ss.InOrder(i, k) && ss.InOrder(k, j);
  };
  // Only span heads and input tokens are examined. A token already appended inside a span no
  // longer counts, which is how a span can grow past its head's immediate successor.
  for (int p = 0; p < state.StackSize(); ++p) {
    if (between(state.Stack(p))) return true;
  }
  for (int p = 0; ss.Input(p) != SortState::kNullToken; ++p) {
    if (between(ss.Input(p))) return true;
  }
  return false;
}

// For gold positions {2, 0, 1} the actions are SHIFT, SHIFT, SHIFT, APPEND, SWAP, SHIFT, APPEND,
// giving the order 1, 2, 0. Token 2 is joined to token 1 before the pair passes token 0.
int SortTransitionSystem::GetNextGoldAction(const ParserState& state) const {
  if (IsFinalState(state)) return NO_ACTION;
  if (state.StackSize() < 2) return SHIFT;
  const SortState& ss = sort_state(state);
  const int s0 = state.Stack(0);
  const int s1 = state.Stack(1);
  if (ss.GoldPosition(s0) < 0) return APPEND;
  // The token below goes back to the input and, once shifted above s0, is appended by the test
  // before this one. It thus ends up behind a token that has a position.
  if (ss.GoldPosition(s1) < 0) return SWAP;
  if (ss.InOrder(s1, s0) && !InterveningTokens(state, s1, s0)) return APPEND;
  // Tried before SWAP so that s0 first collects its direct successor from the input.
  if (!ss.EndOfInput() && ss.InOrder(s0, ss.Next()) && !InterveningTokens(state, s0, ss.Next())) {
    return SHIFT;
  }
  return ss.InOrder(s0, s1) ? SWAP : SHIFT;
}

PELKM_REGISTER_CLASS(ParserTransitionSystem, "sort", SortTransitionSystem);

}  // namespace nlp_pelk::mobile
