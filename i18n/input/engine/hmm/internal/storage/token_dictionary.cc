/*
 * Maps source token strings to 64-bit token ids through a trie, and turns ids back into strings
 * through two parallel tables. A load or the filling constructor sets the state, marks it loaded
 * and then derives faster look-up tables, in that order, as the derivation opens the dictionary's
 * own iterator. Going forward, an iterator follows pushed text through the trie, reads the id
 * stored there and encodes it as a varint. Going back, the code inside an id gives a table
 * position, the position a trie key id, and that the text. Where a derived table is empty, the
 * binary search or the trie answers instead.
 */
#include "i18n/input/engine/hmm/internal/storage/token_dictionary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "absl/status/status.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// Matches the padding the trie section gets in Persist, so that the reported size agrees with the
// bytes written.
size_t PaddedTo8(size_t n) { return n + buffer_utils::PaddingOf(n, kTokenDictionaryAlignment); }

bool Read32(const MemoryChunk& chunk, size_t* cursor, int32_t* value) {
  return buffer_utils::ReadFromPtr(chunk.GetConstBasePointer(), chunk.GetSize(), 4, cursor, value);
}

// The text is one character when a single UTF-8 step from its start lands exactly on its end: the
// three bytes of "中" pass, while for "中国" the step stops after three of six. The code point is
// written only on success.
bool IsOneCharacter(std::string_view text, char32_t* code_point) {
  if (text.empty()) return false;
  const char* next = string_utils::AdvanceOneUTF8Character(text.data());
  if (next != text.data() + text.size()) return false;
  *code_point = string_utils::Utf8StringToChar32(text);
  return true;
}

}  // namespace

// Works in one of two modes. Normally the pushed source texts drive the trie iterator; after
// PushTarget a single made-up entry, the literal character, stands in front of it. The two never
// mix: a target needs an empty query, and nothing can be pushed on top of it.
class TokenDictionary::Iterator : public TokenDictionaryIterator {
 public:
  Iterator(const TokenDictionary* dictionary, MarisaTrie::ExactMatchIterator* trie_iterator)
      : dictionary_(dictionary), trie_iterator_(trie_iterator) {}
  ~Iterator() override { trie_iterator_->Destroy(); }

  bool PushSource(int category, int language, std::string_view text) override {
    if (!Matches(category, language) || target_mode_) return false;
    // A lowered text lives in query_, so the view handed to the trie stays valid after SourceQuery
    // returns.
    return trie_iterator_->Push(dictionary_->SourceQuery(text, &query_));
  }
  bool PushTarget(int category, int language, std::string_view text) override {
    if (!Matches(category, language) || target_mode_ ||
        trie_iterator_->GetNumQuerySegments() != 0) {
      return false;
    }
    char32_t code_point = 0;
    if (!IsOneCharacter(text, &code_point)) return false;
    target_mode_ = true;
    // Cleared here because Next sets it and neither Pop nor Reset takes it back.
    target_consumed_ = false;
    target_code_point_ = code_point;
    target_language_ = language;
    return true;
  }
  bool PushSeparator() override { return false; }
  bool Pop() override {
    // The trie iterator had no segments when the target was pushed, so dropping the flag is enough
    // to restore the earlier state.
    if (target_mode_) {
      target_mode_ = false;
      return true;
    }
    return trie_iterator_->Pop();
  }
  int GetNumQuerySegments() const override {
    return target_mode_ ? 1 : static_cast<int>(trie_iterator_->GetNumQuerySegments());
  }
  bool GetTokenValue(TokenValue* value) const override {
    if (value == nullptr || Done()) return false;
    if (target_mode_) {
      // For U+4E00 in a dictionary of category 1 this gives 0x4E00 | 0x1000000 | 0x20000000 =
      // 0x21004E00.
      value->token_code = target_code_point_ | token_id::kLiteralBit |
                          token_id::CategoryBits(dictionary_->category_);
      // A target reports the language of its request, while a trie entry reports the dictionary's
      // own.
      value->language = static_cast<int16_t>(target_language_);
      return dictionary_->UpdateEncodedString(value);
    }
    // The trie's own value bytes, read in place: a sub-chunk handle for each value cost
    // a third of reading it.
    uint32_t key_id = 0;
    if (!trie_iterator_->GetNodeId(&key_id)) return false;
    const uint8_t* stored = dictionary_->trie_->ValueBytes(key_id);
    // Eight bytes are copied below, so a narrower value is refused. The copy goes through memcpy,
    // which asks no alignment of the stored bytes.
    if (stored == nullptr || dictionary_->trie_->value_width() < 8) return false;
    uint64_t id = 0;
    std::memcpy(&id, stored, 8);
    // A stored id of 0 counts as no token, which leaves 0 free to mean "none" in empty_token_id_.
    if (id == 0) return false;
    value->token_code = id;
    value->language = static_cast<int16_t>(dictionary_->language_);
    // A virtual step, so that a derived dictionary can build the encoded string from the trie
    // entry and not just from the id.
    return dictionary_->EncodeSourceEntry(*trie_iterator_, value);
  }
  float GetScore() const override { return 0; }
  // A target is a list of one entry, used up by the first Next; the trie iterator's position plays
  // no part until the target is gone.
  bool Done() const override { return target_mode_ ? target_consumed_ : trie_iterator_->Done(); }
  void Next() override {
    if (target_mode_) {
      target_consumed_ = true;
    } else {
      trie_iterator_->Next();
    }
  }
  void Reset() override {
    trie_iterator_->Reset();
    target_mode_ = false;
  }

