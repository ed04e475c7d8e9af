/*
 * Drives an editable dictionary through loading, walking, editing and saving, starting from an
 * arbitrary block of bytes. The first byte picks the dictionary kind and format version, and the
 * rest is the image to load. Results of the calls after loading are ignored; what counts is that
 * they run to the end.
 */
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_exercise.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_mutable_dictionary.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace {

namespace hmm = z18a_vuvir::engine::hmm;
using z18a_vuvir::engine::MemoryChunk;

void WalkPairs(const hmm::MutableDictionaryInterface& dictionary, bool key_side) {
  hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::Iterator> it(
      key_side ? dictionary.GetKeyIterator(hmm::PREFIX_MATCH)
               : dictionary.GetValueIterator(hmm::PREFIX_MATCH));
  if (!it || !it->Push("")) return;
  // The step limit ends the walk even if the loaded data describes a huge or endless sequence of
  // pairs.
  for (int steps = 0; !it->Done() && steps < 512; ++steps, it->Next()) {
    std::string text;
    MemoryChunk payload;
    uint64_t id = 0;
    uint16_t fingerprint = 0;
    it->GetKey(&text);
    it->GetValue(&text);
    it->GetKeyValuePayload(&payload);
    it->GetValuePayload(&payload);
    it->GetValueFingerprint(&fingerprint);
    // The lookups by id make sense only when the iterator could supply one.
    if (it->GetEntryId(&id)) {
      dictionary.GetKey(id, &text);
      dictionary.GetValue(id, &text);
      dictionary.GetKeyValuePayload(id, &payload);
      dictionary.GetCorrespondingSize(id);
    }
  }
}

}  // namespace

namespace z18a_vuvir::engine::testing {

// True means the image loaded, not that the later edits or the save succeeded. A first byte of 6
// selects version 2 (6 % 4) and, through bit 4, the single-trie kind.
bool ExerciseMutableDictionaryBlob(const uint8_t* data, size_t size) {
  if (size == 0) return false;
  // Copies the image into 8-byte words for alignment, rounding up: 9 image bytes take 2 words. The
  // buffer is declared before the chunk and the dictionaries, so it outlives both.
  std::vector<uint64_t> aligned((size - 1 + 7) / 8);
  if (size > 1) std::memcpy(aligned.data(), data + 1, size - 1);
  const MemoryChunk chunk(
      new hmm::PointerWrapperMMap(reinterpret_cast<const char*>(aligned.data()), size - 1));
  hmm::DataVersionHeader header = hmm::MutableDictionary::DefaultHeader();
  header.major_version = data[0] % 4;
  hmm::MutableDictionary two_tries;
  hmm::SingleTrieMutableDictionary one_trie;
  // The cast gives both branches a common type; the two classes could not otherwise meet in one
  // conditional.
  hmm::MutableDictionaryInterface& dictionary =
      (data[0] & 4) != 0 ? static_cast<hmm::MutableDictionaryInterface&>(one_trie) : two_tries;
  if (dictionary.Load(chunk, header) == 0) return false;
  WalkPairs(dictionary, true);
  WalkPairs(dictionary, false);
  hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::Editor> editor(dictionary.Edit());
  if (editor) {
    MemoryChunk pair_payload;
    MemoryChunk value_payload;
    pair_payload.Resize(static_cast<uint64_t>(dictionary.GetBytesPerKeyValuePayload()));
    if ((data[0] & 4) == 0) {
      // The size comes from the loaded metadata and may be negative; unclamped, -1 would turn into
      // an enormous unsigned length.
      value_payload.Resize(
          static_cast<uint64_t>(std::max(two_tries.meta_data().value_payload_size(), 0)));
    }
    // One key is a prefix of the other and both share a value, so removing "ab" has to leave "a"
    // in place. The pair "k1", "v1" exists only if the image held it.
    editor->Add("ab", "x", pair_payload, value_payload);
    editor->Add("a", "x", pair_payload, value_payload);
    editor->Remove("ab", "x");
    editor->Remove("k1", "v1");
    WalkPairs(dictionary, true);
  }
  MemoryChunk image;
  z18a_vuvir::engine::MemoryChunkStoragePersister sink(&image);
  dictionary.Persist(&sink);
  return true;
}

}  // namespace z18a_vuvir::engine::testing
