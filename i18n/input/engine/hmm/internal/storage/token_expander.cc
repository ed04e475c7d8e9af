/*
 * Looks up a token's expansions in one of two table layouts and hands them out through iterators,
 * along with the code that loads, persists and sizes those tables. An iterator's Reset checks
 * category and language, asks its expander for the positions or range belonging to the token code,
 * and then Get and Next step through the parallel target and score tables. When a token has no
 * entry, the meta data decides whether it comes back as its own single expansion or yields
 * nothing. Loading reads into local tables and moves them into the members only after the last
 * check, so a failed load leaves the expander as it was. The order of reads in each loader has to
 * match the order of writes in its Persist.
 */
#include "i18n/input/engine/hmm/internal/storage/token_expander.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr size_t kAlignment = 8;
// Keeps the low 21 bits, so ids that differ only above bit 20 find the same key: 0x200041 and 0x41
// both look up 0x41.
constexpr uint64_t kDirectKeyMask = (uint64_t{1} << 21) - 1;

size_t Up8(size_t n) { return n + buffer_utils::PaddingOf(n, kAlignment); }

proto::TokenExpanderMetaData MetaData(proto::TokenExpansionType type, int32_t language,
                                      int32_t category, bool keep_unmatched_token) {
  proto::TokenExpanderMetaData meta_data;
  meta_data.set_expansion_type(type);
  meta_data.set_category(category);
  meta_data.set_language(language);
  meta_data.set_keep_unmatched_token(keep_unmatched_token);
  return meta_data;
}

// Items 1 and 2 of both blobs: the u32-length meta data, padded.
bool ReadMetaData(const MemoryChunk& chunk, size_t* cursor, proto::TokenExpanderMetaData* out) {
  // Bytes that can be read but don't parse also give false, so callers pass a local cursor and
  // give up on false.
  std::string bytes;
  return buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(
             chunk.GetConstBasePointer(), chunk.GetSize(), kAlignment, cursor, &bytes) &&
         out->ParseFromString(bytes);
}

template <int kBits>
bool ReadTable(const MemoryChunk& chunk, size_t* cursor, FlatVector<kBits>* table) {
  // The loader returns the number of bytes used, with 0 meaning failure.
  return storage_utils::LoadModelFromMemoryChunkAligned(chunk, kAlignment, cursor, table) != 0;
}

// Takes off a table's 8 header bytes so that the rest can be padded by itself; the constants at
// the end of the size sums add them back.
size_t TableDataBytes(size_t serialized_size) { return serialized_size - 8; }

absl::Status LoadError(const char* class_name, const char* what) {
  return absl::InternalError(absl::StrCat("[", class_name, "] ", what));
}

// Walks positions in the packed tables. It is in one of two states: remaining_ counts the
// expansions left from position_ on, or keep_ is set with remaining_ at 0 and the only result is
// the saved source value.
class DirectMappingIterator : public TokenExpanderInterface::Iterator {
 public:
  explicit DirectMappingIterator(const DirectMappingTokenExpander* expander)
      : expander_(expander) {}

  // False means the expander doesn't apply, and only keep_ has been reset by then, so callers must
  // go by the result and not by Done. True may still mean no expansions at all: the token was
  // unmatched and isn't kept, or its secondary list has length 0.
  bool Reset(const TokenValue& value) override {
    keep_ = false;
    if (!TokenExpanderApplies(expander_->meta_data(), value)) return false;
    uint32_t count = 0;
    if (expander_->FindByTokenId(value.token_code, &position_, &count)) {
      remaining_ = count;
      return true;
    }
    // A count left over from an earlier token must not survive here, since the failed lookup may
    // already have overwritten position_.
    remaining_ = 0;
    if (expander_->meta_data().keep_unmatched_token()) {
      keep_ = true;
      kept_ = value;
    }
    return true;
  }

  // A kept value is copied out whole with score 0. For a stored expansion only the token code and
  // language are written, and the other fields of the caller's value stay as they were.
  bool Get(TokenValue* value, float* score) const override {
    if (Done()) return false;
    if (keep_) {
      *value = kept_;
      *score = 0;
      return true;
    }
    uint64_t target = 0;
    uint32_t score_byte = 0;
    // The stored byte is an index into the quantizer's table, and the entry found there is negated
    // to give the score.
    if (!expander_->GetExpansionByPosition(position_, &target, &score_byte)) return false;
    value->token_code = target;
    value->language = static_cast<int16_t>(expander_->meta_data().language());
    *score = -expander_->quantizer().table()[score_byte];
    return true;
  }

