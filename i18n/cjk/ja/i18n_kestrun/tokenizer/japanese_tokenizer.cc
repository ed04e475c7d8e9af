/*
 * Splits Japanese text into words with readings by filling a lattice of candidate nodes, scoring
 * it from left to right and searching it from right to left. MakeLattice works stretch by stretch,
 * taking nodes from the dictionary, katakana runs, parsed kanji numbers and forced readings.
 * Viterbi has to run next, since the A* search uses its forward costs as estimates and so yields
 * paths in cost order. Each path is turned into words by merging neighbouring unknown or number
 * nodes. An iterator points into its tokenizer, which must outlive it and not be initialised again
 * meanwhile.
 */
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/japanese_tokenizer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <queue>
#include <tuple>
#include <utility>

#include "absl/flags/flag.h"
#include "absl/strings/ascii.h"
#include "base/logging.h"
#include "i18n/cjk/ja/i18n_kestrun/base/mmap.h"
#include "i18n/cjk/ja/i18n_kestrun/base/util.h"
#include "i18n/cjk/ja/i18n_kestrun/converter/connector.h"
#include "i18n/cjk/ja/i18n_kestrun/converter/lattice.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/dictionary.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/kanji_number_parser.h"

// Read anew for every parse. A negative value refuses all input, and a value above 65535 has no
// further effect because the lattice limit still applies.
ABSL_FLAG(int32_t, japanese_tokenizer_max_input_byte_length, 2048,
          "The longest input, in bytes, that the Japanese tokenizer parses.");

namespace i18n_kestrun::tokenizer {
namespace {

using LatticeNode = ::i18n_kestrun::Node;

constexpr int kConnectorCacheSize = 1024;
// Also serves as a mark: GetNodeType recognises unknown words by this exact cost, so nodes made
// for unknown text must carry it unchanged.
constexpr int32_t kUnknownWordCost = 100000;
// Charged once per generated number, on its first piece; the pieces after it cost 0.
constexpr int32_t kFirstKanjiNumberCost = 550;
// 8388607, high enough to make the node a last resort, and the mark by which GetNodeType
// recognises it.
constexpr int32_t kForcedReadingCost = 0x7FFFFF;
constexpr int32_t kBosPenalty = 1151;
// 2^30 - 1 = 1073741823. Two capped costs add up to 2147483646, which still fits in 32 bits.
constexpr int64_t kCostCap = (int64_t{1} << 30) - 1;
// Lattice positions are 16-bit: no flag value lets a longer text in.
constexpr size_t kLatticePositionLimit = 0xFFFF;

// Indexes into the rule id table.
constexpr size_t kUnknownRuleIndex = 1;
constexpr size_t kNumberRuleIndex = 4;
constexpr size_t kDefaultKanjiNumberRuleIndex = 11;
constexpr size_t kCounterSuffixRuleIndex = 27;
// One more than the highest index used, 27. Raise it along with any new, higher index.
constexpr size_t kRuleIdsNeeded = 28;
// Indexes into the range tables.
constexpr size_t kBosPenaltyRangeTable = 0;
constexpr size_t kCounterSuffixRangeTable = 27;

constexpr char kUnknownPos[] = "UNKNOWN,*,*,*,*,*,*,*";
constexpr char kCounterSuffixPosPrefix[] = "名詞,接尾,助数詞,*,*,*,*,";
// Given to a side of a node whose id is 0.
constexpr char kUndefinedPos[] = "不定,*,*,*,*,*,*,*";

// Compared as prefixes of the remaining text. Where one matches, no number is generated, which
// leaves the position to the other nodes; 三重, for example, does not become the number 三 plus a
// rest.
constexpr std::string_view kGenerativeKanjiNumberExceptions[] = {
    "三重", "千葉", "三輪", "千歳", "八千代", "八戸", "一つ", "二つ",
    "三つ", "四つ", "五つ", "六つ", "七つ",   "八つ", "九つ",
};

// Limits the cost from above only; negative costs pass unchanged as long as they fit in 32 bits.
int32_t Cap(int64_t cost) { return static_cast<int32_t>(std::min(cost, kCostCap)); }

// The byte length of the character at `pos`, never past the end of `text`.
size_t CharLen(std::string_view text, size_t pos) {
  // A character cut off at the end of the text announces more bytes than remain. With 1 byte left
  // of a 3-byte character the result is 1, so callers never step outside the view.
  return std::min(Util::OneCharLen(text.data() + pos), text.size() - pos);
}

// Both bounds are inclusive. The table has no length: an entry with 0xFFFF as either bound ends
// it, and a null table matches nothing.
bool InRanges(const POSMatcher::Range* ranges, uint16_t id) {
  if (ranges == nullptr) return false;
  for (const POSMatcher::Range* r = ranges; r->lower != 0xFFFF && r->upper != 0xFFFF; ++r) {
    if (r->lower <= id && id <= r->upper) return true;
  }
  return false;
}

std::string AccentFree(std::string_view value) {
  std::string out;
  RemoveAccentInfo(value, &out);
  return out;
}

// Returns 1 for numbers, 0 for unknown text and 2 for everything else; Get merges neighbours of
// type 0 or of type 1. The number test comes first because Arabic digits also carry the
// unknown-word cost and would otherwise count as unknown text.
int GetNodeType(const LatticeNode& node, uint16_t number_id, uint16_t unknown_id) {
  if (node.lid == number_id && node.rid == number_id) return 1;
  if (node.wcost == kForcedReadingCost) {
    return node.lid == unknown_id && node.rid == unknown_id ? 0 : 2;
  }
  if (node.wcost == kUnknownWordCost) {
    // Spaces are kept out of type 0 so that they do not get glued to unknown text beside them.
    return node.value == " " || node.value == "\u3000" ? 2 : 0;
  }
  return 2;
}

}  // namespace

class JapaneseTokenizer::Impl {
 public:
  bool InitFromFile(const std::string& filename,
                    std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec);
  bool InitFromBuffer(const char* buffer, size_t size,
                      std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec);
  bool InitFromEmbeddedDataSet(const EmbeddedDataSet& dataset,
                               std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec);

