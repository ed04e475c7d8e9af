/*
 * A token dictionary whose trie is keyed by jamo rather than by whole Hangul syllables. Query text
 * is decomposed into jamo first, and reversed for source lookups when the dictionary is stored
 * reversed. The breadth-first iterator feeds source inputs to the trie and keeps target inputs
 * aside, then at each vertex yields the targets before the trie entries. Tokens found either way
 * get an encoded text, in which a separator precedes the tokens that are not literals, so that the
 * string can be split again later.
 */
#include "i18n/input/engine/hmm/internal/storage/korean_token_dictionary.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/token_target_inputs.h"
#include "i18n/input/engine/hmm/lib/lattice/lattice.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {

LX_REGISTER_DATA_MODEL(KoreanTokenDictionary, "KoreanTokenDictionary")

namespace {

// The 8-byte token id a trie value holds; 0 when it holds none.
uint64_t KoreanDictIdOf(const MemoryChunk& stored) {
  uint64_t id = 0;
  if (stored.GetSize() >= 8) std::memcpy(&id, stored.GetConstBasePointer(), 8);
  return id;
}

bool KoreanDictOneCharacter(std::string_view text, int* code_point) {
  return KoreanDataUtils::GetUnicodeValue(text, code_point);
}

// The code point sits in the low bits, from which UpdateEncodedString gets the character back with
// kCodeMask. A literal thus needs no trie entry.
uint64_t KoreanDictLiteralId(int code_point, int category) {
  return static_cast<uint64_t>(code_point) | token_id::kLiteralBit |
         token_id::CategoryBits(category);
}

}  // namespace

// The breadth-first iterator: the trie's search over jamo, after the one-character
// target inputs of each vertex.
class KoreanTokenDictionary::BFSIterator : public TokenDictionaryBFSIterator {
 public:
  // Takes over the trie iterator but only borrows the dictionary, which has to outlive this
  // object.
  BFSIterator(const KoreanTokenDictionary* dictionary, TrieInterface::BFSIterator* trie_iterator)
      : dictionary_(dictionary), trie_iterator_(trie_iterator) {}

