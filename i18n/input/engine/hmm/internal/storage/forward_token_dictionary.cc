/*
 * Maps typed source text to scored tokens: a trie finds keys, each key gives a range of positions,
 * and parallel tables hold the id, score and full key length at each position. A depth-first and a
 * breadth-first iterator share one ranking base, and a third view exposes the trie byte by byte to
 * the keyboard decoder. A second pair of tables, sorted by code, leads back from a token to its
 * source key. Lookups need a dictionary whose parts passed PartsAgree, because later reads index
 * the tables on the strength of it. Iterators and views hold a plain pointer to the dictionary,
 * which must outlive them.
 */
#include "i18n/input/engine/hmm/internal/storage/forward_token_dictionary.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "absl/status/status.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/hmm/internal/storage/token_target_inputs.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {

LX_REGISTER_DATA_MODEL(ForwardTokenDictionary, "ForwardTokenDictionary")

namespace {

// Loading, saving and the size computation must all use this one alignment, or the cursor would
// miss the start of the next section.
constexpr size_t kAlign = 8;

// Rounds up to the alignment: 13 becomes 16, and 16 stays 16.
size_t Padded(size_t n) { return n + buffer_utils::PaddingOf(n, kAlign); }

// The one code point of a one-character text.
bool OneCharacter(std::string_view text, char32_t* code_point) {
  if (text.empty()) return false;
  // Stepping over the first character must land exactly on the end; a longer text stops short of
  // it.
  if (string_utils::AdvanceOneUTF8Character(text.data()) != text.data() + text.size()) {
    return false;
  }
  *code_point = string_utils::Utf8StringToChar32(text);
  return true;
}

// Bytes of the UTF-8 character its first byte starts, by the high four bits.
size_t Utf8LengthOf(uint8_t first) {
  // For example 0xE4 has high bits 14 and starts a 3-byte character. Values below 12 cover ASCII
  // and also continuation bytes, which therefore count as one byte.
  const int high = first >> 4;
  return high < 12 ? 1 : high < 14 ? 2 : high == 14 ? 3 : 4;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Ranking shared by both iterators.

class ForwardTokenDictionary::IteratorBase {
 public:
  // Starts in the done state: current_ equals the limit until a lookup fills the entries and sets
  // it to 0.
  explicit IteratorBase(const ForwardTokenDictionary* dictionary)
      : dictionary_(dictionary),
        current_(0),
        case_sensitive_(dictionary->meta_data_.case_sensitive()),
        target_as_source_(dictionary->meta_data_.target_as_source()) {
    current_ = Limit();
  }

 protected:
  // One candidate token for one matched key. The key length is kept because the same position can
  // be reached through keys of different lengths, and comparing it with token_meta_ tells a full
  // match from a prefix match.
  struct SortEntry {
    uint16_t position;
    uint16_t key_length;
    float sort_score;
    int64_t status_id;
  };

  // Higher score first, then lower position.
  static bool CompByScore(const SortEntry& a, const SortEntry& b) {
    return a.sort_score != b.sort_score ? a.sort_score > b.sort_score : a.position < b.position;
  }

  // Drains the trie iterator and turns each matched key into one entry per token position, then
  // ranks them. It is a template so that both kinds of trie iterator can use it; status_of
  // supplies the lattice state, or -1 where there is none.
  template <typename TrieIterator, typename StatusOf>
  void PartialSortMatchedTokens(TrieIterator* trie_iterator, StatusOf status_of) {
    entries_.clear();
    for (; !trie_iterator->Done(); trie_iterator->Next()) {
      uint32_t node_id = 0;
      std::string key;
      if (!trie_iterator->GetNodeId(&node_id) || !trie_iterator->GetKey(&key)) continue;
      // An empty value makes GetPosRange take the node id itself as the position, so a value left
      // over from the previous key must not remain here.
      if (!trie_iterator->GetValue(&value_)) value_ = MemoryChunk();
      uint32_t first = 0;
      uint32_t end = 0;
      dictionary_->GetPosRange(node_id, value_, &first, &end);
      const int64_t status_id = status_of(*trie_iterator);
      for (uint32_t p = first; p < end; ++p) {
        float score = dictionary_->TokenScore(p) + dictionary_->MatchScore(key.size(), p);
        // A key that spells the token's full length is ranked with 0 in place of the sum of token
        // and match scores.
        if (key.size() == dictionary_->token_meta_.at(p)) score = 0;
        entries_.push_back(SortEntry{static_cast<uint16_t>(p), static_cast<uint16_t>(key.size()),
                                     score, status_id});
      }
    }
    // Just the best `limit` entries are put in order, and the rest are never reached because
    // EntriesDone stops at the limit. With no more entries than the limit, they stay in the order
    // in which the trie gave them.
    const size_t limit = Limit();
    if (limit != 0 && entries_.size() > limit) {
      std::partial_sort(entries_.begin(), entries_.begin() + static_cast<ptrdiff_t>(limit),
                        entries_.end(), CompByScore);
    }
    current_ = 0;
  }

  // A negative maximum counts as 0, and 0 means that no entry is ever offered.
  uint32_t Limit() const {
    return static_cast<uint32_t>(std::max(dictionary_->max_num_tokens_, 0));
  }
  // Moving current_ to the limit as well keeps the iterator done until the next lookup.
  void ClearEntries() {
    entries_.clear();
    current_ = Limit();
  }
  bool EntriesDone() const { return current_ >= Limit() || current_ >= entries_.size(); }
  // Fills the value from the tables at the current entry's position. The flag is true for a prefix
  // match, that is, when the matched key's length differs from the token's full length. Fails when
  // done or when the id cannot be encoded.
  bool GetEntryTokenValue(TokenValue* value) const {
    if (EntriesDone()) return false;
    const SortEntry& entry = entries_[current_];
    value->token_code = dictionary_->token_ids_.at(entry.position);
    value->language = static_cast<int16_t>(dictionary_->meta_data_.language());
    value->flag = dictionary_->token_meta_.at(entry.position) != entry.key_length;
    return dictionary_->UpdateEncodedString(value);
  }
  // Reports the match part alone; the token's own score influences the ranking but is not included
  // here.
  float EntryScore() const {
    if (EntriesDone()) return 0;
    const SortEntry& entry = entries_[current_];
    return dictionary_->MatchScore(entry.key_length, entry.position);
  }
  // Builds a token straight from the text without a trie lookup: the code point itself becomes the
  // code, and the literal bit marks it so that GetToken later turns it back into a character
  // instead of searching the code table.
  bool GetTargetTokenValue(std::string_view text, int category, int language,
                           TokenValue* value) const {
    char32_t code_point = 0;
    if (!OneCharacter(text, &code_point)) {
      LX_LOG(ERROR) << "Only support target token of 1 character";
      return false;
    }
    value->token_code = static_cast<uint64_t>(code_point) | token_id::kLiteralBit |
                        token_id::CategoryBits(category);
    value->language = static_cast<int16_t>(language);
    value->flag = false;
    dictionary_->UpdateEncodedString(value);
    return true;
  }
  // Unless the dictionary is case sensitive, queries are lowered before they reach the trie, so
  // its keys have to be in that form to be found.
  std::string SourceText(std::string_view text) const {
    return case_sensitive_ ? std::string(text) : AsciiLowered(text);
  }
  bool Matches(int category, int language) const {
    return TokenRequestMatches(dictionary_->GetCategory(), dictionary_->GetLanguage(), category,
                               language);
  }

  const ForwardTokenDictionary* dictionary_;
  std::vector<SortEntry> entries_;
  uint32_t current_;
  bool case_sensitive_;
  bool target_as_source_;
  MemoryChunk value_;
};

// ---------------------------------------------------------------------------------------
// Depth first: segments are collected and looked up, last pushed first, at a separator.

class ForwardTokenDictionary::DFSIterator : public TokenDictionaryIterator,
                                            private IteratorBase {
 public:
  // Takes ownership of the trie iterator.
  DFSIterator(const ForwardTokenDictionary* dictionary, TrieInterface::Iterator* trie_iterator)
      : IteratorBase(dictionary), trie_iterator_(trie_iterator) {}

  // Just queues the text; the trie is not touched before the separator. After a committed lookup,
  // or while a target is held, pushes are refused until Pop or Reset.
  bool PushSource(int category, int language, std::string_view text) override {
    if (!Matches(category, language) || committed_ || (target_ && !pending_.empty())) {
      return false;
    }
    pending_.push_back(SourceText(text));
    return true;
  }
  // A target stands alone, so it is refused when anything is pending. Its text is kept unlowered,
  // and current_ = 0 makes the single result available at once, with no separator needed.
  bool PushTarget(int category, int language, std::string_view text) override {
    if (target_as_source_) return PushSource(category, language, text);
    if (!Matches(category, language) || !pending_.empty()) return false;
    pending_.push_back(std::string(text));
    target_language_ = language;
    target_ = true;
    current_ = 0;
    return true;
  }
  // Runs the lookup. The trie iterator is brought from its last committed segments to the wanted
  // ones by popping and pushing just the part that differs. With nothing pending, or with a
  // target, there is nothing to look up and the call succeeds.
  bool PushSeparator() override {
    if (pending_.empty() || target_) return true;
    committed_ = true;
    // Reversed: after pushing "a" and then "b" the trie sees "b", "a". Prepending further segments
    // to the source text therefore extends the trie walk at its end, and the common start can be
    // kept.
    const std::vector<std::string> wanted(pending_.rbegin(), pending_.rend());
    size_t common = 0;
    while (common < committed_segments_.size() && common < wanted.size() &&
           committed_segments_[common] == wanted[common]) {
      ++common;
    }
    // With every segment already there the last is pushed again, to start the walk anew.
    if (common == wanted.size()) --common;
    // committed_segments_ changes together with each successful Pop or Push, so it still mirrors
    // the trie iterator if one of them fails midway.
    while (committed_segments_.size() > common) {
      if (!trie_iterator_->Pop()) return false;
      committed_segments_.pop_back();
    }
    for (size_t i = common; i < wanted.size(); ++i) {
      if (!trie_iterator_->Push(wanted[i])) return false;
      committed_segments_.push_back(wanted[i]);
    }
    PartialSortMatchedTokens(trie_iterator_.get(),
                             [](const TrieInterface::Iterator&) { return int64_t{-1}; });
    return true;
  }
  // Drops the last pushed segment and the current results, and allows pushes again. The trie
  // iterator keeps its segments; the next separator reconciles them.
  bool Pop() override {
    committed_ = false;
    target_ = false;
    const bool had = !pending_.empty();
    if (had) pending_.pop_back();
    ClearEntries();
    return had;
  }
  int GetNumQuerySegments() const override { return static_cast<int>(pending_.size()); }
  // In target mode there is exactly one result, present while current_ is 0.
  bool GetTokenValue(TokenValue* value) const override {
    if (value == nullptr) return false;
    if (target_) {
      return current_ == 0 &&
             GetTargetTokenValue(pending_.front(), dictionary_->GetCategory(), target_language_,
                                 value);
    }
    return GetEntryTokenValue(value);
  }
  float GetScore() const override { return target_ ? 0 : EntryScore(); }
  bool Done() const override { return target_ ? current_ != 0 : EntriesDone(); }
  void Next() override {
    if (target_) {
      current_ = 1;
    } else {
      ++current_;
    }
  }
  // Leaves the trie iterator and committed_segments_ alone on purpose of reuse: they still agree
  // with each other, and the next PushSeparator pops whatever no longer fits.
  void Reset() override {
    committed_ = false;
    target_ = false;
    pending_.clear();
    ClearEntries();
  }

 private:
  scoped_destroyable_ptr<TrieInterface::Iterator> trie_iterator_;
  std::vector<std::string> pending_;             // in push order
  std::vector<std::string> committed_segments_;  // in the trie iterator's order
  bool target_ = false;
  bool committed_ = false;
  int target_language_ = TokenValue::kUnknownLanguage;
};

// ---------------------------------------------------------------------------------------
// Breadth first over the input lattice; one-character target inputs of a vertex first.

class ForwardTokenDictionary::BFSIterator : public TokenDictionaryBFSIterator,
                                            private IteratorBase {
 public:
  BFSIterator(const ForwardTokenDictionary* dictionary, TrieInterface::BFSIterator* trie_iterator)
      : IteratorBase(dictionary), trie_iterator_(trie_iterator) {}

  // Routes one lattice edge. Source text, and targets when they are treated as source, go to the
  // trie; other targets are kept aside and offered directly. Inputs of another category or
  // language are dropped silently.
  void Add(const TokenDictBFSIteratorInput& input) override {
    if (!Matches(input.category, input.language)) return;
    if (input.input_type != kTargetInput || target_as_source_) {
      const MetaData& meta = dictionary_->meta_data_;
      // The expansion key stands for a whole list: one edge carrying it becomes one trie edge per
      // expanded key. The comparison uses the raw text, and the expanded keys are added as they
      // are, without lowering.
      if (input.text == meta.expansion_key()) {
        for (const std::string& expanded : meta.expanded_keys()) AddToTrie(input, expanded);
        return;
      }
      AddToTrie(input, SourceText(input.text));
      return;
    }
    targets_.Add(input);
  }
  // The trie has to finish this vertex before its matches are collected. Results then come in two
  // runs, first the targets stored for the vertex and then the ranked entries.
  void PrepareEntries(int vertex) override {
    trie_iterator_->PrepareEntries(vertex);
    PartialSortMatchedTokens(trie_iterator_.get(), [](const TrieInterface::BFSIterator& it) {
      uint32_t id = 0;
      return it.GetStatusId(&id) ? int64_t{id} : int64_t{-1};
    });
    vertex_ = vertex;
    target_index_ = 0;
  }
  // Entries prepared for a vertex before the reset point remain valid and are kept; those at or
  // after it are dropped, and -1 marks that no vertex is prepared.
  void ResetFrom(int vertex) override {
    trie_iterator_->ResetFrom(vertex);
    if (vertex_ >= vertex) {
      ClearEntries();
      vertex_ = -1;
    }
    targets_.ResetFrom(vertex);
  }
  // Two kinds of id come out of here: targets get theirs from the vertex and target index, trie
  // matches carry the one noted when the entries were collected.
  bool GetStatusId(uint64_t* status_id) const override {
    if (status_id == nullptr || Done()) return false;
    if (CurrentTarget() != nullptr) {
      *status_id = TokenTargetInputs::StatusId(vertex_, target_index_);
      return true;
    }
    *status_id = static_cast<uint64_t>(entries_[current_].status_id);
    return true;
  }
  // The id may belong to a target or to a trie match, which is why the trie iterator is handed
  // over along with it; the two methods below do the same.
  bool GetReversedLatticeEdgePath(uint64_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override {
    return targets_.GetReversedLatticeEdgePath(status_id, *trie_iterator_, path);
  }
  bool GetPathRange(uint64_t status_id, lib::lattice::Range* range) const override {
    return targets_.GetPathRange(status_id, *trie_iterator_, range);
  }
  bool GetPathWeight(uint64_t status_id, float* weight) const override {
    return targets_.GetPathWeight(status_id, *trie_iterator_, weight);
  }
  bool GetTokenValue(TokenValue* value) const override {
    if (value == nullptr || Done()) return false;
    if (const TokenTargetInputs::Target* target = CurrentTarget()) {
      return GetTargetTokenValue(target->text, dictionary_->GetCategory(), target->language,
                                 value);
    }
    return GetEntryTokenValue(value);
  }
  float GetScore() const override { return CurrentTarget() != nullptr ? 0 : EntryScore(); }
  uint64_t GetBitwiseProperty(uint64_t status_id) const override {
    return trie_iterator_->GetBitwiseProperty(static_cast<uint32_t>(status_id));
  }
  // Moves through the targets first; once they are used up, it advances the ranked entries.
  void Next() override {
    if (CurrentTarget() != nullptr) {
      ++target_index_;
    } else {
      ++current_;
    }
  }
  bool Done() const override { return CurrentTarget() == nullptr && EntriesDone(); }
  void SetPruner(BFSPrunerInterface* pruner) override { trie_iterator_->SetPruner(pruner); }

 private:
  // Translates the token-level input into the trie's form. The first separator flag decides
  // whether matching may continue after this edge, and the second whether the edge is extensible.
  void AddToTrie(const TokenDictBFSIteratorInput& input, std::string_view text) {
    BFSIteratorInput trie_input;
    trie_input.from = static_cast<uint32_t>(input.from);
    trie_input.to = input.to;
    trie_input.weight = input.score;
    trie_input.label = text;
    trie_input.input_units = static_cast<unsigned>(input.prefix_length);
    trie_input.edge_id = input.input_edge_index;
    trie_input.can_start = input.reachable;
    trie_input.can_continue = input.separator_flags[0];
    trie_input.extensible = input.separator_flags[1] ? 1 : 0;
    trie_input.property_bits = input.correction_type;
    trie_iterator_->Add(trie_input);
  }
  const TokenTargetInputs::Target* CurrentTarget() const {
    return targets_.At(vertex_, target_index_);
  }

  scoped_destroyable_ptr<TrieInterface::BFSIterator> trie_iterator_;
  int vertex_ = -1;
  size_t target_index_ = 0;
  TokenTargetInputs targets_;
};

// ---------------------------------------------------------------------------------------
// The dictionary as a byte trie for the keyboard decoder.

class ForwardTokenDictionary::TraversableLexiconImpl : public keyboard::decoder::LexiconInterface {
 public:
  // An encoding is needed just when the trie's keys are stored encoded. If the language cannot be
  // set, encoding_ is dropped and the view falls back to raw bytes.
  explicit TraversableLexiconImpl(const ForwardTokenDictionary* dictionary)
      : dictionary_(dictionary) {
    if (!dictionary->meta_data_.encoded_token_trie()) return;
    encoding_ = std::make_unique<UnicodeBlockEncoding>(/*use_separator=*/false);
    if (!encoding_->SetLanguage(dictionary->meta_data_.language())) {
      LX_LOG(ERROR) << "Failed to initialize UnicodeBlockEncoding for language: "
                    << dictionary->meta_data_.language();
      encoding_.reset();
    }
  }

  // Label length 0 marks the root, which has no incoming edge. The lookup's result needs no check
  // here because GetTraversableLexiconInterface has already refused a trie without a root.
  keyboard::decoder::LexiconNode GetRootNode() const override {
    uint32_t root = 0;
    dictionary_->trie_->GetRootTraversableNodeId(&root);
    return {0, Pack(root, 0, 0)};
  }
  // Gives the text up to this byte, decoded if the trie is encoded.
  std::string GetKey(const keyboard::decoder::LexiconNode& node) const override {
    std::string key;
    if (!dictionary_->trie_->GetKeyByTraversableNodeId(TrieNode(node), &key)) return "";
    // The trie knows the key up to the end of the edge label, so the label bytes after the offset
    // are cut off. For key "hello" with label "llo" and offset 0, 5 - 3 + 0 + 1 = 3 leaves "hel".
    const size_t cut = key.size() - LabelLength(node) + Offset(node) + 1;
    if (LabelLength(node) != 0 && cut <= key.size()) key.resize(cut);
    if (encoding_ == nullptr) return key;
    std::string decoded;
    encoding_->Decode(key, &decoded);
    return decoded;
  }
  // A trie edge may carry several bytes, while the decoder wants one step per byte. Inside a label
  // the node therefore has a single child, the next byte of the same label; at its end the
  // children are those of the trie node, each entered at offset 0. A label "ing" gives three
  // successive nodes with offsets 0, 1 and 2.
  void GetChildren(const keyboard::decoder::LexiconNode& node,
                   std::vector<keyboard::decoder::LexiconNode>* children) const override {
    children->clear();
    const uint32_t length = LabelLength(node);
    const uint32_t offset = Offset(node);
    if (offset + 1 < length) {
      std::string label;
      if (!dictionary_->trie_->GetIncomeEdgeByTraversableNodeId(TrieNode(node), &label) ||
          offset + 1 >= label.size()) {
        return;
      }
      const auto byte = static_cast<uint8_t>(label[offset + 1]);
      children->push_back({Decoded(byte), Pack(TrieNode(node), length, offset + 1)});
      return;
    }
    std::vector<std::string> labels;
    std::vector<uint32_t> nodes;
    if (!dictionary_->trie_->GetChildrenByTraversableNodeId(TrieNode(node), &labels, &nodes)) {
      return;
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (labels[i].empty()) continue;
      children->push_back({Decoded(static_cast<uint8_t>(labels[i][0])),
                           Pack(nodes[i], static_cast<uint32_t>(labels[i].size()), 0)});
    }
  }
  // Succeeds just where a key ends, with the score of the first token in that key's range.
  bool TermLogProb(const keyboard::decoder::LexiconNode& node, float* log_prob) const override {
    // Only the last byte of a label can end a key. The root fails too, as 0 + 1 differs from its
    // label length 0.
    if (Offset(node) + 1 != LabelLength(node)) return false;
    uint32_t key_id = 0;
    if (!dictionary_->trie_->GetNodeIdByTraversableNodeId(TrieNode(node), &key_id)) return false;
    MemoryChunk value;
    uint32_t position = key_id;
    // Same layout as in GetPosRange: the low 16 bits are the first position, and without a 4-byte
    // value the key id is the position.
    if (dictionary_->trie_->GetValue(key_id, 0, &value) && value.GetSize() >= 4) {
      uint32_t range = 0;
      std::memcpy(&range, value.GetConstBasePointer(), 4);
      position = range & 0xFFFF;
    }
    // Tokens whose id carries the initial bit are not reported as terms.
    if (position >= dictionary_->token_ids_.size() ||
        (dictionary_->token_ids_.at(position) & token_id::kInitialBit) != 0) {
      return false;
    }
    *log_prob = dictionary_->TokenScore(position);
    return true;
  }
  // One quantized byte per trie node, so all bytes of one label share a score. The output is 0 on
  // failure, and also when the level lies beyond the quantizer's table.
  bool PrefixLogProb(const keyboard::decoder::LexiconNode& node, float* log_prob) const override {
    const MemoryChunk& scores = dictionary_->prefix_scores_;
    *log_prob = 0;
    if (scores.GetSize() == 0) return false;
    const uint32_t id = TrieNode(node);
    if (id >= scores.GetSize()) return false;
    const uint8_t level = scores.GetConstBasePointer()[id];
    const Quantizer& quantizer = dictionary_->quantizer_;
    *log_prob = level > quantizer.max_index() ? 0 : -quantizer.table()[level];
    return true;
  }
  bool HasPrefixProbabilities() const override {
    return dictionary_->prefix_scores_.GetSize() != 0;
  }
  bool EncodesCodepoints() const override { return true; }

 private:
  // Bits 0-31 hold the trie node, 32-47 the label length and 48-63 the offset. Node 5 with length
  // 3 and offset 1 packs to 0x0001000300000005. Lengths and offsets above 65535 would lose their
  // high bits.
  static uint64_t Pack(uint32_t trie_node, uint32_t label_length, uint32_t offset) {
    return uint64_t{trie_node} | uint64_t{label_length & 0xFFFF} << 32 |
           uint64_t{offset & 0xFFFF} << 48;
  }
  static uint32_t TrieNode(const keyboard::decoder::LexiconNode& node) {
    return static_cast<uint32_t>(node.node);
  }
  static uint32_t LabelLength(const keyboard::decoder::LexiconNode& node) {
    return static_cast<uint32_t>(node.node >> 32) & 0xFFFF;
  }
  static uint32_t Offset(const keyboard::decoder::LexiconNode& node) {
    return static_cast<uint32_t>(node.node >> 48) & 0xFFFF;
  }
  // The label shown to the decoder: the code point that this single byte decodes to, or the byte
  // itself when there is no encoding or it decodes to nothing.
  int32_t Decoded(uint8_t byte) const {
    if (encoding_ == nullptr) return byte;
    std::string text;
    encoding_->Decode(std::string_view(reinterpret_cast<const char*>(&byte), 1), &text);
    return text.empty() ? byte : static_cast<int32_t>(string_utils::Utf8StringToChar32(text));
  }

  const ForwardTokenDictionary* dictionary_;
  std::unique_ptr<UnicodeBlockEncoding> encoding_;
};

// ---------------------------------------------------------------------------------------

ForwardTokenDictionary::ForwardTokenDictionary() = default;
ForwardTokenDictionary::~ForwardTokenDictionary() = default;

ForwardTokenDictionary::ForwardTokenDictionary(
    MetaData meta_data, std::unique_ptr<MarisaTrie> trie, FlatVector<64> token_ids,
    FlatVector<32> token_scores, FlatVector<32> token_meta, FlatVector<32> token_codes,
    FlatVector<32> token_node_ids, MemoryChunk prefix_scores,
    std::unique_ptr<TokenEncodingInterface> custom_encoding)
    : meta_data_(std::move(meta_data)),
      trie_(std::move(trie)),
      token_ids_(std::move(token_ids)),
      token_scores_(std::move(token_scores)),
      token_meta_(std::move(token_meta)),
      token_codes_(std::move(token_codes)),
      token_node_ids_(std::move(token_node_ids)),
      prefix_scores_(std::move(prefix_scores)),
      custom_encoding_(std::move(custom_encoding)) {
  // The null test must come first, because PartsAgree reads through trie_. A custom encoding type
  // without its encoding also leaves the dictionary unloaded, and the lookups then answer with
  // failure or null.
  loaded_ = trie_ != nullptr && PartsAgree() &&
            (meta_data_.encoding_type() != MetaData::CUSTOM || custom_encoding_ != nullptr);
  LookUpEmptyToken();
}

// Establishes what later reads rely on: the position tables have equal length, the code tables
// pair up, and node ids and position ranges stay inside the trie and the tables. It runs before
// loaded_ is set.
bool ForwardTokenDictionary::PartsAgree() const {
  const size_t n = token_ids_.size();
  if (n > kMaxTokens || token_scores_.size() != n || token_meta_.size() != n ||
      token_codes_.size() != token_node_ids_.size()) {
    return false;
  }
  // The codes are searched, so they ascend: a table of bit width 0, which holds any count
  // in no bytes, stops at its second entry, before the walk over the node ids.
  for (size_t i = 1; i < token_codes_.size(); ++i) {
    if (token_codes_.at(i) <= token_codes_.at(i - 1)) return false;
  }
  for (size_t i = 0; i < token_node_ids_.size(); ++i) {
    if (token_node_ids_.at(i) >= trie_->Size()) return false;
  }
  // Visits each key as a lookup would. A key without a 4-byte value stands for the position equal
  // to its id, so such an id must also be below the token count.
  for (uint32_t key = 0; key < trie_->Size(); ++key) {
    MemoryChunk value;
    if (!trie_->GetValue(key, 0, &value)) value = MemoryChunk();
    uint32_t first = 0;
    uint32_t end = 0;
    GetPosRange(key, value, &first, &end);
    if (first > end || end > n) return false;
  }
  // PrefixLogProb indexes this table by trie node, hence at least one byte per node.
  return prefix_scores_.GetSize() >= trie_->image().num_nodes();
}

// Reads the sections in the order in which Persist writes them: trie, metadata, ids, scores, full
// lengths, codes, node ids, the custom encoding if there is one, prefix scores. Returns the bytes
// consumed, paddings included.
absl::StatusOr<size_t> ForwardTokenDictionary::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& /*load_option*/) {
  const auto failure = [](std::string_view what) {
    return absl::InternalError("[ForwardTokenDictionary] " + std::string(what));
  };
  const uint8_t* base = chunk.GetConstBasePointer();
  const auto size = static_cast<size_t>(chunk.GetSize());
  size_t cursor = 0;
  // Everything is loaded into a separate object first, so a failure at any section leaves this
  // dictionary as it was.
  ForwardTokenDictionary loaded;
  loaded.trie_ = std::make_unique<MarisaTrie>();
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kAlign, &cursor,
                                                     loaded.trie_.get()) == 0) {
    return failure("Failed to load the underlying trie.");
  }
  std::string meta;
  if (!buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(base, size, kAlign, &cursor,
                                                              &meta) ||
      !loaded.meta_data_.ParseFromString(meta)) {
    return failure("Failed to load the meta data.");
  }
  // The row order is the order in the blob and cannot be changed on its own.
  const std::pair<FlatVector<32>*, const char*> tables[] = {
      {&loaded.token_scores_, "Failed to load the token scores table."},
      {&loaded.token_meta_, "Failed to load the token meta table."},
      {&loaded.token_codes_, "Failed to load the token codes table."},
      {&loaded.token_node_ids_, "Failed to load the token node ids table."}};
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kAlign, &cursor,
                                                     &loaded.token_ids_) == 0) {
    return failure("Failed to load the token IDs table.");
  }
  for (const auto& [table, message] : tables) {
    if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kAlign, &cursor, table) == 0) {
      return failure(message);
    }
  }
  // This section exists just for the custom type, so the metadata must have been parsed before
  // this point.
  if (loaded.meta_data_.encoding_type() == MetaData::CUSTOM) {
    loaded.custom_encoding_ =
        storage_utils::CreateModelWithNameHeaderAligned<TokenEncodingInterface,
                                                        TokenEncodingFactory>(chunk, kAlign,
                                                                              &cursor);
    if (loaded.custom_encoding_ == nullptr) {
      return failure("Failed to load the custom token encoding.");
    }
  }
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, kAlign, &cursor,
                                                              &loaded.prefix_scores_) ||
      cursor > size) {
    return failure("Failed to read prefix scores table.");
  }
  if (!loaded.PartsAgree()) {
    return failure("The trie, the token tables and the prefix scores disagree.");
  }
  meta_data_ = std::move(loaded.meta_data_);
  trie_ = std::move(loaded.trie_);
  token_ids_ = std::move(loaded.token_ids_);
  token_scores_ = std::move(loaded.token_scores_);
  token_meta_ = std::move(loaded.token_meta_);
  token_codes_ = std::move(loaded.token_codes_);
  token_node_ids_ = std::move(loaded.token_node_ids_);
  prefix_scores_ = std::move(loaded.prefix_scores_);
  custom_encoding_ = std::move(loaded.custom_encoding_);
  loaded_ = true;
  // Has to follow loaded_ = true and the moves above: the search goes through GetBFSIterator,
  // which returns null for an unloaded dictionary.
  LookUpEmptyToken();
  return cursor;
}

