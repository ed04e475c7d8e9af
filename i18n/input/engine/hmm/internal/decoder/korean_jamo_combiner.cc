/*
 * Keeps the pair rules of a single jamo kind as a map from two indices to one, and moves that map
 * to and from a padded byte block. Init turns character rules into indices, CombineTwoJamos looks
 * a pair up, and Persist and Load are inverses that share BlockSize. Init adds to the rules
 * already held, whereas an accepted Load replaces them.
 */
#include "i18n/input/engine/hmm/internal/decoder/korean_jamo_combiner.h"

#include <cstring>
#include <vector>

namespace z18a_vuvir::engine::hmm {
namespace {

// The highest tail a combination may give: U+11A7 + 88 is the last conjoining jamo.
constexpr uint16_t kMaxOtherTailIndex = 88;

uint16_t CombinerIndexOf(const std::string& text, KoreanDataUtils::JamoType type) {
  uint16_t index = KoreanDataUtils::kInvalidIndex;
  KoreanDataUtils::GetJamoIndex(text, type, &index);
  return index;
}

}  // namespace

void KoreanJamoCombiner::Init(
    const std::map<std::pair<std::string, std::string>, std::string>& rules) {
  for (const auto& [pair, combined] : rules) {
    if (KoreanDataUtils::GetHangulJamoType(pair.first, true) != type_) continue;
    rules_[{CombinerIndexOf(pair.first, type_), CombinerIndexOf(pair.second, type_)}] =
        CombinerIndexOf(combined, type_);
  }
}

bool KoreanJamoCombiner::CombineTwoJamos(uint16_t first, uint16_t second,
                                         uint16_t* combined) const {
  const auto it = rules_.find({first, second});
  if (it == rules_.end()) return false;
  *combined = it->second;
  return true;
}

// Two bytes of count and six per rule, rounded up to a multiple of 8: no rules take 8 bytes, 5
// rules take 32, and 7 rules need 44 and take 48.
size_t KoreanJamoCombiner::BlockSize(size_t count) { return (6 * count + 2 + 7) / 8 * 8; }

uint16_t KoreanJamoCombiner::MaxIndex() const {
  switch (type_) {
    case KoreanDataUtils::LEAD:
      return KoreanDataUtils::kCompatLeadJamosSize - 1;
    case KoreanDataUtils::VOWEL:
      return KoreanDataUtils::kCompatVowelJamosSize - 1;
    default:
      return kMaxOtherTailIndex;
  }
}

bool KoreanJamoCombiner::Persist(StoragePersisterInterface* persister) const {
  if (persister == nullptr) return false;
  std::vector<uint16_t> words;
  words.reserve(1 + 3 * rules_.size());
  words.push_back(static_cast<uint16_t>(rules_.size()));
  // The map iterates in ascending key order, which gives the entry order the block promises.
  for (const auto& [pair, combined] : rules_) {
    words.insert(words.end(), {pair.first, pair.second, combined});
  }
  std::vector<uint8_t> block(BlockSize(rules_.size()), 0);
  std::memcpy(block.data(), words.data(), 2 * words.size());
  return persister->Append(block.data(), block.size());
}

size_t KoreanJamoCombiner::GetSerializedSizeInBytes() const { return BlockSize(rules_.size()); }

size_t KoreanJamoCombiner::Load(const MemoryChunk& chunk) {
  const auto size = static_cast<size_t>(chunk.GetSize());
  if (size < 2) return 0;
  const uint8_t* bytes = chunk.GetConstBasePointer();
  uint16_t count = 0;
  std::memcpy(&count, bytes, 2);
  const size_t block_size = BlockSize(count);
  if (size < block_size) return 0;
  const uint16_t highest = MaxIndex();
  // Entries gather in a local map, so an index out of range halfway through the block returns 0
  // with rules_ still whole.
  std::map<std::pair<uint16_t, uint16_t>, uint16_t> rules;
  for (size_t i = 0; i < count; ++i) {
    uint16_t entry[3];
    std::memcpy(entry, bytes + 2 + 6 * i, 6);
    if (entry[0] > highest || entry[1] > highest || entry[2] > highest) return 0;
    rules[{entry[0], entry[1]}] = entry[2];
  }
  rules_ = std::move(rules);
  return block_size;
}

}  // namespace z18a_vuvir::engine::hmm