  int GetTransitionCost(uint16_t rid, uint16_t lid) const;
  void MakeLattice(std::string_view text, const std::vector<SegmentationConstraint>& constraints,
                   Lattice* lattice) const;
  void Viterbi(Lattice* lattice) const;
  void PrintPosStrings(const LatticeNode& node, std::string* left, std::string* right) const;
  int NodeType(const LatticeNode& node) const { return GetNodeType(node, number_id_, unknown_id_); }

  bool initialized() const { return initialized_; }

 private:
  using Constraints = std::vector<const SegmentationConstraint*>;

  // Callers pass only the pending constraints, those that are neither boundaries nor forced
  // readings, so a match means that no word may begin or end at `pos`.
  static bool IsConstrained(const Constraints& constraints, size_t pos);
  void MakeSubLattice(std::string_view text, size_t begin, size_t end,
                      const Constraints& constraints, Lattice* lattice) const;
  void InsertDictionaryNodes(std::string_view text, size_t begin, size_t end,
                             const Constraints& constraints, Lattice* lattice) const;
  void InsertGenerativeKanjiNumberNodes(std::string_view text, size_t begin, size_t end,
                                        const Constraints& constraints, Lattice* lattice) const;
  void MakeSubLatticeForReading(std::string_view text, size_t pos, size_t length,
                                std::string_view reading, Lattice* lattice) const;
  void FindBestPathForReading(size_t pos, size_t length, std::string_view reading,
                              const LatticeNode* whole, Lattice* lattice) const;
  // Returns the tokens as a list linked through bnext, or null when nothing matched. Null
  // `constraints` means every key is accepted.
  LatticeNode* LookupPrefixNodes(std::string_view text, size_t pos, const Constraints* constraints,
                                 Lattice* lattice) const;
  uint16_t AssignKanjiNumberPosId(std::string_view key) const;