  void Next() override {
    // In the kept state remaining_ is 0, so clearing the flag is what ends the iteration.
    keep_ = false;
    if (Done()) return;
    --remaining_;
    ++position_;
  }

  bool Done() const override { return remaining_ == 0 && !keep_; }

 private:
  const DirectMappingTokenExpander* expander_;
  // Index into the target and score tables, meaningful only while remaining_ is above 0.
  size_t position_ = 0;
  uint32_t remaining_ = 0;
  TokenValue kept_;
  bool keep_ = false;
};

// Walks an inclusive range of target indexes, current_ to last_, and is done once last_ lies below
// current_. The initial 0 and -1 are therefore an empty range, and so is the range of a source id
// stored with no targets.
class InMemoryIterator : public TokenExpanderInterface::Iterator {
 public:
  explicit InMemoryIterator(const InMemoryTokenExpander* expander) : expander_(expander) {}

  bool Reset(const TokenValue& value) override {
    keep_ = false;
    if (!TokenExpanderApplies(expander_->meta_data(), value)) return false;
    if (const auto* range = expander_->FindRange(value.token_code)) {
      current_ = range->first;
      last_ = range->second;
      return true;
    }
    current_ = 0;
    if (expander_->meta_data().keep_unmatched_token()) {
      // The range 0 to 0 makes a kept token last for exactly one step. Its index is not used to
      // read a target, because Get looks at keep_ first.
      last_ = 0;
      keep_ = true;
      kept_language_ = value.language;
      kept_id_ = value.token_code;
    } else {
      // Together with current_ at 0 this is an empty range, so the token applies but expands to
      // nothing.
      last_ = -1;
    }
    return true;
  }

  bool Get(TokenValue* value, float* score) const override {
    if (Done()) return false;
    // Cleared in both cases, so a kept token comes back without its text too; Reset saved only its
    // code and language.
    value->text.clear();
    if (keep_) {
      value->token_code = kept_id_;
      value->language = kept_language_;
      *score = 0;
    } else {
      value->token_code = expander_->target_id(static_cast<size_t>(current_));
      value->language = static_cast<int16_t>(expander_->meta_data().language());
      *score = expander_->conditional_score(static_cast<size_t>(current_));
    }
    return true;
  }

  void Next() override {
    // keep_ stays set after the step, because Done looks at the range alone.
    if (!Done()) ++current_;
  }
  bool Done() const override { return last_ < current_; }

 private:
  const InMemoryTokenExpander* expander_;
  int32_t current_ = 0;
  int32_t last_ = -1;
  bool keep_ = false;
  int16_t kept_language_ = TokenValue::kUnknownLanguage;
  uint64_t kept_id_ = 0;
};

}  // namespace

// Category -1 in the meta data admits any category; otherwise the two must be equal, whatever the
// language. An unknown language on either side matches any language.
bool TokenExpanderApplies(const proto::TokenExpanderMetaData& meta_data, const TokenValue& value) {
  if (meta_data.category() != -1 && meta_data.category() != value.category()) return false;
  const int32_t language = meta_data.language();
  return language == TokenValue::kUnknownLanguage || value.language == TokenValue::kUnknownLanguage ||
         language == value.language;
}

// ---------------------------------------------------------------- direct mapping

DirectMappingTokenExpander::DirectMappingTokenExpander(
    proto::TokenExpansionType type, int32_t language, int32_t category, bool keep_unmatched_token,
    FlatVector<64> key_ids, FlatVector<32> start_positions, FlatVector<64> target_ids,
    MemoryChunk expansion_scores, std::vector<bool> is_secondary_index)
    : loaded_(true),
      meta_data_(MetaData(type, language, category, keep_unmatched_token)),
      key_ids_(std::move(key_ids)),
      start_positions_(std::move(start_positions)),
      target_ids_(std::move(target_ids)),
      expansion_scores_(std::move(expansion_scores)),
      scores_(expansion_scores_.GetConstBasePointer()),
      is_secondary_index_(std::move(is_secondary_index)) {}