bool ForwardTokenDictionary::Persist(StoragePersisterInterface* persister) const {
  if (!loaded_) return false;
  // The flat vectors are written without an aligning wrapper because their sections already end on
  // a multiple of 8, with their own padding included.
  if (!storage_utils::PersistModelAligned(*trie_, kAlign, persister) ||
      !buffer_utils::PersistStringAligned(meta_data_.SerializeAsString(), kAlign, persister) ||
      !token_ids_.Persist(persister) || !token_scores_.Persist(persister) ||
      !token_meta_.Persist(persister) || !token_codes_.Persist(persister) ||
      !token_node_ids_.Persist(persister)) {
    return false;
  }
  if (meta_data_.encoding_type() == MetaData::CUSTOM &&
      !storage_utils::PersistModelWithNameHeader8BytesAligned(*custom_encoding_, persister)) {
    return false;
  }
  return buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(prefix_scores_, kAlign,
                                                                       persister);
}

// Must mirror Persist section by section.
size_t ForwardTokenDictionary::GetSerializedSizeInBytes() const {
  if (!loaded_) return 0;
  // Strings have a 4-byte length header that is padded together with the text, so 9 bytes of
  // metadata take 13, rounded up to 16. The prefix scores have an 8-byte header, the separate 8 in
  // this sum.
  size_t size = Padded(trie_->GetSerializedSizeInBytes()) +
                Padded(meta_data_.ByteSizeLong() + 4) + token_ids_.GetSerializedSizeInBytes() +
                token_scores_.GetSerializedSizeInBytes() +
                token_meta_.GetSerializedSizeInBytes() +
                token_codes_.GetSerializedSizeInBytes() +
                token_node_ids_.GetSerializedSizeInBytes() + 8 +
                Padded(static_cast<size_t>(prefix_scores_.GetSize()));
  if (meta_data_.encoding_type() == MetaData::CUSTOM) {
    size += Padded(custom_encoding_->GetClassName().size() + 4) +
            Padded(custom_encoding_->GetSerializedSizeInBytes());
  }
  return size;
}