  std::unique_ptr<Connector> connector_;
  Dictionary dictionary_;
  // The dictionary gets a raw pointer to this object, so it has to be stored here before
  // dictionary_.Init and kept while look-ups run.
  std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec_;
  // Views of the data set's strings, not copies: the bytes behind the data set must stay in place
  // as long as this object is used.
  std::vector<std::string_view> pos_strings_;
  const uint16_t* rule_id_table_ = nullptr;
  std::vector<const POSMatcher::Range*> range_tables_;
  uint16_t number_id_ = 0;
  uint16_t default_kanji_number_id_ = 0;
  std::map<std::string_view, uint16_t> kanji_number_ids_;
  uint16_t counter_suffix_id_ = 0;
  uint16_t unknown_id_ = 0;
  EmbeddedMap<std::string_view, std::string_view> counter_suffix_readings_;
  KanjiNumberParser kanji_number_parser_;
  // Holds the mapping open after InitFromFile, because the data set is read from the mapped bytes.
  Mmap file_;
  std::unique_ptr<AllocatedDataSet> allocated_;
  bool initialized_ = false;
};

bool JapaneseTokenizer::Impl::InitFromFile(
    const std::string& filename,
    std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec) {
  if (!file_.Open(filename.c_str(), "r")) {
    LX_LOG(ERROR) << "Failed to open the model file by mmap. Please ensure that your model file "
                     "is on local disk. Model path: "
                  << filename;
    return false;
  }
  return InitFromBuffer(file_.begin(), file_.size(), std::move(codec));
}

bool JapaneseTokenizer::Impl::InitFromBuffer(
    const char* buffer, size_t size,
    std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec) {
  // Storage for what the reader has to allocate itself. `dataset` is only a local, but pointers
  // taken from it are kept, so this storage and `buffer` must both outlast the call.
  allocated_ = std::make_unique<AllocatedDataSet>();
  EmbeddedDataSet dataset;
  if (!DeserializeEmbeddedDataSet(std::string_view(buffer, size), allocated_.get(), &dataset)) {
    LX_LOG(ERROR) << "Model data is broken or has an unexpected format. "
                  << "Possibly, the provided data is old and incompatible "
                  << "with the current tokenizer version.";
    return false;
  }
  return InitFromEmbeddedDataSet(dataset, std::move(codec));
}

bool JapaneseTokenizer::Impl::InitFromEmbeddedDataSet(
    const EmbeddedDataSet& dataset,
    std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec) {
  // Ownership is taken even when a later step fails. The null check comes after the move because
  // dictionary_.Init is given the stored pointer.
  codec_ = std::move(codec);
  if (codec_ == nullptr) {
    LX_LOG(ERROR) << "Failed to allocate codec.";
    return false;
  }
  if (!dictionary_.Init(codec_.get(), dataset.dictionary.data(),
                        static_cast<int>(dataset.dictionary.size()))) {
    LX_LOG(ERROR) << "Failed to initialize dictionary.";
    return false;
  }
  connector_ = Connector::Create(dataset.connection_data.data(), dataset.connection_data.size(),
                                 kConnectorCacheSize);
  if (connector_ == nullptr) {
    LX_LOG(ERROR) << "Failed to allocate connector.";
    return false;
  }
  pos_strings_.clear();
  pos_strings_.reserve(dataset.pos_strings.size());
  for (const char* s : dataset.pos_strings) pos_strings_.emplace_back(s);

  // The table is read by index: one too short for the ids used here is refused rather than
  // read past its end.
  size_t rule_ids = 0;
  // The table carries no length and is counted up to its 0xFFFF end mark. A null table counts as 0
  // entries and is refused just below.
  if (dataset.rule_id_table != nullptr) {
    while (dataset.rule_id_table[rule_ids] != 0xFFFF) ++rule_ids;
  }
  if (rule_ids < kRuleIdsNeeded) {
    LX_LOG(ERROR) << "Rule ID table has " << rule_ids << " entries; " << kRuleIdsNeeded
                  << " are needed.";
    return false;
  }
  rule_id_table_ = dataset.rule_id_table;
  range_tables_.clear();
  // Range tables are optional, ended by a null pointer. Without them there is no sentence-start
  // penalty and no counter-suffix reading look-up, which is why users check the vector's size
  // first.
  if (dataset.range_tables != nullptr) {
    for (const POSMatcher::Range* const* t = dataset.range_tables; *t != nullptr; ++t) {
      range_tables_.push_back(*t);
    }
  }
  unknown_id_ = rule_id_table_[kUnknownRuleIndex];
  number_id_ = rule_id_table_[kNumberRuleIndex];
  default_kanji_number_id_ = rule_id_table_[kDefaultKanjiNumberRuleIndex];
  counter_suffix_id_ = rule_id_table_[kCounterSuffixRuleIndex];
  // Six number units have ids of their own, at indexes 5 to 10; other pieces fall back to the
  // default id in AssignKanjiNumberPosId.
  kanji_number_ids_ = {{"万", rule_id_table_[5]}, {"京", rule_id_table_[6]},
                       {"億", rule_id_table_[7]}, {"兆", rule_id_table_[8]},
                       {"千", rule_id_table_[9]}, {"百", rule_id_table_[10]}};
  counter_suffix_readings_ = dataset.counter_suffix_pronunciation_types;
  kanji_number_parser_ = KanjiNumberParser(dataset);
  // Set only after every step has succeeded. Each Init of the tokenizer starts from a new Impl, so
  // an early return leaves this false and parsing is refused.
  initialized_ = true;
  return true;
}

// Viterbi, the A* search and the forced-reading search all take transition costs from here. They
// must agree, or the forward costs would no longer fit as estimates for the backward search.
int JapaneseTokenizer::Impl::GetTransitionCost(uint16_t rid, uint16_t lid) const {
  int cost = connector_->GetTransitionCost(rid, lid);
  // The penalty applies when the left side has id 0 and the right side's id lies in the first
  // range table.
  if (rid == 0 && range_tables_.size() > kBosPenaltyRangeTable &&
      InRanges(range_tables_[kBosPenaltyRangeTable], lid)) {
    cost += kBosPenalty;
  }
  return cost;
}

bool JapaneseTokenizer::Impl::IsConstrained(const Constraints& constraints, size_t pos) {
  for (const SegmentationConstraint* c : constraints) {
    if (c->position == pos) return true;
  }
  return false;
}

uint16_t JapaneseTokenizer::Impl::AssignKanjiNumberPosId(std::string_view key) const {
  auto it = kanji_number_ids_.find(key);
  return it == kanji_number_ids_.end() ? default_kanji_number_id_ : it->second;
}

// Walks the constraints in order of position, with `b` as the start of the text not yet covered.
// For 9 bytes with a boundary at 3, the stretches are 0 to 3 and 3 to 9. Since nodes are looked up
// inside one stretch, no word crosses a boundary.
void JapaneseTokenizer::Impl::MakeLattice(std::string_view text,
                                          const std::vector<SegmentationConstraint>& constraints,
                                          Lattice* lattice) const {
  lattice->SetKey(text);
  size_t b = 0;
  Constraints pending;
  for (const SegmentationConstraint& c : constraints) {
    // Constraints out of order or outside the text cannot be honoured; they are dropped.
    if (c.position < b || c.position > text.size()) continue;
    const size_t p = static_cast<size_t>(c.position);
    if (c.type == SegmentationConstraint::kBoundary) {
      MakeSubLattice(text, b, p, pending, lattice);
      pending.clear();
      b = p;
    } else if (c.type == SegmentationConstraint::kForcedReading) {
      // Written as a subtraction so that a huge length cannot wrap round; p is at most text.size()
      // here. A constraint skipped at this point leaves `b` and the pending ones as they were.
      if (c.length == 0 || c.length > text.size() - p) continue;
      MakeSubLattice(text, b, p, pending, lattice);
      pending.clear();
      MakeSubLatticeForReading(text, p, static_cast<size_t>(c.length), c.reading, lattice);
      // Moves past the forced span, so later constraints that point inside it fail the position
      // check and are dropped. A reading at 3 with length 6 makes 9 the next allowed position.
      b = p + static_cast<size_t>(c.length);
    } else {
      // Constraints of the other type wait until the stretch around them is known, then apply to
      // that stretch only. These are pointers into the caller's vector, used only during this
      // call.
      pending.push_back(&c);
    }
  }
  MakeSubLattice(text, b, text.size(), pending, lattice);
}

void JapaneseTokenizer::Impl::MakeSubLattice(std::string_view text, size_t begin, size_t end,
                                             const Constraints& constraints,
                                             Lattice* lattice) const {
  // Dictionary nodes must come first: the number pass starts only at positions where some node
  // already ends.
  InsertDictionaryNodes(text, begin, end, constraints, lattice);
  InsertGenerativeKanjiNumberNodes(text, begin, end, constraints, lattice);
}

namespace {

// Collects one lattice node per token, each put at the front of the list.
class NodeListBuilder : public Dictionary::Callback {
 public:
  NodeListBuilder(Lattice* lattice, size_t pos,
                  const std::vector<const SegmentationConstraint*>* constraints)
      : lattice_(lattice), pos_(pos), constraints_(constraints) {}

