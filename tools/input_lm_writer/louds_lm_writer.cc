/*
 * Turns a parsed ARPA list into the bytes of a forward or a reverse trie blob. NumberWords has to
 * run first: it gives each unigram word an id and rewrites the n-grams as id tuples, which both
 * writers then read. Each writer numbers its trie nodes in level order, finds parents through a
 * hash map keyed by the tuples' bytes, and keeps side arrays indexed by node number. The blob
 * sections are appended one after another, so the order of the persist calls is the layout of the
 * blob.
 */
#include "tools/input_lm_writer/louds_lm_writer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/louds_ngram_model_metadata.pb.h"
#include "i18n/input/engine/hmm/internal/storage/louds_trie.h"
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace lexora::input_lm_writer {
namespace {

namespace engine = z18a_vuvir::engine;
using engine::hmm::FlatVector;
using engine::hmm::LoudsTrie;
using engine::hmm::SimpleArray;
using engine::hmm::WordIDTable;

// The bytes of ids[begin, end), a key of the n-gram maps.
std::string Key(const std::vector<uint32_t>& ids, size_t begin, size_t end) {
  // Four bytes per id keep keys of different lengths apart. For ids {5, 7, 9}, the range 1 to 3
  // gives the 8 bytes of 7 and 9, and an empty range gives the empty key, which stands for the
  // root.
  std::string key((end - begin) * 4, '\0');
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (end > begin) std::memcpy(key.data(), ids.data() + begin, key.size());
  return key;
}

// Serves the error messages only; lookups go through Key.
std::string Spelt(const ArpaNGram& ngram) { return absl::StrJoin(ngram.words, " "); }

// The cast relies on the default quantizer's codes fitting 8 bits.
uint8_t Code(const engine::hmm::Quantizer& quantizer, float cost) {
  return static_cast<uint8_t>(quantizer.Encode(cost));
}

// An empty vector skips the copy and gives a chunk without contents.
engine::MemoryChunk ChunkOf(const std::vector<uint8_t>& bytes) {
  engine::MemoryChunk chunk;
  if (!bytes.empty() && chunk.Resize(bytes.size())) {
    std::memcpy(chunk.GetBasePointer(), bytes.data(), bytes.size());
  }
  return chunk;
}

// The fields both blob kinds share. The forward writer adds the last history node afterwards; the
// reverse writer stores the result as it is.
engine::hmm::proto::LoudsNGramModelMetadata Metadata(const NumberedModel& model,
                                                    const WriterOptions& options) {
  engine::hmm::proto::LoudsNGramModelMetadata metadata;
  metadata.set_max_order(model.model->order());
  metadata.set_adjust_unk_score(options.adjust_unk_score);
  metadata.set_unk_score_adjustment(options.unk_score_adjustment);
  return metadata;
}

// Bits and labels must describe the same nodes in the same level order, with a label entry for the
// root too. The label type comes from the storage class, so an id of 300 becomes 44 in 8 bits.
template <typename Labels>
absl::Status PersistTrie(const std::vector<bool>& bits, const std::vector<uint32_t>& labels,
                         engine::StoragePersisterInterface* out) {
  using Label = typename LoudsTrie<Labels>::Label;
  std::vector<Label> narrow(labels.begin(), labels.end());  // low bits only
  LoudsTrie<Labels> trie;
  if (!trie.Build(bits, narrow)) return absl::InternalError("the trie does not build");
  if (!engine::storage_utils::PersistModelAligned(trie, 8, out)) {
    return absl::InternalError("the trie is not written");
  }
  return absl::OkStatus();
}

// Turns the run-time width into the compile-time label storage. The return after the switch is
// reached only by a value outside the enum.
absl::Status PersistTrieOf(LabelWidth width, const std::vector<bool>& bits,
                           const std::vector<uint32_t>& labels,
                           engine::StoragePersisterInterface* out) {
  switch (width) {
    case LabelWidth::k8: return PersistTrie<SimpleArray<uint8_t>>(bits, labels, out);
    case LabelWidth::k16: return PersistTrie<SimpleArray<uint16_t>>(bits, labels, out);
    case LabelWidth::k32: return PersistTrie<FlatVector<32>>(bits, labels, out);
  }
  return absl::InvalidArgumentError("unknown label width");
}

// The tree bits of a level-order trie whose node n has children[n] children.
std::vector<bool> TreeBits(const std::vector<uint32_t>& children) {
  // The leading 1 0 is the LOUDS super-root, whose one child is the root. Each node then adds a 1
  // per child and a closing 0: children {2, 0, 1, 0} give 10 110 0 10 0, so N nodes make N ones
  // and N + 1 zeros.
  std::vector<bool> bits = {true, false};
  for (uint32_t n : children) {
    bits.insert(bits.end(), n, true);
    bits.push_back(false);
  }
  return bits;
}

// For steps that fail while building or writing; faults in the list itself are reported as invalid
// arguments.
absl::Status Failed(const char* what) { return absl::InternalError(what); }

}  // namespace

// Splits the unigrams into words and classes, numbers the words through the table, places the
// classes after them, sets the special ids, and last translates every n-gram through the same
// word-to-id map.
absl::Status NumberWords(const ArpaModel& model, const WriterOptions& options,
                         NumberedModel* out) {
  if (model.order() < 1) return absl::InvalidArgumentError("the list holds no n-grams");
  // Only the address is kept, so the list must outlive the numbered model and stay where it is.
  out->model = &model;
  out->table = WordIDTable(options.word_classes);
  std::vector<std::string> words;
  std::vector<std::pair<std::string, uint32_t>> classes;  // word, class number
  const std::string_view class_prefix = engine::hmm::kWordClassPrefix;
  for (const ArpaNGram& unigram : model.ngrams[0]) {
    const std::string& word = unigram.words[0];
    uint32_t k = 0;
    // A word shorter than the prefix compares unequal. Without the option, a word spelt like a
    // class is numbered as an ordinary word.
    if (options.word_classes && word.compare(0, class_prefix.size(), class_prefix) == 0) {
      // Text that is no number, a negative number or one too big for 32 bits fails to parse; 2047
      // is the last class number accepted.
      if (!absl::SimpleAtoi(absl::string_view(word).substr(class_prefix.size()), &k) ||
          k > 0x7FF) {
        return absl::InvalidArgumentError(absl::StrCat("the class word \"", word,
                                                       "\" has no class number below 2048"));
      }
      classes.emplace_back(word, k);
      continue;
    }
    words.push_back(word);
  }
  // The search for repeats sorts a copy, since the numbering by probability below needs the words
  // in list order.
  std::vector<std::string> sorted = words;
  for (const auto& c : classes) sorted.push_back(c.first);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return absl::InvalidArgumentError("a unigram repeats");
  }
  // The keys are views into the strings of words and classes, so neither vector may grow or be
  // reordered while this map is in use.
  absl::flat_hash_map<std::string_view, uint32_t> id_of;
  if (options.number_by_probability) {
    std::vector<size_t> by_probability(words.size());
    for (size_t i = 0; i < words.size(); ++i) by_probability[i] = i;
    // Being stable, the sort leaves equally probable words in list order: log10 values -2.0, -0.5,
    // -2.0 get the ids 1, 0, 2.
    std::stable_sort(by_probability.begin(), by_probability.end(), [&](size_t a, size_t b) {
      return model.ngrams[0][a].log10_prob > model.ngrams[0][b].log10_prob;
    });
    std::vector<std::pair<std::string, uint32_t>> pairs;
    for (size_t rank = 0; rank < words.size(); ++rank) {
      pairs.emplace_back(words[by_probability[rank]], static_cast<uint32_t>(rank));
      id_of[words[by_probability[rank]]] = static_cast<uint32_t>(rank);
    }
    // Before the special ids are set: the table refuses to list those.
    if (!out->table.SetWordsWithID(pairs)) return Failed("the word id table does not build");
  } else {
    if (!out->table.SetWords(options.first_word_id, words)) {
      return Failed("the word id table does not build");
    }
    // The table picks the ids by its own key order, not by list order, so they are read back from
    // it.
    for (const std::string& word : words) id_of[word] = out->table.GetWordId(word);
  }
  out->vocabulary = static_cast<uint32_t>(words.size());
  const uint32_t first_class = options.first_word_id + out->vocabulary;
  // With 100 words from id 0 and the classes 0 and 3, the classes get ids 100 and 103 and the
  // count becomes 4: unused numbers in between still take up ids. The count only grows here, which
  // is why the output must start fresh.
  for (const auto& [word, k] : classes) {
    id_of[word] = first_class + k;
    out->class_count = std::max(out->class_count, k + 1);
  }
  if (options.word_classes) {
    out->table.SetSpecialWordID(WordIDTable::FirstWordClassID, first_class);
    // Taking at least 1 makes the last class id equal the first when the list has no classes,
    // instead of falling one below it.
    out->table.SetSpecialWordID(WordIDTable::LastWordClassID,
                                first_class + std::max(out->class_count, 1u) - 1);
  }
  // A marker word the list lacks gets kNoId and is no error.
  auto special = [&](const std::string& word) {
    auto it = id_of.find(word);
    return it == id_of.end() ? WordIDTable::kNoId : it->second;
  };
  // Classes are left out: in a model of 100 words from 0, this is 99 even when class ids follow.
  out->table.SetSpecialWordID(WordIDTable::MaxTermID,
                              options.first_word_id + out->vocabulary - 1);
  out->table.SetSpecialWordID(WordIDTable::SentenceStartID, special(options.sentence_start));
  out->table.SetSpecialWordID(WordIDTable::SentenceEndID, special(options.sentence_end));
  out->table.SetSpecialWordID(WordIDTable::UnkID, special(options.unknown));

  // Tuples keep the list's order within each order, so the writers can use one index for the ids
  // and for the probabilities in the list.
  out->ids.assign(model.ngrams.size(), {});
  for (size_t k = 0; k < model.ngrams.size(); ++k) {
    for (const ArpaNGram& ngram : model.ngrams[k]) {
      std::vector<uint32_t> ids;
      for (const std::string& word : ngram.words) {
        auto it = id_of.find(word);
        // Can only happen above the unigrams, as every unigram has just been entered in the map.
        if (it == id_of.end()) {
          return absl::InvalidArgumentError(
              absl::StrCat("the n-gram \"", Spelt(ngram), "\" has a word without a unigram"));
        }
        ids.push_back(it->second);
      }
      out->ids[k].push_back(std::move(ids));
    }
  }
  return absl::OkStatus();
}

