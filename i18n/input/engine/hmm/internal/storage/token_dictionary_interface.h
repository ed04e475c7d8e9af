// Token dictionaries: between the characters that reach the engine (source tokens: letters,
// key labels, jamo sequences) and the target tokens the rest of the engine works with,
// each with a 64-bit token id and a compact encoded string. Decoders walk them depth first
// (TokenDictionaryIterator) or breadth first over the input lattice
// (TokenDictionaryBFSIterator); other components turn ids back into strings.
//
// Token id bits:
//    0-20  code: a token code of the dictionary, or a code point when bit 24 or 28 is set
//    21    initial only          23  a source-text id (direct, mapping dictionaries)
//    24    literal: the code is the code point of a one-character target
//    28    unknown character: its string is the code point's UTF-8
//    29-31 category of the dictionary that made the id
// Multi-character source strings get codes 0xF0000 + (counter mod 0x110000).
//
// A request (category, language) matches a dictionary when either category is -1 or they
// are equal, and either language is 26 (any) or they are equal. An unloaded dictionary
// answers category -2 and language 26, has no iterators and fails every lookup.
//
// Files are read front to back (storage_utils: aligned sections padded to 8, bare 32-bit
// fields); LoadFromMemoryChunk reports the cursor after the last section and, on failure,
// keeps the dictionary's previous state.
//
// A loaded dictionary is read-only (only the multi-character counters change, atomically);
// iterators belong to one caller each and must not outlive their dictionary.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_DICTIONARY_INTERFACE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_DICTIONARY_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/lattice_range.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_metadata.pb.h"
#include "i18n/input/engine/hmm/internal/storage/token_value.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/hmm/lib/lattice/edge_stub.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

namespace token_id {
inline constexpr uint64_t kCodeMask = 0x1FFFFF;
inline constexpr uint64_t kInitialBit = uint64_t{1} << 21;
inline constexpr uint64_t kSourceTextBit = uint64_t{1} << 23;
inline constexpr uint64_t kLiteralBit = uint64_t{1} << 24;
inline constexpr uint64_t kUnknownBit = uint64_t{1} << 28;
inline constexpr int kCategoryShift = 29;
inline constexpr uint64_t kMultiCharCodeBase = 0xF0000;
inline constexpr uint32_t kMultiCharCodeCount = 0x110000;

inline uint64_t CategoryBits(int category) {
  return static_cast<uint64_t>(static_cast<uint32_t>(category) & 7) << kCategoryShift;
}
// The varint value of an id: its code shifted left by one (22 bits) with the literal flag
// as the lowest bit.
inline uint32_t VarintValueOf(uint64_t id) {
  return static_cast<uint32_t>(((id << 1) & 0x3FFFFF) | ((id & kLiteralBit) != 0 ? 1 : 0));
}
inline uint64_t IdOfVarintValue(uint32_t value, int category) {
  return (static_cast<uint64_t>(value) >> 1) | (static_cast<uint64_t>(value & 1) << 24) |
         CategoryBits(category);
}
// Appends the varint of the id's value.
void AppendVarint(uint64_t id, std::string* encoded);
// Decodes one varint value at *position and moves past it; false, unmoved, when none.
bool DecodeVarint(std::string_view encoded, int* position, uint32_t* value);
}  // namespace token_id

// Whether a request of (category, language) matches a dictionary's.
inline bool TokenRequestMatches(int dictionary_category, int dictionary_language, int category,
                                int language) {
  return (dictionary_category == -1 || category == -1 || dictionary_category == category) &&
         (dictionary_language == TokenValue::kUnknownLanguage ||
          language == TokenValue::kUnknownLanguage || dictionary_language == language);
}

// ASCII letters lower-cased.
std::string AsciiLowered(std::string_view text);
// The text's code points.
std::vector<char32_t> CodePointsOf(std::string_view text);

// Token dictionary files pad their sections to 8 bytes.
inline constexpr size_t kTokenDictionaryAlignment = 8;
// Breadth-first inputs end at vertices up to this one.
inline constexpr int32_t kMaxTokenInputVertex = 0x7fff;

class TokenDictionaryIterator {
 public:
  virtual bool PushSource(int category, int language, std::string_view text) = 0;
  // A target token given as its literal character.
  virtual bool PushTarget(int category, int language, std::string_view text) = 0;
  virtual bool PushSeparator() = 0;
  virtual bool Pop() = 0;
  virtual int GetNumQuerySegments() const = 0;
  virtual bool GetTokenValue(TokenValue* value) const = 0;
  virtual float GetScore() const = 0;
  virtual bool Done() const = 0;
  virtual void Next() = 0;
  virtual void Reset() = 0;
  virtual void Destroy() { delete this; }
  virtual ~TokenDictionaryIterator() = default;
};