 private:
  bool Matches(int category, int language) const {
    return TokenRequestMatches(dictionary_->category_, dictionary_->language_, category, language);
  }

  const TokenDictionary* dictionary_;
  MarisaTrie::ExactMatchIterator* trie_iterator_;  // owned
  bool target_mode_ = false;
  bool target_consumed_ = false;
  uint64_t target_code_point_ = 0;
  int target_language_ = TokenValue::kUnknownLanguage;
  // The query of the last pushed source text when it is not the text itself; kept for its
  // room.
  std::string query_;
};

TokenDictionary::TokenDictionary() = default;
TokenDictionary::~TokenDictionary() = default;

TokenDictionary::TokenDictionary(int32_t category, int32_t case_sensitive, int32_t language,
                                 std::unique_ptr<MarisaTrie> trie, FlatVector<64> token_ids,
                                 FlatVector<32> token_node_ids)
    : category_(category),
      case_sensitive_(case_sensitive),
      language_(language),
      trie_(std::move(trie)),
      token_ids_(std::move(token_ids)),
      token_node_ids_(std::move(token_node_ids)) {
  // Must be settled before DeriveTables, whose steps only clear their results when the dictionary
  // is not loaded. The null test comes first because the sizes are read through the trie. Virtual
  // calls made during construction reach this class's versions, so a derived SourceQuery has no
  // say in the empty token found here.
  loaded_ = trie_ != nullptr && trie_->Size() == token_ids_.size() &&
            trie_->Size() == token_node_ids_.size();
  DeriveTables();
}

absl::StatusOr<size_t> TokenDictionary::LoadFromMemoryChunk(const MemoryChunk& chunk,
                                                            const std::string& /*load_option*/) {
  return LoadSections(chunk, "TokenDictionary", "case_sensitive");
}

// Everything is read into locals and checked before the first member is assigned, which is how a
// failed load leaves the earlier contents in use. One cursor runs through the whole chunk, so the
// order of the reads is the file format.
absl::StatusOr<size_t> TokenDictionary::LoadSections(const MemoryChunk& chunk,
                                                     std::string_view name,
                                                     std::string_view last_field) {
  const auto failure = [name](std::string_view what) {
    return absl::InternalError("[" + std::string(name) + "] " + std::string(what));
  };
  size_t cursor = 0;
  auto trie = std::make_unique<MarisaTrie>();
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kTokenDictionaryAlignment, &cursor,
                                                     trie.get()) == 0) {
    return failure("Failed to load the underlying trie.");
  }
  FlatVector<64> token_ids;
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kTokenDictionaryAlignment, &cursor,
                                                     &token_ids) == 0) {
    return failure("Failed to load the token IDs table.");
  }
  FlatVector<32> node_ids;
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kTokenDictionaryAlignment, &cursor,
                                                     &node_ids) == 0) {
    return failure("Failed to load the token node IDs table.");
  }
  int32_t category = 0;
  int32_t language = 0;
  int32_t case_sensitive = 0;
  // The file puts the language before the case sensitivity, while the constructor takes them the
  // other way round.
  if (!Read32(chunk, &cursor, &category)) {
    return failure("Failed to read in the category.");
  }
  if (!Read32(chunk, &cursor, &language)) {
    return failure("Failed to read in the language id.");
  }
  if (!Read32(chunk, &cursor, &case_sensitive)) {
    return failure("Failed to read in the " + std::string(last_field) + ".");
  }
  // Row i of one table belongs to row i of the other. With unequal sizes, a position found among
  // the token ids could lie past the end of the node ids.
  if (trie->Size() != token_ids.size() || trie->Size() != node_ids.size()) {
    return failure("Unmatched trie and tables.");
  }
  // Every node id must name a key of the trie.
  for (size_t i = 0; i < node_ids.size(); ++i) {
    if (node_ids.at(i) >= trie->Size()) {
      return failure("Unmatched trie and tables.");
    }
  }
  category_ = category;
  language_ = language;
  case_sensitive_ = case_sensitive;
  trie_ = std::move(trie);
  token_ids_ = std::move(token_ids);
  token_node_ids_ = std::move(node_ids);
  // Set before DeriveTables, since GetIterator answers null until then and the empty token would
  // not be found.
  loaded_ = true;
  DeriveTables();
  return cursor;
}

