/*
 * Stores a set of keys as a marisa image followed by one fixed-width value per key, indexed by key
 * id. Two readers share that image: TrieImage serves the exact, incremental and node walks, while
 * the marisa library turns ids back into keys and drives the prefix iterator. The builder lets
 * marisa write the image and hands it to the MarisaTrie constructor; Load takes a persisted block
 * instead. Both finish by setting loaded_ and then deriving the child tables and value bounds,
 * which must be redone whenever the image or the values change.
 */
#include "i18n/input/engine/hmm/internal/storage/marisa_trie.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "marisa/agent.h"
#include "marisa/base.h"
#include "marisa/iostream.h"
#include "marisa/keyset.h"
#include "marisa/trie.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using lexora::marisa_image::TrieImage;

constexpr size_t kMarisaBlockHeader = 16;  // u64 image size, u64 value width

// The size with its padding: 13 becomes 16, and 16 stays 16. The sum could wrap for a huge n, so
// Load compares n with the room left before calling this.
size_t MarisaAlign8(size_t n) { return n + buffer_utils::PaddingOf(n, 8); }

// Assembles the bytes from the highest down, so the result depends on neither the host's byte
// order nor the alignment of p.
uint64_t ReadMarisaU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool AppendMarisaU64(uint64_t v, StoragePersisterInterface* out) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  return out->Append(bytes, 8);
}

// The view owns nothing; the chunk's bytes must outlive whatever keeps it.
std::string_view ChunkView(const MemoryChunk& chunk) {
  return std::string_view(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                          static_cast<size_t>(chunk.GetSize()));
}

}  // namespace

LX_REGISTER_FACTORY(TrieRegistry, kMarisaTrieTypeName, []() -> std::unique_ptr<TrieInterface> {
  return std::make_unique<MarisaTrie>();
});
LX_REGISTER_FACTORY(TrieBuilderRegistry, kMarisaTrieTypeName,
                    []() -> std::unique_ptr<TrieBuilderInterface> {
                      return std::make_unique<MarisaTrieBuilder>();
                    });

MarisaTrie::MarisaTrie() = default;

// Takes over a trie marisa has just built, which holds its own memory, unlike the one Load maps
// onto the block. If the image does not open, the object ends up cleared with Size() 0, and that
// is how the builder learns of the failure.
MarisaTrie::MarisaTrie(const MemoryChunk& image, std::unique_ptr<marisa::Trie> trie,
                       const MemoryChunk& values, uint64_t value_width)
    : image_chunk_(image), trie_(std::move(trie)), values_(values), value_width_(value_width) {
  if (absl::Status s = image_.Open(ChunkView(image_chunk_)); !s.ok()) {
    LX_LOG(ERROR) << "The built trie image does not read: " << s.message();
    Clear();
    return;
  }
  // Must come before the next two calls: both read loaded_ and would leave their results empty.
  loaded_ = trie_ != nullptr;
  TabulateChildren();
  NoteValues();
}

MarisaTrie::~MarisaTrie() = default;

// Flattens the tree into arrays for tries of up to kTabulatedNodes nodes; otherwise all four stay
// empty. Node n's children are first_child_[n] up to but excluding first_child_[n + 1], and child
// c keeps its byte and link at c - 1, as the root, node 0, is nobody's child. If the root has
// children 1 to 3 and node 1 has child 4, first_child_ is {1, 4, 5, 5, 5, 5}.
void MarisaTrie::TabulateChildren() {
  first_child_.clear();
  child_byte_.clear();
  child_link_.clear();
  key_of_node_.clear();
  const size_t nodes = loaded_ ? image_.num_nodes() : 0;
  if (nodes == 0 || nodes > kTabulatedNodes) return;
  first_child_.resize(nodes + 1);
  child_byte_.resize(nodes - 1 + kChildBytePadding);
  child_link_.resize(nodes - 1);
  key_of_node_.resize(nodes);
  // Children come in node order, node n's right after node n - 1's (where a childless
  // node's would begin is where the next one's do), and every node but the root is one.
  size_t begin = image_.ChildrenBegin(TrieImage::kRoot);
  for (uint32_t node = 0; node < nodes; ++node) {
    uint32_t first = 0;
    uint32_t count = 0;
    // Returns where the next node's children begin, so the loop never has to search the tree bits
    // for a node's position again.
    begin = image_.ChildrenFrom(node, begin, &first, &count);
    first_child_[node] = first;
    key_of_node_[node] = image_.IsTerminal(node) ? image_.KeyId(node) : kNoKey;
    for (uint32_t c = first; c < first + count; ++c) {
      const uint8_t byte = image_.FirstLabelByte(c);
      child_byte_[c - 1] = byte;
      // The child is already known to be c, so the result is dropped and only the link is kept.
      image_.FindChild(node, byte, &child_link_[c - 1]);
    }
  }
  // An extra entry that closes the last node's range, so that reading n + 1 works for every node.
  first_child_[nodes] = static_cast<uint32_t>(nodes);
}

