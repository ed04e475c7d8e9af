/*
 * Holds the cursor, stack and arc arrays of one run over a sentence and answers position queries
 * on them. Input and stack reads out of range give kNoToken, while popping an empty stack or
 * adding an arc outside the sentence fails a check. Arcs collect in heads_ and labels_ until the
 * transition state writes the result out.
 */
#include "nlp/pelk/components/common/mobile/parser_state.h"

#include "base/logging.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"

namespace nlp_pelk::mobile {

// num_tokens_ is declared before heads_ and labels_, so it is already set when it sizes them.
ParserState::ParserState(Sentence* sentence, ParserTransitionState* transition_state)
    : sentence_(sentence),
      num_tokens_(sentence->token_size()),
      transition_state_(transition_state),
      heads_(num_tokens_, -1),
      labels_(num_tokens_, -1) {
  stack_.reserve(num_tokens_ + 1);
  if (transition_state_ != nullptr) transition_state_->Init(this);
}

int ParserState::Input(int i) const {
  // With three tokens and next_ at 0, Input(-1) is the root and Input(3) is kNoToken.
  const int index = next_ + i;
  return index >= kRoot && index < num_tokens_ ? index : kNoToken;
}

int ParserState::Pop() {
  PELKM_CHECK(!stack_.empty()) << "Pop on an empty stack";
  const int top = stack_.back();
  stack_.pop_back();
  return top;
}

int ParserState::Top() const {
  PELKM_CHECK(!stack_.empty()) << "Top of an empty stack";
  return stack_.back();
}

int ParserState::Stack(int i) const {
  if (i < 0 || i >= StackSize()) return kNoToken;
  return stack_[stack_.size() - 1 - i];
}

void ParserState::AddArc(int index, int head, int label) {
  PELKM_CHECK(index >= 0 && index < num_tokens_) << "arc of token " << index;
  heads_[index] = head;
  labels_[index] = label;
}

int ParserState::GoldHead(int index) const {
  // Covers kRoot and kNoToken too.
  if (index < 0 || index >= num_tokens_) return -1;
  return sentence_->token(index).head();
}

int ParserState::GoldLabel(int /*index*/) const {
  LX_VLOG(1) << "Label map not yet implemented in parser state, returning default as the gold "
                "label";
  return 0;
}

void ParserState::AddParseToDocument(Sentence* sentence, bool rewrite_root_labels) const {
  PELKM_CHECK(transition_state_ != nullptr) << "no transition state";
  transition_state_->AddParseToDocument(*this, rewrite_root_labels, sentence);
}

}  // namespace nlp_pelk::mobile