// Writes the sections in the order LoadSections reads them. The chain stops at the first failed
// write, so a false result can leave earlier sections already appended.
bool TokenDictionary::Persist(StoragePersisterInterface* persister) const {
  if (!loaded_) return false;
  const int32_t fields[3] = {category_, language_, case_sensitive_};
  return storage_utils::PersistModelAligned(*trie_, kTokenDictionaryAlignment, persister) &&
         token_ids_.Persist(persister) && token_node_ids_.Persist(persister) &&
         persister->Append(fields, sizeof(fields));
}

size_t TokenDictionary::GetSerializedSizeInBytes() const {
  if (!loaded_) return 0;
  return PaddedTo8(trie_->GetSerializedSizeInBytes()) + token_ids_.GetSerializedSizeInBytes() +
         token_node_ids_.GetSerializedSizeInBytes() + 12;
}

// Changes A to Z alone, so "ZH" becomes "zh"; text without them comes back as the same view and
// the buffer is not touched. A result that views the buffer lasts until the buffer is next
// changed.
std::string_view TokenDictionary::SourceQuery(std::string_view text, std::string* buffer) const {
  if (case_sensitive() ||
      std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return text;
  }
  *buffer = AsciiLowered(text);
  return *buffer;
}

TokenDictionaryIterator* TokenDictionary::GetIterator() const {
  if (!loaded_) return nullptr;
  MarisaTrie::ExactMatchIterator* trie_iterator = trie_->GetExactMatchIterator();
  if (trie_iterator == nullptr) return nullptr;
  return new Iterator(this, trie_iterator);
}

// Drops the category and flag bits and looks for the bare code, in the direct index if there is
// one and otherwise by a lower-bound search, which needs ascending codes. With codes 1, 2 and 4,
// id 0x20000002 has code 2 and gives position 1; code 3 stops the search at position 2, finds 4
// there and gives -1.
int TokenDictionary::GetPosByTokenId(uint64_t token_id) const {
  if (!loaded_ || token_ids_.size() == 0) return -1;
  const uint64_t code = token_id & token_id::kCodeMask;
  if (!position_of_code_.empty()) {
    return code < position_of_code_.size() ? position_of_code_[code] : -1;
  }
  size_t low = 0;
  size_t high = token_ids_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (token_ids_.at(mid) < code) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == token_ids_.size() || token_ids_.at(low) != code) return -1;
  return static_cast<int>(low);
}

bool TokenDictionary::GetNodeIdByTokenId(uint64_t token_id, uint32_t* node_id) const {
  const int position = GetPosByTokenId(token_id);
  if (position < 0) return false;
  *node_id = token_node_ids_.at(static_cast<size_t>(position));
  return true;
}

// The empty token gets an empty string, recognised by its whole id and not by its code alone. Any
// other id keeps just its code and literal flag: 0x21004E00 is written as the varint of 0x9C01.
bool TokenDictionary::UpdateEncodedString(TokenValue* value) const {
  value->text.clear();
  if (empty_token_id_ != 0 && value->token_code == empty_token_id_) return true;
  token_id::AppendVarint(value->token_code, &value->text);
  return true;
}