// Turns the stored level into a score by negating the quantizer's table entry. The result is 0
// when the dictionary has no scores, the position is past the end, or the level is outside the
// table.
float ForwardTokenDictionary::TokenScore(size_t position) const {
  if (!meta_data_.has_token_scores() || position >= token_scores_.size()) return 0;
  const uint32_t level = token_scores_.at(position);
  return level > quantizer_.max_index() ? 0 : -quantizer_.table()[level];
}

// token_meta_ holds the key length at which a token is fully spelled. Without the prefix-score
// option each match gets the same constant; with it, the position must be within the table.
float ForwardTokenDictionary::MatchScore(size_t key_length, size_t position) const {
  if (!meta_data_.match_type_prefix_scores()) return kDefaultGenerationLogProb;
  return key_length == token_meta_.at(position) ? kFullMatchGenerationLogProb
                                                : kPrefixMatchGenerationLogProb;
}

// Gives the half-open range [first, end) of token positions for a key. The 4-byte value packs both
// ends: 0x00050002 means positions 2, 3 and 4. A shorter or empty value means one token, at the
// position equal to the key's id.
void ForwardTokenDictionary::GetPosRange(uint32_t node_id, const MemoryChunk& value,
                                         uint32_t* first, uint32_t* end) const {
  if (value.GetSize() < 4) {
    *first = node_id;
    *end = node_id + 1;
    return;
  }
  uint32_t range = 0;
  std::memcpy(&range, value.GetConstBasePointer(), 4);
  *first = range & 0xFFFF;
  *end = range >> 16;
}

