// A reader of the darts-clone double array, viewing its units in place.
//
// Units are little-endian u32 words; unit 0 is the root. In a unit:
//   label    unit & 0x800000FF   (bit 31 is set only in leaf units, so a leaf never
//                                  matches a byte)
//   has_leaf bit 8
//   offset   (unit >> 10) << ((unit & 0x200) >> 6)   (8 bits further when bit 9 is set)
//   value    unit & 0x7FFFFFFF   (of a leaf unit)
// The child of node n through byte c is n ^ offset(unit[n]) ^ c when its label is c; a
// node ends a key when it has a leaf, whose unit n ^ offset(unit[n]) holds the value.
//
// Byte 0 never leads to a child: it terminates keys, and an unused unit may read as
// label 0. Every index is checked against the unit count, so a damaged array gives failed
// walks, never a read outside it.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DARTS_DOUBLE_ARRAY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DARTS_DOUBLE_ARRAY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Darts {

inline constexpr int kMatchedWildcard = 1;

// One wildcard expansion: the walk to the wildcard, then each child label in turn.
struct StateData {
  int traverse_status = 0;  // 0: not started; kMatchedWildcard
  int wildcard_char = 0;
  int next_label = 0;
  uint64_t saved_key_pos = 0;
  uint64_t saved_node_pos = 0;
  int label_begin = 0;  // inclusive range of labels the wildcard matches
  int label_end = 255;
};

class DoubleArrayImpl {
 public:
  // Results of the traversals besides a stored value.
  static constexpr int kNoPath = -2;
  static constexpr int kNoValue = -1;

  static uint32_t label(uint32_t unit) { return unit & 0x800000FFu; }
  static bool has_leaf(uint32_t unit) { return ((unit >> 8) & 1) != 0; }
  static uint32_t offset(uint32_t unit) { return (unit >> 10) << ((unit & 0x200u) >> 6); }
  static int32_t value(uint32_t unit) { return static_cast<int32_t>(unit & 0x7FFFFFFFu); }

  DoubleArrayImpl() = default;
  // Views `count` units at `units` (not owned; they must outlive the view).
  DoubleArrayImpl(const uint8_t* units, size_t count) : units_(units), count_(count) {}

  size_t size() const { return count_; }

  // Some unit's leaf or child block starts outside the array, or there is no root.
  bool IsValid() const;

  // The child of `node` through byte c.
  bool Child(uint64_t node, uint8_t c, uint64_t* child) const {
    if (c == 0 || node >= count_) return false;
    const uint64_t next = node ^ offset(unit(node)) ^ c;
    if (next >= count_ || label(unit(next)) != c) return false;
    *child = next;
    return true;
  }
  bool HasLeaf(uint64_t node) const { return node < count_ && has_leaf(unit(node)); }
  // kNoValue when the node ends no key.
  int32_t Value(uint64_t node) const {
    if (!HasLeaf(node)) return kNoValue;
    const uint64_t leaf = node ^ offset(unit(node));
    return leaf < count_ ? value(unit(leaf)) : kNoValue;
  }
  // Walks the bytes from *node; false at the first failed step, *node then unchanged.
  bool Walk(std::string_view key, uint64_t* node) const {
    uint64_t at = *node;
    for (const char c : key) {
      if (!Child(at, static_cast<uint8_t>(c), &at)) return false;
    }
    *node = at;
    return true;
  }

  // Walks key[*key_pos, length) from *node_pos, advancing both as far as the walk goes:
  // kNoPath when a step fails, kNoValue when the node reached ends no key, else its value.
  int traverse(const char* key, uint64_t* node_pos, uint64_t* key_pos, uint64_t length) const;

  // Walks the bytes before the wildcard (the last byte of key[0, length)) from *node_pos,
  // then reports through traverseNextKey the first child whose label lies in the state's
  // range. *label first receives the wildcard byte.
  int traverseWithWildcard(StateData* state, const char* key, uint64_t* node_pos,
                           uint64_t* key_pos, uint64_t length, int* label) const;
  // The next child of the saved node in the range: kNoPath (positions restored) when none
  // is left, else the child's result as for traverse.
  int traverseNextKey(StateData* state, uint64_t* node_pos, uint64_t* key_pos,
                      int* label) const;

 private:
  uint32_t unit(uint64_t i) const {
    uint32_t u;
    std::memcpy(&u, units_ + 4 * i, 4);
    return u;
  }

  const uint8_t* units_ = nullptr;
  size_t count_ = 0;
};

}  // namespace Darts

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DARTS_DOUBLE_ARRAY_H_
