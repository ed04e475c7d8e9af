// The configuration of a transition-based model walking over a sentence: an input pointer,
// a stack of token indices and the arcs recorded so far.
//
// Positions are token indices of the sentence, with two special values: -1 is the root
// (before the first token) and -2 means no token. A state belongs to one decoding run on
// one thread; the sentence must outlive it.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_PARSER_STATE_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_PARSER_STATE_H_

#include <memory>
#include <string>
#include <vector>

#include "nlp/pelk/components/common/mobile/registry.h"
#include "nlp/pelk/components/common/mobile/sentence.pb.h"
#include "nlp/pelk/components/common/mobile/task_context.h"

namespace nlp_pelk::mobile {

class ParserState;

// The per-sentence companion of a transition system.
class ParserTransitionState {
 public:
  virtual ~ParserTransitionState() = default;
  // A new copy, owned by the caller.
  virtual ParserTransitionState* Clone() const = 0;
  // Called last when the parser state is made.
  virtual void Init(ParserState* state) = 0;
  // Writes the result of the run into `sentence`.
  virtual void AddParseToDocument(const ParserState& state, bool rewrite_root_labels,
                                  Sentence* sentence) const = 0;
};

// The actions of a transition-based model over a ParserState. Systems are created by
// registered name from the "transition system" registry; they hold no per-sentence state
// and may be shared by threads.
class ParserTransitionSystem : public RegisterableClass<ParserTransitionSystem> {
 public:
  virtual ~ParserTransitionSystem() = default;
  virtual void Setup(TaskContext* /*context*/) {}
  virtual int GetDefaultAction(const ParserState& state) const = 0;
  virtual int GetNextGoldAction(const ParserState& state) const = 0;
  virtual bool IsAllowedAction(int action, const ParserState& state) const = 0;
  virtual void PerformActionWithoutHistory(int action, ParserState* state) const = 0;
  virtual bool IsDeterministicState(const ParserState& state) const = 0;
  virtual bool IsFinalState(const ParserState& state) const = 0;
  virtual std::string ActionAsString(int action, const ParserState& state) const = 0;
  // A new transition state, owned by the caller.
  virtual ParserTransitionState* NewTransitionState(bool training) const = 0;

  // This system records no action history.
  void PerformAction(int action, ParserState* state) const {
    PerformActionWithoutHistory(action, state);
  }
};

PELKM_DECLARE_CLASS_REGISTRY_NAME(ParserTransitionSystem, "transition system");

class ParserState {
 public:
  static constexpr int kRoot = -1;
  static constexpr int kNoToken = -2;

  // Takes ownership of `transition_state` (may be null) and calls its Init(this) last.
  ParserState(Sentence* sentence, ParserTransitionState* transition_state);
  ParserState(const ParserState&) = delete;
  ParserState& operator=(const ParserState&) = delete;

  int Next() const { return next_; }
  // next + i when that lies in -1 .. n-1, else -2.
  int Input(int i) const;
  void Advance() { ++next_; }
  bool EndOfInput() const { return next_ == num_tokens_; }

  void Push(int index) { stack_.push_back(index); }
  // REQUIRES: !StackEmpty().
  int Pop();
  int Top() const;
  int StackSize() const { return static_cast<int>(stack_.size()); }
  bool StackEmpty() const { return stack_.empty(); }
  // The i-th entry from the top (0 is the top), or -2.
  int Stack(int i) const;

  // REQUIRES: 0 <= index < NumTokens().
  void AddArc(int index, int head, int label);
  int Head(int index) const { return heads_[index]; }
  int Label(int index) const { return labels_[index]; }
  // -1 for the root, else the sentence token's head (-1 when absent).
  int GoldHead(int index) const;
  // Always 0: there is no label map.
  int GoldLabel(int index) const;

  // REQUIRES: a transition state.
  void AddParseToDocument(Sentence* sentence, bool rewrite_root_labels) const;

  const Sentence& sentence() const { return *sentence_; }
  int NumTokens() const { return num_tokens_; }
  const Token& root_token() const { return root_token_; }
  ParserTransitionState* transition_state() const { return transition_state_.get(); }

 private:
  Token root_token_;
  Sentence* sentence_;  // not owned
  int num_tokens_;
  std::unique_ptr<ParserTransitionState> transition_state_;
  int next_ = 0;
  std::vector<int> stack_;
  std::vector<int> heads_;
  std::vector<int> labels_;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_PARSER_STATE_H_