bool TokenDictionary::GetToken(const TokenValue& value, std::string* token) const {
  if (!loaded_) return false;
  const uint64_t id = value.token_code;
  // These ids carry the code point itself, so they are spelt without a look-up and need not occur
  // in the tables.
  if ((id & (token_id::kLiteralBit | token_id::kUnknownBit)) != 0) {
    *token = string_utils::Char32ToUtf8String(static_cast<char32_t>(id & token_id::kCodeMask));
    return true;
  }
  uint32_t node_id = 0;
  if (!GetNodeIdByTokenId(id, &node_id)) return false;
  // True for every key when SpellKeys gave up and left the table empty.
  if (node_id >= key_text_ends_.size()) return trie_->GetKey(node_id, token);
  // A key starts where the one before it ends: with ends 1 and 6, key 1 takes the five bytes from
  // offset 1.
  const uint32_t begin = node_id == 0 ? 0 : key_text_ends_[node_id - 1];
  token->assign(key_texts_, begin, key_text_ends_[node_id] - begin);
  return true;
}

// Decodes until no varint can be read or a token has no string. Tokens decoded before such a stop
// stay in the output vectors. An empty string read from position 0 is a success that appends
// nothing.
bool TokenDictionary::GetTokenStringsFromEncodedString(int /*unused*/, std::string_view encoded,
                                                       int* position,
                                                       std::vector<std::string>* tokens,
                                                       std::vector<int>* language_ids) const {
  while (true) {
    const int start = *position;
    uint32_t varint = 0;
    if (!token_id::DecodeVarint(encoded, position, &varint)) break;
    TokenValue value;
    // The varint holds no category, so the dictionary's own is put back.
    value.token_code = token_id::IdOfVarintValue(varint, category_);
    std::string token;
    // DecodeVarint has already moved past this token; stepping back leaves the position at the
    // first one that could not be spelt.
    if (!GetToken(value, &token)) {
      *position = start;
      break;
    }
    tokens->push_back(std::move(token));
    language_ids->push_back(language_);
  }
  return *position == static_cast<int>(encoded.size());
}

void TokenDictionary::SpellKeys() {
  key_texts_.clear();
  key_text_ends_.clear();
  if (!loaded_) return;
  const size_t keys = trie_->Size();
  key_text_ends_.reserve(keys);
  std::string key;
  for (size_t i = 0; i < keys; ++i) {
    // The ends are kept in 32 bits, so the total is tested before the key is appended.
    if (!trie_->GetKey(static_cast<uint32_t>(i), &key) ||
        key_texts_.size() + key.size() > UINT32_MAX) {
      // Left to the trie's reverse look-up.
      key_texts_.clear();
      key_text_ends_.clear();
      return;
    }
    key_texts_ += key;
    key_text_ends_.push_back(static_cast<uint32_t>(key_texts_.size()));
  }
}

// All or nothing: either the index covers the whole table, or it stays empty and GetPosByTokenId
// searches instead.
void TokenDictionary::IndexCodes() {
  position_of_code_.clear();
  const size_t codes = loaded_ ? token_ids_.size() : 0;
  if (codes == 0) return;
  // The last code is the largest only if the table ascends, which the loop below confirms before
  // this value sizes the index. Otherwise an earlier, larger code would be written past its end.
  const uint64_t largest = token_ids_.at(codes - 1);
  // Limits the index to about 16 slots for each code: four codes ending at 64 are indexed, four
  // ending at 65 are not.
  if (largest >= kIndexedCodes || largest > 16 * codes) return;
  for (size_t i = 1; i < codes; ++i) {
    if (token_ids_.at(i) < token_ids_.at(i - 1)) return;  // left to the binary search
  }
  position_of_code_.assign(static_cast<size_t>(largest) + 1, -1);
  // From the end, so that a repeated code answers its first position, as a lower bound.
  for (size_t i = codes; i > 0; --i) {
    position_of_code_[static_cast<size_t>(token_ids_.at(i - 1))] = static_cast<int32_t>(i - 1);
  }
}

// Asks through the ordinary iterator with the dictionary's own category and language, so the
// request matches and kEmptyToken goes through the same steps as typed text. A dictionary without
// that key keeps 0.
void TokenDictionary::LookUpEmptyToken() {
  empty_token_id_ = 0;
  TokenDictionaryIterator* it = GetIterator();
  if (it == nullptr) return;
  TokenValue value;
  if (it->PushSource(category_, language_, kEmptyToken) && !it->Done() &&
      it->GetTokenValue(&value)) {
    empty_token_id_ = value.token_code;
  }
  it->Destroy();
}

LX_REGISTER_DATA_MODEL(TokenDictionary, "TokenDictionary", "TrieTokenDictionary")

}  // namespace z18a_vuvir::engine::hmm
