// The "sort" transition system: word reordering as a sequence of parser actions. Tokens
// start in a sort input buffer in sentence order; the parser state's stack holds the heads
// of partial spans. SHIFT moves the next input token to the stack, SWAP puts the token
// below the top back into the input, APPEND joins the top span behind the one below it.
// When the input is empty and one span is left, its token order is the new word order.
//
// A SortState belongs to one parser state and one reordering call; the system itself is
// stateless and may be shared by threads.
#ifndef LEXORA_NLP_PELK_COMPONENTS_REORDERING_SORT_TRANSITIONS_H_
#define LEXORA_NLP_PELK_COMPONENTS_REORDERING_SORT_TRANSITIONS_H_

#include <string>
#include <vector>

#include "nlp/pelk/components/common/mobile/parser_state.h"
#include "nlp/pelk/components/common/mobile/sentence.pb.h"

namespace nlp_pelk::mobile {

// Records `predicted_order` (for each output position, the source token placed there) on
// the sentence's ReorderingForSentence extension: the reordered text, the order and its
// inverse (token_position). REQUIRES: one entry per token (a check failure otherwise).
void AddPredictedOrderToSentence(const std::vector<int>& predicted_order, Sentence* sentence);

class SortState : public ParserTransitionState {
 public:
  // The answer of every operation that has no token to give.
  static constexpr int kNullToken = -2;

  // use_gold: read the gold order (ReorderingForSentence.token_position) at Init.
  explicit SortState(bool use_gold) : use_gold_(use_gold) {}
  SortState(const SortState&) = default;

  ParserTransitionState* Clone() const override { return new SortState(*this); }
  void Init(ParserState* state) override;
  // Records the ordering on the sentence (AddPredictedOrderToSentence).
  void AddParseToDocument(const ParserState& state, bool rewrite_root_labels,
                          Sentence* sentence) const override;

  // Gold positions from the sentence's reordering extension, one per token (missing
  // entries become -1: no gold position).
  void SetOrdering(const Sentence& sentence);

  int Next() const { return input_buffer_.empty() ? kNullToken : input_buffer_.back(); }
  bool EndOfInput() const { return input_buffer_.empty(); }
  int InputSize() const { return static_cast<int>(input_buffer_.size()); }
  // Input(0) is Next(); kNullToken outside.
  int Input(int i) const;
  int ShiftInput();
  // Marks t swapped and makes it the next input token.
  void InsertIntoInput(int t);
  bool Swapped(int i) const { return swapped_[i]; }
  // REQUIRES: i >= 0 and j >= 0 (a check failure otherwise).
  bool InOrder(int i, int j) const;
  int GoldPosition(int i) const;

  int Rightmost(int i) const { return rightmost_[i]; }
  int Predecessor(int i) const { return predecessor_[i]; }
  int Successor(int i) const { return successor_[i]; }
  void SetRightmost(int i, int token) { rightmost_[i] = token; }
  void Link(int before, int after) {
    successor_[before] = after;
    predecessor_[after] = before;
  }

  // The span of the last token without predecessor, head first; empty without tokens.
  void GetOrdering(std::vector<int>* order) const;
  // The words of the input tokens, next first.
  std::string BufferToString(const Sentence& sentence) const;

 private:
  std::vector<int> gold_position_;
  std::vector<int> input_buffer_;  // next token last
  std::vector<bool> swapped_;
  std::vector<int> rightmost_;
  std::vector<int> predecessor_;
  std::vector<int> successor_;
  bool use_gold_;
};

class SortTransitionSystem : public ParserTransitionSystem {
 public:
  enum Action { SHIFT = 0, SWAP = 1, APPEND = 2, NO_ACTION = 3 };

  // The sort state of a parser state made with a SortState. REQUIRES: such a state.
  static const SortState& sort_state(const ParserState& state);
  static SortState* mutable_sort_state(ParserState* state);

  int GetDefaultAction(const ParserState& state) const override;
  int GetNextGoldAction(const ParserState& state) const override;
  bool IsAllowedAction(int action, const ParserState& state) const override;
  void PerformActionWithoutHistory(int action, ParserState* state) const override;
  bool IsDeterministicState(const ParserState& state) const override;
  bool IsFinalState(const ParserState& state) const override;
  std::string ActionAsString(int action, const ParserState& state) const override;
  ParserTransitionState* NewTransitionState(bool training) const override {
    return new SortState(training);
  }

  // Whether a token with a gold position between those of i and j lies on the stack or in
  // the sort input.
  static bool InterveningTokens(const ParserState& state, int i, int j);
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_REORDERING_SORT_TRANSITIONS_H_
