/*
 * Turns a DictionaryImage into file bytes and locates the parts of a trie inside such bytes. The
 * writer gathers the phrases of each language from both directions, builds the two tries, and then
 * writes the mappings, whose arrays are indexed by source key id and hold target key ids; the
 * tries therefore have to exist first. The walker shares no state with the writer and steps
 * through a serialised trie in layout order, noting offsets as it goes.
 */
#include "translating/offline/dictionary/dictionary_test_util.h"

#include <cstdint>
#include <cstring>
#include <sstream>

#include "flatbuffers/flatbuffers.h"
#include "marisa/agent.h"
#include "marisa/iostream.h"
#include "marisa/keyset.h"
#include "marisa/trie.h"
#include "translating/offline/dictionary/dictionary_generated.h"

namespace translating::offline::dictionary::testing {
namespace {

// The trie answers id queries while the image holds its serialised bytes; both come from one
// build, so the ids in a mapping fit the stored trie.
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

// A phrase given twice becomes one key, so callers need not remove duplicates.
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
  // One slot per source key, zero at first: a key without an entry keeps count 0 and so has no
  // targets.
  std::vector<uint32_t> offsets(source.trie.size(), 0);
  std::vector<uint8_t> counts(source.trie.size(), 0);
  std::vector<int32_t> encodings;
  std::vector<uint8_t> parts;
  for (size_t k = 0; k < entries.size(); ++k) {
    const DictionaryEntry& entry = entries[k];
    // The source must be a key of its trie, since -1 would index outside the arrays;
    // WriteDictionaryImage adds each source beforehand.
    const int id = source.Id(entry.source);
    // In the German sample Haus gets offset 0 and count 3, laufen 3 and 3, leer 6 and 0.
    offsets[id] = static_cast<uint32_t>(encodings.size());
    if (k == 0 && first_offset >= 0) offsets[id] = static_cast<uint32_t>(first_offset);
    // Stored in one byte, so an entry can have at most 255 targets. The count stays the same when
    // the offset is replaced.
    counts[id] = static_cast<uint8_t>(entry.targets.size());
    for (const auto& [phrase, pos] : entry.targets) {
      encodings.push_back(target.Id(phrase));
      parts.push_back(static_cast<uint8_t>(pos));
    }
  }
  // These pairs follow the content of the entries, so no range reaches them unless first_offset
  // moves one.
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
  // marisa maps 64-bit words in place, so the bytes need an 8-byte boundary. The call must come
  // right before CreateVector, with the same length.
  fbb.ForceVectorAlignment(image.size(), sizeof(uint8_t), 8);
  return fbb.CreateVector(reinterpret_cast<const uint8_t*>(image.data()), image.size());
}

// Walks the image: arrays are a u64 byte count, the bytes and padding to 8 bytes; a bit
// vector is its word array, u32 bit count, u32 one count and three index arrays.
class Walker {
 public:
  explicit Walker(std::string_view image) : image_(image) {}

  size_t at() const { return at_; }
  uint32_t U32() { return Take<uint32_t>(); }
  // The array's first byte; its byte count goes to *bytes.
  size_t Array(size_t* bytes = nullptr) {
    const uint64_t n = Take<uint64_t>();
    if (bytes != nullptr) *bytes = static_cast<size_t>(n);
    const size_t start = at_;
    // The stored count excludes padding: 13 bytes advance the position by 16, and 16 bytes also by
    // 16.
    at_ += static_cast<size_t>((n + 7) / 8 * 8);
    return start;
  }
  struct BitsAt {
    size_t units, counts, ranks, select1;
    uint32_t num_1s;
  };
  BitsAt Bits() {
    BitsAt b{};
    b.units = Array();
    // Noted before the two reads below move the position past the counts.
    b.counts = at_;
    U32();
    b.num_1s = U32();
    b.ranks = Array();
    Array();
    b.select1 = Array();
    return b;
  }

  TrieImageParts Trie() {
    TrieImageParts parts;
    const BitsAt louds = Bits();
    parts.louds_units = louds.units;
    parts.louds_counts = louds.counts;
    parts.louds_ranks = louds.ranks;
    parts.louds_select1 = louds.select1;
    Bits();  // terminal flags
    const BitsAt links = Bits();
    parts.link_units = links.units;
    parts.labels = Array();
    Array();  // link values: words, width, mask, count
    U32();
    U32();
    Take<uint64_t>();
    parts.tail = Array(&parts.tail_bytes);
    Bits();  // tail end flags
    // Links lead either into the tail or into a nested trie, which is stored here when the tail is
    // empty. Its offsets are dropped, but it must be walked to reach the outer trie's cache.
    if (links.num_1s != 0 && parts.tail_bytes == 0) Trie();
    size_t cache_bytes = 0;
    parts.cache = Array(&cache_bytes);
    parts.cache_entries = cache_bytes / 12;
    parts.root_children = at_;
    U32();
    U32();  // config
    return parts;
  }

 private:
  template <typename T>
  T Take() {
    T value{};
    // A read that would cross the end yields zero and still advances; a zero link count also ends
    // the recursion in Trie.
    if (at_ + sizeof(T) <= image_.size()) std::memcpy(&value, image_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }

  std::string_view image_;
  size_t at_ = 16;  // past the header
};

}  // namespace

// Offsets count from the start of the view, which may run on past the trie, as the layout and not
// the length ends the walk.
TrieImageParts FindTrieImageParts(std::string_view image) { return Walker(image).Trie(); }

std::string WriteDictionaryImage(const DictionaryImage& image) {
  std::vector<std::string> x_phrases;
  std::vector<std::string> y_phrases;
  // Targets need ids as well, so each direction feeds both phrase lists.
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
  // A default offset leaves the field out of the table, which is how a missing direction or trie
  // is written.
  if (image.with_y_to_x) y_to_x = Mapping(fbb, image.y_to_x, y, x, {}, -1);
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> x_trie;
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> y_trie;
  // The trie was built even when it is left out here, so the mapping ids remain valid.
  if (image.with_x_trie) x_trie = TrieVector(fbb, x.image);
  if (image.with_y_trie) y_trie = TrieVector(fbb, y.image);
  auto root = CreateBiDirectionDictionaryFb(
      fbb, fbb.CreateString("reserved"), fbb.CreateString(image.x_lang_code),
      fbb.CreateString(image.y_lang_code), x_trie, y_trie, x_to_y, y_to_x,
      fbb.CreateString(image.build_date), 0);
  FinishBiDirectionDictionaryFbBuffer(fbb, root);
  // Copies the bytes, because the builder frees its buffer on return.
  return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

}  // namespace translating::offline::dictionary::testing
