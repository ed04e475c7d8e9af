#include "nlp/spm/internal/normalizer_maps.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "nlp/spm/internal/wire_format.h"

namespace lexora::spm::internal {
namespace {

// The library's stack holds this many rules of one key.
constexpr int kMaxRulesPerKey = 32;

// ModelProto fields holding a NormalizerSpec, and its precompiled_charsmap.
constexpr uint32_t kNormalizerSpecField = 3;
constexpr uint32_t kDenormalizerSpecField = 5;
constexpr uint32_t kCharsMapField = 2;

// A double-array unit: label in bits 0-7 (bit 31 marks a value unit, whose label never
// matches), a rule below in bit 8, the offset to the children above bit 9 (shifted by 8
// when bit 9 is set); a value unit holds its value in bits 0-30.
uint32_t Label(uint32_t unit) { return unit & ((1u << 31) | 0xFF); }
bool HasRule(uint32_t unit) { return ((unit >> 8) & 1) != 0; }
uint32_t Offset(uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }
uint32_t Value(uint32_t unit) { return unit & ((1u << 31) - 1); }

uint32_t LoadU32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

std::string CheckMap(std::string_view map) {
  if (map.size() < 4) {
    return "it holds " + std::to_string(map.size()) +
           " bytes, fewer than the 4 that give the trie's size";
  }
  const uint32_t trie_size = LoadU32(map, 0);
  if (trie_size > map.size() - 4) {
    return "its trie of " + std::to_string(trie_size) + " bytes is longer than the " +
           std::to_string(map.size() - 4) + " bytes that follow its size";
  }
  const std::string_view units = map.substr(4, trie_size);
  const std::string_view texts = map.substr(4 + static_cast<size_t>(trie_size));
  const size_t n = units.size() / 4;
  const auto unit = [&](uint32_t i) { return LoadU32(units, size_t{i} * 4); };
  if (n == 0) return "its trie has no units";

  // A walk at `base` reads the units base ^ 0 ... base ^ 255, whatever the next byte is.
  const auto outside = [&](uint32_t from, uint32_t base) -> std::string {
    if ((base | 0xFF) < n) return "";
    return "unit " + std::to_string(from) + " leads to unit " +
           std::to_string(base >= n ? base : (base | 0xFF)) + ", outside the " + std::to_string(n) +
           " units of the trie";
  };
  const auto rule_text = [&](uint32_t from, uint32_t value) -> std::string {
    if (value >= texts.size()) {
      return "the rule of unit " + std::to_string(from) + " points to byte " +
             std::to_string(value) + ", past the " + std::to_string(texts.size()) +
             " bytes of replacement texts";
    }
    if (texts.find('\0', value) == std::string_view::npos) {
      return "the rule of unit " + std::to_string(from) + " points to a replacement text at byte " +
             std::to_string(value) + " that does not end";
    }
    return "";
  };

  // Depth-first over the states of a walk (the base after each byte), each visited once:
  // tries share subtrees, so a state may be reached on several paths. `rules` holds the
  // most rules any walk from a finished state still meets.
  enum : uint8_t { kUnseen, kOnPath, kDone };
  std::vector<uint8_t> state(n, kUnseen);
  std::vector<uint8_t> rules(n, 0);
  struct Frame {
    uint32_t base;
    // The labels whose unit at base ^ label carries that label, not yet followed.
    uint64_t labels[4] = {};
    int most = 0;        // most rules below this state so far
    int child_rule = 0;  // whether the edge to the state above it on the stack is a rule

    // REQUIRES: base | 0xFF inside the units.
    Frame(uint32_t at, std::span<const uint8_t> child_labels) : base(at) {
      for (const uint8_t label : child_labels) labels[label >> 6] |= uint64_t{1} << (label & 63);
    }
    // The lowest label left, taken; -1 when none is.
    int TakeLabel() {
      for (int word = 0; word < 4; ++word) {
        if (labels[word] == 0) continue;
        const int bit = std::countr_zero(labels[word]);
        labels[word] &= labels[word] - 1;
        return word * 64 + bit;
      }
      return -1;
    }
  };
  // Unit i carries label Label(i), so it is a child of the state at base i ^ Label(i) and of
  // no other: one pass over the units lists every state's children, where looking at the
  // 256 units of each state the walk enters costs a few hundred reads a state.
  std::vector<uint32_t> first((n | 0xFF) + 2, 0);  // state b's labels: [first[b], first[b+1])
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t label = Label(unit(i));
    if (label <= 0xFF) ++first[(i ^ label) + 1];
  }
  for (size_t b = 1; b < first.size(); ++b) first[b] += first[b - 1];
  std::vector<uint8_t> child_labels(first.back());
  {
    std::vector<uint32_t> next_free(first.begin(), first.end() - 1);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t label = Label(unit(i));
      if (label <= 0xFF) child_labels[next_free[i ^ label]++] = static_cast<uint8_t>(label);
    }
  }
  const auto children = [&](uint32_t base) {
    return std::span<const uint8_t>(child_labels).subspan(first[base], first[base + 1] - first[base]);
  };