std::string ForwardTypeName(LabelWidth width) {
  switch (width) {
    case LabelWidth::k8: return "Louds8NgramModelReader";
    case LabelWidth::k16: return "Louds16NgramModelReader";
    // Leaving the switch here lets the final return serve the 32-bit width and also end the
    // function for any other value.
    case LabelWidth::k32: break;
  }
  return "CompactLoudsNgramModelReader";
}

std::string ReverseTypeName(LabelWidth width) {
  switch (width) {
    case LabelWidth::k8: return "LoudsReverse8NgramModelReader";
    case LabelWidth::k16: return "LoudsReverse16NgramModelReader";
    case LabelWidth::k32: break;
  }
  return "CompactLoudsReverseNgramModelReader";
}

// Sections in order: metadata, probability codes, backoff codes, trie, backoff nodes, word id
// table.
absl::Status WriteLoudsNgramModel(const NumberedModel& model, LabelWidth width,
                                  const WriterOptions& options,
                                  engine::StoragePersisterInterface* out) {
  const ArpaModel& arpa = *model.model;
  const int order = arpa.order();
  const uint32_t label_mask =
      width == LabelWidth::k8 ? 0xFFu : width == LabelWidth::k16 ? 0xFFFFu : 0xFFFFFFFFu;
  const engine::hmm::Quantizer quantizer;

  // Nodes in level order: the root, the unigrams by word id, then each order's n-grams
  // by parent node and label.
  absl::flat_hash_map<std::string, uint32_t> node_of;
  node_of[std::string()] = 0;
  // The arrays below are indexed by node number, and the root's filler entries keep them in step.
  // The root has no tuple, so its pointer must not be followed.
  std::vector<uint32_t> labels = {0};
  std::vector<uint8_t> codes = {0};
  std::vector<uint8_t> backoff_codes = {0};
  std::vector<const std::vector<uint32_t>*> tuple_of = {nullptr};
  std::vector<uint32_t> children = {0};
  std::vector<size_t> ngram_of = {0};
  uint32_t max_history = 0;
  // Going up by order guarantees that an n-gram's prefix, one word shorter, already has its node
  // when it is looked up.
  for (int k = 1; k <= order; ++k) {
    const std::vector<std::vector<uint32_t>>& ids = model.ids[k - 1];
    struct Entry {
      uint32_t parent;
      uint32_t label;
      uint32_t word;
      size_t index;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < ids.size(); ++i) {
      auto parent = node_of.find(Key(ids[i], 0, k - 1));
      if (parent == node_of.end()) {
        return absl::InvalidArgumentError(absl::StrCat(
            "the n-gram \"", Spelt(arpa.ngrams[k - 1][i]), "\" has no prefix n-gram"));
      }
      const uint32_t word = ids[i][k - 1];
      // The label is cut before sorting so that siblings are ordered by the label the trie stores.
      // In 8 bits, word 300 has label 44 and so goes before word 50.
      entries.push_back(Entry{parent->second, word & label_mask, word, i});
    }
    // The root's children are never searched by label: the unigram of word w is node
    // w + 1, so they go in word order even where narrow labels repeat.
    std::sort(entries.begin(), entries.end(), [k](const Entry& a, const Entry& b) {
      if (k == 1) return a.word < b.word;
      // Sorting by parent first gives level order. The full word as last key puts repeated n-grams
      // side by side for the check below, even where different words such as 5 and 261 share an
      // 8-bit label.
      return std::tie(a.parent, a.label, a.word) < std::tie(b.parent, b.label, b.word);
    });
    for (size_t e = 0; e < entries.size(); ++e) {
      if (e > 0 && entries[e].parent == entries[e - 1].parent &&
          entries[e].word == entries[e - 1].word) {
        return absl::InvalidArgumentError(absl::StrCat(
            "the n-gram \"", Spelt(arpa.ngrams[k - 1][entries[e].index]), "\" repeats"));
      }
      const ArpaNGram& ngram = arpa.ngrams[k - 1][entries[e].index];
      // The size before the pushes is the new node's number, so it must be taken first.
      const auto node = static_cast<uint32_t>(labels.size());
      node_of[Key(ids[entries[e].index], 0, k)] = node;
      labels.push_back(entries[e].label);
      codes.push_back(Code(quantizer, CostOfLog10(ngram.log10_prob)));
      // Top-order n-grams are never a history, so they get no backoff code and this array ends
      // earlier than the others.
      if (k < order) backoff_codes.push_back(Code(quantizer, CostOfLog10(ngram.log10_backoff)));
      tuple_of.push_back(&ids[entries[e].index]);
      children.push_back(0);
      ++children[entries[e].parent];
    }
    // With 3 unigrams, 4 bigrams and 5 trigrams, the nodes are 0, 1 to 3, 4 to 7 and 8 to 12. The
    // last history node is then 7, and there are 8 backoff codes.
    if (k < order) max_history = static_cast<uint32_t>(labels.size() - 1);
  }
  if (node_of.size() != labels.size()) return Failed("node keys collide");

  // A node backs off to the longest n-gram its words end with.
  std::vector<uint32_t> backoff_nodes(labels.size(), 0);
  for (size_t node = 1; node < labels.size(); ++node) {
    const std::vector<uint32_t>& ids = *tuple_of[node];
    // Suffixes are tried from the longest down: "a b c" looks for "b c", then "c". As every word
    // has a unigram, the search ends there at the latest, and only unigrams keep the root as their
    // backoff node.
    for (size_t begin = 1; begin < ids.size(); ++begin) {
      auto it = node_of.find(Key(ids, begin, ids.size()));
      if (it != node_of.end()) {
        backoff_nodes[node] = it->second;
        break;
      }
    }
  }

  engine::hmm::proto::LoudsNGramModelMetadata metadata = Metadata(model, options);
  metadata.set_max_history_node_id(static_cast<int32_t>(max_history));
  // Packed before the first write, so a failure here leaves the output untouched.
  FlatVector<32> backoff_table;
  if (!backoff_table.Build(backoff_nodes)) return Failed("the backoff nodes do not pack");
  namespace bu = engine::buffer_utils;
  if (!bu::PersistStringAligned(metadata.SerializeAsString(), 8, out) ||
      !bu::PersistMemoryChunkWith8BytesLengthHeaderAligned(ChunkOf(codes), 8, out) ||
      !bu::PersistMemoryChunkWith8BytesLengthHeaderAligned(ChunkOf(backoff_codes), 8, out)) {
    return Failed("the blob is not written");
  }
  if (absl::Status s = PersistTrieOf(width, TreeBits(children), labels, out); !s.ok()) return s;
  if (!engine::storage_utils::PersistModelAligned(backoff_table, 8, out) ||
      !engine::storage_utils::PersistModelAligned(model.table, 8, out)) {
    return Failed("the blob is not written");
  }
  return absl::OkStatus();
}