  // Skips a key that would end exactly at a constrained position. A longer key that runs across
  // the position is still visited and may be used.
  ResultType OnKey(std::string_view key) override {
    if (constraints_ != nullptr) {
      for (const SegmentationConstraint* c : *constraints_) {
        if (c->position == pos_ + key.size()) return TRAVERSE_NEXT_KEY;
      }
    }
    return TRAVERSE_CONTINUE;
  }
  // Tokens end up in reverse order of their visit, because each goes to the head. The bnext links
  // form the chain that Insert takes as a whole.
  ResultType OnToken(std::string_view key, const Token& token) override {
    LatticeNode* node = lattice_->NewNode();
    node->key = std::string(key);
    node->value = token.value;
    node->wcost = token.cost;
    node->lid = token.lid;
    node->rid = token.rid;
    node->bnext = head_;
    head_ = node;
    return TRAVERSE_CONTINUE;
  }
  LatticeNode* head() const { return head_; }

 private:
  Lattice* lattice_;
  size_t pos_;
  const std::vector<const SegmentationConstraint*>* constraints_;
  LatticeNode* head_ = nullptr;
};

}  // namespace

LatticeNode* JapaneseTokenizer::Impl::LookupPrefixNodes(std::string_view text, size_t pos,
                                                        const Constraints* constraints,
                                                        Lattice* lattice) const {
  // `text` already starts at `pos`; the position is needed only to turn key lengths into offsets
  // that can be compared with the constraints.
  NodeListBuilder builder(lattice, pos, constraints);
  dictionary_.LookupPrefix(text, &builder);
  return builder.head();
}

void JapaneseTokenizer::Impl::InsertDictionaryNodes(std::string_view text, size_t begin, size_t end,
                                                    const Constraints& constraints,
                                                    Lattice* lattice) const {
  for (size_t pos = begin; pos < end; ++pos) {
    // Runs byte by byte, skipping offsets where no node ends. That passes over the inside of
    // characters as well as places no path can reach.
    if (lattice->end_nodes(pos) == nullptr) continue;
    if (pos > 0 && IsConstrained(constraints, pos)) continue;
    const std::string_view s = text.substr(pos, end - pos);

    // A katakana run: "・" ends it, "ー" continues but never starts it.
    size_t run = 0;
    // For "ラーメン・" the run grows by 3 bytes a character to 12 and stops at the "・". Text that
    // cannot be decoded ends the run too.
    while (run < s.size()) {
      char32_t c = 0;
      std::string_view rest;
      if (!Util::SplitFirstChar32(s.substr(run), &c, &rest)) break;
      if (c == 0x30FB) break;
      if (c == 0x30FC ? run == 0 : Util::GetScriptType(c) != Util::KATAKANA) break;
      run = s.size() - rest.size();
    }
    // The run is offered in addition to any dictionary words, as an unknown word whose reading is
    // its hiragana form.
    if (run > 0) {
      LatticeNode* node = lattice->NewNode();
      node->key = std::string(s.substr(0, run));
      Util::KatakanaToHiragana(node->key, &node->value);
      node->wcost = kUnknownWordCost;
      node->lid = node->rid = unknown_id_;
      lattice->Insert(pos, node);
    }

    // One dictionary match is enough to leave out the fallback node below. The katakana node does
    // not count, so the fallback is still added next to it.
    if (LatticeNode* nodes = LookupPrefixNodes(s, pos, &constraints, lattice); nodes != nullptr) {
      lattice->Insert(pos, nodes);
      continue;
    }
    size_t length = CharLen(s, 0);
    // Extends the fallback over constrained positions, since it may not end there. With 3-byte
    // characters from 0 and a constraint at 3, the node covers 6 bytes.
    while (pos + length < end && IsConstrained(constraints, pos + length)) {
      length += CharLen(s, length);
    }
    LatticeNode* node = lattice->NewNode();
    node->key = std::string(s.substr(0, length));
    node->value = node->key;
    node->wcost = kUnknownWordCost;
    const LatticeNode* ending = lattice->end_nodes(pos);
    // A space counts as part of a number when the only node ending before it is a number. It gets
    // the number ids, so that Get can merge "1 2" into a single word.
    if (node->key == " " && ending != nullptr && ending->enext == nullptr &&
        ending->rid == number_id_) {
      node->lid = node->rid = number_id_;
    }
    // The cost stays that of an unknown word; only the ids mark the node as a number.
    if (NumberUtil::IsArabicNumber(node->key)) node->lid = node->rid = number_id_;
    lattice->Insert(pos, node);
  }
}

void JapaneseTokenizer::Impl::InsertGenerativeKanjiNumberNodes(std::string_view text, size_t begin,
                                                               size_t end,
                                                               const Constraints& constraints,
                                                               Lattice* lattice) const {
  std::vector<KanjiNumberParser::Pair> pairs;
  size_t pos = begin;
  while (pos < end) {
    const size_t one_char = CharLen(text, pos);
    // Skips places no path reaches and places where no word may begin, moving on by whole
    // characters.
    if (lattice->end_nodes(pos) == nullptr || (pos > 0 && IsConstrained(constraints, pos))) {
      pos += one_char;
      continue;
    }
    bool has_counter_suffix = false;
    if (!kanji_number_parser_.Parse(text.substr(pos, end - pos), &pairs, &has_counter_suffix)) {
      pos += one_char;
      continue;
    }
    // Taken from the whole remaining text rather than up to `end`, so an exception is recognised
    // even if the stretch ends inside it.
    const std::string_view here = text.substr(pos);
    const bool exception = std::any_of(std::begin(kGenerativeKanjiNumberExceptions),
                                       std::end(kGenerativeKanjiNumberExceptions),
                                       [here](std::string_view e) { return here.starts_with(e); });
    if (exception) {
      // Moves past the first parsed piece, and by at least one character so that the loop always
      // advances.
      pos += std::max(one_char, pairs[0].first.size());
      continue;
    }
    LatticeNode* prev = nullptr;
    size_t p = pos;
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (pairs[i].first.empty()) continue;
      LatticeNode* node = lattice->NewNode();
      node->key = std::string(pairs[i].first);
      node->value = std::string(pairs[i].second);
      node->wcost = i == 0 ? kFirstKanjiNumberCost : 0;
      node->lid = node->rid = AssignKanjiNumberPosId(node->key);
      // When the parser reports a counter suffix, it is the last pair, and it takes the
      // counter-suffix id instead of a number id.
      if (i + 1 == pairs.size() && has_counter_suffix) node->lid = node->rid = counter_suffix_id_;
      lattice->Insert(p, node);
      // Ties the pieces together in both directions. Viterbi and the A* search ignore nodes with
      // `next` set as ordinary predecessors, so a path cannot leave a number halfway through.
      if (prev != nullptr) {
        node->fixed_prev = prev;
        prev->next = node;
      }
      p += node->key.size();
      prev = node;
    }
    // Continues behind the number, so no second number starts inside it. The second operand
    // guarantees progress even if every piece was empty.
    pos = std::max(p, pos + one_char);
  }
}

