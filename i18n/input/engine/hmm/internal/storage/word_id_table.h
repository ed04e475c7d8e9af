// WordIDTable: word strings to the word ids of a language model and back, with the model's
// special ids and, optionally, word-class words ("!!!CLSTR_-0-" and a class number).
//
// Persisted form (little-endian):
//   special ids    6 (24 bytes) or, with word classes, 8 (32 bytes) int32: maximum term,
//                  sentence start, sentence end, out of vocabulary, none, out of test
//                  vocabulary[, first word class, last word class]
//   u32 has_word_trie, u32 word_id_policy
//   with a trie:   u64 starting word id, the word trie (a MarisaTrie block); under policy
//                  1 also the key-id-to-word-id and word-id-to-key-id tables as 32-bit
//                  flat vectors, each padded to 8
// Policy 0: word id = starting word id + key id. Policy 1: ids through the two tables.
// Which form a reader expects (6 or 8 ids) is its own business; the file does not say.
//
// Read-only once loaded or built; reads may run on several threads.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_WORD_ID_TABLE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_WORD_ID_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

inline constexpr char kWordClassPrefix[] = "!!!CLSTR_-0-";

class WordIDTable : public DataModelInterface {
 public:
  enum SpecialWordIDType : uint32_t {
    MaxTermID = 0,
    SentenceStartID = 1,
    SentenceEndID = 2,
    UnkID = 3,
    NoneID = 4,
    UnkNotInTestvocID = 5,
    FirstWordClassID = 6,
    LastWordClassID = 7,
  };
  static constexpr size_t kSpecialWordIdChunkSizeWithNoClassIds = 24;
  static constexpr size_t kSpecialWordIdChunkSize = 32;
  static constexpr uint32_t kNoId = 0xFFFFFFFFu;

  // Six special ids, or eight with word classes; all -1.
  WordIDTable() : WordIDTable(false) {}
  explicit WordIDTable(bool with_word_classes);
  ~WordIDTable() override;
  WordIDTable(WordIDTable&&);
  WordIDTable& operator=(WordIDTable&&);

  // DataModelInterface. Internal errors "[WordIDTable] …" name the part that fails; the
  // table then has no trie.
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  bool Persist(StoragePersisterInterface* persister) const;
  size_t GetSerializedSizeInBytes() const;

  // The word's id; the out-of-vocabulary id (or -1) for a word the table lacks.
  uint32_t GetWordId(std::string_view word) const;
  // False for an id without a word.
  bool GetWordString(uint32_t id, std::string* word) const;
  bool IsSpecialWordID(uint32_t id) const;
  // -1 for a type the table does not hold.
  uint32_t GetSpecialWordID(SpecialWordIDType type) const;
  bool SetSpecialWordID(SpecialWordIDType type, uint32_t id);

  // Word i gets id starting_word_id + its key id (policy 0).
  bool SetWords(uint32_t starting_word_id, std::span<const std::string> words);
  // Each word gets its paired id (policy 1); false when an id is a special one or -1.
  bool SetWordsWithID(std::span<const std::pair<std::string, uint32_t>> words);

  bool has_word_trie() const { return has_word_trie_; }
  uint32_t word_id_policy() const { return word_id_policy_; }
  size_t special_id_count() const { return special_id_count_; }
  const TrieInterface* word_trie() const { return word_trie_.get(); }

 private:
  void Init();
  uint32_t SpecialId(size_t position) const;
  bool HasTables() const { return word_id_table_ != nullptr && trie_id_table_ != nullptr; }
  std::unique_ptr<TrieInterface> BuildTrie(std::span<const std::string_view> words,
                                           std::vector<uint32_t>* key_ids) const;
  bool LookupKeyId(std::string_view word, uint32_t* key_id) const;

  MemoryChunk special_ids_;
  bool has_word_trie_ = false;
  uint32_t word_id_policy_ = 0;
  size_t special_id_count_;
  size_t special_id_block_size_;
  std::unique_ptr<TrieInterface> word_trie_;
  uint32_t starting_word_id_ = 0;
  std::unique_ptr<FlatVector<32>> word_id_table_;  // key id -> word id (policy 1)
  std::unique_ptr<FlatVector<32>> trie_id_table_;  // word id -> key id (policy 1)
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_WORD_ID_TABLE_H_
