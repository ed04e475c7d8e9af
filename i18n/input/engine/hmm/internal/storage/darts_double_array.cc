/*
 * Checks a unit array and walks it, with or without a final wildcard. A wildcard walk goes once
 * through the bytes before the wildcard and saves that node in StateData; traverseNextKey then
 * tries labels from there, one child per call, so the same state must be passed until kNoPath.
 */
#include "i18n/input/engine/hmm/internal/storage/darts_double_array.h"

#include <algorithm>

#include "base/logging.h"

namespace Darts {

bool DoubleArrayImpl::IsValid() const {
  if (count_ == 0) return false;
  for (uint64_t i = 0; i < count_; ++i) {
    const uint32_t u = unit(i);
    // Leaf units are skipped because their low bits hold a value, not an offset.
    if ((u & 0x80000000u) == 0 && (i ^ offset(u)) >= count_) return false;
  }
  return true;
}

int DoubleArrayImpl::traverse(const char* key, uint64_t* node_pos, uint64_t* key_pos,
                              uint64_t length) const {
  for (; *key_pos < length; ++*key_pos) {
    // Child writes the node only on success, so after a failure both positions mark the last good
    // step.
    if (!Child(*node_pos, static_cast<uint8_t>(key[*key_pos]), node_pos)) return kNoPath;
  }
  return Value(*node_pos);
}

int DoubleArrayImpl::traverseWithWildcard(StateData* state, const char* key,
                                          uint64_t* node_pos, uint64_t* key_pos,
                                          uint64_t length, int* label) const {
  *label = state->wildcard_char;
  if (state->traverse_status == 0) {
    // A length of 0 would make the next check read before the key.
    LX_CHECK(length != 0) << "Must specify length for traverseWithWildcard.";
    LX_CHECK(static_cast<uint8_t>(key[length - 1]) == state->wildcard_char)
        << "The last character should be wildcard";
    if (traverse(key, node_pos, key_pos, length - 1) == kNoPath) return kNoPath;
    state->traverse_status = kMatchedWildcard;
    state->saved_key_pos = *key_pos;
    state->saved_node_pos = *node_pos;
    state->next_label = state->label_begin;
  } else {
    LX_CHECK(state->traverse_status == kMatchedWildcard)
        << "The traverse status is not supported:" << state->traverse_status;
  }
  return traverseNextKey(state, node_pos, key_pos, label);
}

int DoubleArrayImpl::traverseNextKey(StateData* state, uint64_t* node_pos, uint64_t* key_pos,
                                     int* label) const {
  LX_CHECK(state->traverse_status == kMatchedWildcard)
      << "The value of state_data.traverse_status should be kMatchedWildcard.";
  // Only bytes 1 to 255 can be labels, so the range is clamped to them: a range given as
  // any ints never loops past them.
  const int last = std::min(state->label_end, 255);
  for (int c = std::max(state->next_label, 1); c <= last; ++c) {
    uint64_t child = 0;
    if (!Child(state->saved_node_pos, static_cast<uint8_t>(c), &child)) continue;
    *node_pos = child;
    *key_pos = state->saved_key_pos + 1;
    *label = c;
    // The next call resumes after this label.
    state->next_label = c + 1;
    // This may be kNoValue for a child that ends no key, so callers must stop on kNoPath only.
    return Value(child);
  }
  state->next_label = last + 1;
  *node_pos = state->saved_node_pos;
  *key_pos = state->saved_key_pos;
  return kNoPath;
}

}  // namespace Darts
