/*
 * Makes tokens straight from characters, with no stored vocabulary: a table of code point ranges
 * says which characters are accepted, and the token id of a single character is its code point
 * plus flag and category bits. Loading reads the meta data, the range starts and the range
 * lengths, and look-ups then search the starts. Both iterators get their ids from
 * GetTokenIdByString, one for a single pushed text, the other for lattice edges grouped by end
 * vertex. Longer texts get a number from a shared counter, so their text has to travel with the
 * token.
 */
#include "i18n/input/engine/hmm/internal/storage/direct_token_dictionary.h"

#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr char kRangesError[] =
    "[DirectTokenDictionary] Failed to load the valid codepoint ranges table.";
// Status ids hold the input index and the prior index in 9 bits each.
constexpr size_t kMaxDirectInputsPerVertex = 512;


}  // namespace

// Holds at most one pushed text and yields one token for it. After a successful push another is
// refused until Pop or Reset, and a single Next ends the reading.
class DirectTokenDictionary::Iterator : public TokenDictionaryIterator {
 public:
  explicit Iterator(const DirectTokenDictionary* dictionary) : dictionary_(dictionary) {}

  bool PushSource(int category, int language, std::string_view text) override {
    return Push(category, language, text, false);
  }
  bool PushTarget(int category, int language, std::string_view text) override {
    return Push(category, language, text, true);
  }
  bool PushSeparator() override { return false; }
  // Leaves consumed_ as it is: Done tests pushed_ first, and the next successful push clears
  // consumed_.
  bool Pop() override {
    if (!pushed_) return false;
    pushed_ = false;
    return true;
  }
  int GetNumQuerySegments() const override { return pushed_ ? 1 : 0; }
  bool GetTokenValue(TokenValue* value) const override {
    if (value == nullptr || Done()) return false;
    value->token_code = token_id_;
    // A target token reports the language given with the push, a source token the language of the
    // dictionary. The literal bit in the id tells them apart.
    value->language = static_cast<int16_t>((token_id_ & token_id::kLiteralBit) != 0
                                               ? target_language_
                                               : dictionary_->meta_data_.language);
    value->text = text_;
    return true;
  }
  float GetScore() const override { return 0; }
  bool Done() const override { return !pushed_ || consumed_; }
  void Next() override { consumed_ = true; }
  void Reset() override { pushed_ = false; }

 private:
  bool Push(int category, int language, std::string_view text, bool is_target) {
    const MetaData& meta = dictionary_->meta_data_;
    // These tests come before the id look-up because that look-up advances the shared counter for
    // longer texts; a push refused here uses up no number.
    if (!TokenRequestMatches(meta.category, meta.language, category, language) || pushed_ ||
        text.empty()) {
      return false;
    }
    uint64_t id = 0;
    if (!dictionary_->GetTokenIdByString(text, is_target, &id)) return false;
    token_id_ = id;
    // Lowered in the same way as for the id, so text and id agree. The string is a copy, since the
    // caller's view may not last.
    text_ = meta.case_sensitive != 0 || is_target ? std::string(text) : AsciiLowered(text);
    if (is_target) target_language_ = language;
    pushed_ = true;
    consumed_ = false;
    return true;
  }

  const DirectTokenDictionary* dictionary_;
  bool pushed_ = false;
  bool consumed_ = false;
  uint64_t token_id_ = 0;
  std::string text_;
  int target_language_ = TokenValue::kUnknownLanguage;
};

// Collects inputs by the vertex they end at; PrepareEntries then selects a vertex and Next walks
// its inputs. An input with empty text is an epsilon edge, read once with each input that ends
// where it starts: the token takes the earlier input's text, while path, range and weight cover
// both. A status id names such a pair by position, so the path can be asked for after the iterator
// has moved on.
class DirectTokenDictionary::BFSIterator : public TokenDictionaryBFSIterator {
 public:
  explicit BFSIterator(const DirectTokenDictionary* dictionary) : dictionary_(dictionary) {}

