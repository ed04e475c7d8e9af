/*
 * Stores Korean input as three jamo combiners plus metadata, and turns typed jamo into syllables
 * through a breadth-first iterator. Loading parses into local objects and commits them together at
 * the end, in the same block order that Persist writes. In the iterator, Add files an input as a
 * target or as the next vertex's token data, PrepareEntries points two cursors at a vertex, and
 * Next walks the targets there and then the syllable. GetStatusId packs the current position into
 * an integer, which the path, range and weight getters later decode without touching the cursors.
 * Token ids made by GetTokenValue are turned back into text by GetToken and UpdateEncodedString.
 */
#include "i18n/input/engine/hmm/internal/decoder/korean_sm_token_dictionary.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "absl/status/status.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/decoder/korean_token_data.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {

// Makes the class creatable from the name stored ahead of a blob, so the name constant is part of
// the stored format: changing it would leave existing blobs unmatched.
LX_REGISTER_DATA_MODEL(KoreanSMTokenDictionary, kKoreanSMTokenDictionaryName)

namespace {

constexpr int kKoreanSourceInput = 0;
// A parked cursor holds vertex -1, which both done checks reject before they look at the index.
// Next moves a cursor only while it has an entry, so the INT_MAX index is never incremented.
constexpr int kKoreanNoCursorVertex = -1;
constexpr int kKoreanNoCursorIndex = INT_MAX;
// A status id holds the vertex in 16 bits.
constexpr int32_t kKoreanMaxVertex = 0xFFFF;
constexpr uint64_t kKoreanTargetStatusBit = uint64_t{1} << 32;

// Source vertex 6, index 1 gives 6 + 65536 = 65542; target vertex 1, index 2 gives 1 + 131072 +
// 2^32. The separate bit keeps a target and a syllable at the same vertex and index from sharing
// an id.
uint64_t EncodeTokenStatusId(int vertex, int index, bool is_target) {
  return static_cast<uint64_t>(vertex & 0xFFFF) | static_cast<uint64_t>(index & 0xFFFF) << 16 |
         (is_target ? kKoreanTargetStatusBit : 0);
}

// The character of a literal or unknown token's code point.
std::string KoreanCodePointToken(uint64_t id) {
  // The mask drops the flag and category bits, which would otherwise end up in the character
  // value.
  return string_utils::Char32ToUtf8String(static_cast<char32_t>(id & token_id::kCodeMask));
}

}  // namespace

class KoreanSMTokenDictionary::BFSIterator : public TokenDictionaryBFSIterator {
 public:
  // The category, language and input mode are the dictionary's when the iterator is made,
  // as the token data made here holds them.
  BFSIterator(const KoreanSMTokenDictionary* dictionary, int input_mode)
      : category_(dictionary->GetCategory()), language_(dictionary->GetLanguage()) {
    // Vertex 0 gets empty data up front, matching live_ = 1, so that the first source input has a
    // predecessor to copy. The combiners are passed by pointer, so the dictionary has to outlive
    // the iterator.
    token_data_.emplace_back(&dictionary->lead_, &dictionary->vowel_, &dictionary->tail_,
                             category_, input_mode);
  }

  void Add(const TokenDictBFSIteratorInput& input) override {
    AddInput(input);
    // An input at the prepared vertex may give it an entry.
    UpdateEntry();
  }

  void PrepareEntries(int vertex) override {
    // Both cursors start together: the source one waits at index 0 while the targets are walked,
    // and its turn comes once they run out. The vertex may be one that has no data yet; it then
    // simply has no entry.
    source_ = target_ = Cursor{vertex, 0};
    UpdateEntry();
  }

