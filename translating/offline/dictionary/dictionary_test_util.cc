#include "translating/offline/dictionary/dictionary_test_util.h"

#include <cstdint>
#include <sstream>

#include "flatbuffers/flatbuffers.h"
#include "marisa/agent.h"
#include "marisa/iostream.h"
#include "marisa/keyset.h"
#include "marisa/trie.h"
#include "translating/offline/dictionary/dictionary_generated.h"

namespace translating::offline::dictionary::testing {
namespace {

struct Side {
  marisa::Trie trie;
  std::string image;

  int Id(const std::string& phrase) const {
    marisa::Agent agent;
    agent.set_query(phrase.data(), phrase.size());
    if (!trie.lookup(agent)) return -1;
    return static_cast<int>(agent.key().id());
  }
};

void Build(const std::vector<std::string>& phrases, Side* side) {
  marisa::Keyset keyset;
  for (const std::string& p : phrases) keyset.push_back(p.data(), p.size());
  side->trie.build(keyset);
  std::ostringstream out;
  out << side->trie;
  side->image = out.str();
}

flatbuffers::Offset<IndexAndContentVectorFb> Mapping(
    flatbuffers::FlatBufferBuilder& fbb, const std::vector<DictionaryEntry>& entries,
    const Side& source, const Side& target, const std::vector<std::pair<int, int>>& extra,
    long long first_offset) {
  std::vector<uint32_t> offsets(source.trie.size(), 0);
  std::vector<uint8_t> counts(source.trie.size(), 0);
  std::vector<int32_t> encodings;
  std::vector<uint8_t> parts;
  for (size_t k = 0; k < entries.size(); ++k) {
    const DictionaryEntry& entry = entries[k];
    const int id = source.Id(entry.source);
    offsets[id] = static_cast<uint32_t>(encodings.size());
    if (k == 0 && first_offset >= 0) offsets[id] = static_cast<uint32_t>(first_offset);
    counts[id] = static_cast<uint8_t>(entry.targets.size());
    for (const auto& [phrase, pos] : entry.targets) {
      encodings.push_back(target.Id(phrase));
      parts.push_back(static_cast<uint8_t>(pos));
    }
  }
  for (const auto& [id, pos] : extra) {
    encodings.push_back(id);
    parts.push_back(static_cast<uint8_t>(pos));
  }
  auto index = CreateIndexVectorFb(fbb, fbb.CreateVector(offsets), fbb.CreateVector(counts));
  auto content =
      CreateContentVectorFb(fbb, fbb.CreateVector(encodings), fbb.CreateVector(parts));
  return CreateIndexAndContentVectorFb(fbb, index, content);
}

flatbuffers::Offset<flatbuffers::Vector<uint8_t>> TrieVector(flatbuffers::FlatBufferBuilder& fbb,
                                                               const std::string& image) {
  fbb.ForceVectorAlignment(image.size(), sizeof(uint8_t), 8);
  return fbb.CreateVector(reinterpret_cast<const uint8_t*>(image.data()), image.size());
}

}  // namespace

std::string WriteDictionaryImage(const DictionaryImage& image) {
  std::vector<std::string> x_phrases;
  std::vector<std::string> y_phrases;
  for (const DictionaryEntry& e : image.x_to_y) {
    x_phrases.push_back(e.source);
    for (const auto& t : e.targets) y_phrases.push_back(t.first);
  }
  for (const DictionaryEntry& e : image.y_to_x) {
    y_phrases.push_back(e.source);
    for (const auto& t : e.targets) x_phrases.push_back(t.first);
  }
  Side x;
  Side y;
  Build(x_phrases, &x);
  Build(y_phrases, &y);

  flatbuffers::FlatBufferBuilder fbb;
  auto x_to_y = Mapping(fbb, image.x_to_y, x, y, image.extra_x_to_y_content,
                        image.first_x_to_y_offset);
  flatbuffers::Offset<IndexAndContentVectorFb> y_to_x;
  if (image.with_y_to_x) y_to_x = Mapping(fbb, image.y_to_x, y, x, {}, -1);
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> x_trie;
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> y_trie;
  if (image.with_x_trie) x_trie = TrieVector(fbb, x.image);
  if (image.with_y_trie) y_trie = TrieVector(fbb, y.image);
  auto root = CreateBiDirectionDictionaryFb(
      fbb, fbb.CreateString("reserved"), fbb.CreateString(image.x_lang_code),
      fbb.CreateString(image.y_lang_code), x_trie, y_trie, x_to_y, y_to_x,
      fbb.CreateString(image.build_date), 0);
  FinishBiDirectionDictionaryFbBuffer(fbb, root);
  return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

}  // namespace translating::offline::dictionary::testing