  void Add(const TokenDictBFSIteratorInput& input) override {
    const MetaData& meta = dictionary_->meta_data_;
    if (!TokenRequestMatches(meta.category, meta.language, input.category, input.language)) return;
    // The upper bound limits how far inputs_ can grow, as it is indexed by end vertex. Requiring
    // from < to means that an epsilon edge pairs with inputs of an earlier vertex, not with its
    // own list.
    if (input.from < 0 || input.to <= input.from || input.to > kMaxTokenInputVertex) return;
    const bool target = input.input_type == kTargetInput;
    const std::string check =
        meta.case_sensitive != 0 || target ? std::string(input.text) : AsciiLowered(input.text);
    // A target input must be exactly one character, which may lie outside the ranges. A source
    // input may have any length, and an empty one passes because IsValidString accepts it; epsilon
    // edges enter this way.
    if (target ? CodePointsOf(check).size() != 1 : !dictionary_->IsValidString(check)) return;
    const size_t to = static_cast<size_t>(input.to);
    if (inputs_.size() <= to) inputs_.resize(to + 1);
    // Index 512 would need a tenth bit and spill into the prior field: with prior 0, its status id
    // would read back as index 0 with prior 1.
    if (inputs_[to].size() >= kMaxDirectInputsPerVertex) {
      LX_LOG(ERROR) << "[DirectTokenDictionary] More than " << kMaxDirectInputsPerVertex
                    << " inputs end at vertex " << input.to << "; the input is dropped.";
      return;
    }
    inputs_[to].push_back({input, std::string(input.text)});
    inputs_[to].back().input.text = {};  // the entry keeps its own copy
    // A new input at or before the prepared vertex can change what is read there, also as the
    // partner of an epsilon edge. The reading ends, and PrepareEntries must be called again.
    if (vertex_ >= input.to) vertex_ = -1;
  }

  void PrepareEntries(int vertex) override {
    vertex_ = vertex;
    index_ = 0;
    prior_ = 0;
    Skip();
  }

  // ResetFrom(3) keeps the lists of vertices 0, 1 and 2; a negative vertex clears them all. Status
  // ids that refer to a dropped list must not be used afterwards, as inputs added later can take
  // the same positions.
  void ResetFrom(int vertex) override {
    const size_t keep = static_cast<size_t>(std::max(vertex, 0));
    if (inputs_.size() > keep) inputs_.resize(keep);
    if (vertex_ >= vertex) vertex_ = -1;
  }

  // Index 2 with prior 1 at vertex 3 packs to 2 + 512 + 786432 = 786946. Add just appends to the
  // lists, so later inputs do not shift the positions in an id.
  bool GetStatusId(uint64_t* status_id) const override {
    if (!Valid()) return false;
    *status_id = static_cast<uint64_t>(index_) | (static_cast<uint64_t>(prior_) << 9) |
                 (static_cast<uint64_t>(vertex_) << 18);
    return true;
  }