void JapaneseTokenizer::Impl::MakeSubLatticeForReading(std::string_view text, size_t pos,
                                                       size_t length, std::string_view reading,
                                                       Lattice* lattice) const {
  // The fallback for a reading that no sequence of dictionary words spells: one node over the
  // whole span, holding the reading as given.
  LatticeNode* whole = lattice->NewNode();
  whole->key = std::string(text.substr(pos, length));
  whole->value = std::string(reading);
  whole->lid = whole->rid = unknown_id_;
  whole->wcost = kForcedReadingCost;
  lattice->Insert(pos, whole);
  for (size_t i = pos; i < pos + length; ++i) {
    LatticeNode* kept = nullptr;
    LatticeNode* last = nullptr;
    // The look-up sees only text up to the end of the span, so no word found here can stick out of
    // it. Null constraints are passed because the span is governed by its reading alone.
    for (LatticeNode* n = LookupPrefixNodes(text.substr(i, pos + length - i), i, nullptr, lattice);
         n != nullptr;) {
      LatticeNode* following = n->bnext;
      n->bnext = nullptr;
      // Keeps words whose reading, without accent marks, occurs somewhere in the forced one. This
      // is only a coarse filter; the search below checks that the pieces fit in order. `following`
      // is saved first because the link is cleared for relinking.
      if (reading.find(AccentFree(n->value)) != std::string_view::npos) {
        if (last == nullptr) {
          kept = n;
        } else {
          last->bnext = n;
        }
        last = n;
      }
      n = following;
    }
    if (kept != nullptr) lattice->Insert(i, kept);
  }
  // Runs last, as it searches the nodes that were just inserted.
  FindBestPathForReading(pos, length, reading, whole, lattice);
}

// A cheapest-first search for dictionary words that cover the span and together spell the reading.
// A state is a node plus the number of reading bytes used so far, since the same node can be
// reached with different amounts used. If 東 has とう and 京 has きょう, とうきょう is used up as 6 + 9 = 15
// bytes.
void JapaneseTokenizer::Impl::FindBestPathForReading(size_t pos, size_t length,
                                                     std::string_view reading,
                                                     const LatticeNode* whole,
                                                     Lattice* lattice) const {
  const size_t end = pos + length;
  // Ties between equal costs and offsets go by position and text, so that the choice does
  // not depend on where the pool placed the nodes.
  auto identity = [](const LatticeNode* n) {
    return std::make_tuple(n->begin_pos, n->end_pos, std::string_view(n->value), n->lid, n->rid,
                           n->wcost);
  };
  using StateKey = std::pair<LatticeNode*, size_t>;
  struct Record {
    int64_t cost;
    StateKey pred;
  };
  std::map<StateKey, Record> best;
  struct Entry {
    int64_t cost;
    size_t offset;
    LatticeNode* node;
  };
  // The queue puts its greatest element on top, so "worse" means dearer. At equal cost, the state
  // that has used more of the reading comes first.
  auto worse = [&](const Entry& a, const Entry& b) {
    if (a.cost != b.cost) return a.cost > b.cost;
    if (a.offset != b.offset) return a.offset < b.offset;
    return identity(a.node) > identity(b.node);
  };
  std::priority_queue<Entry, std::vector<Entry>, decltype(worse)> queue(worse);
  // The whole-span node stands for "no reading found"; the search looks for real words.
  for (LatticeNode* n = lattice->begin_nodes(pos); n != nullptr; n = n->bnext) {
    if (n == whole || n->end_pos > end) continue;
    const std::string v = AccentFree(n->value);
    // The first word must open the reading. Its start cost is its word cost alone; the transition
    // from the text before the span is not counted.
    if (!reading.starts_with(v)) continue;
    const StateKey key{n, v.size()};
    auto it = best.find(key);
    if (it != best.end() && it->second.cost <= n->wcost) continue;
    best[key] = {n->wcost, {nullptr, 0}};
    queue.push({n->wcost, v.size(), n});
  }
  while (!queue.empty()) {
    const Entry e = queue.top();
    queue.pop();
    // A state reached more cheaply later is pushed a second time, and its older entry stays in the
    // queue. Such an outdated entry is recognised by its higher cost and skipped.
    if (best.at({e.node, e.offset}).cost < e.cost) continue;
    if (e.node->end_pos >= end) continue;
    for (LatticeNode* m = lattice->begin_nodes(e.node->end_pos); m != nullptr; m = m->bnext) {
      if (m == whole || m->end_pos > end) continue;
      const std::string v = AccentFree(m->value);
      // The word's reading has to continue exactly where the path stands. A word with an empty
      // reading uses nothing and always fits here.
      if (!v.empty() &&
          reading.substr(std::min(e.offset, reading.size())).substr(0, v.size()) != v) {
        continue;
      }
      if (!v.empty() && e.offset + v.size() > reading.size()) continue;
      const int64_t cost = e.cost + GetTransitionCost(e.node->rid, m->lid) + m->wcost;
      const StateKey key{m, e.offset + v.size()};
      auto it = best.find(key);
      if (it != best.end() && it->second.cost <= cost) continue;
      best[key] = {cost, {e.node, e.offset}};
      queue.push({cost, key.second, m});
    }
  }
  const std::pair<const StateKey, Record>* found = nullptr;
  for (LatticeNode* n = lattice->end_nodes(end); n != nullptr; n = n->enext) {
    if (n->begin_pos < pos) continue;
    // A path counts only if it ends at the span's end with the whole reading used. The whole-span
    // node was never entered in `best`, so it cannot be chosen.
    auto it = best.find({n, reading.size()});
    if (it == best.end()) continue;
    if (found == nullptr || it->second.cost < found->second.cost) found = &*it;
  }
  // Nothing is tied together in this case, and the whole-span node remains in the lattice to
  // supply the reading.
  if (found == nullptr) return;
  LatticeNode* last = found->first.first;
  StateKey at = found->first;
  // Follows the predecessors back to the start state, whose predecessor is null, and links the
  // nodes both ways just as the pieces of a number are linked.
  while (true) {
    const Record& record = best.at(at);
    if (record.pred.first == nullptr) break;
    at.first->fixed_prev = record.pred.first;
    record.pred.first->next = at.first;
    at = record.pred;
  }
  for (LatticeNode* n = lattice->begin_nodes(end); n != nullptr; n = n->bnext) {
    n->fixed_prev = last;
  }
}