  void ResetFrom(int vertex) override {
    // Vertices below the given one survive. A negative vertex counts as 0, as the cast to an
    // unsigned size would otherwise turn it into a huge count that keeps everything.
    const size_t keep = static_cast<size_t>(std::max(vertex, 0));
    // A cursor on a removed vertex is parked, so inputs added there later do not show up until
    // PrepareEntries is called again.
    if (target_.vertex >= vertex) target_ = Cursor{};
    if (targets_.size() > keep) targets_.resize(keep);
    // With seven live data, ResetFrom(4) leaves vertices 0 to 3 and the next source input fills
    // vertex 4. ResetFrom(9) changes nothing, because the upper bound stops live_ from growing
    // over stale slots. The clamp bounds are valid since live_ is at least 1.
    if (source_.vertex >= vertex) source_ = Cursor{};
    // The initial empty data stays.
    live_ = std::clamp<size_t>(keep, 1, live_);
    UpdateEntry();
  }

  bool GetStatusId(uint64_t* status_id) const override {
    // The id describes the current entry and stays usable after the cursor moves on, until a reset
    // removes its vertex.
    if (status_id == nullptr) return false;
    if (entry_ == Entry::kTarget) {
      *status_id = EncodeTokenStatusId(target_.vertex, target_.index, true);
    } else if (entry_ == Entry::kSource) {
      *status_id = EncodeTokenStatusId(source_.vertex, 0, false);
    } else {
      return false;
    }
    return true;
  }