  // Appends the last edge first. For an input from 1 to 2 followed by an epsilon edge from 2 to 3,
  // the path gets the vertices 3 and 2, and GetPathRange gives 1 to 3.
  bool GetReversedLatticeEdgePath(uint64_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override {
    const Entry* entry = Find(status_id);
    const Entry* prior = entry == nullptr ? nullptr : PriorOf(*entry, status_id);
    if (entry == nullptr) return false;
    path->push_back({entry->input.to, static_cast<uint32_t>(entry->input.input_edge_index)});
    if (prior != nullptr) {
      path->push_back({prior->input.to, static_cast<uint32_t>(prior->input.input_edge_index)});
    }
    return true;
  }
  bool GetPathRange(uint64_t status_id, lib::lattice::Range* range) const override {
    const Entry* entry = Find(status_id);
    if (entry == nullptr) return false;
    const Entry* prior = PriorOf(*entry, status_id);
    range->begin = prior != nullptr ? prior->input.from : entry->input.from;
    range->end = entry->input.to;
    return true;
  }
  bool GetPathWeight(uint64_t status_id, float* weight) const override {
    const Entry* entry = Find(status_id);
    if (entry == nullptr) return false;
    const Entry* prior = PriorOf(*entry, status_id);
    *weight = entry->input.score + (prior != nullptr ? prior->input.score : 0.0f);
    return true;
  }

  bool GetTokenValue(TokenValue* value) const override {
    uint64_t status_id = 0;
    if (value == nullptr || !GetStatusId(&status_id)) return false;
    // Not null here: GetStatusId succeeded, so the id names the current entry.
    const Entry* entry = Find(status_id);
    const Entry* prior = PriorOf(*entry, status_id);
    const MetaData& meta = dictionary_->meta_data_;
    const bool target = entry->input.input_type == kTargetInput;
    value->language = static_cast<int16_t>(target ? entry->input.language : meta.language);
    const std::string& text = prior != nullptr ? prior->text : entry->text;
    value->text = meta.case_sensitive != 0 || target ? text : AsciiLowered(text);
    uint64_t id = 0;
    // For a text of several characters each call draws a new number, so reading the same entry
    // twice gives different codes. The code is 0 when the dictionary refuses the text.
    value->token_code = dictionary_->GetTokenIdByString(value->text, target, &id) ? id : 0;
    return true;
  }
  float GetScore() const override { return 0; }
  void Next() override {
    if (!Valid()) return;
    // An epsilon edge goes through its partners before the index moves on. With two partners
    // prior_ runs 0, 1, 2; at 2 no partner is left, and Skip steps to the next input.
    if (ReadWithPrior()) {
      ++prior_;
    } else {
      ++index_;
      prior_ = 0;
    }
    Skip();
  }
  bool Done() const override { return !Valid(); }
  void SetPruner(BFSPrunerInterface* /*pruner*/) override {}

 private:
  struct Entry {
    TokenDictBFSIteratorInput input;
    std::string text;  // the input's text, which `input.text` views
  };

  const std::vector<Entry>* ListAt(int vertex) const {
    if (vertex < 0 || static_cast<size_t>(vertex) >= inputs_.size()) return nullptr;
    return &inputs_[static_cast<size_t>(vertex)];
  }
  bool Valid() const {
    const std::vector<Entry>* list = ListAt(vertex_);
    return list != nullptr && index_ < list->size();
  }
  // Call it only when Valid() holds, as ListAt can return null.
  const Entry& Current() const { return (*ListAt(vertex_))[index_]; }
  // The current input is an epsilon edge read with one of the inputs ending at its start.
  bool ReadWithPrior() const {
    const Entry& entry = Current();
    if (!entry.text.empty() || entry.input.from == 0) return false;
    const std::vector<Entry>* priors = ListAt(entry.input.from);
    return priors != nullptr && prior_ < priors->size();
  }
  // Passes over epsilon edges that have no partner left, or that start at vertex 0. PrepareEntries
  // and Next both end with it, so the position they leave is either readable or done.
  void Skip() {
    while (Valid() && Current().text.empty() && !ReadWithPrior()) {
      ++index_;
      prior_ = 0;
    }
  }
  // Gives null for an id whose list or index is out of range. The pointer leads into the vectors
  // and lasts until the next Add or ResetFrom.
  const Entry* Find(uint64_t status_id) const {
    const std::vector<Entry>* list = ListAt(static_cast<int>(status_id >> 18));
    const size_t index = status_id & 0x1FF;
    if (list == nullptr || index >= list->size()) return nullptr;
    return &(*list)[index];
  }
  // Makes the same choice as ReadWithPrior, but from the id instead of the current position. Null
  // means that the entry stands alone.
  const Entry* PriorOf(const Entry& entry, uint64_t status_id) const {
    if (!entry.text.empty() || entry.input.from == 0) return nullptr;
    const std::vector<Entry>* priors = ListAt(entry.input.from);
    const size_t prior = (status_id >> 9) & 0x1FF;
    if (priors == nullptr || prior >= priors->size()) return nullptr;
    return &(*priors)[prior];
  }

  const DirectTokenDictionary* dictionary_;
  std::vector<std::vector<Entry>> inputs_;  // by end vertex
  int vertex_ = -1;
  size_t index_ = 0;
  size_t prior_ = 0;
};

DirectTokenDictionary::DirectTokenDictionary(const MetaData& meta_data, FlatVector<32> range_starts,
                                             FlatVector<32> range_lengths)
    : meta_data_(meta_data),
      range_starts_(std::move(range_starts)),
      range_lengths_(std::move(range_lengths)) {
  // Just the sizes are compared here. The caller must pass ranges that already meet the conditions
  // LoadFromMemoryChunk tests, since the look-up relies on them.
  loaded_ = range_starts_.size() != 0 && range_starts_.size() == range_lengths_.size();
}

absl::StatusOr<size_t> DirectTokenDictionary::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& /*load_option*/) {
  // Carried through the three loads, each starting where the last one ended, and returned as the
  // number of bytes used. The order of the tables must match the one in Persist.
  size_t cursor = 0;
  MetaData meta_data;
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kTokenDictionaryAlignment, &cursor,
                                                     &meta_data) == 0) {
    return absl::InternalError("[DirectTokenDictionary] Failed to load the meta data table.");
  }
  FlatVector<32> starts;
  FlatVector<32> lengths;
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kTokenDictionaryAlignment, &cursor,
                                                     &starts) == 0 ||
      storage_utils::LoadModelFromMemoryChunkAligned(chunk, kTokenDictionaryAlignment, &cursor,
                                                     &lengths) == 0 ||
      starts.size() == 0 || starts.size() != lengths.size()) {
    return absl::InternalError(kRangesError);
  }
  // Look-ups search the starts: the ranges must ascend, apart, within the code space, and
  // each holds a character. So a count no data backs (tables of bit width 0 hold any
  // count in no bytes) fails at its second range, and the walk is bounded by the bytes.
  for (size_t i = 0; i < starts.size(); ++i) {
    // Added in 64 bits so that a large start plus length cannot wrap. The end is exclusive: start
    // 0x41 with length 26 ends at 0x5B, and the next range may start right there. 0x110000 is one
    // past the last Unicode code point.
    const uint64_t end = uint64_t{starts.at(i)} + lengths.at(i);
    if (lengths.at(i) == 0 || end > 0x110000 ||
        (i + 1 < starts.size() && end > starts.at(i + 1))) {
      return absl::InternalError(
          absl::StrCat("[DirectTokenDictionary] The code point ranges do not ascend apart "
                       "within Unicode, at range ",
                       i, "."));
    }
  }
  // The members change after all checks have passed, so a failed load leaves the earlier contents
  // in place.
  meta_data_ = meta_data;
  range_starts_ = std::move(starts);
  range_lengths_ = std::move(lengths);
  loaded_ = true;
  return cursor;
}

