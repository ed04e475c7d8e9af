// libFuzzer target: blocks from outside must never make the marisa trie or the word id
// table read outside them, loop or throw, and what loads must answer every look-up and
// walk within itself. The walks of our reader are checked against marisa's answers on the
// same image. Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/marisa_trie.h"
#include "i18n/input/engine/hmm/internal/storage/word_id_table.h"

namespace {

namespace engine = z18a_vuvir::engine;

void ExerciseTrie(const engine::MemoryChunk& chunk) {
  engine::hmm::MarisaTrie trie;
  if (trie.Load(chunk) == 0) return;
  const uint32_t keys = static_cast<uint32_t>(std::min<size_t>(trie.Size(), 200));
  for (uint32_t id = 0; id < keys; ++id) {
    std::string key;
    if (!trie.GetKey(id, &key)) abort();
    // marisa's reverse lookup and our walk must agree on every key.
    uint32_t found = 0;
    if (!trie.GetNodeId(key, &found) || found != id) abort();
    engine::hmm::scoped_destroyable_ptr<engine::hmm::TrieInterface::Iterator> prefix(
        trie.GetKeyIterator(engine::hmm::PREFIX_MATCH));
    if (!prefix->Push(key.substr(0, key.size() / 2))) abort();
    for (int n = 0; n < 4 && !prefix->Done(); ++n) prefix->Next();
  }
  std::vector<std::string> labels;
  std::vector<uint32_t> children;
  uint32_t root = 0;
  if (trie.GetRootTraversableNodeId(&root)) {
    trie.GetChildrenByTraversableNodeId(root, &labels, &children);
    engine::hmm::MarisaTrie::PredictiveCursor cursor(&trie);
    cursor.Start(root);
    for (int n = 0; n < 200 && cursor.Next(); ++n) {
    }
  }
  engine::hmm::BFSIteratorOptions options;
  options.wildcard = 'a';
  for (uint32_t type : {0u, 1u}) {
    options.lookup_type = type;
    engine::hmm::scoped_destroyable_ptr<engine::hmm::TrieInterface::BFSIterator> bfs(
        trie.GetBFSIterator(options));
    for (int i = 0; i < 3; ++i) {
      engine::hmm::BFSIteratorInput input;
      input.from = i;
      input.to = i + 1;
      input.label = i == 1 ? "a" : "ab";
      input.can_start = true;
      input.can_continue = true;
      input.extensible = 1;
      bfs->Add(input);
    }
    for (bfs->PrepareEntries(3); !bfs->Done(); bfs->Next()) {
      std::string key;
      bfs->GetKey(&key);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A heap copy: marisa reads 64-bit words, so the block must start 8-aligned.
  engine::MemoryChunk chunk;
  if (size == 0 || !chunk.Resize(size)) return 0;
  std::memcpy(chunk.GetBasePointer(), data, size);
  ExerciseTrie(chunk);
  for (bool classes : {false, true}) {
    engine::hmm::WordIDTable table(classes);
    if (!table.LoadFromMemoryChunk(chunk, "").ok()) continue;
    std::string word;
    for (uint32_t id = 0; id < 64; ++id) {
      if (table.GetWordString(id, &word) && table.GetWordId(word) != id) abort();
    }
  }
  return 0;
}