// Finds the first code not below the wanted one by halving. In {3, 8, 20} a search for 8 narrows
// [0, 3) to [0, 1) and then to [1, 1), giving 1. The result is an index into the code tables, not
// a token position; -1 means not found.
int ForwardTokenDictionary::GetPosByTokenCode(uint64_t code) const {
  if (!loaded_ || token_codes_.size() == 0) return -1;
  size_t low = 0;
  size_t high = token_codes_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (token_codes_.at(mid) < code) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == token_codes_.size() || token_codes_.at(low) != code) return -1;
  return static_cast<int>(low);
}

bool ForwardTokenDictionary::GetNodeIdByTokenCode(uint64_t code, uint32_t* node_id) const {
  const int position = GetPosByTokenCode(code);
  if (position < 0) return false;
  *node_id = token_node_ids_.at(static_cast<size_t>(position));
  return true;
}

bool ForwardTokenDictionary::GetSourceTokenFromTokenCode(uint64_t code,
                                                         std::string* source) const {
  uint32_t node_id = 0;
  return GetNodeIdByTokenCode(code, &node_id) && trie_->GetKey(node_id, source);
}

// Literal and unknown ids carry their character in the code bits and need no table. Other ids go
// through the code table to a trie node and from there to its key.
bool ForwardTokenDictionary::GetToken(const TokenValue& value, std::string* token) const {
  if (!loaded_) return false;
  const uint64_t id = value.token_code;
  if ((id & (token_id::kLiteralBit | token_id::kUnknownBit)) != 0) {
    *token = string_utils::Char32ToUtf8String(static_cast<char32_t>(id & token_id::kCodeMask));
    return true;
  }
  return GetSourceTokenFromTokenCode(id & token_id::kCodeMask, token);
}

