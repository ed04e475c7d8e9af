/*
 * Keeps a user's key-value pairs, each with a use count, key type, flags and last-used day, on top
 * of a mutable dictionary. Each pair's state is packed into a payload by encoder_; edits read it
 * with ReadPair, change it, write it back through editor_ and move the running total in meta_data_
 * by the same amount. Lookups wrap the inner dictionary's iterators, hide pairs whose count has
 * dropped to 0 and answer with scores computed from counts. Loading parses an image into
 * temporaries and commits at the end; an image that cannot be read leaves an empty dictionary in
 * service that refuses to be persisted. A load or Initialize must succeed before lookups and edits
 * do anything.
 */
#include "i18n/input/engine/hmm/internal/storage/user_dictionary.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_mutable_dictionary.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace scores = user_dictionary_scores;

// Rounds up to a multiple of 8: 13 gives 20 with the low three bits cleared, so 16, while 16 stays
// 16.
constexpr size_t Padded8(size_t n) { return (n + 7) & ~size_t{7}; }

// Builds the number from the highest byte down, so the result depends neither on the host's byte
// order nor on alignment: bytes 01 02 with width 2 give 0x0201. The width may be at most 8.
uint64_t LittleEndian(const uint8_t* bytes, int width) {
  uint64_t n = 0;
  for (int i = width - 1; i >= 0; --i) n = (n << 8) | bytes[i];
  return n;
}

// Copies the bytes by length, so zero bytes survive and the string does not depend on the chunk's
// lifetime.
std::string ChunkString(const MemoryChunk& chunk) {
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                     static_cast<size_t>(chunk.GetSize()));
}

absl::Status LoadError(const char* message) { return absl::InternalError(message); }