  // The two lookups accept disjoint ids, as one demands the target bit and the other its absence.
  // A source id that is out of range therefore falls through to the target lookup and fails there.
  // The range and weight getters below rely on the same scheme.
  bool GetReversedLatticeEdgePath(uint64_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override {
    if (path == nullptr) return false;
    if (const KoreanTokenData* data = SourceOf(status_id)) {
      return data->GetReversedLatticeEdgePath(IndexOf(status_id), path);
    }
    const Target* target = TargetOf(status_id);
    // A target spans a single input, so its path is that one edge, and whatever the vector held
    // before is replaced.
    if (target == nullptr) return false;
    *path = {lib::lattice::EdgeStub{target->record.to,
                                    static_cast<uint32_t>(target->record.input_edge_index)}};
    return true;
  }

  bool GetPathRange(uint64_t status_id, lib::lattice::Range* range) const override {
    if (range == nullptr) return false;
    if (const KoreanTokenData* data = SourceOf(status_id)) {
      return data->GetPathRange(IndexOf(status_id), range);
    }
    const Target* target = TargetOf(status_id);
    if (target == nullptr) return false;
    *range = lib::lattice::Range{target->record.from, target->record.to};
    return true;
  }

  bool GetPathWeight(uint64_t status_id, float* weight) const override {
    if (weight == nullptr) return false;
    if (const KoreanTokenData* data = SourceOf(status_id)) {
      return data->GetPathWeight(IndexOf(status_id), weight);
    }
    const Target* target = TargetOf(status_id);
    if (target == nullptr) return false;
    *weight = target->record.score;
    return true;
  }

  bool GetTokenValue(TokenValue* value) const override {
    // Once an entry exists, the cursor indexes are known to be in range, which is why the lookups
    // below index the vectors without further checks.
    if (value == nullptr || Done()) return false;
    value->language = static_cast<int16_t>(language_);
    if (entry_ == Entry::kTarget) {
      const Target& target = targets_[target_.vertex][target_.index];
      int code_point = 0;
      // Targets are not checked for length when added, so a text such as "ab" is refused here. The
      // entry still counts: it has a status id and Next steps past it, so a caller must not take
      // false for the end of the list.
      if (!KoreanDataUtils::GetUnicodeValue(target.text, &code_point)) {
        LX_LOG(ERROR) << "Only support target token of 1 character";
        return false;
      }
      // The literal bit marks the low bits as a code point rather than a composed syllable, which
      // is how GetToken later picks its decoding.
      value->token_code = static_cast<uint64_t>(code_point) | token_id::kLiteralBit |
                          token_id::CategoryBits(category_);
      value->text = target.text;
      return true;
    }
    const KoreanTokenData& data = token_data_[source_.vertex];
    value->token_code = data.GetTokenID(source_.index);
    data.SetEncodedString(source_.index, &value->text);
    return true;
  }

  // Entries carry no score of their own; the input scores are reached through GetPathWeight.
  float GetScore() const override { return 0.0f; }
  // Calling this with no entry left is harmless, as neither cursor moves.
  void Next() override {
    if (entry_ == Entry::kTarget) {
      ++target_.index;
    } else if (entry_ == Entry::kSource) {
      ++source_.index;
    }
    UpdateEntry();
  }
  bool Done() const override { return entry_ == Entry::kNone; }
  // The pruner is ignored, so no entry is dropped on its behalf.
  void SetPruner(BFSPrunerInterface* /*pruner*/) override {}

 private:
  struct Cursor {
    int vertex = kKoreanNoCursorVertex;
    int index = kKoreanNoCursorIndex;
  };
  struct Target {
    KoreanTokenData::InputRecord record;
    std::string text;
  };

  static KoreanTokenData::InputRecord RecordOf(const TokenDictBFSIteratorInput& input) {
    return KoreanTokenData::InputRecord{input.from, input.to, input.score,
                                        input.input_edge_index};
  }
  // The mask also cuts off the target bit, which sits at bit 16 after the shift, so the same
  // decoding serves both kinds of id.
  static int IndexOf(uint64_t status_id) { return static_cast<int>((status_id >> 16) & 0xFFFF); }

  // What the cursors point at, read at every call for an entry: set again after every
  // change of the cursors, the targets or the live data.
  enum class Entry : uint8_t { kTarget, kSource, kNone };
  // Targets take precedence, which fixes the listing order. Any new code that changes a cursor,
  // targets_ or live_ has to call this afterwards, or Done and the getters would act on a stale
  // entry.
  void UpdateEntry() {
    entry_ = !TargetDone() ? Entry::kTarget : !SourceDone() ? Entry::kSource : Entry::kNone;
  }
  void AddInput(const TokenDictBFSIteratorInput& input) {
    // Inputs meant for another category or language are dropped without a log line, as they are
    // expected when several dictionaries share the same input.
    if (!TokenRequestMatches(category_, language_, input.category, input.language)) return;
    if (input.input_type == kTargetInput) {
      // The check keeps the vertex within the 16 bits of a status id and also bounds the resize
      // below, which grows the outer vector up to the target's end vertex.
      if (input.to < 0 || input.to > kKoreanMaxVertex) {
        LX_LOG(ERROR) << "Target input to vertex " << input.to << " refused";
        return;
      }
      const auto to = static_cast<size_t>(input.to);
      if (targets_.size() <= to) targets_.resize(to + 1);
      // The text is copied into an owned string because the input only views it, while the target
      // is read long after Add returns.
      targets_[to].push_back(Target{RecordOf(input), std::string(input.text)});
    } else if (input.input_type == kKoreanSourceInput) {
      // Source data is placed by arrival order, not by the input's end vertex, so source inputs
      // must come one per vertex and in order. With live_ at 65535 the last slot is still filled;
      // at 65536 the input is refused.
      if (live_ > static_cast<size_t>(kKoreanMaxVertex)) {
        LX_LOG(ERROR) << "Source input past vertex " << kKoreanMaxVertex << " refused";
        return;
      }
      // The next vertex's data starts as a copy of the last one's; a slot left by a
      // reset keeps its room.
      if (live_ == token_data_.size()) {
        // Pushing an element of the vector onto itself is allowed by the standard library even
        // when the storage has to grow.
        token_data_.push_back(token_data_[live_ - 1]);
      } else {
        token_data_[live_] = token_data_[live_ - 1];
      }
      // The input goes into the copy, so the data of earlier vertices is unchanged and they can
      // still be prepared or looked up by id.
      token_data_[live_++].PushInput(input.text, RecordOf(input));
    } else {
      LX_LOG(ERROR) << input.input_type << " is not supported in BFS iterator by now.";
    }
  }

  bool TargetDone() const {
    // The order of the tests matters: the negative check precedes the unsigned cast, and the outer
    // bound precedes the access to the inner list.
    return target_.vertex < 0 || static_cast<size_t>(target_.vertex) >= targets_.size() ||
           static_cast<size_t>(target_.index) >= targets_[target_.vertex].size();
  }
  // The initial empty data at vertex 0 holds no typed input, so it is no entry: a token
  // there would have no input path to end at.
  bool SourceDone() const {
    // Just index 0 is listed, so a vertex yields at most one syllable, even though ids with index
    // 1 can still be looked up.
    return source_.vertex < 1 || static_cast<size_t>(source_.vertex) >= live_ ||
           source_.index > 0;
  }
  // The token data of a valid source id, else null.
  const KoreanTokenData* SourceOf(uint64_t status_id) const {
    const size_t vertex = status_id & 0xFFFF;
    // The bound is live_ and not the vector's size, as slots beyond live_ hold leftovers from
    // before a reset. Index 1 is accepted although iteration never produces it: it names the
    // second token of the data, the one still being started.
    if ((status_id & kKoreanTargetStatusBit) != 0 || vertex >= live_ ||
        IndexOf(status_id) >= 2) {
      return nullptr;
    }
    return &token_data_[vertex];
  }
  // The input of a valid target id, else null.
  const Target* TargetOf(uint64_t status_id) const {
    const size_t vertex = status_id & 0xFFFF;
    const auto index = static_cast<size_t>(IndexOf(status_id));
    if ((status_id & kKoreanTargetStatusBit) == 0 || vertex >= targets_.size() ||
        index >= targets_[vertex].size()) {
      return nullptr;
    }
    return &targets_[vertex][index];
  }

  // These are copies, so loading another blob into the dictionary does not change which inputs a
  // running iterator accepts.
  const int category_;
  const int language_;
  Cursor source_;
  Cursor target_;
  Entry entry_ = Entry::kNone;
  std::vector<KoreanTokenData> token_data_;  // data k belongs to vertex k, for k < live_
  // Never below 1 and never above token_data_.size(); a reset lowers it without shrinking the
  // vector.
  size_t live_ = 1;
  std::vector<std::vector<Target>> targets_;
};

KoreanSMTokenDictionary::KoreanSMTokenDictionary() {
  metadata_.set_type(proto::TokenDictionaryMetaData::KOREAN_SM_TOKEN_DICTIONARY);
}

KoreanSMTokenDictionary::KoreanSMTokenDictionary(
    int category, int language, unsigned input_mode,
    const std::map<std::pair<std::string, std::string>, std::string>& rules)
    : KoreanSMTokenDictionary() {
  metadata_.set_category(category);
  metadata_.set_language(language);
  // A value outside the enum leaves the field unset, so readers see the default mode instead of an
  // unknown one.
  if (proto::KoreanSMTokenDictionaryMetaData::KoreanInputMode_IsValid(
          static_cast<int>(input_mode))) {
    metadata_.mutable_korean_sm_token_dictionary_meta_data()->set_input_mode(
        static_cast<proto::KoreanSMTokenDictionaryMetaData::KoreanInputMode>(input_mode));
  }
  // Each combiner receives the whole rule map; what differs is the jamo position it was
  // constructed for.
  for (KoreanJamoCombiner* combiner : {&lead_, &vowel_, &tail_}) combiner->Init(rules);
}

absl::StatusOr<size_t> KoreanSMTokenDictionary::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& /*load_option*/) {
  // Parsing into locals is what leaves the members untouched when a later block fails.
  KoreanJamoCombiner lead(KoreanDataUtils::LEAD);
  KoreanJamoCombiner vowel(KoreanDataUtils::VOWEL);
  KoreanJamoCombiner tail(KoreanDataUtils::OTHER_TAIL);
  const std::pair<KoreanJamoCombiner*, const char*> blocks[] = {
      {&lead, "lead"}, {&vowel, "vowel"}, {&tail, "tail"}};
  const auto size = static_cast<size_t>(chunk.GetSize());
  size_t cursor = 0;
  for (const auto& [combiner, kind] : blocks) {
    // A block that does not load is a failed load: reading on would take its bytes for
    // the next part's.
    const size_t used = combiner->Load(chunk.GetSubChunk(cursor, size - cursor));
    if (used == 0) {
      return absl::InternalError(std::string("[KoreanSMTokenDictionary] Failed to load the ") +
                                 kind + " jamo combiner.");
    }
    cursor += used;
  }
  std::string serialized;
  proto::TokenDictionaryMetaData metadata;
  // The string's padding belongs to the blob: without it the bytes used would reach past
  // the chunk.
  if (!buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(
          chunk.GetConstBasePointer(), size, 8, &cursor, &serialized) ||
      cursor > size || !metadata.ParseFromString(serialized)) {
    return absl::InternalError("[KoreanSMTokenDictionary] Failed to load the meta data.");
  }
  // Nothing from here on can report a failure, so the four parts are replaced together and never
  // mix two blobs.
  metadata_ = std::move(metadata);
  lead_ = std::move(lead);
  vowel_ = std::move(vowel);
  tail_ = std::move(tail);
  return cursor;
}