bool DirectTokenDictionary::Persist(StoragePersisterInterface* persister) const {
  return loaded_ && meta_data_.Persist(persister) && range_starts_.Persist(persister) &&
         range_lengths_.Persist(persister);
}

size_t DirectTokenDictionary::GetSerializedSizeInBytes() const {
  if (!loaded_) return 0;
  return MetaData::kSize + range_starts_.GetSerializedSizeInBytes() +
         range_lengths_.GetSerializedSizeInBytes();
}

// The iterator keeps a bare pointer to this dictionary, which must outlive it. An unloaded
// dictionary gives null, so test the result.
TokenDictionaryIterator* DirectTokenDictionary::GetIterator() const {
  return loaded_ ? new Iterator(this) : nullptr;
}

TokenDictionaryBFSIterator* DirectTokenDictionary::GetBFSIterator() const {
  return loaded_ ? new BFSIterator(this) : nullptr;
}

TokenDictionaryBFSIterator* DirectTokenDictionary::GetBFSIterator(
    const DictionaryIteratorOptions& /*options*/) const {
  return GetBFSIterator();
}

// Finds the first start not below the code point, then tries the range before it unless the start
// matches exactly. With starts 0x30, 0x41 and lengths 10, 26, 0x45 ends at low = 2 and passes as 4
// < 26; 0x3A ends at low = 1 and fails as 10 < 10.
bool DirectTokenDictionary::IsValidCodepoint(char32_t code_point) const {
  const size_t n = range_starts_.size();
  if (!loaded_ || n == 0 || code_point < range_starts_.at(0)) return false;
  size_t low = 0;
  size_t high = n;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (range_starts_.at(mid) < code_point) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < n && range_starts_.at(low) == code_point) return true;
  // low is at least 1 here: a code point below the first start was turned away above, and one
  // equal to it has just returned.
  const size_t j = low - 1;
  return static_cast<uint32_t>(code_point - range_starts_.at(j)) < range_lengths_.at(j);
}