absl::StatusOr<size_t> DirectMappingTokenExpander::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& /*load_option*/) {
  return InternalLoad(chunk);
}

// Reads the meta data, keys, start positions, targets, scores, flag count and flags in that order,
// all through one cursor, and returns the bytes used. Targets, scores and flags are parallel
// tables indexed by position, so their sizes must agree, and each key needs its own start
// position.
absl::StatusOr<size_t> DirectMappingTokenExpander::InternalLoad(const MemoryChunk& chunk) {
  constexpr const char* kName = "DirectMappingTokenExpander";
  constexpr const char* kStartPositionError = "Failed to load the start position table.";
  constexpr const char* kSecondaryError = "Failed to load the is_secondary_index_";
  size_t cursor = 0;
  proto::TokenExpanderMetaData meta_data;
  if (!ReadMetaData(chunk, &cursor, &meta_data)) {
    return LoadError(kName, "Failed to load the meta data table.");
  }
  FlatVector<64> key_ids;
  if (!ReadTable(chunk, &cursor, &key_ids)) {
    return LoadError(kName, "Failed to load the key ids table.");
  }
  FlatVector<32> start_positions;
  if (!ReadTable(chunk, &cursor, &start_positions) || start_positions.size() != key_ids.size()) {
    return LoadError(kName, kStartPositionError);
  }
  FlatVector<64> target_ids;
  if (!ReadTable(chunk, &cursor, &target_ids)) {
    return LoadError(kName, "Failed to load the target id table.");
  }
  const size_t positions = target_ids.size();
  MemoryChunk scores;
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, kAlignment, &cursor,
                                                              &scores) ||
      scores.GetSize() != positions) {
    return LoadError(kName, "Failed to load expansion score table.");
  }
  // Every position a key starts at must hold a target, and each key has one of its own.
  // The positions are counted by score bytes that are there, so the walk over the keys is
  // bounded by the bytes too (tables of bit width 0 hold any count in no bytes).
  if (start_positions.size() > positions) return LoadError(kName, kStartPositionError);
  for (size_t i = 0; i < start_positions.size(); ++i) {
    if (start_positions.at(i) >= positions) return LoadError(kName, kStartPositionError);
  }
  uint32_t flag_count = 0;
  // This count is not padded, unlike the items before it: the flags begin right after its 4 bytes.
  if (!buffer_utils::ReadFromPtr(chunk.GetConstBasePointer(), chunk.GetSize(), 4, &cursor,
                                 &flag_count) ||
      flag_count != positions) {
    return LoadError(kName, "Failed to load the is_secondary_index size.");
  }
  const uint8_t* base = chunk.GetConstBasePointer();
  // Comparing with the bytes left avoids a sum that could overflow, and the subtraction can't wrap
  // because the read before it kept the cursor inside the chunk.
  if (chunk.GetSize() - cursor < flag_count) {
    return LoadError(kName, kSecondaryError);
  }
  std::vector<bool> is_secondary(flag_count);
  const uint8_t* score_bytes = scores.GetConstBasePointer();
  for (size_t i = 0; i < flag_count; ++i) {
    // Any nonzero byte sets the flag; Persist writes it back as 1.
    is_secondary[i] = base[cursor + i] != 0;
    // A secondary position names a list of score-byte many targets in the same tables.
    if (is_secondary[i] && target_ids.at(i) + score_bytes[i] > positions) {
      return LoadError(kName, kSecondaryError);
    }
  }
  cursor += flag_count;
  // Nothing below can fail, so the members change together.
  meta_data_ = std::move(meta_data);
  key_ids_ = std::move(key_ids);
  start_positions_ = std::move(start_positions);
  target_ids_ = std::move(target_ids);
  expansion_scores_ = std::move(scores);
  // Must follow the move above, because the pointer has to point into the chunk now held by the
  // member.
  scores_ = expansion_scores_.GetConstBasePointer();
  is_secondary_index_ = std::move(is_secondary);
  loaded_ = true;
  return cursor;
}

