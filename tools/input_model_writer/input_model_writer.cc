/*
 * Turns plain token lists into the engine's dictionary objects and those objects into file bytes.
 * The trie builders pack each key with a value, let the trie builder assign key ids, and then use
 * those ids to make tables sorted by code. The direct and mapping builders only split pairs into
 * parallel arrays. Where a dictionary is checked after construction, an unloaded category counts
 * as refusal and becomes null. The image functions persist a finished dictionary into a memory
 * chunk and copy it out as a string.
 */
#include "tools/input_model_writer/input_model_writer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <cstring>

#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace lexora::tools::input_model_writer {
namespace {

namespace engine = ::z18a_vuvir::engine;

std::string ChunkText(const engine::MemoryChunk& chunk) {
  // An empty chunk returns early, so its base pointer is never read. Otherwise the explicit size
  // keeps zero bytes inside the image.
  if (chunk.GetSize() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                     static_cast<size_t>(chunk.GetSize()));
}

}  // namespace

// Fills the three outputs only after the last check that can fail, so on false they are left as
// they were.
bool BuildTokenTrie(const std::vector<SourceToken>& tokens, int32_t category,
                    std::unique_ptr<hmm::MarisaTrie>* trie, hmm::FlatVector<64>* token_ids,
                    hmm::FlatVector<32>* node_ids) {
  std::vector<hmm::TrieBuilderInterface::Entry> entries(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    // The trie's values carry the category bits, while the code table made below holds the bare
    // codes.
    const uint64_t id = tokens[i].code | hmm::token_id::CategoryBits(category);
    engine::MemoryChunk value;
    if (!value.Resize(8)) return false;
    std::memcpy(value.GetBasePointer(), &id, 8);
    entries[i].key = tokens[i].source;
    entries[i].values.push_back(value);
  }
  std::unique_ptr<hmm::TrieBuilderInterface> builder =
      hmm::TrieBuilderFactory::CreateBuilderByTrieName(hmm::kMarisaTrieTypeName);
  if (builder == nullptr) return false;
  std::unique_ptr<hmm::TrieInterface> built(builder->Build({}, &entries));
  // The class name is checked before the static_cast below, which would otherwise be undefined for
  // another trie type.
  if (built == nullptr || built->GetClassName() != hmm::kMarisaTrieTypeName) return false;
  trie->reset(static_cast<hmm::MarisaTrie*>(built.release()));
  // The tables list the codes ascending, each with the key id of its source.
  std::vector<std::pair<uint64_t, uint32_t>> by_code;
  // Build has filled in entries[i].id by now, and index i still pairs it with tokens[i]. For {"b",
  // 5} and {"a", 2} the sorted tables are codes 2, 5 and the key ids of "a", "b".
  for (size_t i = 0; i < tokens.size(); ++i) by_code.emplace_back(tokens[i].code, entries[i].id);
  std::sort(by_code.begin(), by_code.end());
  std::vector<uint64_t> codes;
  std::vector<uint32_t> nodes;
  for (const auto& [code, node] : by_code) {
    codes.push_back(code);
    nodes.push_back(node);
  }
  *token_ids = hmm::FlatVector<64>(codes);
  *node_ids = hmm::FlatVector<32>(nodes);
  return true;
}

std::unique_ptr<hmm::TokenDictionary> BuildTrieTokenDictionary(
    const std::vector<SourceToken>& tokens, int32_t category, int32_t language,
    bool case_sensitive) {
  std::unique_ptr<hmm::MarisaTrie> trie;
  hmm::FlatVector<64> codes;
  hmm::FlatVector<32> node_ids;
  if (!BuildTokenTrie(tokens, category, &trie, &codes, &node_ids)) return nullptr;
  auto dictionary = std::make_unique<hmm::TokenDictionary>(
      category, case_sensitive ? 1 : 0, language, std::move(trie), std::move(codes),
      std::move(node_ids));
  // The constructor has no return value to report parts it could not use, so the category is asked
  // instead.
  if (dictionary->GetCategory() == hmm::TokenDictionaryInterface::kUnloadedCategory) return nullptr;
  return dictionary;
}

