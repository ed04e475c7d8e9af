/*
 * Wraps a trie dictionary whose values are stored encoded, so that callers see only plain values.
 * Values are decoded on the way out and value queries are encoded on the way in, while keys, entry
 * ids, payloads and fingerprints pass through untouched. A load reads the dictionary and then the
 * encoding that follows it, and installs the two together. The iterators own the inner iterator
 * they wrap but only borrow the encoding, so the dictionary must outlive them and must not be
 * loaded again while they are in use. Until a load succeeds, lookups fail, iterators are null and
 * sizes are 0.
 */
#include "i18n/input/engine/hmm/internal/storage/encoded_single_trie_static_dictionary.h"

#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using static_dictionary_internal::Padded;

// The stored value read by `read`, decoded into `value` (cleared first).
template <typename Read>
bool DecodedValue(const TokenEncodingInterface* encoding, std::string* value, Read read) {
  // A null target fails before the read is tried. Decoding runs only if the read succeeded, so a
  // failed read leaves the value empty.
  if (value == nullptr) return false;
  value->clear();
  std::string stored;
  return read(&stored) && encoding->Decode(stored, value);
}

// Adds the encoding step to a depth-first iterator over either keys or values. Position, stepping
// and query segments live in the inner iterator alone, so this class has no state to keep in step
// with it.
class EncodedKeyIterator : public DictionaryInterface::Iterator {
 public:
  EncodedKeyIterator(DictionaryInterface::Iterator* inner, const TokenEncodingInterface* encoding,
                     bool encodes_queries)
      : inner_(inner), encoding_(encoding), encodes_queries_(encodes_queries) {}
  // The inner iterator is given up through its own Destroy, not by delete, and goes together with
  // the wrapper.
  ~EncodedKeyIterator() override { inner_->Destroy(); }

  bool Push(std::string_view segment) override {
    if (!encodes_queries_) return inner_->Push(segment);
    // Each segment is encoded by itself, and the inner iterator receives the encoded pieces one
    // after another. If encoding fails, the inner iterator is not touched, so its segment count
    // stays as it was and there is nothing to pop.
    std::string encoded;
    return encoding_->Encode(segment, &encoded) && inner_->Push(encoded);
  }
  bool Pop() override { return inner_->Pop(); }
  int GetNumQuerySegments() const override { return inner_->GetNumQuerySegments(); }
  bool GetKey(std::string* key) const override { return inner_->GetKey(key); }
  bool GetValue(std::string* value) const override {
    // The inner iterator yields the stored form; the lambda lets DecodedValue read it into a
    // temporary, so the encoded bytes never reach the caller's string.
    return DecodedValue(encoding_, value, [this](std::string* s) { return inner_->GetValue(s); });
  }
  bool GetKeyValuePayload(MemoryChunk* payload) const override {
    // The payload is handed on as stored; the encoding applies to values only.
    return inner_->GetKeyValuePayload(payload);
  }
  bool GetValuePayload(MemoryChunk* payload) const override {
    return inner_->GetValuePayload(payload);
  }
  bool GetEntryId(uint64_t* entry_id) const override { return inner_->GetEntryId(entry_id); }
  bool GetValueFingerprint(uint16_t* fingerprint) const override {
    return inner_->GetValueFingerprint(fingerprint);
  }
  bool Done() const override { return inner_->Done(); }
  void Next() override { inner_->Next(); }
  void Reset() override { inner_->Reset(); }

 private:
  DictionaryInterface::Iterator* inner_;  // owned
  const TokenEncodingInterface* encoding_;
  bool encodes_queries_;  // a value iterator's queries are values
};

// The breadth-first counterpart of EncodedKeyIterator. Vertices, status ids, paths and weights are
// the inner iterator's own, so a status id obtained here can be passed straight back to the path
// queries.
class EncodedBFSIterator : public DictionaryInterface::BFSIterator {
 public:
  EncodedBFSIterator(DictionaryInterface::BFSIterator* inner,
                     const TokenEncodingInterface* encoding, bool encodes_inputs)
      : inner_(inner), encoding_(encoding), encodes_inputs_(encodes_inputs) {}
  ~EncodedBFSIterator() override { inner_->Destroy(); }

