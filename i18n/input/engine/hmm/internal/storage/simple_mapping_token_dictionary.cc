/*
 * Encodes text character by character through a forward map and decodes it through a reverse one,
 * both derived by Initialize from two parallel tables. A load replaces the tables and then
 * rebuilds the maps. The two iterators keep a plain pointer to the dictionary and read its maps
 * and metadata, so the dictionary must outlive them and must not be reloaded while they are in
 * use. The id of a longer string comes from a counter and says nothing about its characters, so
 * decoding such a token needs its encoded text.
 */
#include "i18n/input/engine/hmm/internal/storage/simple_mapping_token_dictionary.h"

#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr char kTablesError[] = "[SimpleMappingTokenDictionary] Failed to load token data table.";
// One entry per code point at most: tables of zero-width values promise any count without
// bytes, and building the maps for billions of them would stall the load.
constexpr size_t kMaxCharacters = 0x110000;
// Status ids hold the vertex and the input index in 16 bits each.
constexpr size_t kMaxMappingInputsPerVertex = 0x10000;


}  // namespace

// Holds at most one segment. Next marks the value consumed without popping it, so Pop or Reset
// must come before another push succeeds.
class SimpleMappingTokenDictionary::Iterator : public TokenDictionaryIterator {
 public:
  explicit Iterator(const SimpleMappingTokenDictionary* dictionary) : dictionary_(dictionary) {}

  bool PushSource(int /*category*/, int /*language*/, std::string_view text) override {
    if (pushed_ || text.empty()) return false;
    // Starting from a fresh value matters because EncodeSourceString writes the text and the token
    // code but no other field. A failed encode may leave value_ half filled, which stays hidden
    // because pushed_ is still false.
    value_ = TokenValue();
    if (!dictionary_->EncodeSourceString(text, &value_)) return false;
    pushed_ = true;
    target_ = false;
    consumed_ = false;
    return true;
  }
  // Accepts exactly one code point and takes it literally. The character map is not consulted, so
  // a target character outside the tables still gets an id.
  bool PushTarget(int /*category*/, int language, std::string_view text) override {
    if (pushed_ || text.empty()) return false;
    value_ = TokenValue();
    const std::vector<char32_t> code_points = CodePointsOf(text);
    if (code_points.size() != 1) return false;
    value_.token_code = code_points[0] | token_id::kLiteralBit |
                        token_id::CategoryBits(dictionary_->meta_data_.category);
    token_id::AppendVarint(value_.token_code, &value_.text);
    target_language_ = language;
    pushed_ = true;
    target_ = true;
    consumed_ = false;
    return true;
  }
  bool PushSeparator() override { return false; }
  bool Pop() override {
    if (!pushed_) return false;
    pushed_ = false;
    return true;
  }
  int GetNumQuerySegments() const override { return pushed_ ? 1 : 0; }
  bool GetTokenValue(TokenValue* value) const override {
    if (value == nullptr || Done()) return false;
    *value = value_;
    // A target reports the language given to PushTarget, a source the dictionary's own.
    value->language =
        static_cast<int16_t>(target_ ? target_language_ : dictionary_->meta_data_.language);
    return true;
  }
  float GetScore() const override { return 0; }
  bool Done() const override { return !pushed_ || consumed_; }
  void Next() override { consumed_ = true; }
  // Clearing this flag is enough, since a successful push sets the other fields it needs again.
  void Reset() override { pushed_ = false; }

 private:
  const SimpleMappingTokenDictionary* dictionary_;
  bool pushed_ = false;
  bool target_ = false;
  bool consumed_ = false;
  TokenValue value_;
  int target_language_ = TokenValue::kUnknownLanguage;
};

// Treats an accepted input as a path of one edge and stores it under its end vertex. Inputs are
// added first, then PrepareEntries selects an end vertex and Next walks its entries. Status ids
// are resolved against the buckets and not the cursor, so they also work for vertices other than
// the prepared one.
class SimpleMappingTokenDictionary::BFSIterator : public TokenDictionaryBFSIterator {
 public:
  explicit BFSIterator(const SimpleMappingTokenDictionary* dictionary) : dictionary_(dictionary) {}