// Ranges are passed on in the order given, without sorting or checking, and the result is never
// null.
std::unique_ptr<hmm::DirectTokenDictionary> BuildDirectTokenDictionary(
    const hmm::CodepointDictionaryMetaData& meta_data,
    const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  std::vector<uint32_t> starts;
  std::vector<uint32_t> lengths;
  for (const auto& [start, length] : ranges) {
    starts.push_back(start);
    lengths.push_back(length);
  }
  return std::make_unique<hmm::DirectTokenDictionary>(meta_data, hmm::FlatVector<32>(starts),
                                                      hmm::FlatVector<32>(lengths));
}

// The ids go in exactly as given: unlike in the trie builders, no category bits are added here.
std::unique_ptr<hmm::SimpleMappingTokenDictionary> BuildMappingTokenDictionary(
    const hmm::CodepointDictionaryMetaData& meta_data,
    const std::vector<std::pair<uint32_t, uint64_t>>& characters) {
  std::vector<uint32_t> code_points;
  std::vector<uint64_t> ids;
  for (const auto& [code_point, id] : characters) {
    code_points.push_back(code_point);
    ids.push_back(id);
  }
  return std::make_unique<hmm::SimpleMappingTokenDictionary>(
      meta_data, hmm::FlatVector<32>(code_points), hmm::FlatVector<64>(ids));
}