bool KoreanSMTokenDictionary::Persist(StoragePersisterInterface* persister) const {
  // The order must match the load order, as the blocks carry no tag that a reader checks. The
  // chain stops at the first failed write, and what was already written stays with the persister.
  return persister != nullptr && lead_.Persist(persister) && vowel_.Persist(persister) &&
         tail_.Persist(persister) &&
         buffer_utils::PersistStringAligned(metadata_.SerializeAsString(), 8, persister);
}

size_t KoreanSMTokenDictionary::GetSerializedSizeInBytes() const {
  // The 4 is the length header in front of the text. Ten bytes of metadata make 14, padded by 2 to
  // 16.
  const size_t text = 4 + metadata_.ByteSizeLong();
  return lead_.GetSerializedSizeInBytes() + vowel_.GetSerializedSizeInBytes() +
         tail_.GetSerializedSizeInBytes() + text + buffer_utils::PaddingOf(text, 8);
}

TokenDictionaryBFSIterator* KoreanSMTokenDictionary::GetBFSIterator() const {
  // The caller takes over the new object; nothing here keeps or deletes it.
  return new BFSIterator(this, metadata_.korean_sm_token_dictionary_meta_data().input_mode());
}

bool KoreanSMTokenDictionary::UpdateEncodedString(TokenValue* value) const {
  if (value == nullptr) return false;
  // Literal ids hold a code point and have no jamo to spell out, so they become the character
  // itself.
  value->text = (value->token_code & token_id::kLiteralBit) != 0
                    ? KoreanCodePointToken(value->token_code)
                    : KoreanTokenData::GetEncodedStringFromTokenID(value->token_code);
  return true;
}