// Refuses until tables have been loaded or passed to the constructor. A failure part way leaves
// the items already appended with the persister.
bool DirectMappingTokenExpander::Persist(StoragePersisterInterface* persister) const {
  if (!loaded_) return false;
  if (!buffer_utils::PersistStringAligned(meta_data_.SerializeAsString(), kAlignment, persister) ||
      !key_ids_.Persist(persister) || !start_positions_.Persist(persister) ||
      !target_ids_.Persist(persister) ||
      !buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(expansion_scores_, kAlignment,
                                                                     persister)) {
    return false;
  }
  const uint32_t flag_count = static_cast<uint32_t>(is_secondary_index_.size());
  if (!persister->Append(&flag_count, sizeof(flag_count))) return false;
  // A vector of bool has no byte array to hand over, so each flag is widened to one byte.
  std::vector<uint8_t> flags(is_secondary_index_.begin(), is_secondary_index_.end());
  return flags.empty() || persister->Append(flags.data(), flags.size());
}

// The 36 is 8 header bytes for each of the three tables, 8 for the length of the score chunk and 4
// for the flag count. The flags take one byte each and are not padded, so the total need not be a
// multiple of 8.
size_t DirectMappingTokenExpander::GetSerializedSizeInBytes() const {
  return Up8(meta_data_.ByteSizeLong() + 4) +
         Up8(TableDataBytes(key_ids_.GetSerializedSizeInBytes())) +
         Up8(TableDataBytes(start_positions_.GetSerializedSizeInBytes())) +
         Up8(TableDataBytes(target_ids_.GetSerializedSizeInBytes())) +
         Up8(expansion_scores_.GetSize()) + is_secondary_index_.size() + 36;
}

proto::TokenExpansionType DirectMappingTokenExpander::GetExpansionType() const {
  return loaded_ ? meta_data_.expansion_type() : proto::UNDEFINED;
}

TokenExpanderInterface::Iterator* DirectMappingTokenExpander::GetIterator() const {
  return loaded_ ? new DirectMappingIterator(this) : nullptr;
}

// A key opens a run of consecutive ids whose positions are consecutive too. With keys 10 and 20
// starting at 0 and 5, id 12 is at 0 + 2 = 2, while id 15 would land on 5, where the next run
// begins, and so has no match. An id above the last key is never found, so the last key stands
// only for itself. Callers must ignore the position on false, as it may have been written.
bool DirectMappingTokenExpander::FindByTokenId(uint64_t token_id, size_t* position,
                                               uint32_t* count) const {
  const uint64_t key = token_id & kDirectKeyMask;
  const size_t n = key_ids_.size();
  if (n == 0) return false;
  // Keys before low are below the wanted key and keys from high on are not, which holds only while
  // the table ascends.
  size_t low = 0;
  size_t high = n;  // the first index whose key is not below `key`
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (key_ids_.at(mid) < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  const size_t d = low;
  if (d == n) return false;
  if (key_ids_.at(d) == key) {
    *position = start_positions_.at(d);
  } else {
    // An id below the first key belongs to no run.
    if (d == 0) return false;
    *position = start_positions_.at(d - 1) + (key - key_ids_.at(d - 1));
    // The distance from the previous key can run past that key's own positions; those belong to
    // the next key.
    if (*position >= start_positions_.at(d)) return false;
  }
  // The position found may only point to a list, so it is resolved before the caller sees it.
  UpdatePosition(position, count);
  return true;
}

// At a flagged position the score byte is a list length and the target is the list's first
// position: score byte 3 with target 9 means positions 9, 10 and 11. The length must be read
// before the position is overwritten. One byte limits a list to 255 entries, and flags inside the
// list are not followed again.
void DirectMappingTokenExpander::UpdatePosition(size_t* position, uint32_t* count) const {
  if (*position < is_secondary_index_.size() && is_secondary_index_[*position]) {
    *count = scores_[*position];
    *position = target_ids_.at(*position);
  } else {
    *count = 1;
  }
}

// Returns the raw table entries, so at a flagged position they would be a list start and length;
// FindByTokenId has to resolve the position first.
bool DirectMappingTokenExpander::GetExpansionByPosition(size_t position, uint64_t* target,
                                                        uint32_t* score_byte) const {
  if (!loaded_ || position >= target_ids_.size() || position >= expansion_scores_.GetSize()) {
    return false;
  }
  *target = target_ids_.at(position);
  *score_byte = scores_[position];
  return true;
}

// ---------------------------------------------------------------- in memory

InMemoryTokenExpander::InMemoryTokenExpander(
    proto::TokenExpansionType type, int32_t language, int32_t category, bool keep_unmatched_token,
    std::vector<TokenExpanderBuilderInterface::Entry> entries)
    : meta_data_(MetaData(type, language, category, keep_unmatched_token)) {
  // Stability matters because emplace below leaves an existing key alone, so the order among equal
  // ids decides whose targets are used.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.source_token_id < b.source_token_id;
  });
  std::vector<uint64_t> targets;
  for (const TokenExpanderBuilderInterface::Entry& entry : entries) {
    if (entry.target_token_ids.size() != entry.conditional_scores.size()) {
      LX_LOG(WARNING) << "The numbers of TO IDs and conditional scores are not same.";
      continue;
    }
    // With 3 targets stored so far, an entry of two gets the range 3 to 4. An entry with none gets
    // 3 to 2, an empty range: its id still counts as matched and is not kept as an unmatched
    // token.
    const int32_t first = static_cast<int32_t>(targets.size());
    const int32_t last = first + static_cast<int32_t>(entry.target_token_ids.size()) - 1;
    expansion_ranges_.emplace(entry.source_token_id, std::make_pair(first, last));
    targets.insert(targets.end(), entry.target_token_ids.begin(), entry.target_token_ids.end());
    // Appended even when emplace kept an earlier range, so that target and score indexes stay in
    // step.
    conditional_scores_.insert(conditional_scores_.end(), entry.conditional_scores.begin(),
                               entry.conditional_scores.end());
  }
  target_ids_.Build(targets);
}

