// libFuzzer target: token dictionary files from outside must never make the loaders, their
// iterators or their token strings read outside them. The first byte picks the class
// (trie, direct, simple mapping, Korean token, Korean composing, forward); the rest is copied to
// 8-aligned memory, as files are mapped. A loaded dictionary is searched, walked breadth
// first over source texts and target characters, walked as a lexicon, and persisted again.
// Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/korean_sm_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/direct_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/forward_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/korean_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/simple_mapping_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace {

namespace hmm = z18a_vuvir::engine::hmm;
using Input = hmm::TokenDictionaryBFSIterator::TokenDictBFSIteratorInput;

// Mixes ASCII, an upper-case letter that case folding changes, Han text of one and two characters,
// jamo, whole Hangul syllables and U+F0000, which equals kMultiCharCodeBase.
constexpr const char* kQueries[] = {"a", "zhong", "guo", "%", "ab", "B", "中", "中国",
                                    "\xF3\xB0\x80\x80", "ㅎ", "ㅏ", "ㄴ", "한", "ㄱ", "ㅡ",
                                    "ㄹ", "국", ""};

// Target characters go only to the Korean and forward classes: the others refuse them with
// a log line.
void Exercise(const hmm::TokenDictionaryInterface& dictionary, bool targets) {
  hmm::TokenDictionaryIterator* it = dictionary.GetIterator();
  if (it != nullptr) {
    for (const char* query : kQueries) {
      // Each query starts from an empty one; without this, it would be pushed on top of the text
      // before it.
      it->Reset();
      // Category -1 and the unknown language match any dictionary, so the request is not turned
      // away whatever the file says its own are.
      if (!it->PushSource(-1, hmm::TokenValue::kUnknownLanguage, query)) continue;
      // The step limit bounds the time spent on one input, however many entries a file yields.
      for (int steps = 0; !it->Done() && steps < 64; ++steps, it->Next()) {
        hmm::TokenValue value;
        std::string token;
        // The results are thrown away: the point is that the reads behind them take place.
        if (it->GetTokenValue(&value)) dictionary.GetToken(value, &token);
      }
    }
    it->Destroy();
  }
  hmm::TokenDictionaryBFSIterator* bfs = dictionary.GetBFSIterator();
  if (bfs != nullptr) {
    int edge = 0;
    for (const char* query : kQueries) {
      Input input;
      // The queries are spread in turn over three spans, 0 to 1, 1 to 2 and 2 to 3, so that paths
      // of several edges can form.
      input.from = edge % 3;
      input.to = edge % 3 + 1;
      input.text = query;
      input.prefix_length = 1;
      // The counter moves on here, so the conditions below see the index plus one. Index 3 is thus
      // the first unreachable edge, and with targets on, index 4 ("ab") is the first target input.
      // The separator flags are off exactly for the edges from 2 to 3.
      input.input_edge_index = edge++;
      input.reachable = edge % 4 != 0;
      input.separator_flags[0] = input.separator_flags[1] = edge % 3 != 0;
      input.input_type =
          targets && edge % 5 == 0 ? hmm::TokenDictionaryBFSIterator::kTargetInput : 0;
      bfs->Add(input);
    }
    // Takes the end vertices in ascending order, after every edge has been added.
    for (int vertex = 1; vertex <= 3; ++vertex) {
      bfs->PrepareEntries(vertex);
      for (int steps = 0; !bfs->Done() && steps < 256; ++steps, bfs->Next()) {
        hmm::TokenValue value;
        std::string token;
        if (bfs->GetTokenValue(&value)) {
          dictionary.GetToken(value, &token);
          int position = 0;
          std::vector<std::string> tokens;
          std::vector<int> languages;
          // Feeds the encoded string just produced back into the decoder, starting at its first
          // byte.
          dictionary.GetTokenStringsFromEncodedString(0, value.text, &position, &tokens,
                                                      &languages);
        }
        uint64_t status = 0;
        std::vector<z18a_vuvir::engine::lib::lattice::EdgeStub> path;
        z18a_vuvir::engine::lib::lattice::Range range;
        float weight = 0;
        // The path queries need a status id, so they are made only when the iterator gives one.
        if (bfs->GetStatusId(&status)) {
          bfs->GetReversedLatticeEdgePath(status, &path);
          bfs->GetPathRange(status, &range);
          bfs->GetPathWeight(status, &weight);
        }
      }
    }
    // Called once entries up to vertex 3 have been prepared, so that there is later state behind
    // the given vertex.
    bfs->ResetFrom(2);
    bfs->Destroy();
  }
  // The interface's default answers null, so a dictionary without a lexicon skips this walk.
  std::unique_ptr<keyboard::decoder::LexiconInterface> lexicon(
      dictionary.GetTraversableLexiconInterface(""));
  if (lexicon != nullptr) {
    std::vector<keyboard::decoder::LexiconNode> frontier = {lexicon->GetRootNode()};
    // Taking nodes from the back makes the walk depth first. The limit counts visited nodes and so
    // ends the walk even if the children never run out.
    for (int visited = 0; !frontier.empty() && visited < 256; ++visited) {
      const keyboard::decoder::LexiconNode node = frontier.back();
      frontier.pop_back();
      float score = 0;
      lexicon->TermLogProb(node, &score);
      lexicon->PrefixLogProb(node, &score);
      lexicon->GetKey(node);
      std::vector<keyboard::decoder::LexiconNode> children;
      lexicon->GetChildren(node, &children);
      frontier.insert(frontier.end(), children.begin(), children.end());
    }
  }
  // Writes to memory, and the outcome is ignored: a refusal to persist is not an error here.
  z18a_vuvir::engine::MemoryChunk image;
  z18a_vuvir::engine::MemoryChunkStoragePersister sink(&image);
  dictionary.Persist(&sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Whole 64-bit words give the payload its alignment. An input of 10 bytes has 9 of payload and
  // takes (9 + 7) / 8 = 2 words, while the chunk below is still told 9. Declared before the chunk
  // and the dictionary, the words are also destroyed after them.
  std::vector<uint64_t> aligned((size - 1 + 7) / 8);
  // With no payload the vector is empty and its data may be null, which memcpy must not be given
  // even for zero bytes.
  if (size > 1) std::memcpy(aligned.data(), data + 1, size - 1);
  const z18a_vuvir::engine::MemoryChunk chunk(
      new hmm::PointerWrapperMMap(reinterpret_cast<const char*>(aligned.data()), size - 1));
  std::unique_ptr<hmm::TokenDictionaryInterface> dictionary;
  // The seeds start with bytes 0 to 5 in this same order, and the test for targets below relies on
  // it too, so renumbering a class means changing all three. A byte of 9 picks case 3.
  switch (data[0] % 6) {
    case 0: dictionary = std::make_unique<hmm::TokenDictionary>(); break;
    case 1: dictionary = std::make_unique<hmm::DirectTokenDictionary>(); break;
    case 2: dictionary = std::make_unique<hmm::SimpleMappingTokenDictionary>(); break;
    case 3: dictionary = std::make_unique<hmm::KoreanTokenDictionary>(); break;
    case 4: dictionary = std::make_unique<hmm::KoreanSMTokenDictionary>(); break;
    default: dictionary = std::make_unique<hmm::ForwardTokenDictionary>(); break;
  }
  // Only a dictionary that loaded is exercised; numbers 3 to 5 are the classes that take target
  // characters.
  if (dictionary->LoadFromMemoryChunk(chunk, "").ok()) Exercise(*dictionary, data[0] % 6 >= 3);
  return 0;
}
