// libFuzzer target: static dictionary files from outside must never make the loaders or
// their lookups read outside them. The first byte picks the class (single-trie, two-trie,
// encoded single-trie); the rest is copied to 8-aligned memory, as files are mapped. A
// loaded dictionary is searched exactly and by prefix, by key and by value, walked breadth
// first, read by entry id, walked as a lexicon, and persisted again.
// Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/encoded_single_trie_static_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_static_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/static_dictionary.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace {

namespace hmm = z18a_vuvir::engine::hmm;
using z18a_vuvir::engine::MemoryChunk;

// Besides plain letters there are raw byte strings. 0x50 and 0x51 are the numbers the seeds give
// tokens "a" and "b", and D8 A7 is the UTF-8 form of U+0627, a value in the seeds.
constexpr const char* kQueries[] = {"",     "a",    "b",        "x",        "ab",
                                    "\x02", "\x50", "\x50\x51", "\xD8\xA7", "\x02\x27\xFF"};

// Results are ignored: an id may be unknown to the dictionary, and what matters is that each
// getter copes with it.
void Read(const hmm::DictionaryInterface& dictionary, uint64_t entry_id) {
  std::string text;
  MemoryChunk payload;
  uint16_t fingerprint = 0;
  dictionary.GetKey(entry_id, &text);
  dictionary.GetValue(entry_id, &text);
  dictionary.GetKeyValuePayload(entry_id, &payload);
  dictionary.GetValuePayload(entry_id, &payload);
  dictionary.GetValueFingerprint(entry_id, &fingerprint);
}

// A template, because plain and breadth-first iterators offer the same getters without being
// passed as one type. The id found is then read back through the dictionary, which takes a
// different path to the same data.
template <typename It>
void ReadCurrent(const hmm::DictionaryInterface& dictionary, const It& it) {
  std::string text;
  MemoryChunk payload;
  uint16_t fingerprint = 0;
  uint64_t entry_id = 0;
  it.GetKey(&text);
  it.GetValue(&text);
  it.GetKeyValuePayload(&payload);
  it.GetValuePayload(&payload);
  it.GetValueFingerprint(&fingerprint);
  if (it.GetEntryId(&entry_id)) Read(dictionary, entry_id);
}

// Runs each kind of access on one loaded dictionary. Every walk has a step limit, so tables with
// huge ranges can't stall a run.
void Exercise(const hmm::DictionaryInterface& dictionary) {
  for (const hmm::LookupType type : {hmm::EXACT_MATCH, hmm::PREFIX_MATCH}) {
    for (const bool values : {false, true}) {
      hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::Iterator> it(
          values ? dictionary.GetValueIterator(type) : dictionary.GetKeyIterator(type));
      // A dictionary may offer no iterator of a kind, as a value-only one does for keys.
      if (!it) continue;
      for (const char* query : kQueries) {
        it->Reset();
        it->Push(query);
        for (int steps = 0; !it->Done() && steps < 64; ++steps, it->Next()) {
          ReadCurrent(dictionary, *it);
        }
        // Pushes and pops once more after the walk, even if the query itself matched nothing, to
        // try the iterator in that state too.
        it->Push("b");
        it->Pop();
      }
    }
  }
  for (const bool values : {false, true}) {
    hmm::DictionaryInterface::BFSIteratorOptions options;
    options.lookup_type = values ? hmm::EXACT_MATCH : hmm::PREFIX_MATCH;
    // Scores by size alone, as a payload may be empty and have no first byte to read.
    options.score_callback = [](const MemoryChunk& pair, const MemoryChunk& value) {
      return static_cast<float>(pair.GetSize() + value.GetSize());
    };
    options.multi_edge_entry_limit = 2;
    hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::BFSIterator> bfs(
        values ? dictionary.GetBFSValueIterator(options) : dictionary.GetBFSKeyIterator(options));
    if (!bfs) continue;
    uint32_t edge = 0;
    for (const char* query : kQueries) {
      hmm::BFSIteratorInput input;
      // The ten queries form a chain of vertices 0 to 3: edges 0, 3, 6 and 9 go from 0 to 1, edges
      // 1, 4 and 7 from 1 to 2, the rest from 2 to 3.
      input.from = edge % 3;
      input.to = static_cast<int32_t>(edge % 3 + 1);
      input.label = query;
      input.can_start = input.can_continue = true;
      input.extensible = 1;
      input.input_units = 1;
      // The counter advances only here, after both vertices have been worked out from it.
      input.edge_id = static_cast<int32_t>(edge++);
      bfs->Add(input);
    }
    for (int vertex = 1; vertex <= 3; ++vertex) {
      bfs->PrepareEntries(vertex);
      for (int steps = 0; !bfs->Done() && steps < 64; ++steps, bfs->Next()) {
        ReadCurrent(dictionary, *bfs);
        bfs->GetRankingScore();
      }
    }
  }
  // Ids made up here rather than taken from an iterator, among them offset 511, the largest that
  // fits nine bits.
  for (uint64_t id :
       {uint64_t{0}, uint64_t{1}, uint64_t{7}, hmm::dictionary_utils::KeyBasedEntryId(0, 0),
        hmm::dictionary_utils::KeyBasedEntryId(1, 511),
        hmm::dictionary_utils::KeyBasedEntryId(2, 3)}) {
    Read(dictionary, id);
  }
  std::unique_ptr<keyboard::decoder::LexiconInterface> lexicon(
      dictionary.GetTraversableLexiconInterface(nullptr));
  if (lexicon != nullptr) {
    std::vector<keyboard::decoder::LexiconNode> frontier = {lexicon->GetRootNode()};
    // Takes nodes from the back, so it goes depth first, and stops after 256 nodes however many
    // children the tables claim.
    for (int visited = 0; !frontier.empty() && visited < 256; ++visited) {
      const keyboard::decoder::LexiconNode node = frontier.back();
      frontier.pop_back();
      float log_prob = 0;
      lexicon->GetKey(node);
      lexicon->TermLogProb(node, &log_prob);
      lexicon->IsEndOfTerm(node);
      std::vector<keyboard::decoder::LexiconNode> children;
      lexicon->GetChildren(node, &children);
      frontier.insert(frontier.end(), children.begin(), children.end());
    }
  }
  MemoryChunk copy;
  z18a_vuvir::engine::MemoryChunkStoragePersister persister(&copy);
  dictionary.Persist(&persister);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Rounds up to whole words: 9 bytes of image take (9 + 7) / 8 = 2 words. The chunk is still
  // given the exact size, so the padding is not part of the image.
  std::vector<uint64_t> aligned((size - 1 + 7) / 8);
  // With no image bytes the vector is empty and its pointer may be null, which memcpy must not be
  // given.
  if (size > 1) std::memcpy(aligned.data(), data + 1, size - 1);
  const MemoryChunk chunk(
      new hmm::PointerWrapperMMap(reinterpret_cast<const char*>(aligned.data()), size - 1));
  // Declared after the buffer and the chunk, so it is destroyed before the memory it may point
  // into.
  std::unique_ptr<hmm::DictionaryInterface> dictionary;
  switch (data[0] % 3) {
    case 0:
      dictionary = std::make_unique<hmm::SingleTrieStaticDictionary>();
      break;
    case 1:
      dictionary = std::make_unique<hmm::StaticDictionary>();
      break;
    default:
      dictionary = std::make_unique<hmm::EncodedSingleTrieStaticDictionary>();
      break;
  }
  if (dictionary->LoadFromMemoryChunk(chunk, "").ok()) Exercise(*dictionary);
  return 0;
}