// Writes the token's encoded form into value->text, which is cleared first so that no earlier text
// survives a failure.
bool ForwardTokenDictionary::UpdateEncodedString(TokenValue* value) const {
  value->text.clear();
  // The empty token succeeds with empty text. 0 means that no empty token is known, so an id of 0
  // is not mistaken for it.
  if (empty_token_id_ != 0 && value->token_code == empty_token_id_) return true;
  const uint64_t id = value->token_code;
  switch (meta_data_.encoding_type()) {
    case MetaData::VARINT:
      token_id::AppendVarint(id, &value->text);
      return true;
    case MetaData::UTF8: {
      value->text =
          string_utils::Char32ToUtf8String(static_cast<char32_t>(id & token_id::kCodeMask));
      const int32_t replaced = meta_data_.escaped_byte();
      // The configured byte is replaced by 0xFF, which never occurs in UTF-8 and so can be
      // recognised when decoding. With 0x80 as the escaped byte, E4 B8 80 becomes E4 B8 FF. -1
      // turns this off, and literals are left as they are.
      if (replaced != -1 && (id & token_id::kLiteralBit) == 0) {
        for (char& c : value->text) {
          if (static_cast<uint8_t>(c) == static_cast<uint8_t>(replaced)) c = '\xFF';
        }
      }
      return true;
    }
    case MetaData::CUSTOM: {
      std::string token;
      // A custom encoding works on the source text, so the id is first turned back into its key;
      // an id that is not in the code table fails here.
      if (custom_encoding_ == nullptr || !GetToken(*value, &token)) return false;
      return custom_encoding_->Encode(token, &value->text);
    }
  }
  LX_LOG(ERROR) << "Unknown Encode type : " << meta_data_.encoding_type();
  return false;
}