  void Add(const TokenDictBFSIteratorInput& input) override {
    if (input.input_type == kTargetInput) {
      LX_LOG(ERROR) << "TargetToken is not supported in BFS iterator by now.";
      return;
    }
    const MetaData& meta = dictionary_->meta_data_;
    if (!TokenRequestMatches(meta.category, meta.language, input.category, input.language)) return;
    // An edge must run forward from a non-negative vertex; the upper limit also bounds how far
    // inputs_ can grow below.
    if (input.from < 0 || input.to <= input.from || input.to > kMaxTokenInputVertex) return;
    for (char32_t c : CodePointsOf(input.text)) {
      if (!dictionary_->character_map_.contains(c)) return;
    }
    const size_t to = static_cast<size_t>(input.to);
    if (inputs_.size() <= to) inputs_.resize(to + 1);
    // An index of 0x10000 would not fit the 16-bit index field, and Find would resolve its id to
    // index 0.
    if (inputs_[to].size() >= kMaxMappingInputsPerVertex) {
      LX_LOG(ERROR) << "[SimpleMappingTokenDictionary] More than " << kMaxMappingInputsPerVertex
                    << " inputs end at vertex " << input.to << "; the input is dropped.";
      return;
    }
    Entry entry{input, std::string(input.text)};
    entry.input.text = {};  // the entry keeps its own copy
    inputs_[to].push_back(std::move(entry));
    // An input that ends at or before the prepared vertex closes the current listing, so the
    // caller has to prepare a vertex again.
    if (vertex_ >= input.to) vertex_ = -1;
  }
  void PrepareEntries(int vertex) override {
    vertex_ = vertex;
    index_ = 0;
  }
  // Drops the buckets from this vertex on: ResetFrom(3) keeps vertices 0 to 2, and a negative
  // vertex clears the lot.
  void ResetFrom(int vertex) override {
    const size_t keep = static_cast<size_t>(std::max(vertex, 0));
    if (inputs_.size() > keep) inputs_.resize(keep);
    if (vertex_ >= vertex) vertex_ = -1;
  }
  // The vertex takes the low 16 bits and the index the bits above: entry 2 at vertex 5 gives
  // 0x20005.
  bool GetStatusId(uint64_t* status_id) const override {
    if (!Valid()) return false;
    *status_id = static_cast<uint64_t>(vertex_) | (static_cast<uint64_t>(index_) << 16);
    return true;
  }
  bool GetReversedLatticeEdgePath(uint64_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override {
    const Entry* entry = Find(status_id);
    if (entry == nullptr) return false;
    // An entry covers a single input edge, so one stub is the whole path. It is appended without
    // clearing what the vector holds.
    path->push_back({entry->input.to, static_cast<uint32_t>(entry->input.input_edge_index)});
    return true;
  }
  bool GetPathRange(uint64_t status_id, lib::lattice::Range* range) const override {
    const Entry* entry = Find(status_id);
    if (entry == nullptr) return false;
    *range = {entry->input.from, entry->input.to};
    return true;
  }
  bool GetPathWeight(uint64_t status_id, float* weight) const override {
    const Entry* entry = Find(status_id);
    if (entry == nullptr) return false;
    *weight = entry->input.score;
    return true;
  }
  // Encodes again on each call, so for a text of several characters two calls give the same
  // encoded text but draw separate ids from the counter.
  bool GetTokenValue(TokenValue* value) const override {
    if (value == nullptr || !Valid()) return false;
    const Entry& entry = Current();
    const MetaData& meta = dictionary_->meta_data_;
    value->language = static_cast<int16_t>(meta.language);
    if (!dictionary_->EncodeSourceString(entry.text, value)) return false;
    // An empty text passes the character check in Add and encodes without setting a token code, so
    // it gets its id here.
    if (entry.text.empty()) value->token_code = dictionary_->NewMultiCharId();
    return true;
  }
  float GetScore() const override { return Valid() ? Current().input.score : 0.0f; }
  void Next() override {
    if (Valid()) ++index_;
  }
  bool Done() const override { return !Valid(); }
  void SetPruner(BFSPrunerInterface* /*pruner*/) override {}

 private:
  struct Entry {
    TokenDictBFSIteratorInput input;
    std::string text;
  };

  bool Valid() const {
    return vertex_ >= 0 && static_cast<size_t>(vertex_) < inputs_.size() &&
           index_ < inputs_[static_cast<size_t>(vertex_)].size();
  }
  // Callers check Valid() first; neither index is checked here.
  const Entry& Current() const { return inputs_[static_cast<size_t>(vertex_)][index_]; }
  // An id is good only until ResetFrom drops its bucket. After that it yields null, or another
  // entry once the slot is filled again.
  const Entry* Find(uint64_t status_id) const {
    const size_t vertex = status_id & 0xFFFF;
    const size_t index = (status_id >> 16) & 0xFFFF;
    if (vertex >= inputs_.size() || index >= inputs_[vertex].size()) return nullptr;
    return &inputs_[vertex][index];
  }

  const SimpleMappingTokenDictionary* dictionary_;
  std::vector<std::vector<Entry>> inputs_;  // by end vertex
  // -1 means that no vertex is prepared, which makes Valid false.
  int vertex_ = -1;
  size_t index_ = 0;
};

SimpleMappingTokenDictionary::SimpleMappingTokenDictionary(const MetaData& meta_data,
                                                           FlatVector<32> characters,
                                                           FlatVector<64> token_ids)
    : meta_data_(meta_data), characters_(std::move(characters)), token_ids_(std::move(token_ids)) {
  // Without the maps no lookup could succeed.
  Initialize();
}

// Leaves the dictionary unloaded, with both maps empty, when the tables are empty or differ in
// length.
void SimpleMappingTokenDictionary::Initialize() {
  character_map_.clear();
  token_map_.clear();
  loaded_ = false;
  if (characters_.size() == 0 || characters_.size() != token_ids_.size()) return;
  for (size_t i = 0; i < characters_.size(); ++i) {
    const char32_t c = static_cast<char32_t>(characters_.at(i));
    // When a character is repeated, the later row wins.
    character_map_[c] = token_ids_.at(i);
    // The reverse key is the bare code without flag bits, because that is what remains of an id
    // once it has been through a varint.
    token_map_[token_ids_.at(i) & token_id::kCodeMask] = string_utils::Char32ToUtf8String(c);
  }
  loaded_ = true;
}

// Reads the sections in the order in which Persist writes them, moving one cursor along. The
// members are replaced after the last check, so a failed load leaves the former contents in use.
absl::StatusOr<size_t> SimpleMappingTokenDictionary::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& /*load_option*/) {
  size_t cursor = 0;
  MetaData meta_data;
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kTokenDictionaryAlignment, &cursor,
                                                     &meta_data) == 0) {
    return absl::InternalError(
        "[SimpleMappingTokenDictionary] Failed to load the meta data table.");
  }
  FlatVector<32> characters;
  FlatVector<64> token_ids;
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kTokenDictionaryAlignment, &cursor,
                                                     &characters) == 0 ||
      storage_utils::LoadModelFromMemoryChunkAligned(chunk, kTokenDictionaryAlignment, &cursor,
                                                     &token_ids) == 0 ||
      characters.size() != token_ids.size() || characters.size() > kMaxCharacters) {
    return absl::InternalError(kTablesError);
  }
  meta_data_ = meta_data;
  characters_ = std::move(characters);
  token_ids_ = std::move(token_ids);
  Initialize();
  return cursor;
}