  void Add(const BFSIteratorInput& input) override {
    if (!encodes_inputs_) return inner_->Add(input);
    std::string encoded;
    // Add has no result to report a failure with, so an input whose label cannot be encoded is
    // dropped and the search goes on without it.
    if (!encoding_->Encode(input.label, &encoded)) return;
    // The input is const, so the label is replaced in a copy; the other fields reach the inner
    // iterator as the caller gave them.
    BFSIteratorInput copy = input;
    copy.label = encoded;
    inner_->Add(copy);
  }
  void PrepareEntries(int vertex) override { inner_->PrepareEntries(vertex); }
  void ResetFrom(int vertex) override { inner_->ResetFrom(vertex); }
  bool GetStatusId(uint32_t* status_id) const override { return inner_->GetStatusId(status_id); }
  bool GetReversedLatticeEdgePath(uint32_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override {
    return inner_->GetReversedLatticeEdgePath(status_id, path);
  }
  bool GetPathRange(uint32_t status_id, lib::lattice::Range* range) const override {
    return inner_->GetPathRange(status_id, range);
  }
  bool GetPathWeight(uint32_t status_id, float* weight) const override {
    return inner_->GetPathWeight(status_id, weight);
  }
  bool GetKey(std::string* key) const override { return inner_->GetKey(key); }
  bool GetValue(std::string* value) const override {
    return DecodedValue(encoding_, value, [this](std::string* s) { return inner_->GetValue(s); });
  }
  bool GetKeyValuePayload(MemoryChunk* payload) const override {
    return inner_->GetKeyValuePayload(payload);
  }
  bool GetValuePayload(MemoryChunk* payload) const override {
    return inner_->GetValuePayload(payload);
  }
  bool GetEntryId(uint64_t* entry_id) const override { return inner_->GetEntryId(entry_id); }
  bool GetValueFingerprint(uint16_t* fingerprint) const override {
    return inner_->GetValueFingerprint(fingerprint);
  }
  // The default ranking score (0), whatever the inner iterator computed.
  bool IsKeyExactMatch() const override { return inner_->IsKeyExactMatch(); }
  void Next() override { inner_->Next(); }
  bool Done() const override { return inner_->Done(); }
  void SetPruner(BFSPrunerInterface* pruner) override { inner_->SetPruner(pruner); }

 private:
  DictionaryInterface::BFSIterator* inner_;  // owned
  const TokenEncodingInterface* encoding_;
  bool encodes_inputs_;  // a value iterator's inputs are values
};

}  // namespace

EncodedSingleTrieStaticDictionary::EncodedSingleTrieStaticDictionary() = default;
EncodedSingleTrieStaticDictionary::~EncodedSingleTrieStaticDictionary() = default;

absl::StatusOr<size_t> EncodedSingleTrieStaticDictionary::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& load_option) {
  // Both parts are built in locals, so a failure at any step leaves the dictionary and encoding
  // loaded earlier in place.
  auto dictionary = std::make_unique<SingleTrieStaticDictionary>();
  absl::StatusOr<size_t> used = dictionary->LoadFromMemoryChunk(chunk, load_option);
  if (!used.ok()) return used.status();
  // The encoding starts at the next multiple of 8 after the dictionary: 21 bytes used put it at
  // offset 24. Persist pads in the same way.
  size_t cursor = Padded(*used);
  // Rounding up can carry the cursor past the end of a chunk that lacks its last padding, as with
  // 24 in a chunk of 21 bytes. The test keeps the reader from starting there, and the missing
  // encoding is then reported as an error.
  std::unique_ptr<TokenEncodingInterface> encoding =
      cursor <= chunk.GetSize()
          ? storage_utils::CreateModelWithNameHeaderAligned<TokenEncodingInterface,
                                                            TokenEncodingFactory>(chunk, 8, &cursor)
          : nullptr;
  if (encoding == nullptr) {
    std::string message = "[EncodedSingleTrieStaticDictionary] Unable to create value encoding.";
    // Name an encoding this program does not know, so that the file's fault is plain.
    std::string name;
    // The name is read through a copy of the cursor. It is added to the message only if it can be
    // read and is not registered; an encoding that is known but failed to load gets the plain
    // message.
    size_t at = cursor;
    if (cursor <= chunk.GetSize() &&
        buffer_utils::ReadTypeNameFromPtrWithLengthHeaderAligned(
            chunk.GetConstBasePointer(), static_cast<size_t>(chunk.GetSize()), 8, &at, &name) &&
        !TokenEncodingInterfaceRegisterer::Global().IsRegistered(name)) {
      message += " Unknown encoding: " + name;
    }
    return absl::InternalError(message);
  }
  LoadFromDictionaryAndEncoding(std::move(dictionary), std::move(encoding));
  // The cursor now stands after the encoding, so the result covers both parts and the padding
  // between them.
  return cursor;
}

// Takes ownership of both parts and releases those held before. The values in the dictionary must
// have been written with this same encoding, as nothing here compares the two.
void EncodedSingleTrieStaticDictionary::LoadFromDictionaryAndEncoding(
    std::unique_ptr<SingleTrieStaticDictionary> dictionary,
    std::unique_ptr<TokenEncodingInterface> encoding) {
  dictionary_ = std::move(dictionary);
  encoding_ = std::move(encoding);
}

bool EncodedSingleTrieStaticDictionary::Persist(StoragePersisterInterface* persister) const {
  if (dictionary_ == nullptr || encoding_ == nullptr || persister == nullptr) return false;
  // The order is the one the load expects: the dictionary without a name, since its type is fixed,
  // and then the encoding behind a name header, since its type varies. If the first write fails,
  // the second is not tried.
  return storage_utils::PersistModelAligned(*dictionary_, 8, persister) &&
         storage_utils::PersistModelWithNameHeader8BytesAligned(*encoding_, persister);
}