absl::StatusOr<size_t> InMemoryTokenExpander::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& /*load_option*/) {
  constexpr const char* kName = "InMemoryTokenExpander";
  size_t cursor = 0;
  proto::TokenExpanderMetaData meta_data;
  if (!ReadMetaData(chunk, &cursor, &meta_data)) {
    return LoadError(kName, "Failed to read in the meta_data.");
  }
  uint32_t key_count = 0;
  if (!buffer_utils::ReadFromPtrAligned(chunk.GetConstBasePointer(), chunk.GetSize(), 4,
                                        kAlignment, &cursor, &key_count)) {
    return LoadError(kName, "Failed to read in the number of expansions.");
  }
  FlatVector<64> keys;
  FlatVector<32> counts;
  FlatVector<64> targets;
  if (!ReadTable(chunk, &cursor, &keys) || !ReadTable(chunk, &cursor, &counts) ||
      counts.size() != keys.size() || !ReadTable(chunk, &cursor, &targets)) {
    return LoadError(kName, "Failed to read in the expansion tables.");
  }
  // Keys ascend, as they are written: a table of width 0 costs no bytes however many
  // entries it claims, and stops at its second.
  for (size_t i = 1; i < keys.size(); ++i) {
    if (keys.at(i) <= keys.at(i - 1)) {
      return LoadError(kName, "The expansion keys do not ascend.");
    }
  }
  // The counts must share out exactly the stored targets.
  uint64_t total = 0;
  // Summed in 64 bits, because 32-bit counts could wrap a narrower total into agreeing with the
  // table size.
  for (size_t i = 0; i < counts.size(); ++i) total += counts.at(i);
  // The ranges hold int32_t indexes, hence the upper limit; it also makes the cast of each single
  // count below lossless.
  if (total != targets.size() || total > INT32_MAX) {
    return LoadError(kName, "Failed to read in the expansion tables.");
  }
  const size_t score_bytes = 4 * targets.size();
  if (chunk.GetSize() - cursor < score_bytes) {
    return LoadError(kName, "Failed to read in the conditional scores.");
  }
  std::vector<float> scores(targets.size());
  // Copied bytewise because the chunk needn't be aligned for float, and skipped when empty because
  // the vector's data pointer may then be null.
  if (score_bytes != 0) std::memcpy(scores.data(), chunk.GetConstBasePointer() + cursor, score_bytes);
  cursor += score_bytes;
  std::map<uint64_t, std::pair<int32_t, int32_t>> ranges;
  // Counts 2, 0 and 3 become the ranges 0 to 1, 2 to 1 (empty) and 2 to 4.
  int32_t first = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const int32_t count = static_cast<int32_t>(counts.at(i));
    ranges.emplace(keys.at(i), std::make_pair(first, first + count - 1));
    first += count;
  }
  meta_data_ = std::move(meta_data);
  expansion_ranges_ = std::move(ranges);
  target_ids_ = std::move(targets);
  conditional_scores_ = std::move(scores);
  return cursor;
}