// Builds a trie of contexts only and stores the predicted words beside it, as one sorted list per
// context. Sections in order: metadata, backoff codes, successor counts, successor words, their
// codes, trie, word id table.
absl::Status WriteLoudsReverseNgramModel(const NumberedModel& model, LabelWidth width,
                                         const WriterOptions& options,
                                         engine::StoragePersisterInterface* out) {
  const ArpaModel& arpa = *model.model;
  const int order = arpa.order();
  // A list of unigrams alone has no context but the empty one.
  if (order < 2) return absl::InvalidArgumentError("a reverse model needs an order of 2 or more");
  // Needs 64 bits, as the limit for the widest labels is one more than a 32-bit value can hold.
  const uint64_t label_limit =
      width == LabelWidth::k8 ? 0x100u : width == LabelWidth::k16 ? 0x10000u : 0x100000000u;
  // Equality is allowed: 256 words numbered from 0 end at id 255, which fits 8 bits.
  if (model.vocabulary > label_limit) {
    return absl::InvalidArgumentError(
        absl::StrCat(model.vocabulary, " words do not fit the labels"));
  }
  const engine::hmm::Quantizer quantizer;

  // Contexts (the n-grams below the top order) as nodes: the edge into a context is its
  // oldest word, its parent the context without that word.
  absl::flat_hash_map<std::string, uint32_t> node_of;
  node_of[std::string()] = 0;
  std::vector<uint32_t> labels = {0};
  std::vector<uint8_t> backoff_codes = {0};
  std::vector<uint32_t> children = {0};
  for (int k = 1; k < order; ++k) {
    const std::vector<std::vector<uint32_t>>& ids = model.ids[k - 1];
    struct Entry {
      uint32_t parent;
      uint32_t label;
      size_t index;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < ids.size(); ++i) {
      // Dropping the first word gives the parent: "a b" hangs under "b" by an edge labelled a. A
      // lookup therefore starts at the newest word and adds older ones, and a unigram's parent is
      // the root.
      auto parent = node_of.find(Key(ids[i], 1, k));
      if (parent == node_of.end()) {
        return absl::InvalidArgumentError(absl::StrCat(
            "the n-gram \"", Spelt(arpa.ngrams[k - 1][i]), "\" has no suffix n-gram"));
      }
      entries.push_back(Entry{parent->second, ids[i][0], i});
    }
    // Ordering by parent, then by label, gives level order with ascending siblings.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.parent, a.label) < std::tie(b.parent, b.label);
    });
    for (const Entry& e : entries) {
      node_of[Key(ids[e.index], 0, k)] = static_cast<uint32_t>(labels.size());
      labels.push_back(e.label);
      backoff_codes.push_back(
          Code(quantizer, CostOfLog10(arpa.ngrams[k - 1][e.index].log10_backoff)));
      children.push_back(0);
      ++children[e.parent];
    }
  }
  // A repeated context adds a label but only overwrites its map entry, so the two sizes then
  // differ.
  if (node_of.size() != labels.size()) return Failed("context keys repeat");

  // Successors: each n-gram is its last word after the context of the words before it.
  std::vector<std::vector<std::pair<uint32_t, uint8_t>>> successors(labels.size());
  for (int k = 1; k <= order; ++k) {
    const std::vector<std::vector<uint32_t>>& ids = model.ids[k - 1];
    for (size_t i = 0; i < ids.size(); ++i) {
      auto context = node_of.find(Key(ids[i], 0, k - 1));
      if (context == node_of.end()) {
        return absl::InvalidArgumentError(absl::StrCat(
            "the n-gram \"", Spelt(arpa.ngrams[k - 1][i]), "\" has no prefix n-gram"));
      }
      successors[context->second].emplace_back(
          ids[i][k - 1], Code(quantizer, CostOfLog10(arpa.ngrams[k - 1][i].log10_prob)));
    }
  }
  // The lists are joined in node order, and a node's list starts at the sum of the counts before
  // it. With counts {3, 1, 0}, node 1 owns entry 3 alone; the 0 is kept so that the position still
  // equals the node number.
  std::vector<uint32_t> counts;
  std::vector<uint32_t> words;
  std::vector<uint8_t> codes;
  for (auto& list : successors) {
    // Pairs compare by word id first, so each list ascends by id, and every code moves along with
    // its word.
    std::sort(list.begin(), list.end());
    counts.push_back(static_cast<uint32_t>(list.size()));
    for (const auto& [word, code] : list) {
      words.push_back(word);
      codes.push_back(code);
    }
  }

  FlatVector<32> count_table;
  if (!count_table.Build(counts)) return Failed("the successor counts do not pack");
  namespace bu = engine::buffer_utils;
  if (!bu::PersistStringAligned(Metadata(model, options).SerializeAsString(), 8, out) ||
      !bu::PersistMemoryChunkWith8BytesLengthHeaderAligned(ChunkOf(backoff_codes), 8, out) ||
      !engine::storage_utils::PersistModelAligned(count_table, 8, out)) {
    return Failed("the blob is not written");
  }
  // The words use the same element width as the trie labels. Only the 32-bit form has a packing
  // step that can itself fail, so its result is joined with that of the write.
  bool written = false;
  if (width == LabelWidth::k8) {
    written = engine::storage_utils::PersistModelAligned(
        SimpleArray<uint8_t>(std::vector<uint8_t>(words.begin(), words.end())), 8, out);
  } else if (width == LabelWidth::k16) {
    written = engine::storage_utils::PersistModelAligned(
        SimpleArray<uint16_t>(std::vector<uint16_t>(words.begin(), words.end())), 8, out);
  } else {
    FlatVector<32> packed;
    written = packed.Build(words) && engine::storage_utils::PersistModelAligned(packed, 8, out);
  }
  if (!written || !bu::PersistMemoryChunkWith8BytesLengthHeaderAligned(ChunkOf(codes), 8, out)) {
    return Failed("the blob is not written");
  }
  // These labels are each context's oldest word, unlike in the forward trie, where an edge carries
  // the newest one.
  if (absl::Status s = PersistTrieOf(width, TreeBits(children), labels, out); !s.ok()) return s;
  if (!engine::storage_utils::PersistModelAligned(model.table, 8, out)) {
    return Failed("the blob is not written");
  }
  return absl::OkStatus();
}

}  // namespace lexora::input_lm_writer