class TokenDictionaryBFSIterator {
 public:
  // One input edge as the token decoder adds it.
  struct TokenDictBFSIteratorInput {
    int32_t from = 0;
    int32_t to = 0;
    float score = 0;        // the path weight of an entry
    std::string_view text;  // empty for an epsilon edge
    int32_t prefix_length = 0;
    int32_t input_edge_index = 0;
    bool reachable = false;
    bool separator_flags[2] = {false, false};
    uint8_t correction_type = 0;
    int32_t input_type = 0;  // 2: a target character
    int32_t category = -1;
    int32_t language = TokenValue::kUnknownLanguage;
  };
  static constexpr int32_t kTargetInput = 2;

  virtual void Add(const TokenDictBFSIteratorInput& input) = 0;
  virtual void PrepareEntries(int vertex) = 0;
  virtual void ResetFrom(int vertex) = 0;
  virtual bool GetStatusId(uint64_t* status_id) const = 0;
  // Edge stubs {to, input edge index}, last edge first.
  virtual bool GetReversedLatticeEdgePath(uint64_t status_id,
                                          std::vector<lib::lattice::EdgeStub>* path) const = 0;
  virtual bool GetPathRange(uint64_t status_id, lib::lattice::Range* range) const = 0;
  virtual bool GetPathWeight(uint64_t status_id, float* weight) const = 0;
  virtual bool GetTokenValue(TokenValue* value) const = 0;
  // The current entry's value where the iterator holds it already, so that a reader need
  // not copy it; null otherwise (GetTokenValue then reads it). Valid until the next change
  // of the iterator.
  virtual const TokenValue* CurrentTokenValue() const { return nullptr; }
  virtual float GetScore() const = 0;
  virtual uint64_t GetBitwiseProperty(uint64_t /*status_id*/) const { return 0; }
  virtual void Next() = 0;
  virtual bool Done() const = 0;
  virtual void SetPruner(BFSPrunerInterface* pruner) = 0;
  virtual void Destroy() { delete this; }
  virtual ~TokenDictionaryBFSIterator() = default;
};

class TokenDictionaryInterface : public DataModelInterface {
 public:
  static constexpr int kUnloadedCategory = -2;

  virtual std::string GetClassName() const = 0;
  virtual bool Persist(StoragePersisterInterface* persister) const = 0;
  // Exactly what Persist writes; 0 when not loaded.
  virtual size_t GetSerializedSizeInBytes() const = 0;
  virtual int GetCategory() const = 0;
  virtual int GetLanguage() const = 0;
  virtual TokenDictionaryIterator* GetIterator() const = 0;
  virtual TokenDictionaryBFSIterator* GetBFSIterator() const {
    return GetBFSIterator(DictionaryIteratorOptions::Defaults());
  }
  virtual TokenDictionaryBFSIterator* GetBFSIterator(
      const DictionaryIteratorOptions& /*options*/) const {
    return nullptr;
  }
  // Rewrites the value's encoded string from its token id.
  virtual bool UpdateEncodedString(TokenValue* value) const = 0;
  virtual bool GetToken(const TokenValue& value, std::string* token) const = 0;
  // Decodes tokens from *position, appending one string and one language per token; true
  // when the position reached the end of the encoded string.
  virtual bool GetTokenStringsFromEncodedString(int unused, std::string_view encoded,
                                                int* position, std::vector<std::string>* tokens,
                                                std::vector<int>* language_ids) const = 0;
  virtual bool IsTokenStringReversed() const { return true; }
  virtual const proto::TokenDictionaryMetaData* GetTokenDictionaryMetaData() const {
    return nullptr;
  }
  virtual keyboard::decoder::LexiconInterface* GetTraversableLexiconInterface(
      const std::string& /*name*/) const {
    return nullptr;
  }
};

// The 16-byte metadata record of the direct and mapping dictionaries.
struct CodepointDictionaryMetaData {
  int32_t category = 0;
  int32_t language = TokenValue::kUnknownLanguage;
  int32_t case_sensitive = 1;  // 0: ASCII letters lower-cased before lookup
  int32_t reversed = 1;        // token strings stored reversed

  static constexpr size_t kSize = 16;
  // The record at the start of the chunk: 16, or 0 when fewer bytes remain.
  size_t Load(const MemoryChunk& chunk);
  bool Persist(StoragePersisterInterface* persister) const;
  size_t GetSerializedSizeInBytes() const { return kSize; }
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_DICTIONARY_INTERFACE_H_