// Gives every node the lowest cost of reaching it from the start of the text, its own word cost
// included. Positions are handled in rising order so that nodes ending at a position have their
// costs before nodes beginning there need them.
void JapaneseTokenizer::Impl::Viterbi(Lattice* lattice) const {
  const size_t size = lattice->key().size();
  for (size_t pos = 0; pos <= size; ++pos) {
    for (LatticeNode* n = lattice->begin_nodes(pos); n != nullptr; n = n->bnext) {
      // A tied node takes over its predecessor's cost as it stands, with no transition or word
      // cost added. The A* search matches this by carrying its estimate along a chain unchanged.
      if (n->fixed_prev != nullptr) {
        n->cost = n->fixed_prev->cost;
        continue;
      }
      // If nothing usable ends here, this start value remains and Cap turns the sum into the
      // maximum cost, which pushes the node behind all reachable ones.
      int64_t best = std::numeric_limits<int32_t>::max();
      for (const LatticeNode* e = lattice->end_nodes(pos); e != nullptr; e = e->enext) {
        // A node with `next` set lies inside a chain and can be followed only by its own partner.
        if (e->next != nullptr) continue;
        best = std::min(best, int64_t{e->cost} + GetTransitionCost(e->rid, n->lid));
      }
      // Summed in 64 bits, then capped: large word and connection costs cannot wrap.
      n->cost = Cap(int64_t{n->wcost} + best);
    }
  }
}

void JapaneseTokenizer::Impl::PrintPosStrings(const LatticeNode& node, std::string* left,
                                              std::string* right) const {
  // With an id outside the table the strings are left untouched, so callers should pass in empty
  // ones.
  if (node.lid >= pos_strings_.size() || node.rid >= pos_strings_.size()) return;
  if (NodeType(node) == 0) {
    *left = *right = kUnknownPos;
    return;
  }
  // Both ids must lie in the counter-suffix ranges. A pair missing from the readings map falls
  // back to the plain POS strings.
  if (range_tables_.size() > kCounterSuffixRangeTable &&
      InRanges(range_tables_[kCounterSuffixRangeTable], node.lid) &&
      InRanges(range_tables_[kCounterSuffixRangeTable], node.rid)) {
    // The map is keyed by surface, a tab and the reading. Accent marks such as "_2" are removed
    // first, as they would make the key differ.
    const std::string key = node.key + "\t" + AccentFree(node.value);
    const auto* found = counter_suffix_readings_.find(key);
    if (found != counter_suffix_readings_.end()) {
      *left = std::string(kCounterSuffixPosPrefix) + std::string(found->value);
      *right = *left;
    } else {
      *left = std::string(pos_strings_[node.lid]);
      *right = std::string(pos_strings_[node.rid]);
    }
    return;
  }
  *left = node.lid != 0 ? std::string(pos_strings_[node.lid]) : kUndefinedPos;
  *right = node.rid != 0 ? std::string(pos_strings_[node.rid]) : kUndefinedPos;
}

// The A* search over a scored lattice, from the sentence end back to its start.
class BestPathIterator::Impl {
 public:
  explicit Impl(const JapaneseTokenizer::Impl* tokenizer) : tokenizer_(tokenizer) {}

  bool Init(std::string_view text, const std::vector<SegmentationConstraint>& constraints);
  // Once Init has succeeded, a null current_ comes only from a finished search. Get and cost read
  // current_ directly and may be called only while this is false.
  bool Done() const { return current_ == nullptr && open_.empty(); }
  void Next();
  void Get(std::vector<Node>* words) const;
  int32_t cost() const { return current_->g; }