bool KoreanSMTokenDictionary::GetToken(const TokenValue& value, std::string* token) const {
  // Unknown ids are decoded like literals, from their code point; other ids are composed back into
  // a syllable.
  if (token == nullptr) return false;
  *token = (value.token_code & (token_id::kLiteralBit | token_id::kUnknownBit)) != 0
               ? KoreanCodePointToken(value.token_code)
               : KoreanTokenData::GetTokenStringFromTokenID(value.token_code);
  return true;
}

bool KoreanSMTokenDictionary::GetTokenStringsFromEncodedString(
    int /*unused*/, std::string_view encoded, int* position, std::vector<std::string>* tokens,
    std::vector<int>* language_ids) const {
  if (position == nullptr || tokens == nullptr) return false;
  // A negative position counts as 0 and one past the end as the end, so position 99 in a two-byte
  // text yields no tokens and returns true.
  const size_t start = std::min(static_cast<size_t>(std::max(*position, 0)), encoded.size());
  std::vector<std::string_view> characters;
  string_utils::SplitToUTF8Chars(encoded.substr(start), &characters);
  *position = static_cast<int>(start);
  for (std::string_view c : characters) {
    // Tokens are appended, so earlier content of the vector stays, and language_ids grows in step
    // with them when it is given.
    tokens->emplace_back(c);
    if (language_ids != nullptr) language_ids->push_back(GetLanguage());
    *position += static_cast<int>(c.size());
  }
  // The position counts bytes, not characters. It falls short of the end if the splitter did not
  // cover the whole text, and that is reported as false.
  return static_cast<size_t>(*position) == encoded.size();
}

}  // namespace z18a_vuvir::engine::hmm