// Caps the number of keys with a value at what the value bytes can hold: 5 keys of width 2 over 10
// bytes give 5. The width is tested first, which keeps a trie without values from dividing by
// zero.
void MarisaTrie::NoteValues() {
  value_bytes_ = values_.GetConstBasePointer();
  valued_keys_ = loaded_ && value_width_ != 0 && value_bytes_ != nullptr
                     ? std::min<uint64_t>(image_.num_keys(), values_.GetSize() / value_width_)
                     : 0;
}

void MarisaTrie::Clear() {
  loaded_ = false;
  image_ = TrieImage();
  trie_.reset();
  image_chunk_ = MemoryChunk();
  values_ = MemoryChunk();
  value_width_ = 0;
  // With loaded_ false, these two calls empty the tables and set the value count to 0.
  TabulateChildren();
  NoteValues();
}

std::string MarisaTrie::GetClassName() const { return kMarisaTrieTypeName; }

// Returns the bytes used, padding included, or 0 on failure; bytes after the block are allowed.
// Everything is read and checked in locals first, so a failed load leaves the trie as it was.
size_t MarisaTrie::Load(const MemoryChunk& chunk) {
  const uint8_t* base = chunk.GetConstBasePointer();
  const uint64_t size = chunk.GetSize();
  if (size < kMarisaBlockHeader) return 0;
  const uint64_t image_size = ReadMarisaU64(base);
  const uint64_t width = ReadMarisaU64(base + 8);
  const uint64_t room = size - kMarisaBlockHeader;
  // The plain size is compared first so that the rounding cannot wrap. The padding must fit too:
  // with 20 bytes of room, an image of 18 is refused because it takes 24.
  if (image_size == 0 || image_size > room || MarisaAlign8(image_size) > room) return 0;
  // marisa reads the image as 64-bit words in place.
  if (reinterpret_cast<uintptr_t>(base + kMarisaBlockHeader) % 8 != 0) return 0;
  MemoryChunk image_chunk = chunk.GetSubChunk(kMarisaBlockHeader, image_size);
  TrieImage image;
  if (!image.Open(ChunkView(image_chunk)).ok()) return 0;
  auto trie = std::make_unique<marisa::Trie>();
  try {
    // map copies nothing: the marisa trie goes on reading these bytes, so they must stay in place
    // as long as it lives. It reports a bad image by throwing. The size check then makes sure the
    // image fills exactly the length in the header, since the values are located from that length.
    trie->map(image_chunk.GetConstBasePointer(), static_cast<size_t>(image_size));
    if (trie->io_size() != image_size) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  size_t used = kMarisaBlockHeader + MarisaAlign8(static_cast<size_t>(image_size));
  const uint64_t keys = image.num_keys();
  MemoryChunk values;
  if (width != 0 && keys != 0) {
    const uint64_t rest = size - used;
    // Dividing avoids an overflowing product: 40 bytes left and a width of 8 allow at most 5 keys.
    // Only then is keys * width computed.
    if (keys > rest / width) return 0;
    const uint64_t value_bytes = keys * width;
    if (MarisaAlign8(static_cast<size_t>(value_bytes)) > rest) return 0;
    values = chunk.GetSubChunk(used, value_bytes);
    used += MarisaAlign8(static_cast<size_t>(value_bytes));
  }
  // All checks have passed, so the members may be replaced now. The tables come last because they
  // are derived from image_, values_, value_width_ and loaded_.
  image_chunk_ = image_chunk;
  trie_ = std::move(trie);
  image_ = std::move(image);
  values_ = values;
  value_width_ = width;
  loaded_ = true;
  TabulateChildren();
  NoteValues();
  return used;
}

// Writes the layout Load reads: image size, value width, image, values, the last two padded to 8.
// The chain stops at the first append that fails, so a false result may leave part of the block
// written.
bool MarisaTrie::Persist(StoragePersisterInterface* out) const {
  if (!loaded_ || out == nullptr) return false;
  const size_t image_size = static_cast<size_t>(image_chunk_.GetSize());
  const size_t value_bytes = static_cast<size_t>(values_.GetSize());
  return AppendMarisaU64(image_size, out) && AppendMarisaU64(value_width_, out) &&
         out->Append(image_chunk_.GetConstBasePointer(), image_size) &&
         buffer_utils::PersistPaddingAligned(image_size, 8, out) &&
         out->Append(values_.GetConstBasePointer(), value_bytes) &&
         buffer_utils::PersistPaddingAligned(value_bytes, 8, out);
}

// Must agree with what Persist writes: an image of 100 bytes with 5 values of 2 bytes takes 16 +
// 104 + 16 = 136.
size_t MarisaTrie::GetSerializedSizeInBytes() const {
  if (!loaded_) return 0;
  return kMarisaBlockHeader + MarisaAlign8(static_cast<size_t>(image_chunk_.GetSize())) +
         MarisaAlign8(static_cast<size_t>(values_.GetSize()));
}

size_t MarisaTrie::Size() const { return loaded_ ? image_.num_keys() : 0; }

bool MarisaTrie::GetKey(uint32_t key_id, std::string* key) const {
  if (!loaded_ || key_id >= image_.num_keys()) return false;
  try {
    // One agent a thread for every trie: its search state is allocated at its first
    // reverse lookup and only reset by the next (an agent of its own per call allocated
    // and freed it for every word read back).
    thread_local marisa::Agent agent;
    agent.set_query(static_cast<std::size_t>(key_id));
    // The key text lives in the agent's state and is overwritten by the next lookup on this
    // thread, so it is copied out at once.
    trie_->reverse_lookup(agent);
    key->assign(agent.key().ptr(), agent.key().length());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The position argument is ignored, as a key has just one value. A null value pointer only asks
// whether the key has one. Key 3 with width 2 is read at offset 6; the id is widened first so the
// product is not cut to 32 bits.
bool MarisaTrie::GetValue(uint32_t key_id, size_t, MemoryChunk* value) const {
  if (!loaded_ || key_id >= image_.num_keys() || value_width_ == 0) return false;
  if (value == nullptr) return true;
  return values_.GetSubChunk(uint64_t{key_id} * value_width_, value_width_, value);
}

// Walks from a fresh state and accepts only a complete key. A string that is merely the beginning
// of a longer key gives false and leaves key_id unwritten.
bool MarisaTrie::GetNodeId(std::string_view key, uint32_t* key_id) const {
  if (!loaded_) return false;
  SearchState state;
  return IncrementalLookup(key, &state, key_id) == kKey;
}

bool MarisaTrie::GetRootTraversableNodeId(uint32_t* node) const {
  if (!loaded_ || image_.num_keys() == 0) return false;
  *node = TrieImage::kRoot;
  return true;
}

// Fills the two lists in parallel, so label i leads to child i; a label may be several bytes long.
// Both are emptied first, and false means either a bad node or one without children.
bool MarisaTrie::GetChildrenByTraversableNodeId(uint32_t node,
                                                std::vector<std::string>* edge_labels,
                                                std::vector<uint32_t>* children) const {
  edge_labels->clear();
  children->clear();
  if (!loaded_ || node >= image_.num_nodes()) return false;
  uint32_t first = 0;
  uint32_t count = 0;
  image_.Children(node, &first, &count);
  for (uint32_t c = first; c < first + count; ++c) {
    edge_labels->emplace_back();
    image_.AppendLabel(c, &edge_labels->back());
    children->push_back(c);
  }
  return count != 0;
}

// Gives the text from the root to the node, whether or not a key ends there.
bool MarisaTrie::GetKeyByTraversableNodeId(uint32_t node, std::string* key) const {
  if (!loaded_ || node >= image_.num_nodes()) return false;
  key->clear();
  image_.AppendKey(node, key);
  return true;
}

bool MarisaTrie::GetIncomeEdgeByTraversableNodeId(uint32_t node, std::string* label) const {
  if (!loaded_ || node >= image_.num_nodes()) return false;
  label->clear();
  image_.AppendLabel(node, label);
  return true;
}

// Maps a tree node to the id of the key ending at it, and fails for nodes that lie only on the way
// to longer keys.
bool MarisaTrie::GetNodeIdByTraversableNodeId(uint32_t node, uint32_t* key_id) const {
  if (!loaded_ || node >= image_.num_nodes()) return false;
  const uint32_t key = KeyOf(node);
  if (key == kNoKey) return false;
  *key_id = key;
  return true;
}

// Resumes from state, so a caller can extend the same query and pass it whole again. With the keys
// "cab" and "cabbage", the query "cabba" ends inside the edge "bage": it returns kPath with the
// state at node "cab", position 3. A later "cabbage" goes on from there and returns kKey. On
// kNoPath the state is left untouched.
MarisaTrie::LookupResult MarisaTrie::IncrementalLookup(std::string_view query,
                                                       SearchState* state,
                                                       uint32_t* key_id) const {
  uint32_t node = state->node;
  size_t pos = state->query_pos;
  while (pos < query.size()) {
    uint64_t link = TrieImage::kNoLink;
    const uint32_t child = FindChild(node, static_cast<uint8_t>(query[pos]), &link);
    if (child == TrieImage::kNoNode) return kNoPath;
    // Without a link the label is the one byte FindChild has already matched.
    if (link == TrieImage::kNoLink) {
      node = child;
      ++pos;
      continue;
    }
    // The match starts at pos again, so the count includes the first byte and pos moves by the
    // whole label.
    const size_t matched = image_.MatchLink(link, query.substr(pos));
    if (matched == TrieImage::kMismatch) return kNoPath;
    if (matched == TrieImage::kTextEnds) break;  // the query ends inside the edge
    node = child;
    pos += matched;
  }
  state->node = node;
  state->query_pos = pos;
  // True only after the break above: the state stays at the node before the edge, and no key can
  // end inside an edge.
  if (pos < query.size()) return kPath;
  const uint32_t key = KeyOf(node);
  if (key == kNoKey) return kPath;
  *key_id = key;
  return kKey;
}

// Borrows the trie's image, so the trie must outlive the cursor.
MarisaTrie::PredictiveCursor::PredictiveCursor(const MarisaTrie* trie) : image_(&trie->image_) {}

// A negative edge_child starts at node itself. Otherwise the prefix ended inside the edge into
// edge_child, and only the rest of that label belongs to the completion: for "cabba", 2 bytes of
// "bage" are consumed and "ge" remains. Nothing is visited before the first Next.
void MarisaTrie::PredictiveCursor::Start(uint32_t node, int32_t edge_child, size_t consumed) {
  started_ = false;
  frames_.clear();
  completion_.clear();
  start_ = node;
  if (edge_child >= 0) {
    start_ = static_cast<uint32_t>(edge_child);
    image_->AppendLabel(start_, &completion_);
    completion_.erase(0, consumed);
  }
}

// Opens a frame on the node's children; the children of consecutive nodes lie one after
// another in the tree bits, so only a frame's first child costs a select.
void MarisaTrie::PredictiveCursor::Push(uint32_t node, size_t begin) {
  uint32_t first = 0;
  uint32_t count = 0;
  image_->ChildrenFrom(node, begin, &first, &count);
  // Remembers the completion's length at this node, to which Next cuts it back before each child.
  // The ranks stay unset until a child needs one.
  frames_.push_back(Frame{first, first + count, completion_.size(),
                          count == 0 ? 0 : image_->ChildrenBegin(first), kUnranked, kUnranked});
}

// Walks the subtree depth first with its own stack, stopping at each node where a key ends. A node
// comes before its descendants, so "cab" is reported before "cabbage". The key's id is in key_id_
// and the text after the prefix in completion_.
bool MarisaTrie::PredictiveCursor::Next() {
  if (!started_) {
    started_ = true;
    Push(start_, image_->ChildrenBegin(start_));
    if (image_->IsTerminal(start_)) {
      key_id_ = image_->KeyId(start_);
      return true;
    }
  }
  while (!frames_.empty()) {
    Frame& top = frames_.back();
    if (top.next_child == top.end_child) {
      frames_.pop_back();
      continue;
    }
    const uint32_t node = top.next_child++;
    const size_t begin = top.next_begin;
    // Removes what the previous sibling and its descendants appended.
    completion_.resize(top.key_length);
    if (image_->HasLongLabel(node)) {
      // The rank is looked up once per frame; later siblings with long labels take the following
      // ranks in turn.
      if (top.long_label_rank == kUnranked) top.long_label_rank = image_->LongLabelRank(node);
      image_->AppendLongLabel(node, top.long_label_rank++, &completion_);
    } else {
      image_->AppendLabel(node, &completion_);
    }
    const bool terminal = image_->IsTerminal(node);
    if (terminal) {
      // Siblings are consecutive nodes, so the next key among them takes the next id.
      if (top.key_rank == kUnranked) top.key_rank = image_->KeyId(node);
      key_id_ = static_cast<uint32_t>(top.key_rank++);
    }
    uint32_t first = 0;
    uint32_t count = 0;
    // The sibling's children begin right after this node's.
    top.next_begin = image_->ChildrenFrom(node, begin, &first, &count);
    // push_back may move the frames, so top must not be used after this, and its next_begin is
    // stored beforehand. The frame is opened even when a key is about to be reported, so that the
    // next call continues with this node's children.
    frames_.push_back(Frame{first, first + count, completion_.size(),
                            count == 0 ? 0 : image_->ChildrenBegin(first), kUnranked, kUnranked});
    if (terminal) return true;
  }
  return false;
}

// Positions the cursor on the keys that begin with prefix. On a miss the cursor is finished rather
// than left on an earlier search.
bool MarisaTrie::PredictiveSearch(std::string_view prefix, PredictiveCursor* cursor) const {
  SearchState state;
  uint32_t key_id = 0;
  if (IncrementalLookup(prefix, &state, &key_id) == kNoPath) {
    cursor->Finish();
    return false;
  }
  if (state.query_pos == prefix.size()) {
    cursor->Start(state.node);
  } else {
    // The prefix ends inside the edge of the child its next byte leads to.
    const uint32_t child =
        image_.FindChild(state.node, static_cast<uint8_t>(prefix[state.query_pos]));
    // The bytes after query_pos are those already matched within the edge, and Start cuts them
    // from the label.
    cursor->Start(state.node, static_cast<int32_t>(child), prefix.size() - state.query_pos);
  }
  return true;
}

// marisa's predictive search from the root for the key text.
class MarisaTrie::PrefixIterator : public MarisaTrie::IteratorBase {
 public:
  using IteratorBase::IteratorBase;

  bool GetKey(std::string* key) const override {
    key->assign(agent_.key().ptr(), agent_.key().length());
    return true;
  }
  void Next() override {
    if (has_entry_) Search();
  }

 protected:
  // Setting the query restarts the agent's search, and the first Search then finds the first key,
  // if there is one.
  bool Lookup() override {
    query_ = key_;  // the agent keeps a pointer to its query
    try {
      agent_.set_query(query_.data(), query_.size());
    } catch (const std::exception&) {
      has_entry_ = false;
      return false;
    }
    Search();
    return has_entry_;
  }

 private:
  void Search() {
    try {
      // Calling predictive_search again with the same agent yields the next key, which is why Next
      // needs no position of its own. An exception ends the iteration like a plain miss.
      has_entry_ = trie_->trie_->predictive_search(agent_);
    } catch (const std::exception&) {
      has_entry_ = false;
    }
    if (has_entry_) key_id_ = static_cast<uint32_t>(agent_.key().id());
  }

  marisa::Agent agent_;
  std::string query_;
};

// The caller owns the iterator, which refers to this trie and must not outlive it.
MarisaTrie::ExactMatchIterator* MarisaTrie::GetExactMatchIterator() const {
  return loaded_ ? new ExactMatchIterator(this) : nullptr;
}

// Lookup types other than exact and prefix get null, as does a trie that is not loaded.
TrieInterface::Iterator* MarisaTrie::GetKeyIterator(LookupType type) const {
  if (!loaded_) return nullptr;
  if (type == EXACT_MATCH) return GetExactMatchIterator();
  if (type == PREFIX_MATCH) return new PrefixIterator(this);
  return nullptr;
}

// Needs at least one entry, each with exactly one value, all of the same size, since values are
// found by key id times width. Also writes each key's id back into its entry. The caller owns the
// result; null means failure.
TrieInterface* MarisaTrieBuilder::Build(const Options& options, std::vector<Entry>* entries) {
  if (entries == nullptr || entries->empty()) return nullptr;
  for (const Entry& entry : *entries) {
    if (entry.values.size() != 1) {
      LX_LOG(ERROR) << "Each key should contains only 1 value.";
      return nullptr;
    }
    if (entry.values[0].GetSize() != entries->front().values[0].GetSize()) {
      LX_LOG(ERROR) << "Length of each value should be same.";
      return nullptr;
    }
  }
  const uint64_t width = entries->front().values[0].GetSize();
  // Any other key_order leaves the flags at 0, which means marisa's defaults.
  int flags = 0;
  if (options.key_order == 0) flags = MARISA_LABEL_ORDER;
  if (options.key_order == 1) flags = MARISA_WEIGHT_ORDER;

  auto trie = std::make_unique<marisa::Trie>();
  marisa::Keyset keyset;
  std::string written;
  try {
    for (const Entry& entry : *entries) {
      // Entry weights count only for order 1; otherwise all keys weigh the same.
      keyset.push_back(entry.key.data(), entry.key.size(),
                       options.key_order == 1 ? entry.weight : 1.0f);
    }
    trie->build(keyset, flags);
    std::ostringstream out;
    out << *trie;
    written = out.str();
    // Duplicates are merged, not refused: "a", "b", "a" gives 2 keys for 3 entries, so sizes below
    // use the trie's count, not the number of entries.
    if (trie->num_keys() != entries->size()) {
      LX_LOG(WARNING) << "The key set may contain duplicated entries: "
                      << "input " << entries->size() << " vs. "
                      << "output " << trie->num_keys();
    }
    // Load insists on the same equality, so an image failing here could not be read back.
    if (written.size() != trie->io_size()) {
      LX_LOG(ERROR) << "Invalid louds trie size: " << written.size() << " vs. expected "
                    << trie->io_size();
      return nullptr;
    }
  } catch (const std::exception& e) {
    LX_LOG(ERROR) << "Failed to build the trie: " << e.what();
    return nullptr;
  }

  MemoryChunk image;
  if (!image.Resize(written.size()) || image.GetBasePointer() == nullptr) {
    LX_LOG(ERROR) << "Failed to allocate size for the generated trie.";
    return nullptr;
  }
  std::memcpy(image.GetBasePointer(), written.data(), written.size());
  const size_t keys = trie->num_keys();
  MemoryChunk values;
  if (width != 0) {
    if (keys > SIZE_MAX / width || !values.Resize(keys * width) ||
        values.GetBasePointer() == nullptr) {
      LX_LOG(ERROR) << "Failed to allocate size for the value chunk.";
      return nullptr;
    }
  }
  uint8_t* out = width != 0 ? values.GetBasePointer() : nullptr;
  for (size_t i = 0; i < entries->size(); ++i) {
    Entry& entry = (*entries)[i];
    // marisa stores the ids in the keyset in the order the keys were pushed, so item i belongs to
    // entry i. Duplicates share an id and the last one's value stays.
    entry.id = static_cast<uint32_t>(keyset[i].id());
    if (width != 0) {
      std::memcpy(out + entry.id * width, entry.values[0].GetConstBasePointer(), width);
    }
  }
  auto* built = new MarisaTrie(image, std::move(trie), values, width);
  // There is at least one key here, so the 0 reported by a trie whose image did not open cannot
  // match.
  if (built->Size() != keys) {
    delete built;
    return nullptr;
  }
  return built;
}

}  // namespace z18a_vuvir::engine::hmm