  const uint32_t root = Offset(unit(0));
  if (std::string error = outside(0, root); !error.empty()) return error;
  std::vector<Frame> stack = {Frame(root, children(root))};
  state[root] = kOnPath;
  const auto too_many = [](uint32_t at) {
    return "a key reaching unit " + std::to_string(at) + " matches more than " +
           std::to_string(kMaxRulesPerKey) + " rules";
  };
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const int taken = frame.TakeLabel();
    if (taken < 0) {
      const uint32_t base = frame.base;
      const int most = frame.most;
      state[base] = kDone;
      rules[base] = static_cast<uint8_t>(most);
      stack.pop_back();
      if (!stack.empty()) {
        Frame& parent = stack.back();
        parent.most = std::max(parent.most, parent.child_rule + most);
        if (parent.most > kMaxRulesPerKey) return too_many(base);
      }
      continue;
    }
    const uint32_t child = frame.base ^ static_cast<uint32_t>(taken);
    const uint32_t child_unit = unit(child);
    const uint32_t next = child ^ Offset(child_unit);
    if (std::string error = outside(child, next); !error.empty()) return error;
    const int rule = HasRule(child_unit) ? 1 : 0;
    if (rule != 0) {
      if (std::string error = rule_text(child, Value(unit(next))); !error.empty()) return error;
    }
    if (state[next] == kOnPath) {
      return "unit " + std::to_string(child) + " leads back to unit " + std::to_string(next) +
             " on its own path (a loop)";
    }
    if (state[next] == kDone) {
      frame.most = std::max(frame.most, rule + rules[next]);
      if (frame.most > kMaxRulesPerKey) return too_many(next);
      continue;
    }
    frame.child_rule = rule;
    state[next] = kOnPath;
    stack.emplace_back(next, children(next));
  }
  return "";
}

}  // namespace

std::string CheckNormalizerMaps(std::string_view serialized_model) {
  // A message field that occurs twice is merged, so the last map of each kind holds.
  std::string_view maps[2];
  bool well_formed = true;
  well_formed &= WalkFields(serialized_model, [&](uint32_t number, int wire_type, uint64_t,
                                                  std::string_view spec) {
    if (wire_type != 2 || (number != kNormalizerSpecField && number != kDenormalizerSpecField)) {
      return;
    }
    std::string_view& map = maps[number == kDenormalizerSpecField ? 1 : 0];
    well_formed &= WalkFields(
        spec, [&](uint32_t field, int field_wire_type, uint64_t, std::string_view bytes) {
          if (field == kCharsMapField && field_wire_type == 2) map = bytes;
        });
  });
  if (!well_formed) return "The model is not a well-formed message";
  for (int i = 0; i < 2; ++i) {
    if (maps[i].empty()) continue;
    if (std::string error = CheckMap(maps[i]); !error.empty()) {
      return std::string("The model's ") + (i == 0 ? "normalizer" : "denormalizer") +
             " character map: " + error;
    }
  }
  return "";
}

}  // namespace lexora::spm::internal