// Decodes from *position onwards, appending one token and one language id per unit and moving
// *position past what was read. What remains in the outputs after a failure differs by encoding
// type.
bool ForwardTokenDictionary::GetTokenStringsFromEncodedString(
    int /*unused*/, std::string_view encoded, int* position, std::vector<std::string>* tokens,
    std::vector<int>* language_ids) const {
  const int language = meta_data_.language();
  switch (meta_data_.encoding_type()) {
    case MetaData::VARINT:
      while (true) {
        const int start = *position;
        uint32_t varint = 0;
        if (!token_id::DecodeVarint(encoded, position, &varint)) break;
        TokenValue value;
        value.token_code = token_id::IdOfVarintValue(varint, GetCategory());
        std::string token;
        // A number that names no known token is given back by restoring the position; tokens
        // decoded before it stay in the output.
        if (!GetToken(value, &token)) {
          *position = start;
          break;
        }
        tokens->push_back(std::move(token));
        language_ids->push_back(language);
      }
      // Running out of input and stopping early both end the loop, and reaching the exact end is
      // what tells them apart.
      return *position == static_cast<int>(encoded.size());
    case MetaData::UTF8: {
      const int32_t replaced = meta_data_.escaped_byte();
      while (*position >= 0 && static_cast<size_t>(*position) < encoded.size()) {
        const auto at = static_cast<size_t>(*position);
        const auto first = static_cast<uint8_t>(encoded[at]);
        const size_t length = Utf8LengthOf(first);
        // A character cut off by the end of the text fails, with *position still at its first
        // byte.
        if (at + length > encoded.size()) return false;
        // Indexed by character length; keeps the payload bits of the lead byte. E4 B8 80 gives 4,
        // then 4 << 6 | 0x38 = 0x138, then 0x138 << 6 | 0 = 0x4E00.
        static constexpr uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        uint32_t code = first & kLeadMask[length];
        for (size_t i = 1; i < length; ++i) {
          auto byte = static_cast<uint8_t>(encoded[at + i]);
          // An escaped byte reads as the byte it stands for.
          if (byte == 0xFF && replaced != -1) byte = static_cast<uint8_t>(replaced);
          code = code << 6 | (byte & 0x3F);
        }
        std::string source;
        if (code == 0 || !GetSourceTokenFromTokenCode(code, &source)) return false;
        tokens->push_back(std::move(source));
        language_ids->push_back(language);
        *position += static_cast<int>(length);
      }
      return true;
    }
    case MetaData::CUSTOM: {
      if (custom_encoding_ == nullptr || *position < 0 ||
          static_cast<size_t>(*position) > encoded.size()) {
        return false;
      }
      const size_t before = tokens->size();
      if (!custom_encoding_->DecodeToTokens(encoded.substr(static_cast<size_t>(*position)),
                                            tokens)) {
        // Removes tokens appended before the failure, so in this branch the outputs are untouched
        // when it returns false.
        tokens->resize(before);
        return false;
      }
      // Fills in the language for the newly added tokens alone; this relies on both vectors having
      // had the same length on entry.
      language_ids->resize(tokens->size(), language);
      *position = static_cast<int>(encoded.size());
      return true;
    }
  }
  LX_LOG(ERROR) << "Unknown Encode type : " << meta_data_.encoding_type();
  return false;
}