  void Add(const TokenDictBFSIteratorInput& input) override {
    // An input for another category or language is dropped silently, so a caller can offer the
    // same input to several dictionaries.
    if (!TokenRequestMatches(dictionary_->GetCategory(), dictionary_->GetLanguage(),
                             input.category, input.language)) {
      return;
    }
    if (input.input_type == kTargetInput) {
      targets_.Add(input);
      return;
    }
    // The jamo go to the trie unreversed, as the breadth-first keys are looked up.
    const std::string query = JamoQuery(input.text, false);
    BFSIteratorInput trie_input;
    trie_input.from = static_cast<uint32_t>(input.from);
    trie_input.to = input.to;
    trie_input.weight = input.score;
    trie_input.label = query;
    trie_input.input_units = static_cast<unsigned>(input.prefix_length);
    trie_input.edge_id = input.input_edge_index;
    trie_input.can_start = input.reachable;
    trie_input.can_continue = input.separator_flags[0];
    trie_input.extensible = input.separator_flags[1] ? 1 : 0;
    trie_input.property_bits = input.correction_type;
    trie_iterator_->Add(trie_input);
  }
  // Starts both phases at the vertex at once. The trie's entries are made ready here, although
  // they are not read until the targets of this vertex are used up.
  void PrepareEntries(int vertex) override {
    trie_iterator_->PrepareEntries(vertex);
    vertex_ = vertex;
    target_index_ = 0;
  }
  void ResetFrom(int vertex) override {
    trie_iterator_->ResetFrom(vertex);
    // Forgets the current vertex when it lies in the part being discarded. At vertex 5, a reset
    // from 3 sets it to -1, while a reset from 6 leaves it alone.
    if (vertex_ >= vertex) vertex_ = -1;
    targets_.ResetFrom(vertex);
  }
  bool GetStatusId(uint64_t* status_id) const override {
    if (status_id == nullptr || Done()) return false;
    // Target entries get an id composed of vertex and index, and trie entries keep the trie's
    // 32-bit id widened to 64 bits. The path methods below pass the id to targets_ together with
    // the trie iterator, so that both kinds can be resolved.
    if (CurrentTarget() != nullptr) {
      *status_id = TokenTargetInputs::StatusId(vertex_, target_index_);
      return true;
    }
    uint32_t id = 0;
    if (!trie_iterator_->GetStatusId(&id)) return false;
    *status_id = id;
    return true;
  }
  bool GetReversedLatticeEdgePath(uint64_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override {
    return targets_.GetReversedLatticeEdgePath(status_id, *trie_iterator_, path);
  }
  bool GetPathRange(uint64_t status_id, lib::lattice::Range* range) const override {
    return targets_.GetPathRange(status_id, *trie_iterator_, range);
  }
  bool GetPathWeight(uint64_t status_id, float* weight) const override {
    return targets_.GetPathWeight(status_id, *trie_iterator_, weight);
  }
  bool GetTokenValue(TokenValue* value) const override {
    // The language is written before the later checks, so after a false result the value may be
    // partly changed and should not be used.
    if (value == nullptr || Done()) return false;
    value->language = static_cast<int16_t>(dictionary_->GetLanguage());
    if (const TokenTargetInputs::Target* target = CurrentTarget()) {
      int code_point = 0;
      if (!KoreanDictOneCharacter(target->text, &code_point)) {
        LX_LOG(ERROR) << "Only support target token of 1 character";
        return false;
      }
      value->token_code = KoreanDictLiteralId(code_point, dictionary_->GetCategory());
      value->flag = false;
      return dictionary_->UpdateEncodedString(value);
    }
    MemoryChunk stored;
    std::string key;
    if (!trie_iterator_->GetValue(&stored) || !trie_iterator_->GetKey(&key)) return false;
    const uint64_t id = KoreanDictIdOf(stored);
    if (id == 0) return false;
    value->token_code = id;
    // The text is made from the key the trie iterator is at, so the id need not be looked up again
    // to find its string.
    return dictionary_->EncodeStoredKey(key, value);
  }
  float GetScore() const override { return 0; }
  void Next() override {
    // Just one phase moves per call. Advancing the trie during the target phase would skip an
    // entry that has not been read yet.
    if (CurrentTarget() != nullptr) {
      ++target_index_;
    } else {
      trie_iterator_->Next();
    }
  }
  bool Done() const override { return CurrentTarget() == nullptr && trie_iterator_->Done(); }
  // Goes to the trie iterator alone; the target entries are yielded without consulting the pruner.
  void SetPruner(BFSPrunerInterface* pruner) override { trie_iterator_->SetPruner(pruner); }

 private:
  // The target input the target-token phase is at, or null after it.
  const TokenTargetInputs::Target* CurrentTarget() const {
    return targets_.At(vertex_, target_index_);
  }

  const KoreanTokenDictionary* dictionary_;
  scoped_destroyable_ptr<TrieInterface::BFSIterator> trie_iterator_;
  int vertex_ = -1;
  size_t target_index_ = 0;
  TokenTargetInputs targets_;
};

KoreanTokenDictionary::KoreanTokenDictionary(int32_t category, int32_t language, bool reversed,
                                             std::unique_ptr<MarisaTrie> trie,
                                             FlatVector<64> token_ids,
                                             FlatVector<32> token_node_ids)
    : TokenDictionary(category, reversed ? 1 : 0, language, std::move(trie),
                      std::move(token_ids), std::move(token_node_ids)) {}

// The load option is ignored; the sections in the chunk decide everything.
absl::StatusOr<size_t> KoreanTokenDictionary::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& /*load_option*/) {
  return LoadSections(chunk, "KoreanTokenDictionary", "flags");
}

TokenDictionaryBFSIterator* KoreanTokenDictionary::GetBFSIterator() const {
  // Before a successful load there is nothing to search, and null is returned, so callers have to
  // test the result. A non-null result is a new object that refers back to this dictionary.
  if (trie() == nullptr || GetCategory() == kUnloadedCategory) return nullptr;
  BFSIteratorOptions options;
  options.allow_epsilon = true;  // empty input accepted, duplicates not
  options.min_prefix_input_units = 1;
  TrieInterface::BFSIterator* trie_iterator = trie()->GetBFSIterator(options);
  if (trie_iterator == nullptr) return nullptr;
  return new BFSIterator(this, trie_iterator);
}