bool SimpleMappingTokenDictionary::Persist(StoragePersisterInterface* persister) const {
  return loaded_ && meta_data_.Persist(persister) && characters_.Persist(persister) &&
         token_ids_.Persist(persister);
}

size_t SimpleMappingTokenDictionary::GetSerializedSizeInBytes() const {
  if (!loaded_) return 0;
  return MetaData::kSize + characters_.GetSerializedSizeInBytes() +
         token_ids_.GetSerializedSizeInBytes();
}

// The caller owns the returned iterator; null means that the dictionary is not loaded.
TokenDictionaryIterator* SimpleMappingTokenDictionary::GetIterator() const {
  return loaded_ ? new Iterator(this) : nullptr;
}

TokenDictionaryBFSIterator* SimpleMappingTokenDictionary::GetBFSIterator() const {
  return loaded_ ? new BFSIterator(this) : nullptr;
}

// Codes run from kMultiCharCodeBase upward and start over after kMultiCharCodeCount ids, so an id
// is no lasting name for a string. A counter at 7 gives base + 7, provided the count is larger
// than 7. Relaxed order suffices because the atomic increment alone keeps concurrent callers on
// separate counter values and no other data is passed through it.
uint64_t SimpleMappingTokenDictionary::NewMultiCharId() const {
  return (token_id::kMultiCharCodeBase +
          counter_.fetch_add(1, std::memory_order_relaxed) % token_id::kMultiCharCodeCount) |
         token_id::kSourceTextBit | token_id::CategoryBits(meta_data_.category);
}