// The caller receives a new iterator, which in turn owns the trie iterator. Null when the
// dictionary is not loaded.
TokenDictionaryIterator* ForwardTokenDictionary::GetIterator() const {
  if (!loaded_) return nullptr;
  // Keys of such a trie are stored encoded, while the iterators push plain source text, so just
  // the traversable view, which decodes, is offered.
  if (meta_data_.encoded_token_trie()) {
    LX_LOG(ERROR) << "Only traverse operation is allowed on token dictionary "
                  << "with encoded token trie";
    return nullptr;
  }
  TrieInterface::Iterator* trie_iterator = trie_->GetKeyIterator(EXACT_MATCH);
  if (trie_iterator == nullptr) return nullptr;
  return new DFSIterator(this, trie_iterator);
}

// Breadth-first counterpart of GetIterator with the same refusals; the caller's options for empty
// and duplicate inputs are passed on to the trie.
TokenDictionaryBFSIterator* ForwardTokenDictionary::GetBFSIterator(
    const DictionaryIteratorOptions& options) const {
  if (!loaded_) return nullptr;
  if (meta_data_.encoded_token_trie()) {
    LX_LOG(ERROR) << "Only traverse operation is allowed on token dictionary "
                  << "with encoded token trie";
    return nullptr;
  }
  BFSIteratorOptions trie_options;
  trie_options.allow_epsilon = options.accept_empty_input != 0;
  trie_options.allow_duplicate = options.accept_duplicate_input != 0;
  trie_options.min_prefix_input_units = 1;
  trie_options.lookup_type = EXACT_MATCH;
  TrieInterface::BFSIterator* trie_iterator = trie_->GetBFSIterator(trie_options);
  if (trie_iterator == nullptr) return nullptr;
  return new BFSIterator(this, trie_iterator);
}