// Follows the map's ascending order, the same order GetFlatVector uses, so the counts written
// there divide up these targets correctly on loading. An empty range adds nothing.
void InMemoryTokenExpander::MappedTargets(std::vector<uint64_t>* targets,
                                          std::vector<float>* scores) const {
  for (const auto& [source, range] : expansion_ranges_) {
    for (int32_t i = range.first; i <= range.second; ++i) {
      targets->push_back(target_ids_.at(static_cast<size_t>(i)));
      scores->push_back(conditional_scores_[static_cast<size_t>(i)]);
    }
  }
}

void InMemoryTokenExpander::GetFlatVector(FlatVector<64>* keys, FlatVector<32>* counts) const {
  std::vector<uint64_t> key_values;
  std::vector<uint32_t> count_values;
  for (const auto& [source, range] : expansion_ranges_) {
    key_values.push_back(source);
    // The range is inclusive, so 3 to 4 counts as 2 and the empty 3 to 2 as 0.
    count_values.push_back(static_cast<uint32_t>(range.second - range.first + 1));
  }
  keys->Build(key_values);
  counts->Build(count_values);
}

bool InMemoryTokenExpander::Persist(StoragePersisterInterface* persister) const {
  // Only the targets the ranges reach: a repeated source id's later targets are stored in
  // memory but belong to no key, and would shift every later key's targets when read back.
  std::vector<uint64_t> targets;
  std::vector<float> scores;
  MappedTargets(&targets, &scores);
  FlatVector<64> keys;
  FlatVector<32> counts;
  GetFlatVector(&keys, &counts);
  const uint32_t key_count = static_cast<uint32_t>(expansion_ranges_.size());
  // The chain writes in the order the loader reads and stops at the first failed append.
  return buffer_utils::PersistStringAligned(meta_data_.SerializeAsString(), kAlignment,
                                            persister) &&
         buffer_utils::PersistAligned(&key_count, sizeof(key_count), kAlignment, persister) &&
         keys.Persist(persister) && counts.Persist(persister) &&
         FlatVector<64>(targets).Persist(persister) &&
         (scores.empty() || persister->Append(scores.data(), 4 * scores.size()));
}

// Builds the same tables as Persist, since a packed table's size depends on its contents, so each
// call costs a full walk of the map. The 32 is 8 header bytes for each of the three tables plus 8
// for the padded key count.
size_t InMemoryTokenExpander::GetSerializedSizeInBytes() const {
  std::vector<uint64_t> targets;
  std::vector<float> scores;
  MappedTargets(&targets, &scores);
  FlatVector<64> keys;
  FlatVector<32> counts;
  GetFlatVector(&keys, &counts);
  return Up8(meta_data_.ByteSizeLong() + 4) + Up8(TableDataBytes(keys.GetSerializedSizeInBytes())) +
         Up8(TableDataBytes(counts.GetSerializedSizeInBytes())) +
         Up8(TableDataBytes(FlatVector<64>(targets).GetSerializedSizeInBytes())) +
         Up8(4 * targets.size()) + 32;
}

// Not null even before loading, unlike the direct mapping form: an empty map simply matches
// nothing.
TokenExpanderInterface::Iterator* InMemoryTokenExpander::GetIterator() const {
  return new InMemoryIterator(this);
}

// Compares the whole 64-bit id without masking. The pointer leads into the map, so it is good only
// until a later load replaces the map. A non-null result can still be an empty range.
const std::pair<int32_t, int32_t>* InMemoryTokenExpander::FindRange(uint64_t token_id) const {
  auto it = expansion_ranges_.find(token_id);
  return it == expansion_ranges_.end() ? nullptr : &it->second;
}

// The registered names are the same strings that GetClassName returns; change them together.
LX_REGISTER_DATA_MODEL(DirectMappingTokenExpander, "DirectMappingTokenExpander")
LX_REGISTER_DATA_MODEL(InMemoryTokenExpander, "InMemoryTokenExpander")

}  // namespace z18a_vuvir::engine::hmm