 private:
  // One step of a path being built from the end of the text. `parent` is the step to the right,
  // `position` the byte where the node begins, `g` the cost from this node to the end, and `f` the
  // estimated cost of the full path through it.
  struct AstarNode {
    const AstarNode* parent;
    const LatticeNode* node;
    size_t position;
    int32_t g;
    int32_t f;
  };
  struct OrderByEstimatedCostGreater {
    // The standard heap functions keep the greatest element in front; the reversed comparison
    // brings the lowest estimate there.
    bool operator()(const AstarNode* a, const AstarNode* b) const { return a->f > b->f; }
  };

  void Push(const AstarNode& state);

  const JapaneseTokenizer::Impl* tokenizer_;
  Lattice lattice_;
  // A copy, because Get checks the boundaries long after the caller's vector may be gone.
  std::vector<SegmentationConstraint> constraints_;
  std::vector<AstarNode*> open_;
  // Owns every state until the iterator goes away. Each is allocated separately, so the pointers
  // in open_ and in `parent` stay valid when the vector grows.
  std::vector<std::unique_ptr<AstarNode>> states_;
  const AstarNode* current_ = nullptr;
};

// Far more than any real sentence of the input bound needs for its n best paths.
constexpr size_t kMaxBestPathStates = size_t{1} << 18;

bool BestPathIterator::Impl::Init(std::string_view text,
                                  const std::vector<SegmentationConstraint>& constraints) {
  if (text.empty()) {
    LX_LOG(ERROR) << "Input is empty";
    return false;
  }
  const int32_t limit = absl::GetFlag(FLAGS_japanese_tokenizer_max_input_byte_length);
  // The sign is checked before the cast, since a negative limit would turn into a huge unsigned
  // one.
  if (limit < 0 || text.size() > static_cast<size_t>(limit) ||
      text.size() > kLatticePositionLimit) {
    LX_LOG(WARNING) << "Input is too long";
    return false;
  }
  constraints_ = constraints;
  tokenizer_->MakeLattice(text, constraints_, &lattice_);
  tokenizer_->Viterbi(&lattice_);
  states_.reserve(256);
  const LatticeNode* eos = lattice_.eos_nodes();
  // The search starts at the end node. Nothing lies to its right, so its forward cost is already
  // the estimate for the best full path.
  Push({nullptr, eos, text.size(), eos->wcost, eos->cost});
  // Moves to the first path. True is returned even if none exists, so callers must ask Done before
  // reading a result.
  Next();
  return true;
}

void BestPathIterator::Impl::Push(const AstarNode& state) {
  states_.push_back(std::make_unique<AstarNode>(state));
  open_.push_back(states_.back().get());
  std::push_heap(open_.begin(), open_.end(), OrderByEstimatedCostGreater());
}

void BestPathIterator::Impl::Next() {
  while (true) {
    // A damaged data set can give nodes that cover no bytes, around which the search never
    // reaches the sentence start: the number of states it may make is bounded.
    if (open_.empty() || states_.size() > kMaxBestPathStates) {
      if (!open_.empty()) LX_LOG(WARNING) << "Best-path search stopped at its state bound";
      open_.clear();
      current_ = nullptr;
      return;
    }
    // pop_heap moves the cheapest state to the back of the vector, where it can be taken off.
    std::pop_heap(open_.begin(), open_.end(), OrderByEstimatedCostGreater());
    const AstarNode* s = open_.back();
    open_.pop_back();
    // Reaching the start node completes a path. The other states stay in open_, and the next call
    // resumes from them to find the next path.
    if (s->node == lattice_.bos_nodes()) {
      current_ = s;
      return;
    }
    if (const LatticeNode* p = s->node->fixed_prev; p != nullptr) {
      // A chain leaves only one way to go. The word cost is added to `g` but no transition, and
      // the subtraction is limited so that the position cannot drop below 0.
      Push({s, p, s->position - std::min(s->position, p->key.size()), Cap(int64_t{p->wcost} + s->g),
            s->f});
      continue;
    }
    for (const LatticeNode* e = lattice_.end_nodes(s->position); e != nullptr; e = e->enext) {
      if (e->next != nullptr) continue;
      const int64_t t = tokenizer_->GetTransitionCost(e->rid, s->node->lid);
      // `g` adds the word cost and `f` the forward cost, which already includes it. With a word
      // cost of 300, a forward cost of 900, a transition of 50 and 1000 to the right, g is 1350
      // and f is 1950.
      Push({s, e, s->position - std::min(s->position, e->key.size()),
            Cap(int64_t{e->wcost} + t + s->g), Cap(int64_t{e->cost} + t + s->g)});
    }
  }
}

// Turns the current path into words. `offset` counts the bytes of the nodes before the present
// one, which is where boundary constraints are compared.
void BestPathIterator::Impl::Get(std::vector<Node>* words) const {
  words->clear();
  size_t offset = 0;
  int prev_type = -1;
  std::string_view prev_key;
  // current_ is the start node, so following `parent` reads the path from left to right. The start
  // node and the end node, which has no parent, are both left out.
  for (const AstarNode* s = current_->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
    const LatticeNode& n = *s->node;
    const int type = tokenizer_->NodeType(n);
    bool merge =
        !words->empty() && ((prev_type == 0 && type == 0) || (prev_type == 1 && type == 1));
    if (merge) {
      for (const SegmentationConstraint& c : constraints_) {
        // Without this check, two unknown pieces on either side of a requested boundary would be
        // joined again.
        if (c.type == SegmentationConstraint::kBoundary && c.position == offset) merge = false;
      }
      // Splits where a lower-case ASCII letter meets an upper-case one: unknown letters spelling
      // "fooBar" become "foo" and "Bar".
      if (!prev_key.empty() && !n.key.empty() && absl::ascii_islower(prev_key.back()) &&
          absl::ascii_isupper(n.key.front())) {
        merge = false;
      }
    }
    // A merged word keeps the ids and POS strings of its first node; only surface and reading
    // grow.
    if (merge) {
      words->back().surface += n.key;
      words->back().reading += n.value;
    } else {
      Node word;
      tokenizer_->PrintPosStrings(n, &word.left_pos, &word.right_pos);
      word.surface = n.key;
      word.reading = n.value;
      word.lid = n.lid;
      word.rid = n.rid;
      words->push_back(std::move(word));
      prev_type = type;
    }
    prev_key = n.key;
    offset += n.key.size();
  }
}