keyboard::decoder::LexiconInterface* ForwardTokenDictionary::GetTraversableLexiconInterface(
    const std::string& /*name*/) const {
  uint32_t root = 0;
  // The root is looked up here once, so that the view can later take its existence for granted.
  if (!loaded_ || !trie_->GetRootTraversableNodeId(&root)) return nullptr;
  return new TraversableLexiconImpl(this);
}

// Finds the id of the configured empty token by an ordinary lookup and keeps it for
// UpdateEncodedString. With no key configured, no iterator or no match, the id stays 0.
void ForwardTokenDictionary::LookUpEmptyToken() {
  // Cleared before the search, because the lookup itself calls UpdateEncodedString, which must not
  // compare against an id from earlier contents.
  empty_token_id_ = 0;
  if (meta_data_.empty_token_key().empty()) return;
  scoped_destroyable_ptr<TokenDictionaryBFSIterator> it(GetBFSIterator());
  if (!it) return;
  // A lattice of a single edge from vertex 0 to 1 carrying the key. Category and language are the
  // dictionary's own, so the input passes the Matches test in Add.
  TokenDictionaryBFSIterator::TokenDictBFSIteratorInput input;
  input.from = 0;
  input.to = 1;
  input.text = meta_data_.empty_token_key();
  input.reachable = true;
  input.input_type = 1;
  input.category = GetCategory();
  input.language = GetLanguage();
  it->Add(input);
  it->PrepareEntries(1);
  TokenValue value;
  // The first result, the best ranked if there were more than the limit, supplies the id.
  if (!it->Done() && it->GetTokenValue(&value)) empty_token_id_ = value.token_code;
}

}  // namespace z18a_vuvir::engine::hmm