bool DirectTokenDictionary::IsValidString(std::string_view text) const {
  for (char32_t c : CodePointsOf(text)) {
    if (!IsValidCodepoint(c)) return false;
  }
  return true;
}

// A single character gives its own code point, an empty text gives code 0, and a longer one gives
// the next counter value. The id of a longer text therefore differs from call to call and cannot
// serve to compare texts.
bool DirectTokenDictionary::GetTokenIdByString(std::string_view text, bool is_target,
                                               uint64_t* token_id) const {
  const std::string checked =
      meta_data_.case_sensitive != 0 || is_target ? std::string(text) : AsciiLowered(text);
  if (!is_target && !IsValidString(checked)) return false;
  const uint64_t flag = is_target ? token_id::kLiteralBit : token_id::kSourceTextBit;
  const std::vector<char32_t> code_points = CodePointsOf(checked);
  uint64_t code = 0;
  if (code_points.size() == 1) {
    code = code_points[0];
  } else if (code_points.size() > 1) {
    // Relaxed order is enough, since the counter guards no other data and the atomic addition
    // alone gives concurrent callers separate values. The remainder keeps the code within its
    // block, so numbers repeat after kMultiCharCodeCount draws.
    code = token_id::kMultiCharCodeBase +
           counter_.fetch_add(1, std::memory_order_relaxed) % token_id::kMultiCharCodeCount;
  }
  *token_id = flag | code | token_id::CategoryBits(meta_data_.category);
  return true;
}

bool DirectTokenDictionary::UpdateEncodedString(TokenValue* value) const {
  if (!loaded_) return false;
  const char32_t code = static_cast<char32_t>(value->token_code & token_id::kCodeMask);
  // Literal tokens skip the range test, just as GetTokenIdByString skips it for target text.
  if (code != 0 && (value->token_code & token_id::kLiteralBit) == 0 && !IsValidCodepoint(code)) {
    return false;
  }
  value->text = code == 0 ? std::string() : string_utils::Char32ToUtf8String(code);
  return true;
}

bool DirectTokenDictionary::GetToken(const TokenValue& value, std::string* token) const {
  // An unknown token carries its character in the code bits; it is returned without a range test
  // or reversal, and value.text is not consulted.
  if ((value.token_code & token_id::kUnknownBit) != 0) {
    *token = string_utils::Char32ToUtf8String(
        static_cast<char32_t>(value.token_code & token_id::kCodeMask));
    return true;
  }
  // The text goes before the code, because the code of a longer text is a drawn number from which
  // the text cannot be rebuilt.
  std::string encoded = value.text;
  if (encoded.empty()) {
    TokenValue copy = value;
    if (!UpdateEncodedString(&copy)) return false;
    encoded = copy.text;
  }
  *token = meta_data_.reversed != 0 ? string_utils::ReverseUTF8String(encoded) : encoded;
  return true;
}

// Splits the rest of the string into characters and stops at the first one outside the ranges. If
// just letters are accepted, "ab?" from position 0 adds "a" and "b", leaves the position at 2 and
// returns false. The position counts bytes and must lie on a character boundary; tokens found
// before the stop remain in the output.
bool DirectTokenDictionary::GetTokenStringsFromEncodedString(int /*unused*/,
                                                             std::string_view encoded,
                                                             int* position,
                                                             std::vector<std::string>* tokens,
                                                             std::vector<int>* language_ids) const {
  if (!loaded_) return false;
  const int size = static_cast<int>(encoded.size());
  *position = std::min(std::max(*position, 0), size);
  std::vector<std::string> characters;
  string_utils::SplitToUTF8Chars(encoded.substr(static_cast<size_t>(*position)), &characters);
  for (const std::string& character : characters) {
    if (!IsValidCodepoint(string_utils::Utf8StringToChar32(character))) break;
    tokens->push_back(character);
    language_ids->push_back(meta_data_.language);
    *position += static_cast<int>(character.size());
  }
  return *position == size;
}

LX_REGISTER_DATA_MODEL(DirectTokenDictionary, "DirectTokenDictionary")

}  // namespace z18a_vuvir::engine::hmm