size_t EncodedSingleTrieStaticDictionary::GetSerializedSizeInBytes() const {
  if (dictionary_ == nullptr || encoding_ == nullptr) return 0;
  // The sum has to follow what Persist writes. The 4 is the length field ahead of the encoding's
  // class name, and the two are padded as one piece: a name of 21 bytes makes 25, padded to 32.
  return Padded(dictionary_->GetSerializedSizeInBytes()) +
         Padded(4 + encoding_->GetClassName().size()) +
         Padded(encoding_->GetSerializedSizeInBytes());
}

uint32_t EncodedSingleTrieStaticDictionary::Size() const {
  return dictionary_ == nullptr ? 0 : dictionary_->Size();
}
uint32_t EncodedSingleTrieStaticDictionary::GetSupportedTokenCategory() const {
  return dictionary_ == nullptr ? 0 : dictionary_->GetSupportedTokenCategory();
}
bool EncodedSingleTrieStaticDictionary::ValuesAreFullWords() const {
  // With nothing loaded this answers true, unlike the neighbouring getters, which answer 0.
  return dictionary_ == nullptr || dictionary_->ValuesAreFullWords();
}

DictionaryInterface::Iterator* EncodedSingleTrieStaticDictionary::GetKeyIterator(
    LookupType type) const {
  Iterator* inner = dictionary_ == nullptr ? nullptr : dictionary_->GetKeyIterator(type);
  // Key queries are plain, hence the false: only the values read from this iterator go through the
  // encoding. A null inner iterator is passed on as null, so the wrapper can use its inner pointer
  // without testing it.
  return inner == nullptr ? nullptr : new EncodedKeyIterator(inner, encoding_.get(), false);
}

DictionaryInterface::Iterator* EncodedSingleTrieStaticDictionary::GetValueIterator(
    LookupType type) const {
  Iterator* inner = dictionary_ == nullptr ? nullptr : dictionary_->GetValueIterator(type);
  // Here the queries are values, so each pushed segment has to be encoded before it can match the
  // stored form.
  return inner == nullptr ? nullptr : new EncodedKeyIterator(inner, encoding_.get(), true);
}

DictionaryInterface::BFSIterator* EncodedSingleTrieStaticDictionary::GetBFSKeyIterator(
    const BFSIteratorOptions& options) const {
  BFSIterator* inner = dictionary_ == nullptr ? nullptr : dictionary_->GetBFSKeyIterator(options);
  // As with GetKeyIterator, input labels are keys and go in unencoded.
  return inner == nullptr ? nullptr : new EncodedBFSIterator(inner, encoding_.get(), false);
}

DictionaryInterface::BFSIterator* EncodedSingleTrieStaticDictionary::GetBFSValueIterator(
    const BFSIteratorOptions& options) const {
  BFSIterator* inner = dictionary_ == nullptr ? nullptr : dictionary_->GetBFSValueIterator(options);
  // The labels added to this iterator are plain values and are encoded one by one as they arrive.
  return inner == nullptr ? nullptr : new EncodedBFSIterator(inner, encoding_.get(), true);
}

bool EncodedSingleTrieStaticDictionary::GetKey(uint64_t entry_id, std::string* key) const {
  return dictionary_ != nullptr && dictionary_->GetKey(entry_id, key);
}

bool EncodedSingleTrieStaticDictionary::GetValue(uint64_t entry_id, std::string* value) const {
  // Cleared ahead of the dictionary test, so that a call before any load also leaves no old text
  // in the caller's string.
  if (value != nullptr) value->clear();
  if (dictionary_ == nullptr) return false;
  return DecodedValue(encoding_.get(), value,
                      [&](std::string* s) { return dictionary_->GetValue(entry_id, s); });
}

bool EncodedSingleTrieStaticDictionary::GetKeyValuePayload(uint64_t entry_id,
                                                           MemoryChunk* payload) const {
  return dictionary_ != nullptr && dictionary_->GetKeyValuePayload(entry_id, payload);
}
bool EncodedSingleTrieStaticDictionary::GetValuePayload(uint64_t entry_id,
                                                        MemoryChunk* payload) const {
  return dictionary_ != nullptr && dictionary_->GetValuePayload(entry_id, payload);
}
bool EncodedSingleTrieStaticDictionary::GetValueFingerprint(uint64_t entry_id,
                                                            uint16_t* fingerprint) const {
  return dictionary_ != nullptr && dictionary_->GetValueFingerprint(entry_id, fingerprint);
}
DictionaryInterface::Editor* EncodedSingleTrieStaticDictionary::Edit() const {
  return dictionary_ == nullptr ? nullptr : dictionary_->Edit();
}

LX_REGISTER_DATA_MODEL(EncodedSingleTrieStaticDictionary, "EncodedSingleTrieStaticDictionary")

}  // namespace z18a_vuvir::engine::hmm