// Empty text succeeds with an empty result. On false, `out` may hold the jamo of the code points
// before the one that failed, so it should be used only after true.
bool KoreanTokenDictionary::GetJamoFromHangul(std::string_view text, std::string* out) {
  out->clear();
  // A broken byte reads as U+FFFD, which is no syllable.
  std::vector<char32_t> code_points;
  string_utils::SplitToUnicodePoints(text, &code_points);
  for (const char32_t c : code_points) {
    if (!KoreanDataUtils::GetHangulToken(static_cast<int>(c), true, out)) return false;
  }
  return true;
}

// Reads the literal bit of token_code, so the code has to be set before this call. Any previous
// text is replaced.
void KoreanTokenDictionary::UpdateEncodedStringFromToken(std::string_view token,
                                                         TokenValue* value) {
  value->text.clear();
  if ((value->token_code & token_id::kLiteralBit) == 0) value->text.append(kTokenSeparator);
  value->text.append(token);
}

std::string KoreanTokenDictionary::JamoQuery(std::string_view text, bool reverse) {
  std::string jamo;
  // One code point without jamo is enough to give up the decomposition. The whole text is then
  // returned as it came, without reversal, whatever `reverse` says.
  if (!GetJamoFromHangul(text, &jamo)) return std::string(text);
  return reverse ? string_utils::ReverseUTF8String(jamo) : jamo;
}

// The returned view points into *buffer, so the buffer has to stay alive and unchanged for as long
// as the view is used.
std::string_view KoreanTokenDictionary::SourceQuery(std::string_view text,
                                                   std::string* buffer) const {
  *buffer = JamoQuery(text, reversed());
  return *buffer;
}

bool KoreanTokenDictionary::EncodeSourceEntry(const TrieInterface::Iterator& trie_iterator,
                                              TokenValue* value) const {
  std::string key;
  return trie_iterator.GetKey(&key) && EncodeStoredKey(key, value);
}

bool KoreanTokenDictionary::EncodeStoredKey(std::string_view key, TokenValue* value) const {
  // A reversed dictionary stores its keys backwards, so they are turned round again for the
  // encoded text. The temporary string lives until the call returns, and its characters are copied
  // by then.
  UpdateEncodedStringFromToken(reversed() ? string_utils::ReverseUTF8String(key)
                                          : std::string(key),
                               value);
  return true;
}

bool KoreanTokenDictionary::GetTokenByTokenId(uint64_t token_id, std::string* token) const {
  uint32_t node_id = 0;
  // The order matters: node_id is meaningful only once the first lookup has succeeded. The token
  // is returned as the trie stores it, without a separator.
  return GetNodeIdByTokenId(token_id, &node_id) && trie()->GetKey(node_id, token);
}

bool KoreanTokenDictionary::UpdateEncodedString(TokenValue* value) const {
  // Literals are rebuilt from the code itself and cannot fail here. For other tokens the string is
  // fetched into a local first, so an unknown id leaves value->text as it was.
  if ((value->token_code & token_id::kLiteralBit) != 0) {
    value->text = string_utils::Char32ToUtf8String(
        static_cast<char32_t>(value->token_code & token_id::kCodeMask));
    return true;
  }
  std::string token;
  if (!GetTokenByTokenId(value->token_code, &token)) return false;
  UpdateEncodedStringFromToken(token, value);
  return true;
}

bool KoreanTokenDictionary::GetTokenStringsFromEncodedString(
    int /*unused*/, std::string_view encoded, int* position, std::vector<std::string>* tokens,
    std::vector<int>* language_ids) const {
  // `language_ids` may be null, but the other two outputs are required.
  if (position == nullptr || tokens == nullptr) return false;
  tokens->clear();
  // Empty pieces are skipped, so the separator in front of a token yields no empty token. With S
  // as a one-byte separator, "SabSc" splits at 0 and 3 into ab and c. At the end of the string the
  // search finds nothing, and adding the separator's length moves start past the size, which ends
  // the loop.
  for (size_t start = 0; start <= encoded.size();) {
    size_t end = encoded.find(kTokenSeparator, start);
    if (end == std::string_view::npos) end = encoded.size();
    if (end > start) tokens->emplace_back(encoded.substr(start, end - start));
    start = end + kTokenSeparator.size();
  }
  // The encoded string carries no language, so each token gets the dictionary's own, which keeps
  // the two lists equal in length.
  if (language_ids != nullptr) language_ids->assign(tokens->size(), GetLanguage());
  *position = static_cast<int>(encoded.size());
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