// The pair's raw payload decoded; false when it cannot be read or decoded.
bool DecodeCount(const PayloadEncoderInterface& encoder, const MemoryChunk& payload,
                 int* count) {
  return encoder.FromPayload(payload, count, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// Hides pairs whose count is 0 or less and answers with the count's score.
class UserDictionary::KeyIterator : public Iterator {
 public:
  // Takes over the wrapped iterator, which the destructor releases through Destroy(). The
  // dictionary is only borrowed and has to outlive this object.
  KeyIterator(const UserDictionary* dictionary, Iterator* keys)
      : dictionary_(dictionary), keys_(keys) {}
  ~KeyIterator() override { keys_->Destroy(); }

  bool Push(std::string_view segment) override {
    const bool pushed = keys_->Push(segment);
    // Runs even when the push failed, so count_ is refreshed for wherever the wrapped iterator now
    // stands.
    SkipDead();
    return pushed;
  }
  bool Pop() override { return keys_->Pop(); }
  int GetNumQuerySegments() const override { return keys_->GetNumQuerySegments(); }
  bool GetKey(std::string* key) const override { return keys_->GetKey(key); }
  bool GetValue(std::string* value) const override { return keys_->GetValue(value); }
  // Answers from the count that SkipDead cached at this position, turned into a score; the raw
  // stored payload is not handed out here.
  bool GetKeyValuePayload(MemoryChunk* payload) const override {
    return dictionary_->CountScore(count_, payload);
  }
  bool GetValuePayload(MemoryChunk* payload) const override {
    return keys_->GetValuePayload(payload);
  }
  bool GetEntryId(uint64_t* entry_id) const override { return keys_->GetEntryId(entry_id); }
  bool GetValueFingerprint(uint16_t* fingerprint) const override {
    return keys_->GetValueFingerprint(fingerprint);
  }
  bool Done() const override { return keys_->Done(); }
  void Next() override {
    keys_->Next();
    SkipDead();
  }
  void Reset() override { keys_->Reset(); }

 private:
  // Has to follow each forward move of the wrapped iterator: it both passes over removed pairs and
  // refreshes count_, which GetKeyValuePayload relies on.
  void SkipDead() { count_ = dictionary_->SkipRemovedPairs(keys_, &scratch_); }

  const UserDictionary* dictionary_;
  Iterator* keys_;
  MemoryChunk scratch_;
  int count_ = 0;
};

// The lattice counterpart of KeyIterator, with the same ownership and the same filtering. Status
// ids and path queries go straight to the wrapped iterator, so an id obtained here means the same
// thing there. Only PrepareEntries and Next bring up new entries, so these two skip the removed
// pairs.
class UserDictionary::BFSKeyIterator : public BFSIterator {
 public:
  BFSKeyIterator(const UserDictionary* dictionary, BFSIterator* keys)
      : dictionary_(dictionary), keys_(keys) {}
  ~BFSKeyIterator() override { keys_->Destroy(); }

  void Add(const BFSIteratorInput& input) override { keys_->Add(input); }
  void PrepareEntries(int vertex) override {
    keys_->PrepareEntries(vertex);
    SkipDead();
  }
  void ResetFrom(int vertex) override { keys_->ResetFrom(vertex); }
  bool GetStatusId(uint32_t* status_id) const override { return keys_->GetStatusId(status_id); }
  bool GetReversedLatticeEdgePath(uint32_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override {
    return keys_->GetReversedLatticeEdgePath(status_id, path);
  }
  bool GetPathRange(uint32_t status_id, lib::lattice::Range* range) const override {
    return keys_->GetPathRange(status_id, range);
  }
  bool GetPathWeight(uint32_t status_id, float* weight) const override {
    return keys_->GetPathWeight(status_id, weight);
  }
  bool GetKey(std::string* key) const override { return keys_->GetKey(key); }
  bool GetValue(std::string* value) const override { return keys_->GetValue(value); }
  bool GetKeyValuePayload(MemoryChunk* payload) const override {
    return dictionary_->CountScore(count_, payload);
  }
  bool GetValuePayload(MemoryChunk* payload) const override {
    return keys_->GetValuePayload(payload);
  }
  bool GetEntryId(uint64_t* entry_id) const override { return keys_->GetEntryId(entry_id); }
  bool GetValueFingerprint(uint16_t* fingerprint) const override {
    return keys_->GetValueFingerprint(fingerprint);
  }
  float GetRankingScore() const override { return keys_->GetRankingScore(); }
  bool IsKeyExactMatch() const override { return keys_->IsKeyExactMatch(); }
  void Next() override {
    keys_->Next();
    SkipDead();
  }
  bool Done() const override { return keys_->Done(); }
  void SetPruner(BFSPrunerInterface* pruner) override { keys_->SetPruner(pruner); }

 private:
  void SkipDead() { count_ = dictionary_->SkipRemovedPairs(keys_, &scratch_); }

  const UserDictionary* dictionary_;
  BFSIterator* keys_;
  MemoryChunk scratch_;
  int count_ = 0;
};

// One position per value: the summed count of its pairs (expanded keys left out); values
// whose sum is below 1 are skipped. The wrapped iterator stands past the value's pairs.
class UserDictionary::ValueIterator : public Iterator {
 public:
  ValueIterator(const UserDictionary* dictionary, Iterator* values)
      : dictionary_(dictionary), values_(values) {}
  ~ValueIterator() override { values_->Destroy(); }

  // The wrapped iterator is positioned first; Settle then consumes the first value's whole run of
  // pairs to obtain its sum.
  bool Push(std::string_view segment) override {
    const bool pushed = values_->Push(segment);
    Settle();
    return pushed;
  }
  bool Pop() override {
    const bool popped = values_->Pop();
    Settle();
    return popped;
  }
  int GetNumQuerySegments() const override { return values_->GetNumQuerySegments(); }
  // A position stands for a value with several possible keys, so there is no single key, and no
  // single pair payload, to return.
  bool GetKey(std::string* /*key*/) const override { return false; }
  bool GetValue(std::string* value) const override {
    if (!held_ || value == nullptr) return false;
    *value = value_;
    return true;
  }
  bool GetKeyValuePayload(MemoryChunk* /*payload*/) const override { return false; }
  // The value's score is worked out from the summed count held by Settle, since the dictionary is
  // built with a value payload size of 0.
  bool GetValuePayload(MemoryChunk* payload) const override {
    return held_ && scores::ConvertValueCountToPayload(
                        dictionary_->quantizer_, sum_, dictionary_->meta_data_.dictionary_count(),
                        dictionary_->base_count_, payload);
  }
  bool GetEntryId(uint64_t* entry_id) const override {
    if (!held_) return false;
    *entry_id = entry_id_;
    return true;
  }
  bool GetValueFingerprint(uint16_t* fingerprint) const override {
    if (!held_ || !has_fingerprint_) return false;
    *fingerprint = fingerprint_;
    return true;
  }
  // Depends on held_ and not on the wrapped iterator, which may already be at its end while the
  // last value is still being served.
  bool Done() const override { return !held_; }
  // No step of the wrapped iterator is needed before Settle, because the previous Settle left it
  // on the first pair after the held value.
  void Next() override { Settle(); }
  void Reset() override {
    values_->Reset();
    held_ = false;
  }

 private:
  // Onto the next value with a positive sum, from the wrapped iterator's position.
  void Settle() {
    held_ = false;
    while (!values_->Done()) {
      // Without an entry id the pair cannot be assigned to a value, so it is passed over.
      if (!values_->GetEntryId(&entry_id_)) {
        values_->Next();
        continue;
      }
      // Pairs of one value share this node id, and the loop below uses it to recognise the end of
      // the run. Grouping therefore relies on the wrapped iterator giving a value's pairs one
      // after another.
      const uint32_t node = dictionary_utils::EntryNodeId(entry_id_);
      // Value, fingerprint and entry id are taken now, from the first pair of the run; once the
      // loop has advanced, the wrapped iterator no longer stands on this value.
      value_.clear();
      values_->GetValue(&value_);
      has_fingerprint_ = values_->GetValueFingerprint(&fingerprint_);
      // Summed in 64 bits because many int counts may add up. Pairs with counts 3 and 2 and one
      // expanded-key pair with count 1 give 5. A pair whose payload cannot be read adds nothing
      // but does not end the run.
      int64_t sum = 0;
      uint64_t id = entry_id_;
      do {
        int count = 0;
        int key_type = 0;
        if (values_->GetKeyValuePayload(&scratch_) &&
            dictionary_->encoder_->FromPayload(scratch_, &count, nullptr, nullptr, nullptr,
                                               nullptr, &key_type) &&
            key_type != kExpandedKeyType) {
          sum += count;
        }
        values_->Next();
      } while (!values_->Done() && values_->GetEntryId(&id) &&
               dictionary_utils::EntryNodeId(id) == node);
      // A value whose pairs are all soft-removed sums to 0 and is not shown; the outer loop then
      // goes on with the next run.
      if (sum >= 1) {
        sum_ = sum;
        held_ = true;
        return;
      }
    }
  }

  const UserDictionary* dictionary_;
  Iterator* values_;
  MemoryChunk scratch_;
  bool held_ = false;
  std::string value_;
  uint64_t entry_id_ = 0;
  uint16_t fingerprint_ = 0;
  bool has_fingerprint_ = false;
  int64_t sum_ = 0;
};

// The pairs of a value lookup, removed ones hidden; scores are not its business.
class UserDictionary::TraverseByEntryValueIterator : public KeyIterator {
 public:
  using KeyIterator::KeyIterator;
  bool GetKeyValuePayload(MemoryChunk* /*payload*/) const override {
    LX_LOG(ERROR) << "Not implemented, should not be called.";
    return false;
  }
  bool GetValuePayload(MemoryChunk* /*payload*/) const override {
    LX_LOG(ERROR) << "Not implemented, should not be called.";
    return false;
  }
};

// Shared by the depth-first and breadth-first wrappers. Leaves the iterator on the first pair,
// from the current one onwards, that has a readable count above 0 and returns that count; a pair
// with an unreadable payload is treated like a removed one. A return of 0 means the iterator ran
// to its end.
template <typename PairIterator>
int UserDictionary::SkipRemovedPairs(PairIterator* pairs, MemoryChunk* scratch) const {
  int count = 0;
  for (; !pairs->Done(); pairs->Next()) {
    if (pairs->GetKeyValuePayload(scratch) && DecodeCount(*encoder_, *scratch, &count) &&
        count > 0) {
      return count;
    }
  }
  return 0;
}

// Gives the conversion the pair's count together with the running total and the base count, so the
// key-value lookups here all go through one scoring call.
bool UserDictionary::CountScore(int64_t count, MemoryChunk* payload) const {
  return scores::ConvertKvCountToPayload(quantizer_, count, meta_data_.dictionary_count(),
                                         base_count_, payload);
}

// Walks the pairs as stored: unlike KeyIterator it neither skips counts of 0 nor turns counts into
// scores. Compaction needs this to see soft-removed pairs. Takes ownership of the wrapped
// iterator.
UserDictionary::TraverseIterator::TraverseIterator(const UserDictionary* dictionary,
                                                   Iterator* keys)
    : dictionary_(dictionary), keys_(keys) {}

UserDictionary::TraverseIterator::~TraverseIterator() { keys_->Destroy(); }

bool UserDictionary::TraverseIterator::Done() const { return keys_->Done(); }

void UserDictionary::TraverseIterator::Next() { keys_->Next(); }

// The reads stop at the first failure, so on false some outputs may already have been written and
// none should be used.
bool UserDictionary::TraverseIterator::GetData(std::string* key, std::string* value, int* count,
                                               bool* modified, bool* unexpanded,
                                               bool* target_key, int* key_type) const {
  return keys_->GetKey(key) && keys_->GetValue(value) && keys_->GetKeyValuePayload(&scratch_) &&
         dictionary_->encoder_->FromPayload(scratch_, count, modified, unexpanded, target_key,
                                            nullptr, key_type);
}

// Fills the entry with its own copies of key and value, which is what lets CompactInternal hold
// entries while the dictionary underneath is rebuilt.
bool UserDictionary::TraverseIterator::GetEntry(Entry* entry) const {
  return keys_->GetKey(&entry->key) && keys_->GetValue(&entry->value) &&
         keys_->GetKeyValuePayload(&scratch_) &&
         dictionary_->encoder_->FromPayload(scratch_, &entry->count, &entry->modified,
                                            &entry->unexpanded, &entry->target_key,
                                            &entry->last_used_day, &entry->key_type);
}

// Starts with a usable encoder and a clock that counts seconds; the dictionary itself arrives with
// a load or with Initialize.
UserDictionary::UserDictionary()
    : encoder_(std::make_unique<PayloadEncoderV21>()), clock_([] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
      }) {}

// The editor goes before the dictionary it edits, the dictionary before its encoder.
UserDictionary::~UserDictionary() {
  editor_.reset();
  dictionary_.reset();
}

// An unreadable image still gives an ok result, holding the size of the fresh empty dictionary, or
// 0 if even that could not be created. A caller that must know whether the stored data was read
// has to ask persist_status(). The options are used only on this fallback path.
absl::StatusOr<size_t> UserDictionary::LoadFromMemoryChunk(const MemoryChunk& chunk,
                                                           const std::string& options) {
  absl::StatusOr<size_t> loaded = TryLoadFromMemoryChunk(chunk);
  if (loaded.ok()) {
    // A successful load clears the trace of an earlier failed one, so Persist is allowed again.
    unreadable_blob_ = MemoryChunk();
    load_failure_ = absl::OkStatus();
    return loaded;
  }
  LX_LOG(ERROR) << "[" << GetClassName() << "] The stored dictionary cannot be read ("
                << loaded.status().message()
                << "); it serves empty and keeps the stored bytes unwritten.";
  proto::LoadOption option;
  option.ParseFromString(options);
  if (!option.has_token_category()) {
    LX_LOG(WARNING) << "Using default token category " << option.token_category();
  }
  const bool initialized = Initialize(option);
  // Held after Initialize, which would otherwise make the empty stand-in persistable.
  unreadable_blob_ = chunk;
  load_failure_ = loaded.status();
  return initialized ? GetSerializedSizeInBytes() : 0;
}

// Reads the version header, then the meta data, then the dictionary body, with the cursor kept
// past each padded section. Results stay in locals until the last check has passed, so a failure
// at any point leaves the dictionary in service untouched. Returns the bytes consumed, padding
// included.
absl::StatusOr<size_t> UserDictionary::TryLoadFromMemoryChunk(const MemoryChunk& chunk) {
  const size_t size = static_cast<size_t>(chunk.GetSize());
  if (size == 0) return LoadError("Empty chunk.");
  if (size < DataVersionHeader::kSize) {
    LX_LOG(ERROR) << "Failed to read header.";
    return LoadError("Failed to read header.");
  }
  const uint8_t* bytes = chunk.GetConstBasePointer();
  DataVersionHeader header;
  // The checksum takes bytes 0 to 7, the major version 8 to 11 and the minor version 12 to 15,
  // each little-endian.
  header.checksum = LittleEndian(bytes, 8);
  header.major_version = static_cast<uint32_t>(LittleEndian(bytes + 8, 4));
  header.minor_version = static_cast<uint32_t>(LittleEndian(bytes + 12, 4));
  size_t cursor = DataVersionHeader::kSize;
  const uint64_t expected = header.ComputeChecksum();
  // The stored checksum must equal the one recomputed from the header, and a major version above
  // the latest known one is refused because its layout cannot be known here.
  if (header.checksum != expected || header.major_version > kLatestMajorVersion) {
    LX_LOG(ERROR) << "The header versions are unsupported." << "major: " << header.major_version
                  << " vs. latest supported: " << kLatestMajorVersion
                  << ", checksum: " << header.checksum << " vs. expected: " << expected;
    return LoadError("Unsupported header version.");
  }
  // Declared before the dictionary and the editor on purpose: locals are destroyed in reverse
  // order, so on an early return the editor goes first, then the dictionary, and last the encoder
  // that the dictionary may point to.
  std::unique_ptr<PayloadEncoderInterface> encoder;
  // Majors 0 and 1 are decoded with the V10 payload coding, later ones with V21. The encoder must
  // match the stored pairs, as their payloads are not converted on load.
  if (header.major_version <= 1) {
    encoder = std::make_unique<PayloadEncoderV10>();
  } else {
    encoder = std::make_unique<PayloadEncoderV21>();
  }

  MetaData meta_data;
  // Major 3 stores the meta data as a length-prefixed serialized message. Older majors store two
  // 8-byte numbers, followed by a length-prefixed property payload when neither the major nor the
  // minor version is 0.
  if (header.major_version == 3) {
    std::string text;
    if (!buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(bytes, size, 8, &cursor,
                                                                &text) ||
        !meta_data.ParseFromString(text)) {
      return LoadError("Failed to read meta_data.");
    }
  } else {
    const MemoryChunk rest = chunk.GetSubChunk(cursor, size - cursor);
    const uint8_t* record = rest.GetConstBasePointer();
    const size_t record_space = static_cast<size_t>(rest.GetSize());
    if (record_space < 16) {
      LX_LOG(ERROR) << "Failed to load meta data for user dictionary.";
      return LoadError("Failed to read meta_data.");
    }
    LegacyMetaData legacy;
    legacy.dictionary_count = LittleEndian(record, 8);
    legacy.last_sync_time = LittleEndian(record + 8, 8);
    size_t consumed = 16;
    size_t expected_size = 16;
    if (header.major_version != 0 && header.minor_version != 0) {
      MemoryChunk payload;
      if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(rest, 8, &consumed,
                                                                  &payload)) {
        LX_LOG(ERROR) << "Failed to load property payload for user dictionary.";
        return LoadError("Failed to read meta_data.");
      }
      legacy.property_payload = ChunkString(payload);
      // The two numbers take 16 bytes and the aligned length header brings this to 24, so a 5-byte
      // property payload must have consumed 24 + 8 = 32 bytes.
      expected_size = 24 + Padded8(legacy.property_payload.size());
    }
    // The padded size is checked against the remaining bytes before the cursor moves; otherwise
    // the subtraction for the body's chunk below could wrap around.
    if (consumed != expected_size || Padded8(consumed) > size - cursor) {
      return LoadError("Failed to read meta_data.");
    }
    cursor += Padded8(consumed);
    ConvertLegacyMetaData(legacy, &meta_data);
  }

  std::unique_ptr<MutableDictionaryInterface> dictionary(CreateUnderlyingMutableDictionary());
  if (dictionary == nullptr) return LoadError("Failed to load mutable dictionary.");
  // The dictionary receives a raw pointer while ownership stays here, so the encoder has to
  // outlive it.
  if (meta_data.use_payload_encoder()) dictionary->SetPayloadEncoder(encoder.get());
  const size_t used = dictionary->Load(chunk.GetSubChunk(cursor, size - cursor), header);
  // The body must report a nonzero length that agrees with its own computed size, and its padding
  // must be present too: a 13-byte body needs 16 bytes left in the chunk.
  if (used == 0 || used != dictionary->GetSerializedSizeInBytes(header) ||
      Padded8(used) > size - cursor) {
    return LoadError("Failed to load mutable dictionary.");
  }
  cursor += Padded8(used);
  // Pair payloads are read and written at one fixed size, so an image built with another size is
  // refused before it can be edited.
  if (dictionary->GetBytesPerKeyValuePayload() !=
      static_cast<int>(kUserDictionaryPayloadSize)) {
    return LoadError("Key-value payload size check failure.");
  }
  std::unique_ptr<Editor, EditorDeleter> editor(dictionary->Edit());
  if (editor == nullptr) return LoadError("Failed to create editor.");

  // The order matters when this replaces a dictionary already in service: the old editor goes
  // while its dictionary still exists, and the old dictionary goes while its encoder still exists.
  editor_ = std::move(editor);
  dictionary_ = std::move(dictionary);
  encoder_ = std::move(encoder);
  meta_data_ = std::move(meta_data);
  header_ = header;
  loaded_ = true;
  return cursor;
}

// The key and value sets use the same kind of trie. The pair payload size must stay equal to the
// one TryLoadFromMemoryChunk checks, or a saved dictionary would not load again. Values carry no
// payload of their own; their scores come from summing pair counts.
void UserDictionary::FillDefaultOptions(DictionaryBuilderInterface::Options* options) {
  options->key_set.trie_type = kVariableValueLengthTrieTypeName;
  options->key_set.sub_trie_type = kDATrieTypeName;
  options->key_set.special_char = 255;
  options->value_set.trie_type = kVariableValueLengthTrieTypeName;
  options->value_set.sub_trie_type = kDATrieTypeName;
  options->key_value_payload_size = static_cast<int32_t>(kUserDictionaryPayloadSize);
  options->value_payload_size = 0;
  options->build_fingerprints = 1;
}

// Puts a new empty dictionary in service, built from an empty entry list. If the build or the
// editor fails, it returns false before any member has changed. The count and sync time restart at
// 0, while a property payload already in the meta data is left in place.
bool UserDictionary::Initialize(const proto::LoadOption& option) {
  DictionaryBuilderInterface::Options options;
  options.token_category = static_cast<uint32_t>(option.token_category());
  FillDefaultOptions(&options);
  std::vector<DictionaryBuilderInterface::Entry> entries;
  std::unique_ptr<DictionaryInterface> built = dictionary_builder_utils::BuildDictionary(
      GetUnderlyingMutableDictionaryName(), options, &entries);
  // The cast only borrows: built keeps ownership until the editor exists, so the early returns
  // free the new dictionary. After release() nothing may fail before dictionary_ takes the
  // pointer.
  auto* dictionary = dynamic_cast<MutableDictionaryInterface*>(built.get());
  if (dictionary == nullptr) return false;
  auto encoder = std::make_unique<PayloadEncoderV21>();
  if (option.use_payload_encoder()) dictionary->SetPayloadEncoder(encoder.get());
  std::unique_ptr<Editor, EditorDeleter> editor(dictionary->Edit());
  if (editor == nullptr) return false;
  built.release();
  // Same replacement order as after a load: editor, then dictionary, then encoder.
  editor_ = std::move(editor);
  dictionary_.reset(dictionary);
  encoder_ = std::move(encoder);
  meta_data_.set_dictionary_count(0);
  meta_data_.set_last_sync_time(0);
  meta_data_.set_use_payload_encoder(option.use_payload_encoder());
  header_.checksum = 0;
  loaded_ = true;
  return true;
}

// The load failure is tested first because the empty dictionary that stands in after one counts as
// loaded; testing loaded_ alone would let it be written over the stored data.
absl::Status UserDictionary::persist_status() const {
  if (!load_failure_.ok()) {
    return absl::FailedPreconditionError(std::string(
        "the stored user dictionary could not be read and is kept as it is: ") +
        std::string(load_failure_.message()));
  }
  if (!loaded_) return absl::FailedPreconditionError("the user dictionary is not loaded");
  return absl::OkStatus();
}

bool UserDictionary::Persist(StoragePersisterInterface* persister) const {
  if (persister == nullptr) return false;
  if (const absl::Status status = persist_status(); !status.ok()) {
    LX_LOG(ERROR) << "[" << GetClassName() << "] Not persisted: " << status.message();
    return false;
  }
  // The body is always written in the latest layout, so only a header of that major is
  // kept as held.
  const DataVersionHeader header =
      header_.HasVersion() && header_.major_version == kLatestMajorVersion
          ? header_
          : DataVersionHeader::Of(kLatestMajorVersion, 1);
  // The sections go out in the order TryLoadFromMemoryChunk reads them, with meta data and body
  // padded to 8 bytes. Writing stops at the first failure, so on false the persister may already
  // hold a part of the image.
  return header.Persist(persister) &&
         buffer_utils::PersistStringAligned(meta_data_.SerializeAsString(), 8, persister) &&
         dictionary_->Persist(persister) &&
         buffer_utils::PersistPaddingAligned(dictionary_->GetSerializedSizeInBytes(), 8,
                                             persister);
}

// Has to agree with what Persist writes. The 4 is the length prefix of the meta data, padded
// together with it: 21 bytes of meta data take Padded8(25) = 32.
size_t UserDictionary::GetSerializedSizeInBytes() const {
  if (!loaded_) return 0;
  return DataVersionHeader::kSize + Padded8(4 + meta_data_.ByteSizeLong()) +
         Padded8(dictionary_->GetSerializedSizeInBytes());
}

std::string UserDictionary::GetVersion() const {
  if (!header_.HasVersion()) return "";
  return std::to_string(header_.major_version) + "." + std::to_string(header_.minor_version);
}

// A version can be set only while the header has none, and an empty string selects the latest
// major with minor 1. On a malformed string the header stays as it was.
bool UserDictionary::SetVersion(const std::string& version) {
  if (header_.HasVersion()) return false;
  if (version.empty()) {
    header_ = DataVersionHeader::Of(kLatestMajorVersion, 1);
    return true;
  }
  std::vector<std::string_view> parts;
  // Splits at each dot and keeps empty parts, so "1..2" yields three parts and is refused, and
  // "1." yields an empty second part, also refused.
  for (std::string_view rest = version;;) {
    const size_t dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  uint32_t numbers[2] = {0, 0};
  bool good = parts.size() == 2;
  for (size_t i = 0; good && i < 2; ++i) {
    const std::string_view part = parts[i];
    // Parsing must consume the whole part, which rejects "1x"; signs, spaces and numbers too large
    // for 32 bits are rejected as well.
    const auto [end, error] =
        std::from_chars(part.data(), part.data() + part.size(), numbers[i]);
    good = !part.empty() && error == std::errc() && end == part.data() + part.size();
  }
  if (!good) {
    LX_LOG(ERROR) << "Unsupported version format. Expect '[major version].[minor version]' "
                     "but get "
                  << version;
    return false;
  }
  header_ = DataVersionHeader::Of(numbers[0], numbers[1]);
  return true;
}

uint32_t UserDictionary::Size() const { return loaded_ ? dictionary_->Size() : 0; }

uint32_t UserDictionary::GetSupportedTokenCategory() const {
  return loaded_ ? dictionary_->GetSupportedTokenCategory() : 0;
}

// The caller owns the result and releases it before this dictionary goes or is replaced, since it
// refers to both this object and the inner trie. Null when nothing is loaded or the inner
// dictionary offers no iterator for the type.
DictionaryInterface::Iterator* UserDictionary::GetKeyIterator(LookupType type) const {
  if (!loaded_) return nullptr;
  Iterator* keys = dictionary_->GetKeyIterator(type);
  return keys == nullptr ? nullptr : new KeyIterator(this, keys);
}

DictionaryInterface::Iterator* UserDictionary::GetValueIterator(LookupType type) const {
  if (!loaded_) return nullptr;
  Iterator* values = dictionary_->GetValueIterator(type);
  return values == nullptr ? nullptr : new ValueIterator(this, values);
}

// Uses the same inner iterator as GetValueIterator but shows each live pair separately, where that
// one merges a value's pairs into one position.
DictionaryInterface::Iterator* UserDictionary::GetTraverseByEntryValueIterator(
    LookupType type) const {
  if (!loaded_) return nullptr;
  Iterator* values = dictionary_->GetValueIterator(type);
  return values == nullptr ? nullptr : new TraverseByEntryValueIterator(this, values);
}

DictionaryInterface::BFSIterator* UserDictionary::GetBFSKeyIterator(
    const BFSIteratorOptions& options) const {
  if (!loaded_) return nullptr;
  BFSIterator* keys = dictionary_->GetBFSKeyIterator(options);
  return keys == nullptr ? nullptr : new BFSKeyIterator(this, keys);
}

bool UserDictionary::GetKey(uint64_t entry_id, std::string* key) const {
  return loaded_ && dictionary_->GetKey(entry_id, key);
}

bool UserDictionary::GetValue(uint64_t entry_id, std::string* value) const {
  return loaded_ && dictionary_->GetValue(entry_id, value);
}

bool UserDictionary::GetValueFingerprint(uint64_t entry_id, uint16_t* fingerprint) const {
  return loaded_ && dictionary_->GetValueFingerprint(entry_id, fingerprint);
}

// Replaces the stored payload with the count's score. The raw payload passes through scratch_,
// which the const lookups share, so calls on one dictionary must not overlap.
bool UserDictionary::GetKeyValuePayload(uint64_t entry_id, MemoryChunk* payload) const {
  int count = 0;
  return loaded_ && dictionary_->GetKeyValuePayload(entry_id, &scratch_) &&
         DecodeCount(*encoder_, scratch_, &count) && CountScore(count, payload);
}

// Sums the counts over the pairs of a value, so an id based on a key is refused. The sum is scored
// the same way as in ValueIterator.
bool UserDictionary::GetValuePayload(uint64_t entry_id, MemoryChunk* payload) const {
  if (!loaded_ || dictionary_utils::IsKeyBasedEntryId(entry_id)) return false;
  const size_t pairs = dictionary_->GetCorrespondingSize(entry_id);
  int64_t sum = 0;
  for (size_t i = 0; i < pairs; ++i) {
    // Rebuilds the id of the i-th pair: i goes into the offset bits above the shift, masked to the
    // width of that field, and the node id of the value fills the low part.
    const uint64_t pair_id = (uint64_t{i} << dictionary_utils::kEntryOffsetShift &
                              uint64_t{dictionary_utils::kMaxValuesPerKey}
                                  << dictionary_utils::kEntryOffsetShift) |
                             dictionary_utils::EntryNodeId(entry_id);
    int count = 0;
    int key_type = 0;
    if (!dictionary_->GetKeyValuePayload(pair_id, &scratch_) ||
        !encoder_->FromPayload(scratch_, &count, nullptr, nullptr, nullptr, nullptr,
                               &key_type) ||
        key_type == kExpandedKeyType) {
      return false;
    }
    sum += count;
  }
  return scores::ConvertValueCountToPayload(quantizer_, sum, meta_data_.dictionary_count(),
                                            base_count_, payload);
}

bool UserDictionary::GetPropertyPayload(MemoryChunk* payload) const {
  // A null payload counts as success, and an empty property takes the SetZeroMemory path rather
  // than a copy of zero bytes.
  if (payload == nullptr) return true;
  const std::string& property = meta_data_.property_payload();
  if (property.empty()) {
    payload->SetZeroMemory();
    return true;
  }
  if (payload->Resize(property.size())) {
    std::memcpy(payload->GetBasePointer(), property.data(), property.size());
  }
  return true;
}

keyboard::decoder::LexiconInterface* UserDictionary::GetTraversableLexiconInterface(
    const std::string* name) const {
  return loaded_ ? dictionary_->GetTraversableLexiconInterface(name) : nullptr;
}

void UserDictionary::SetLastSyncTime(int64_t time) {
  if (loaded_) meta_data_.set_last_sync_time(time);
}

void UserDictionary::SetPropertyPayload(const MemoryChunk& chunk) {
  if (loaded_) meta_data_.set_property_payload(ChunkString(chunk));
}

// Reads a pair as stored, so a soft-removed pair is found with count 0 while an absent one gives
// false; the edit methods depend on that difference. On false the outputs may have been touched,
// and callers reset them before further use.
bool UserDictionary::ReadPair(std::string_view key, std::string_view value, int* count,
                              bool* modified, bool* unexpanded, bool* target_key, uint16_t* day,
                              int* key_type) const {
  return loaded_ && dictionary_->GetKeyValuePayloadByString(key, value, &scratch_) &&
         encoder_->FromPayload(scratch_, count, modified, unexpanded, target_key, day,
                               key_type);
}

bool UserDictionary::GetUserDictionaryData(std::string_view key, std::string_view value,
                                           int* count, bool* modified, bool* unexpanded,
                                           bool* target_key, uint16_t* last_used_day,
                                           int* key_type) const {
  return ReadPair(key, value, count, modified, unexpanded, target_key, last_used_day, key_type);
}

std::unique_ptr<UserDictionary::TraverseIterator> UserDictionary::Traverse() const {
  if (!loaded_) return nullptr;
  Iterator* keys = dictionary_->GetKeyIterator(PREFIX_MATCH);
  if (keys == nullptr) return nullptr;
  // Every key begins with the empty segment, so a prefix match on it covers the whole dictionary.
  keys->Push("");
  return std::make_unique<TraverseIterator>(this, keys);
}

// Whole days since the epoch, as a day has 86400 seconds: 1,700,000,000 gives 19675. Sixteen bits
// are enough until the year 2149.
uint16_t UserDictionary::Today() const {
  return static_cast<uint16_t>(clock_() / 86400);
}

// The total never drops below 0: a total of 2 with a delta of -5 becomes 0. Expanded-key pairs are
// not part of it, so callers leave them out of the delta.
void UserDictionary::AddToDictionaryCount(int64_t delta) {
  meta_data_.set_dictionary_count(std::max<int64_t>(0, meta_data_.dictionary_count() + delta));
}

// Raises a pair to the given count or creates it; within one key type a count is never lowered
// here. A lower key type number takes precedence and replaces a higher one even with a smaller
// count: a pair of type 1 with count 5 given type 0 and count 3 is stored as type 0 with 3, and
// the total falls by 2. True also covers the cases where nothing had to be written.
bool UserDictionary::InsertOrUpdate(std::string_view key, std::string_view value, int count,
                                    bool modified, bool unexpanded, bool target_key,
                                    int key_type) {
  if (count < 0 || !loaded_ || (count == 0 && modified)) return false;
  int old_count = 0;
  int old_type = kExpandedKeyType;
  const bool found = ReadPair(key, value, &old_count, nullptr, nullptr, nullptr, nullptr,
                              &old_type);
  if (found && old_type < key_type) return true;
  // The failed read may have left values behind. Treating an absent pair as an expanded one with
  // count 0 makes the total below grow by the full new count.
  if (!found) {
    old_count = 0;
    old_type = kExpandedKeyType;
  }
  // Only an unmodified 0 gets this far, and it deletes the pair outright; false when there is
  // none.
  if (count == 0) return Remove(key, value, false);
  if (old_type == key_type && old_count >= count) return true;
  // An expanded-key pair is only marked as present, so its count is 1 whatever was asked for.
  int new_count = key_type == kExpandedKeyType ? 1 : count;
  MemoryChunk payload;
  // The counter follows the count as stored, which is clipped to the coding's width.
  if (!encoder_->WriteToPayload(new_count, modified, unexpanded, target_key, Today(), key_type,
                                &payload) ||
      !DecodeCount(*encoder_, payload, &new_count) ||
      !editor_->Add(key, value, payload, MemoryChunk())) {
    return false;
  }
  if (key_type != kExpandedKeyType) {
    // An old expanded-key count was never in the total, so it is not subtracted. Going from 5 to 8
    // within one type adds 3; an expanded pair turned into a regular one with 8 adds 8.
    AddToDictionaryCount(int64_t{new_count} - (old_type == kExpandedKeyType ? 0 : old_count));
  }
  return true;
}

// Changes an existing pair, by a difference when relative and to the delta itself when not. False
// means the pair is absent or the write failed, which AddCount takes as its cue to insert.
bool UserDictionary::UpdateCount(std::string_view key, std::string_view value, int delta,
                                 bool relative, bool target_key, int key_type) {
  int count = 0;
  bool modified = false;
  bool unexpanded = false;
  uint16_t day = 0;
  int stored_type = 0;
  if (!ReadPair(key, value, &count, &modified, &unexpanded, nullptr, &day, &stored_type)) {
    return false;
  }
  // A pair with a lower type number is left alone and reported as handled, so AddCount does not
  // try to insert over it. The exception is an update of type 1 on a pair of type 0: it is
  // applied, and the pair keeps type 0 through the minimum taken below.
  if (stored_type < key_type && !(key_type == 1 && stored_type == 0)) return true;
  int new_count = 0;
  if (!relative) {
    new_count = key_type == kExpandedKeyType ? (delta > 0 ? 1 : 0) : std::max(delta, 0);
  } else if (key_type != kExpandedKeyType && stored_type == kExpandedKeyType) {
    // The 1 held by an expanded-key pair is a mark and not a use, so a regular update starts from
    // the delta: adding 4 gives 4, not 5.
    new_count = std::max(delta, 0);
  } else {
    // Added in 64 bits and then limited, so it cannot overflow or go negative: 3 with a delta of
    // -5 gives 0. The pair then stays in the dictionary as a soft-removed one.
    const int64_t sum = int64_t{count} + delta;
    new_count = key_type == kExpandedKeyType
                    ? (sum > 0 ? 1 : 0)
                    : static_cast<int>(std::clamp<int64_t>(sum, 0, INT32_MAX));
  }
  const int new_type = std::min(stored_type, key_type);
  // With the same count and no lower type nothing is written, so the modified flag and the
  // last-used day also stay as they were.
  if (stored_type > key_type || new_count != count) {
    MemoryChunk payload;
    // The new count is decoded back from the payload, because the coding may clip it and the total
    // has to follow what is actually stored.
    if (!encoder_->WriteToPayload(new_count, true, unexpanded, target_key, Today(), new_type,
                                  &payload) ||
        !DecodeCount(*encoder_, payload, &new_count) ||
        !editor_->UpdateKeyValuePayload(key, value, payload)) {
      return false;
    }
    if (new_type != kExpandedKeyType) {
      AddToDictionaryCount(int64_t{new_count} - (stored_type == kExpandedKeyType ? 0 : count));
    }
  }
  return true;
}

// Tries the update first, so an existing count is added to; inserting first would only raise it to
// the larger of the two. With 3 stored, adding 2 gives 5, while an absent pair is created with 2.
bool UserDictionary::AddCount(std::string_view key, std::string_view value, int count,
                              bool unexpanded, bool target_key, int key_type) {
  if (count < 1 || !loaded_) return false;
  return UpdateCount(key, value, count, true, target_key, key_type) ||
         InsertOrUpdate(key, value, count, true, unexpanded, target_key, key_type);
}

// A pair that reaches 0 is kept with the modified mark, like a soft removal, and an absent pair
// gives false.
bool UserDictionary::DecreaseCount(std::string_view key, std::string_view value, int count,
                                   bool /*unexpanded*/, bool target_key, int key_type) {
  if (count < 1 || !loaded_) return false;
  return UpdateCount(key, value, -count, true, target_key, key_type);
}

// A soft removal keeps the pair with count 0, marked as modified, so that Traverse still shows it
// until MarkAsUnmodified deletes it. A hard removal takes it out at once. In both cases the total
// loses the old count, which is 0 if the pair had already been removed softly.
bool UserDictionary::Remove(std::string_view key, std::string_view value, bool soft) {
  int count = 0;
  bool unexpanded = false;
  bool target_key = false;
  int key_type = 0;
  if (!ReadPair(key, value, &count, nullptr, &unexpanded, &target_key, nullptr, &key_type)) {
    return false;
  }
  if (soft) {
    // Already removed softly; a second soft removal would change only the day, so it is reported
    // as having found nothing.
    if (count == 0) return false;
    MemoryChunk payload;
    if (!encoder_->WriteToPayload(0, true, unexpanded, target_key, Today(), key_type,
                                  &payload) ||
        !editor_->UpdateKeyValuePayload(key, value, payload)) {
      return false;
    }
  } else if (!editor_->Remove(key, value)) {
    return false;
  }
  if (key_type != kExpandedKeyType) AddToDictionaryCount(-int64_t{count});
  return true;
}

// Clears the modified mark and nothing else: the last-used day is written back as read, because
// this is not a use. With count 0 the mark was the reason to keep the pair, so the pair is
// deleted.
bool UserDictionary::MarkAsUnmodified(std::string_view key, std::string_view value) {
  int count = 0;
  bool modified = false;
  bool unexpanded = false;
  bool target_key = false;
  uint16_t day = 0;
  int key_type = 0;
  if (!ReadPair(key, value, &count, &modified, &unexpanded, &target_key, &day, &key_type)) {
    return false;
  }
  if (count == 0) return Remove(key, value, false);
  if (!modified) return true;
  MemoryChunk payload;
  return encoder_->WriteToPayload(count, false, unexpanded, target_key, day, key_type,
                                  &payload) &&
         editor_->UpdateKeyValuePayload(key, value, payload);
}

// Applies only if the count is still the one the caller saw. If a use has changed it in the
// meantime, the pair keeps its modified mark and the result is false.
bool UserDictionary::MarkAsUnmodified(std::string_view key, std::string_view value,
                                      int expected_count) {
  int count = 0;
  if (!ReadPair(key, value, &count, nullptr, nullptr, nullptr, nullptr, nullptr) ||
      count != expected_count) {
    return false;
  }
  return MarkAsUnmodified(key, value);
}

bool UserDictionary::Clear() {
  if (!loaded_) return false;
  proto::LoadOption option;
  // Read while loaded_ is still true, since GetSupportedTokenCategory answers 0 on an unloaded
  // dictionary.
  option.set_token_category(static_cast<int32_t>(GetSupportedTokenCategory()));
  option.set_use_payload_encoder(meta_data_.use_payload_encoder());
  // Dropped beforehand, so that a failed Initialize leaves the dictionary unloaded and not serving
  // the old pairs.
  loaded_ = false;
  return Initialize(option);
}

// Puts the pairs most worth keeping first: deleted ones (count 0 and not modified) go last, then
// the more recent day, the unexpanded flag and the higher count decide in turn. Two deleted pairs
// compare as equal, which keeps this a valid ordering for the sort.
bool UserDictionary::CompareEntry(const Entry& a, const Entry& b) {
  const bool a_gone = a.count == 0 && !a.modified;
  const bool b_gone = b.count == 0 && !b.modified;
  if (a_gone != b_gone) return b_gone;
  if (a_gone) return false;
  if (a.last_used_day != b.last_used_day) return a.last_used_day > b.last_used_day;
  if (a.unexpanded != b.unexpanded) return a.unexpanded;
  return a.count > b.count;
}

bool UserDictionary::Compact(size_t max_size) {
  return CompactInternal(max_size, static_cast<int>(clock_() / 86400) - kRecentDays);
}

// Deletes pairs that are gone or too old, and further ones if the dictionary is above nine tenths
// of max_size. With 1200 pairs and a max_size of 1000 the target is 900, which leaves room for
// growth before the next compaction.
bool UserDictionary::CompactInternal(size_t max_size, int first_kept_day) {
  if (!loaded_) return false;
  std::unique_ptr<TraverseIterator> pairs = Traverse();
  if (pairs == nullptr) return false;
  const size_t size = Size();
  const size_t target =
      std::min(size, static_cast<size_t>(static_cast<float>(max_size) * 0.9f));
  std::vector<Entry> entries;
  size_t live = 0;
  for (; !pairs->Done(); pairs->Next()) {
    Entry entry;
    if (!pairs->GetEntry(&entry)) continue;
    // A soft-removed pair still counts as live while it is modified, but its day has to be recent
    // enough as well.
    if ((entry.count > 0 || entry.modified) && entry.last_used_day >= first_kept_day) ++live;
    entries.push_back(std::move(entry));
  }
  // The iterator must be released before the dictionary it walks is edited or replaced.
  pairs.reset();
  if (target == size && live == size) return true;
  // After the sort the live pairs are exactly the first ones: those not deleted come first, the
  // latest day leading. Keeping a prefix of this length therefore never keeps a dead pair.
  const size_t keep = std::min({live, target, entries.size()});
  std::stable_sort(entries.begin(), entries.end(), CompareEntry);
  if (entries.size() - keep > kRebuildRemovals) {
    // Rebuilt from the kept pairs: the counter follows them; sync time and version stay.
    const int64_t last_sync_time = meta_data_.last_sync_time();
    // Clear goes through Initialize, which zeroes the sync time and the header checksum, so both
    // are saved here and put back afterwards.
    const DataVersionHeader header = header_;
    if (!Clear()) return false;
    meta_data_.set_last_sync_time(last_sync_time);
    header_ = header;
    int64_t dictionary_count = 0;
    MemoryChunk payload;
    for (size_t i = 0; i < keep; ++i) {
      const Entry& e = entries[i];
      // Pairs are written back with their old day and flags, since compaction is not a use. One
      // that cannot be added is dropped and also left out of the new total.
      if (!encoder_->WriteToPayload(e.count, e.modified, e.unexpanded, e.target_key,
                                    e.last_used_day, e.key_type, &payload) ||
          !editor_->Add(e.key, e.value, payload, MemoryChunk())) {
        continue;
      }
      if (e.key_type != kExpandedKeyType) dictionary_count += e.count;
    }
    meta_data_.set_dictionary_count(dictionary_count);
    return true;
  }
  // Few enough removals to do singly. They go by key and value, so node ids that move between
  // edits do not matter, and Remove keeps the total right.
  for (size_t i = keep; i < entries.size(); ++i) Remove(entries[i].key, entries[i].value, false);
  return true;
}

// Carries over only what the old record held. An empty property leaves its field unset, and the
// payload encoder setting keeps the message's default.
void UserDictionary::ConvertLegacyMetaData(const LegacyMetaData& legacy,
                                           MetaData* meta_data) const {
  meta_data->set_dictionary_count(static_cast<int64_t>(legacy.dictionary_count));
  meta_data->set_last_sync_time(static_cast<int64_t>(legacy.last_sync_time));
  if (!legacy.property_payload.empty()) {
    meta_data->set_property_payload(legacy.property_payload);
  }
}

// Each subclass supplies only the kind of inner dictionary, one trie or two; the caller takes
// ownership of the new object.
MutableDictionaryInterface* SingleTrieUserDictionary::CreateUnderlyingMutableDictionary() const {
  return new SingleTrieMutableDictionary();
}

MutableDictionaryInterface* DoubleTrieUserDictionary::CreateUnderlyingMutableDictionary() const {
  return new MutableDictionary();
}

LX_REGISTER_DATA_MODEL(SingleTrieUserDictionary, "SingleTrieUserDictionary")
LX_REGISTER_DATA_MODEL(DoubleTrieUserDictionary, "DoubleTrieUserDictionary")

}  // namespace z18a_vuvir::engine::hmm
