// The polyphone word dictionary: for characters that have several readings, the reading
// that is right in a given three-word context and how likely it is there. The contextual
// Viterbi delegates replace a polyphone character's context-free generation score by the
// dictionary's contextual one.
//
// Image (little-endian, every item padded to 8 bytes):
//
//   u32 n, n bytes        the serialized PolyphoneWordDictionaryMetaData, pad
//   u64 n, n bytes        characters chunk: character_count records of 12 bytes
//                           {i32 character id, i32 first context record, u32 token offset}
//   u64 n, n bytes        words chunk: word_count context records of 20 bytes
//                           {i32 token index, 3 x i32 context word ids, u32 p x 10000}
//   u64 n, n bytes        tokens chunk: readings of 8 bytes, NUL-padded
//
// A character's context records run from its first record to the next character's (to
// word_count for the last); the reading of a record lies at the character's token offset
// plus 8 x its token index.
//
// Immutable once loaded; reads are safe from any number of threads.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_POLYPHONE_WORD_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_POLYPHONE_WORD_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/polyphone_word_dictionary_metadata.pb.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

class PolyphoneWordDictionaryInterface : public DataModelInterface {
 public:
  virtual std::string GetClassName() const = 0;
  virtual bool IsPolyphoneCharacter(int32_t character_id) const = 0;
  // The contextual score of reading `token` for the character, or none (the caller then
  // keeps `generation_score`). `context` is the caller's word-id window and `index` the
  // character's position in it.
  virtual std::optional<float> GetGenerationScore(int32_t character_id, std::string_view token,
                                                  int32_t index, float generation_score,
                                                  std::span<const int32_t> context) const = 0;
  virtual void SetFallbackFactor(float fallback_factor) = 0;
  virtual bool Persist(StoragePersisterInterface* persister) const = 0;
  virtual size_t GetSerializedSizeInBytes() const = 0;
  virtual int GetNgramOrder() const = 0;
  virtual int BeginOfSentence() const = 0;
};

class BasePolyphoneWordDictionary : public PolyphoneWordDictionaryInterface {
 public:
  static constexpr int32_t kSentenceBeginID = 1;
  static constexpr int kNgramOrder = 3;
  static constexpr uint32_t kNormalizedMaxCounts = 10000;
  static constexpr size_t kMaxTokenSize = 8;
  static constexpr size_t kCharacterRecordSize = 12;
  static constexpr size_t kWordRecordSize = 20;
  static constexpr float kDefaultFallbackFactor = 0.3f;
  // Of every item of the image.
  static constexpr size_t kAlignment = 8;

  BasePolyphoneWordDictionary() = default;
  // The writer's form: a dictionary over chunks the caller filled (shared, not copied).
  // REQUIRES: the chunks pass the checks of a load (a check failure otherwise).
  BasePolyphoneWordDictionary(const proto::PolyphoneWordDictionaryMetaData& metadata,
                              const MemoryChunk& characters_chunk, const MemoryChunk& words_chunk,
                              const MemoryChunk& src_tokens_chunk);

  // Refuses counts that the chunks cannot hold, first context records that decrease or
  // pass word_count, and token offsets whose first reading lies outside the tokens chunk,
  // each with the message of the chunk at fault; a failed load changes nothing.
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;

  std::string GetClassName() const override;
  bool IsPolyphoneCharacter(int32_t character_id) const override;
  // The character's record index, or -1. Linear in the number of characters.
  int GetPolyphoneCharacterIndex(int32_t character_id) const;
  // REQUIRES: index != -1. Of the character's records whose three context ids equal the
  // first three of `context`, the first with the reading `token` gives ln(p) (exactly 0
  // for p = 1); when records have that context but none that reading, the result is
  // ln(fallback factor) + generation_score; otherwise none.
  std::optional<float> GetGenerationScore(int32_t character_id, std::string_view token,
                                          int32_t index, float generation_score,
                                          std::span<const int32_t> context) const override;
  void SetFallbackFactor(float fallback_factor) override { fallback_factor_ = fallback_factor; }
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override;
  int GetNgramOrder() const override { return kNgramOrder; }
  int BeginOfSentence() const override { return kSentenceBeginID; }
  int GetSentenceBegineID() const { return kSentenceBeginID; }

 private:
  struct CharacterRecord {
    int32_t character_id;
    int32_t first_word_index;
    uint32_t token_offset;
  };
  struct WordRecord {
    int32_t token_index;
    int32_t context[3];
    uint32_t normalized_probability;
  };

  CharacterRecord GetCharacterRecord(int index) const;
  WordRecord GetWordRecord(int index) const;
  // The NUL-terminated reading at the offset, or none when its 8 bytes do not fit.
  std::optional<std::string_view> GetToken(uint64_t offset) const;

  proto::PolyphoneWordDictionaryMetaData metadata_;
  MemoryChunk characters_chunk_;
  MemoryChunk words_chunk_;
  MemoryChunk src_tokens_chunk_;
  float fallback_factor_ = kDefaultFallbackFactor;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_POLYPHONE_WORD_DICTIONARY_H_
