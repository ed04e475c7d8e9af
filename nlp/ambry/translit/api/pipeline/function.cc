/*
 * Evaluates pipeline nodes that turn one IOMessage of items into another. Apply methods take a
 * whole message, ApplyOnItem methods a single item, and composite nodes combine the results of
 * their members in order. An error from a member ends the evaluation and is returned to the
 * caller.
 */
#include "nlp/ambry/translit/api/pipeline/function.h"

#include "base/status.h"

namespace nlp_ambry::pipeline {
namespace {

IOMessage OneItem(const IOMessage_Item& item) {
  IOMessage one;
  *one.add_items() = item;
  return one;
}

}  // namespace

// Results keep the order of the input items. The limit stops further work but trims nothing: with
// top_k 3 and two results per item, it ends after the second item with four.
absl::StatusOr<IOMessage> MultiItemFunction::Apply(const IOMessage& in) const {
  IOMessage out;
  for (const IOMessage_Item& item : in.items()) {
    LX_ASSIGN_OR_RETURN(IOMessage piece, ApplyOnItem(item));
    out.MergeFrom(piece);
    if (out.items_size() >= params().top_k()) break;
  }
  return out;
}

// Only the string and score reach the result; the item's other fields are left behind.
absl::StatusOr<IOMessage> StringModifyFunction::ApplyOnItem(const IOMessage_Item& item) const {
  LX_ASSIGN_OR_RETURN(std::string modified, Modify(item.str()));
  IOMessage out;
  IOMessage_Item* result = out.add_items();
  result->set_str(std::move(modified));
  result->set_score(item.score());
  return out;
}

// Has to run before Apply, which only copies output_. Each run adds another item.
absl::Status ConstBoolFunction::Load() {
  output_.add_items()->set_flag(GetValue());
  return absl::OkStatus();
}

absl::StatusOr<IOMessage> ConstBoolFunction::Apply(const IOMessage&) const { return output_; }

absl::StatusOr<IOMessage> PipeFunction::Apply(const IOMessage& in) const {
  IOMessage current = in;
  for (const auto& member : members()) {
    LX_ASSIGN_OR_RETURN(current, member->Apply(current));
  }
  return current;
}

// Each member sees the original input, and the first non-empty result wins. An error does not fall
// through to the next member.
absl::StatusOr<IOMessage> CascadeFunction::Apply(const IOMessage& in) const {
  for (const auto& member : members()) {
    LX_ASSIGN_OR_RETURN(IOMessage out, member->Apply(in));
    if (out.items_size() > 0) return out;
  }
  return IOMessage();
}

// Members are condition, then-branch and optional else-branch. Only the condition's first item
// counts; without one, the item passes through unchanged.
absl::StatusOr<IOMessage> SwitchFunction::ApplyOnItem(const IOMessage_Item& item) const {
  IOMessage one = OneItem(item);
  const FunctionList& m = members();
  if (m.size() != 2 && m.size() != 3) return one;
  LX_ASSIGN_OR_RETURN(const IOMessage condition, m[0]->Apply(one));
  if (condition.items_size() == 0) return one;
  if (condition.items(0).flag()) return m[1]->Apply(one);
  if (m.size() == 3) return m[2]->Apply(one);
  return one;
}

absl::StatusOr<IOMessage> ForEachFunction::ApplyOnItem(const IOMessage_Item& item) const {
  IOMessage one = OneItem(item);
  const FunctionList& m = members();
  // A node whose members did not all build has nothing to split or join with.
  if (m.size() < 3) return one;
  LX_ASSIGN_OR_RETURN(const IOMessage pieces, m[0]->Apply(one));
  IOMessage accumulated;
  for (const IOMessage_Item& piece : pieces.items()) {
    LX_ASSIGN_OR_RETURN(IOMessage alternatives, m[1]->Apply(OneItem(piece)));
    // Added even when there are no alternatives, so slot positions match the pieces for the
    // joining member.
    IOMessage_Item* slot = accumulated.add_items();
    for (IOMessage_Item& alternative : *alternatives.mutable_items()) {
      *slot->add_sub_items() = std::move(alternative);
    }
  }
  return m[2]->Apply(accumulated);
}

}  // namespace nlp_ambry::pipeline