BestPathIterator::BestPathIterator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BestPathIterator::~BestPathIterator() = default;
bool BestPathIterator::Done() const { return impl_->Done(); }
void BestPathIterator::Next() { impl_->Next(); }
void BestPathIterator::Get(std::vector<Node>* words) const { impl_->Get(words); }
int32_t BestPathIterator::cost() const { return impl_->cost(); }

// Leaves a tokenizer without data; ParseNBest and Parse fail until an Init succeeds.
JapaneseTokenizer::JapaneseTokenizer() : impl_(std::make_unique<Impl>()) {}

JapaneseTokenizer::JapaneseTokenizer(
    const EmbeddedDataSet& dataset,
    std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec)
    : JapaneseTokenizer() {
  // A constructor cannot return the failure, so it is logged and callers find out through
  // initialized().
  if (!Init(dataset, std::move(codec))) LX_LOG(ERROR) << "EmbeddedDataSet is broken.";
}

JapaneseTokenizer::JapaneseTokenizer(
    const char* serialized_dataset_4byte_aligned, size_t size,
    std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec)
    : JapaneseTokenizer() {
  if (!Init(serialized_dataset_4byte_aligned, size, std::move(codec))) {
    LX_LOG(ERROR) << "Serialized binary image is broken: size = " << size;
  }
}

JapaneseTokenizer::JapaneseTokenizer(
    const std::string& dataset_filename,
    std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec)
    : JapaneseTokenizer() {
  if (!Init(dataset_filename, std::move(codec))) {
    LX_LOG(ERROR) << "Dataset file is broken: filename = " << dataset_filename;
  }
}

JapaneseTokenizer::~JapaneseTokenizer() = default;

bool JapaneseTokenizer::Init(const EmbeddedDataSet& dataset,
                             std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec) {
  // Every Init starts from an empty Impl, which discards the earlier data set. After a failed Init
  // the tokenizer is unusable rather than back on its old data.
  impl_ = std::make_unique<Impl>();
  if (impl_->InitFromEmbeddedDataSet(dataset, std::move(codec))) return true;
  LX_LOG(ERROR) << "Failed to initialize tokenizer from EmbeddedDataSet.";
  return false;
}

bool JapaneseTokenizer::Init(const char* buffer, size_t size,
                             std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec) {
  impl_ = std::make_unique<Impl>();
  if (impl_->InitFromBuffer(buffer, size, std::move(codec))) return true;
  LX_LOG(ERROR) << "Failed to initialize tokenizer from binary image.";
  return false;
}

bool JapaneseTokenizer::Init(const std::string& filename,
                             std::unique_ptr<dictionary::SystemDictionaryCodecInterface> codec) {
  impl_ = std::make_unique<Impl>();
  if (impl_->InitFromFile(filename, std::move(codec))) return true;
  LX_LOG(ERROR) << "Failed to initialize tokenizer from dataset file.";
  return false;
}

bool JapaneseTokenizer::initialized() const { return impl_->initialized(); }

// Returns null for missing data, empty text or text over the limits. A non-null iterator already
// stands on the best path, or is done if there is none.
std::unique_ptr<BestPathIterator> JapaneseTokenizer::ParseNBest(
    std::string_view text, const std::vector<SegmentationConstraint>& constraints) const {
  if (!impl_->initialized()) {
    LX_LOG(ERROR) << "The tokenizer has no usable data set";
    return nullptr;
  }
  auto impl = std::make_unique<BestPathIterator::Impl>(impl_.get());
  if (!impl->Init(text, constraints)) return nullptr;
  return std::make_unique<BestPathIterator>(std::move(impl));
}

bool JapaneseTokenizer::Parse(std::string_view text,
                              const std::vector<SegmentationConstraint>& constraints,
                              std::vector<Node>* words) const {
  if (text.empty()) {
    LX_LOG(ERROR) << "Input is empty";
    return false;
  }
  std::unique_ptr<BestPathIterator> it = ParseNBest(text, constraints);
  // On failure `words` keeps its former contents; on success Get clears it first.
  if (it == nullptr || it->Done()) return false;
  it->Get(words);
  return true;
}

void JapaneseTokenizer::PrintPosStrings(const LatticeNode& node, std::string* left,
                                        std::string* right) const {
  if (impl_->initialized()) impl_->PrintPosStrings(node, left, right);
}

// Empty or overlong text is not refused here as it is in ParseNBest, so the caller must keep the
// text within the lattice's 16-bit positions.
bool JapaneseTokenizer::BuildLattice(std::string_view text,
                                     const std::vector<SegmentationConstraint>& constraints,
                                     Lattice* lattice) const {
  if (!impl_->initialized()) return false;
  impl_->MakeLattice(text, constraints, lattice);
  // Fills in the costs, so the caller receives a scored lattice.
  impl_->Viterbi(lattice);
  return true;
}

}  // namespace i18n_kestrun::tokenizer