// Lowers ASCII letters first unless the metadata asks for case sensitivity. On a missing character
// the value may already hold part of the encoding, so callers must discard it. An empty text
// succeeds with an empty encoding and leaves the token code untouched.
bool SimpleMappingTokenDictionary::EncodeSourceString(std::string_view text,
                                                      TokenValue* value) const {
  const std::vector<char32_t> code_points =
      CodePointsOf(meta_data_.case_sensitive != 0 ? std::string(text) : AsciiLowered(text));
  value->text.clear();
  for (char32_t c : code_points) {
    auto it = character_map_.find(c);
    if (it == character_map_.end()) return false;
    // After the loop this is the last character's id, which is right for a single character and is
    // replaced below for several.
    value->token_code = it->second;
    token_id::AppendVarint(it->second, &value->text);
  }
  if (code_points.size() > 1) value->token_code = NewMultiCharId();
  return true;
}

bool SimpleMappingTokenDictionary::DecodeSingleCharTokenString(uint64_t value, bool from_encoded,
                                                               std::string* out) const {
  // An encoded value has the literal flag in bit 0 and the code above it, while a token id has the
  // flag in a bit of its own. The encoded value 0x83 splits into code 0x41 with the flag set,
  // which decodes to A without a map lookup.
  const uint64_t code = from_encoded ? value >> 1 : value & token_id::kCodeMask;
  const bool literal = from_encoded ? (value & 1) != 0 : (value & token_id::kLiteralBit) != 0;
  if (literal) {
    *out = string_utils::Char32ToUtf8String(static_cast<char32_t>(code));
    return true;
  }
  auto it = token_map_.find(code);
  if (it == token_map_.end()) return false;
  *out = it->second;
  return true;
}

// All or nothing: a bad varint or an unmapped code clears what was decoded so far.
bool SimpleMappingTokenDictionary::GetTokenStringFromEncodedString(std::string_view encoded,
                                                                   std::string* out) const {
  out->clear();
  int position = 0;
  while (position < static_cast<int>(encoded.size())) {
    uint32_t varint = 0;
    std::string character;
    if (!token_id::DecodeVarint(encoded, &position, &varint) ||
        !DecodeSingleCharTokenString(varint, true, &character)) {
      out->clear();
      return false;
    }
    *out += character;
  }
  return true;
}

bool SimpleMappingTokenDictionary::UpdateEncodedString(TokenValue* value) const {
  if (!loaded_) return false;
  const uint64_t id = value->token_code;
  // A code that is neither literal nor in the reverse map is refused before the value changes,
  // since its text cannot be rebuilt from the id alone.
  if ((id & token_id::kLiteralBit) == 0 && !token_map_.contains(id & token_id::kCodeMask)) {
    return false;
  }
  value->text.clear();
  token_id::AppendVarint(id, &value->text);
  return true;
}

// The id decides where the characters come from. With the unknown bit set the code is the code
// point itself, a code below kMultiCharCodeBase is one character, and a higher one needs the
// value's encoded text.
bool SimpleMappingTokenDictionary::GetToken(const TokenValue& value, std::string* token) const {
  if (!loaded_) return false;
  const uint64_t id = value.token_code;
  if ((id & token_id::kUnknownBit) != 0) {
    *token = string_utils::Char32ToUtf8String(static_cast<char32_t>(id & token_id::kCodeMask));
    return true;
  }
  if ((id & token_id::kCodeMask) < token_id::kMultiCharCodeBase) {
    return DecodeSingleCharTokenString(id, false, token);
  }
  return GetTokenStringFromEncodedString(value.text, token);
}

// Decodes from the given position as far as it can, appending to both vectors in step, and returns
// true when the position ends up at the end of the string. Tokens decoded before a stop are kept.
bool SimpleMappingTokenDictionary::GetTokenStringsFromEncodedString(
    int /*unused*/, std::string_view encoded, int* position, std::vector<std::string>* tokens,
    std::vector<int>* language_ids) const {
  if (!loaded_) return false;
  while (true) {
    const int start = *position;
    uint32_t varint = 0;
    if (!token_id::DecodeVarint(encoded, position, &varint)) break;
    std::string token;
    // Stepping back to the start of the varint lets the caller continue from the code that this
    // dictionary does not know.
    if (!DecodeSingleCharTokenString(varint, true, &token)) {
      *position = start;
      break;
    }
    tokens->push_back(std::move(token));
    language_ids->push_back(meta_data_.language);
  }
  return *position == static_cast<int>(encoded.size());
}

LX_REGISTER_DATA_MODEL(SimpleMappingTokenDictionary, "SimpleMappingTokenDictionary")

}  // namespace z18a_vuvir::engine::hmm