// Works in three passes: sort the tokens and gather every prefix's range, build a trie of those
// prefixes, then lay out per-node and per-token tables beside it. The token tables follow the
// sorted positions that the ranges refer to, so the sort must come first and the order must not
// change afterwards.
std::unique_ptr<hmm::ForwardTokenDictionary> BuildForwardTokenDictionary(
    std::vector<ForwardToken> tokens, const hmm::ForwardTokenDictionary::MetaData& meta_data) {
  // Sorting by bytes puts all sources that share a prefix next to each other, which lets one
  // [first, end) pair describe them. The stable sort keeps tokens with equal sources in input
  // order.
  std::stable_sort(tokens.begin(), tokens.end(), [](const ForwardToken& a, const ForwardToken& b) {
    return a.source < b.source;
  });
  // Must precede the packing below, where a position and an end each get 16 bits.
  if (tokens.size() > hmm::ForwardTokenDictionary::kMaxTokens) return nullptr;
  // Each prefix's positions [first, end) and summed probability.
  struct Prefix {
    uint32_t first = 0;
    uint32_t end = 0;
    double probability = 0;
  };
  std::map<std::string, Prefix> prefixes;
  for (size_t p = 0; p < tokens.size(); ++p) {
    const std::string& source = tokens[p].source;
    // Prefixes are cut at every byte, so one may end inside a multi-byte character. Sources "a",
    // "ab", "b" at positions 0, 1, 2 give "a" the range [0, 2), "ab" [1, 2) and "b" [2, 3).
    for (size_t length = 1; length <= source.size(); ++length) {
      auto [it, fresh] = prefixes.try_emplace(source.substr(0, length));
      // The first token to reach a prefix fixes its start; each later one only moves the end and
      // adds its probability.
      if (fresh) it->second.first = static_cast<uint32_t>(p);
      it->second.end = static_cast<uint32_t>(p + 1);
      it->second.probability += std::exp(static_cast<double>(tokens[p].log_prob));
    }
  }
  std::vector<hmm::TrieBuilderInterface::Entry> entries;
  std::vector<const Prefix*> of_entry;
  for (const auto& [key, prefix] : prefixes) {
    engine::MemoryChunk value;
    if (!value.Resize(4)) return nullptr;
    // The start takes the low half and the end the high half: [1, 2) becomes 0x20001.
    const uint32_t range = prefix.first | prefix.end << 16;
    std::memcpy(value.GetBasePointer(), &range, 4);
    entries.emplace_back();
    entries.back().key = key;
    entries.back().values.push_back(value);
    // Pointers into the map stay valid because nothing is inserted or erased after this loop
    // begins. They run parallel to entries, so each key id can later be matched to its
    // probability.
    of_entry.push_back(&prefix);
  }
  std::unique_ptr<hmm::TrieBuilderInterface> builder =
      hmm::TrieBuilderFactory::CreateBuilderByTrieName(hmm::kMarisaTrieTypeName);
  if (builder == nullptr) return nullptr;
  std::unique_ptr<hmm::TrieInterface> built(builder->Build({}, &entries));
  if (built == nullptr || built->GetClassName() != hmm::kMarisaTrieTypeName) return nullptr;
  std::unique_ptr<hmm::MarisaTrie> trie(static_cast<hmm::MarisaTrie*>(built.release()));

  const hmm::Quantizer quantizer;
  engine::MemoryChunk prefix_scores;
  const size_t nodes = trie->image().num_nodes();
  // With no nodes there is nothing to resize or fill, and the score chunk stays empty.
  if (nodes != 0 && !prefix_scores.Resize(nodes)) return nullptr;
  if (nodes != 0) std::memset(prefix_scores.GetBasePointer(), 0xFF, nodes);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Scores are indexed by trie node, not by key id, so the id is translated first. The bound
    // check keeps the write below inside the chunk.
    const uint32_t node = trie->image().NodeOfKey(entries[i].id);
    if (node >= nodes) return nullptr;
    // The probabilities are summed before the logarithm: tokens of 0.5 and 0.25 under one prefix
    // give 0.75, a cost of about 0.288.
    prefix_scores.GetBasePointer()[node] = static_cast<uint8_t>(
        quantizer.Encode(static_cast<float>(-std::log(of_entry[i]->probability))));
  }
  std::vector<uint64_t> ids;
  std::vector<uint32_t> scores;
  std::vector<uint32_t> lengths;
  std::vector<std::pair<uint32_t, uint32_t>> by_code;
  // Runs over the sorted tokens, so ids, scores and lengths share the positions stored in the
  // prefix ranges. Lengths count bytes, not characters.
  for (const ForwardToken& token : tokens) {
    ids.push_back(token.code | hmm::token_id::CategoryBits(meta_data.token_category()));
    scores.push_back(static_cast<uint32_t>(quantizer.Encode(-token.log_prob)));
    lengths.push_back(static_cast<uint32_t>(token.source.size()));
    uint32_t key_id = 0;
    // A source is its own longest prefix, so a nonempty one was added as a key above.
    if (!trie->GetNodeId(token.source, &key_id)) return nullptr;
    by_code.emplace_back(token.code, key_id);
  }
  std::sort(by_code.begin(), by_code.end());
  std::vector<uint32_t> codes;
  std::vector<uint32_t> node_ids;
  for (const auto& [code, node] : by_code) {
    codes.push_back(code);
    node_ids.push_back(node);
  }
  std::unique_ptr<hmm::TokenEncodingInterface> encoding;
  // Other encoding types pass a null encoding to the dictionary.
  if (meta_data.encoding_type() == hmm::ForwardTokenDictionary::MetaData::CUSTOM) {
    encoding = std::make_unique<hmm::UnicodeBlockEncoding>();
    if (!encoding->SetLanguage(meta_data.language())) return nullptr;
  }
  auto dictionary = std::make_unique<hmm::ForwardTokenDictionary>(
      meta_data, std::move(trie), hmm::FlatVector<64>(ids), hmm::FlatVector<32>(scores),
      hmm::FlatVector<32>(lengths), hmm::FlatVector<32>(codes), hmm::FlatVector<32>(node_ids),
      prefix_scores, std::move(encoding));
  if (dictionary->GetCategory() == hmm::TokenDictionaryInterface::kUnloadedCategory) {
    return nullptr;
  }
  return dictionary;
}

// The empty string is the only sign of failure, so callers test for it before writing a file.
std::string DictionaryImage(const hmm::TokenDictionaryInterface& dictionary) {
  engine::MemoryChunk chunk;
  engine::MemoryChunkStoragePersister sink(&chunk);
  if (!dictionary.Persist(&sink)) return std::string();
  return ChunkText(chunk);
}

std::string NameHeadedDictionaryImage(const hmm::TokenDictionaryInterface& dictionary) {
  engine::MemoryChunk chunk;
  engine::MemoryChunkStoragePersister sink(&chunk);
  // The name has to come first, padded to 8 bytes, with the body right behind it. If the name
  // cannot be written, Persist is not tried.
  if (!engine::buffer_utils::PersistStringAligned(dictionary.GetClassName(), 8, &sink) ||
      !dictionary.Persist(&sink)) {
    return std::string();
  }
  return ChunkText(chunk);
}

}  // namespace lexora::tools::input_model_writer
