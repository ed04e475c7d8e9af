// Which two jamo of one kind (leads, vowels or tails) combine into one: double
// consonants, compound vowels and consonant clusters. The rules come with each Korean
// dictionary; none is built in.
//
// Block (little-endian): u16 count, then count entries of u16 first, u16 second, u16
// combined in ascending (first, second) order, then zero bytes up to a multiple of 8.
// Indices are those of the combiner's kind: leads 1-19, vowels 1-21, tails (taken as
// other tails, so that clusters beyond the modern set fit) 1-88. A block naming an index
// beyond its kind's table is refused.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_JAMO_COMBINER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_JAMO_COMBINER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "i18n/input/engine/hmm/internal/decoder/korean_data_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

class KoreanJamoCombiner {
 public:
  // LEAD, VOWEL or OTHER_TAIL.
  explicit KoreanJamoCombiner(KoreanDataUtils::JamoType type) : type_(type) {}

  // Rules (first, second) → combined, as characters; those whose first character is of
  // another kind are ignored, a later rule for the same pair of indices wins.
  void Init(const std::map<std::pair<std::string, std::string>, std::string>& rules);
  bool CombineTwoJamos(uint16_t first, uint16_t second, uint16_t* combined) const;

  bool Persist(StoragePersisterInterface* persister) const;
  size_t GetSerializedSizeInBytes() const;
  // The block's size, or 0 (the combiner unchanged) for a short block or one whose
  // indices lie outside the kind's table.
  size_t Load(const MemoryChunk& chunk);

  KoreanDataUtils::JamoType type() const { return type_; }
  size_t size() const { return rules_.size(); }

 private:
  static size_t BlockSize(size_t count);
  uint16_t MaxIndex() const;

  KoreanDataUtils::JamoType type_;
  std::map<std::pair<uint16_t, uint16_t>, uint16_t> rules_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_JAMO_COMBINER_H_
