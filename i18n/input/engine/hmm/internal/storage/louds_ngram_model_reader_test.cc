/*
 * Checks the forward and reverse LOUDS language models against an independent reading of the
 * n-gram lists they are written from. A test takes an ARPA text, has the writer number it and turn
 * it into a blob, loads the blob into a reader and compares scores, histories or next words with
 * Reference, BruteForceNext or values worked by hand. The parameterized tests run over both
 * directions and three label widths; the plain ones cover blobs stored end to end, a seven-node
 * trie, and word ids too large for 8-bit labels. Stored costs are quantized, so comparisons with
 * the list's own costs allow a tolerance counted in kStep.
 */
#include "i18n/input/engine/hmm/internal/storage/louds_ngram_model_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/hmm/internal/storage/louds_reverse_ngram_model_reader.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "tools/input_lm_writer/arpa.h"
#include "tools/input_lm_writer/louds_lm_writer.h"
#include "tools/input_lm_writer/testing/arpa_reference.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = lexora::input_lm_writer;
using writer::LabelWidth;
using LMBase = nlp::lm::LMBase;
using WordId = LMBase::WordId;

using writer::testing::kStep;
using writer::testing::Reference;
using writer::testing::TestArpa;
using writer::testing::Write;
using writer::testing::Written;

// Both writers take the same numbered list, so word ids agree between a forward and a reverse blob
// of one Written. A failed write is only recorded by EXPECT, and the caller goes on with whatever
// bytes were produced.
std::string Blob(const Written& w, bool reverse, LabelWidth width) {
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  const absl::Status s =
      reverse ? writer::WriteLoudsReverseNgramModel(w.numbered, width, {}, &sink)
              : writer::WriteLoudsNgramModel(w.numbered, width, {}, &sink);
  EXPECT_TRUE(s.ok()) << s;
  return testing::ChunkBytes(out);
}

// The registry hands back the general interface, so the pointer is cast down before use. A null
// model stays null through the cast, which lets a caller test the result.
std::unique_ptr<LanguageModelReaderBase> Create(const std::string& name) {
  std::unique_ptr<DataModelInterface> model = DataModelInterfaceRegisterer::Global().Create(name);
  return std::unique_ptr<LanguageModelReaderBase>(
      dynamic_cast<LanguageModelReaderBase*>(model.release()));
}

// One reader under test. The alias is both a name the registry creates it by and the exact string
// its LMType() must return.
struct Kind {
  bool reverse;
  LabelWidth width;
  std::string alias;
};

class LoudsModelTest : public ::testing::TestWithParam<Kind> {};

// Loads the model under both of its names, then compares its scores with the backoff rules applied
// to the list. Order 4 adds a case order 3 lacks: contexts of three words, longer than the two
// nodes a reverse history can carry.
TEST_P(LoudsModelTest, ScoresAsTheBackoffRulesOfTheList) {
  const Kind kind = GetParam();
  for (int order : {3, 4}) {
    std::unique_ptr<Written> w = Write(TestArpa(47, order, 3 + order));
    const std::string name =
        kind.reverse ? writer::ReverseTypeName(kind.width) : writer::ForwardTypeName(kind.width);
    lexora::testing::TempDir dir;
    const std::string path = dir.WriteFile("model.bin", Blob(*w, kind.reverse, kind.width));
    for (const std::string& by : {name, kind.alias}) {
      std::unique_ptr<LanguageModelReaderBase> lm = Create(by);
      ASSERT_NE(lm, nullptr) << by;
      // The streamed operand is evaluated only when the assertion fails, so the second load runs
      // just to print its status.
      ASSERT_TRUE(lm->LoadFromFile(path, "").ok()) << lm->LoadFromFile(path, "");
      EXPECT_EQ(lm->LMType(), kind.alias);
      EXPECT_EQ(lm->StoredMaxOrder(), order);
    }
    std::unique_ptr<LanguageModelReaderBase> lm = Create(kind.alias);
    ASSERT_TRUE(lm->LoadFromFile(path, "").ok());
    const Reference reference(w->numbered);
    EXPECT_EQ(lm->MaxTermID(), w->numbered.vocabulary - 1);
    EXPECT_EQ(lm->WordID2String(lm->StringPiece2WordID("w7")), "w7");
    EXPECT_EQ(lm->SentenceStartID(), lm->StringPiece2WordID("<s>"));

    // Every listed n-gram, and each with its first word replaced (mostly unseen).
    std::mt19937 rng(1);
    size_t checked = 0;
    for (const auto& [gram, costs] : reference.costs) {
      for (int variant = 0; variant < 2; ++variant) {
        std::vector<WordId> words = gram;
        // For a unigram, words[0] is the scored word itself, so this variant scores another word
        // without context. The fixed seed repeats the same replacements on each run.
        if (variant == 1) words[0] = rng() % w->numbered.vocabulary;
        const std::vector<WordId> history(words.begin(), words.end() - 1);
        int codes = 0;
        // The call counts in codes how many quantized costs make up the score, since rounding can
        // shift each by half a step. A trigram scored by its unigram after two backoffs uses three
        // codes, which allows 1.5 * kStep, plus 1e-4 for float error.
        float expected = reference.Score(history, words.back(), &codes);
        // The reverse models always adjust the unknown word's score.
        if (kind.reverse && words.back() == lm->UnkID()) expected += -14.0f;
        LMBase::History next = 0;
        const float got = lm->LookupNGram(words.data(), static_cast<int>(words.size()), &next,
                                          nullptr);
        ASSERT_NEAR(got, expected, codes * kStep / 2 + 1e-4) << absl::StrJoin(words, " ");
        // Scoring word by word through the histories agrees while they carry the context.
        if (words.size() <= 3) {
          // Each Lookup overwrites through, so what remains is the score of the last word given
          // the earlier ones. Three words is the limit because a reverse history packs at most two
          // context nodes.
          LMBase::History h = lm->NullHistory();
          float through = 0;
          for (size_t i = 0; i < words.size(); ++i) through = lm->Lookup(h, words[i], &h, nullptr);
          ASSERT_NEAR(through, got, 1e-5) << absl::StrJoin(words, " ");
        }
        ++checked;
      }
    }
    // Guards against a list so small that the loop above would prove little.
    EXPECT_GT(checked, 300u);
    // A word outside the vocabulary, and nothing to score.
    const WordId unknown[] = {1, 100000};
    // Id 100000 is in no n-gram, so the score comes from backing off context {1} to the root and
    // taking the unknown word's score there.
    int codes = 0;
    const float expected = reference.Score({1}, 100000, &codes);
    EXPECT_NEAR(lm->LookupNGram(unknown, 2, nullptr, nullptr), expected, codes * kStep / 2 + 1e-4);
    // A count of 0 leaves no word to score and must give the floor score, not 0, which would read
    // as a certain word.
    EXPECT_EQ(lm->LookupNGram(unknown, 0, nullptr, nullptr), -100.0f);
  }
}

// The next words the rules give: contexts from the longest the history ends with, each
// word scored at the first context listing it, until `limit` words are met.
std::vector<std::pair<float, WordId>> BruteForceNext(const Reference& ref,
                                                     std::vector<WordId> history, size_t limit) {
  // A context can hold at most order - 1 words. With order 3, a history of four words keeps its
  // last two.
  if (history.size() >= static_cast<size_t>(ref.order)) {
    history.erase(history.begin(), history.end() - (ref.order - 1));
  }
  // The longest suffix of the history that is an n-gram.
  while (!history.empty() && ref.costs.count(history) == 0) history.erase(history.begin());
  // Word to score. emplace leaves an existing entry alone, so a word listed by a longer context
  // keeps that score even if a shorter one would rate it higher.
  std::map<WordId, float> met;
  float backoff = 0;
  // The limit is tested only between contexts, so the context that reaches it is still read to its
  // end and the result may hold more than limit words. An empty history ends the loop before the
  // unigrams.
  while (!history.empty() && met.size() < limit) {
    for (const auto& [gram, costs] : ref.costs) {
      // A gram counts as a next word of the history when it is one word longer and starts with it.
      if (gram.size() != history.size() + 1 || !std::equal(history.begin(), history.end(),
                                                            gram.begin())) {
        continue;
      }
      met.emplace(gram.back(), backoff - std::min(costs.first, 20.0f));
    }
    // The cost of leaving this context is charged before its first word goes. at() finds the entry
    // because the loops keep only histories that are in the list; the unlisted ones skipped
    // afterwards add no cost.
    backoff -= std::min(ref.costs.at(history).second, 20.0f);
    history.erase(history.begin());
    while (!history.empty() && ref.costs.count(history) == 0) history.erase(history.begin());
  }
  std::vector<std::pair<float, WordId>> all;
  for (const auto& [word, score] : met) all.emplace_back(score, word);
  // Best score first, so the caller can compare the leading entries. Words of equal score come in
  // no fixed order.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return all;
}

// Compares proposals with the brute-force list for contexts of one and two words, then checks the
// empty context.
TEST_P(LoudsModelTest, NextWordsAreTheBestOfTheRules) {
  const Kind kind = GetParam();
  std::unique_ptr<Written> w = Write(TestArpa(47, 3, 11));
  std::unique_ptr<LanguageModelReaderBase> lm = Create(kind.alias);
  const std::string blob = Blob(*w, kind.reverse, kind.width);
  MemoryChunk chunk = testing::ExactChunkOf(blob);
  ASSERT_TRUE(lm->LoadFromMemoryChunk(chunk, "").ok());
  const Reference reference(w->numbered);
  size_t compared = 0;
  for (const auto& [gram, costs] : reference.costs) {
    // With order 3, a context longer than two words has no successors of its own.
    if (gram.size() > 2) continue;
    for (int limit : {1, 3, 8}) {
      std::vector<WordId> ids;
      std::vector<float> scores;
      // Starts at -1 so that a call that leaves it unset cannot pass for an empty result.
      int found = -1;
      lm->LookupNGramNextWordsContinuedBackoff(gram.data(), static_cast<int>(gram.size()), limit,
                                               &found, &ids, &scores, nullptr);
      const auto all = BruteForceNext(reference, gram, static_cast<size_t>(limit));
      // The brute-force list can exceed the limit, since its last context is read whole. If it
      // holds 5 words and limit is 3, found must be 3.
      ASSERT_EQ(found, static_cast<int>(std::min<size_t>(limit, all.size())));
      // Compare the score sets (ties may take either word).
      std::vector<float> got = scores;
      // Sorting through reverse iterators gives descending order, matching the brute-force list.
      // The reader itself promises no order.
      std::sort(got.rbegin(), got.rend());
      for (size_t i = 0; i < got.size(); ++i) {
        // A score here has at most one backoff and one n-gram cost, each off by up to half a step,
        // so two steps leave a margin.
        ASSERT_NEAR(got[i], all[i].first, 2 * kStep) << absl::StrJoin(gram, " ");
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 100u);
  // The vectors start with stale entries, so an empty ids afterwards shows that the call clears
  // its output even when it proposes nothing.
  std::vector<WordId> ids = {7};
  std::vector<float> scores = {1};
  int found = -1;
  lm->LookupNGramNextWordsContinuedBackoff(nullptr, 0, 5, &found, &ids, &scores, nullptr);
  EXPECT_EQ(found, 0);  // the root's unigrams are never proposed
  EXPECT_TRUE(ids.empty());
}

// Every shortened blob must be refused with an internal error that carries the reader's prefix,
// which is the same for the three label widths.
TEST_P(LoudsModelTest, BlobsCutShortFailWithTheReadersName) {
  const Kind kind = GetParam();
  std::unique_ptr<Written> w = Write(TestArpa(20, 3, 5));
  const std::string blob = Blob(*w, kind.reverse, kind.width);
  const std::string prefix =
      kind.reverse ? "[LoudsReverseNgramModelReader] " : "[LoudsNgramModelReader] ";
  std::set<std::string> messages;
  // Sections are padded to 8 bytes, so steps of 8 hit the section boundaries as well as places
  // inside sections. The first cut is the empty blob, and the whole blob is left out.
  for (size_t cut = 0; cut < blob.size(); cut += 8) {
    std::unique_ptr<LanguageModelReaderBase> lm = Create(kind.alias);
    absl::StatusOr<size_t> used =
        lm->LoadFromMemoryChunk(testing::ExactChunkOf(blob.substr(0, cut)), "");
    ASSERT_FALSE(used.ok()) << cut;
    EXPECT_EQ(used.status().code(), absl::StatusCode::kInternal);
    EXPECT_THAT(std::string(used.status().message()), ::testing::StartsWith(prefix));
    messages.insert(std::string(used.status().message()));
  }
  EXPECT_GE(messages.size(), 6u);  // every section's own message
}

// Six kinds times three parameterized tests make 18 runs. The names here must match both the
// registration and LMType().
INSTANTIATE_TEST_SUITE_P(
    Kinds, LoudsModelTest,
    ::testing::Values(Kind{false, LabelWidth::k8, "Louds8NgramModel"},
                      Kind{false, LabelWidth::k16, "Louds16NgramModel"},
                      Kind{false, LabelWidth::k32, "CompactLoudsNgramModel"},
                      Kind{true, LabelWidth::k8, "LoudsReverse8NgramModel"},
                      Kind{true, LabelWidth::k16, "LoudsReverse16NgramModel"},
                      Kind{true, LabelWidth::k32, "CompactLoudsReverseNgramModel"}));

// Two models, each behind the type-name header it is created by, in one blob.
TEST(LoudsNgramModelTest, NestedBlobsWithTypeNameHeaders) {
  std::unique_ptr<Written> w = Write(TestArpa(10, 3, 2));
  const std::pair<bool, LabelWidth> kinds[] = {{false, LabelWidth::k16}, {true, LabelWidth::k8}};
  MemoryChunk outer;
  MemoryChunkStoragePersister sink(&outer);
  for (const auto& [reverse, width] : kinds) {
    const std::string name =
        reverse ? writer::ReverseTypeName(width) : writer::ForwardTypeName(width);
    const std::string blob = Blob(*w, reverse, width);
    // The header is padded so that the blob after it starts on a multiple of 8. The padding after
    // the blob does the same for the next header.
    ASSERT_TRUE(buffer_utils::PersistStringAligned(name, 8, &sink));
    ASSERT_TRUE(sink.Append(blob.data(), blob.size()));
    ASSERT_TRUE(buffer_utils::PersistPaddingAligned(blob.size(), 8, &sink));
  }
  const WordId words[] = {3, 4, 5};
  size_t cursor = 0;
  for (const auto& [reverse, width] : kinds) {
    std::string name;
    // Moves cursor past the padded header, to the first byte of the model.
    ASSERT_TRUE(buffer_utils::ReadTypeNameFromPtrWithLengthHeaderAligned(
        outer.GetConstBasePointer(), static_cast<size_t>(outer.GetSize()), 8, &cursor, &name));
    std::unique_ptr<LanguageModelReaderBase> lm = Create(name);
    ASSERT_NE(lm, nullptr) << name;
    // The chunk runs to the end of the outer blob, so the first model sees the second one behind
    // it. It must stop by its own lengths and report exactly what it used.
    absl::StatusOr<size_t> used =
        lm->LoadFromMemoryChunk(outer.GetSubChunk(cursor, outer.GetSize() - cursor), "");
    ASSERT_TRUE(used.ok()) << used.status();
    // Repeats the writer's padding. After 21 bytes used, for instance, 3 more are skipped; without
    // this the next header would be read from the wrong place.
    cursor += *used + buffer_utils::PaddingOf(*used, 8);
    std::unique_ptr<LanguageModelReaderBase> alone = Create(name);
    const std::string blob = Blob(*w, reverse, width);
    ASSERT_TRUE(alone->LoadFromMemoryChunk(testing::ExactChunkOf(blob), "").ok());
    // Both readers decode the same bytes, so the scores must be identical, with no tolerance.
    EXPECT_EQ(lm->LookupNGram(words, 3, nullptr, nullptr),
              alone->LookupNGram(words, 3, nullptr, nullptr));
  }
  // Ending exactly at the size shows that the reported lengths and the padding account for the
  // whole blob.
  EXPECT_EQ(cursor, outer.GetSize());
}

// The worked example: words 0, 1, 2 (a, b, c); n-grams (0) (1) (2) (0 1) (1 2) (0 1 2).
TEST(LoudsNgramModelTest, WorkedExample) {
  const std::string arpa =
      "\\data\\\nngram 1=3\nngram 2=2\nngram 3=1\n\n\\1-grams:\n-1\ta\t-0.5\n-1.5\tb\t-0.25\n"
      "-2\tc\t-0.75\n\n\\2-grams:\n-0.5\ta b\t-0.1\n-0.3\tb c\t-0.2\n\n\\3-grams:\n-0.2\ta b c\n"
      "\n\\end\\\n";
  std::unique_ptr<Written> w = Write(arpa);
  ASSERT_EQ(w->numbered.ids[2][0], (std::vector<WordId>{0, 1, 2}));
  // Built directly rather than through the registry, because trie() and metadata() are needed on
  // the concrete type.
  Louds16NgramModelReader lm;
  const std::string blob = Blob(*w, false, LabelWidth::k16);
  MemoryChunk chunk = testing::ExactChunkOf(blob);
  ASSERT_TRUE(lm.LoadFromMemoryChunk(chunk, "").ok());
  const auto* trie = lm.trie();
  // The root, three unigrams, two bigrams and one trigram.
  ASSERT_EQ(trie->num_nodes(), 7u);
  // Labels from node 1: 0 1 2 1 2 2; children: root 1-3, node 1: 4, node 2: 5, node 4: 6.
  const std::vector<int> labels = {0, 1, 2, 1, 2, 2};
  for (size_t n = 1; n < 7; ++n) EXPECT_EQ(trie->label(n), labels[n - 1]);
  EXPECT_EQ(trie->FindChildNode(1, 1), 4);
  EXPECT_EQ(trie->FindChildNode(2, 2), 5);
  EXPECT_EQ(trie->FindChildNode(4, 2), 6);
  EXPECT_EQ(trie->FindChildNode(3, 0), -1);  // no children
  EXPECT_EQ(trie->FindChildNode(1, 9), -1);  // above the last child's label
  EXPECT_EQ(trie->FindChildNode(-1, 0), -1);
  EXPECT_EQ(trie->FindChildNode(7, 0), -1);
  // Nodes are numbered level by level, so the trigram, node 6, comes last. It has no backoff cost,
  // which leaves 5 as the last history node.
  EXPECT_EQ(lm.metadata().max_history_node_id(), 5);
  // Rounds a cost as the blob stores it, so that the sums below can be checked to 1e-5. ARPA costs
  // are base-10 logarithms, and ln10 turns them into natural ones.
  auto value = [](float cost) { return std::round(cost / kStep) * kStep; };
  const float ln10 = std::log(10.0f);
  LMBase::History next = 0;
  // From (a), word b is the bigram at node 4, whose cost is 0.5 in the list. Node 4 can be
  // extended, so it becomes the history itself.
  EXPECT_NEAR(lm.Lookup(1, 1, &next, nullptr), -value(0.5f * ln10), 1e-5);
  EXPECT_EQ(next, 4u);
  // From (a b), word c reaches the trigram, node 6. No n-gram extends it, so the history becomes
  // node 5, (b c).
  EXPECT_NEAR(lm.Lookup(4, 2, &next, nullptr), -value(0.2f * ln10), 1e-5);
  EXPECT_EQ(next, 5u);  // a top-order n-gram continues from its suffix
  // From (b c): no child for b, back off to (c) and then to the root.
  EXPECT_NEAR(lm.Lookup(5, 1, &next, nullptr),
              -value(0.2f * ln10) - value(0.75f * ln10) - value(1.5f * ln10), 1e-5);
  // The word was found at the root, so the history is its unigram: word 1 is node 2.
  EXPECT_EQ(next, 2u);
  // Word 3 is just past the vocabulary of three. It gets the unknown word's score and resets the
  // history to the root.
  EXPECT_EQ(lm.Lookup(0, 3, &next, nullptr), -50.0f);
  EXPECT_EQ(next, 0u);
}

// Uses 300 words, more than 8 bits can tell apart, to pin down what narrow labels lose and what
// they keep.
TEST(LoudsNgramModelTest, EightBitLabelsConfuseWordsThatShareTheLowBits) {
  std::string arpa = "\\data\\\nngram 1=300\nngram 2=2\n\n\\1-grams:\n";
  for (int i = 0; i < 300; ++i) {
    // Each word gets its own cost, from 1 for word 0 to 2.495 for word 299, so a unigram taken
    // from a wrong node far off would show.
    absl::StrAppend(&arpa, -1 - i / 200.0, "\tw", 1000 + i, "\t-0.5\n");
  }
  // Words 5 and 261 after word 0 (names sort as their numbers: w1000 ... w1299).
  arpa += "\n\\2-grams:\n-0.1\tw1000 w1005\n-1.9\tw1000 w1261\n\n\\end\\\n";
  std::unique_ptr<Written> w = Write(arpa);
  Louds8NgramModelReader lm;
  const std::string blob = Blob(*w, false, LabelWidth::k8);
  MemoryChunk chunk = testing::ExactChunkOf(blob);
  ASSERT_TRUE(lm.LoadFromMemoryChunk(chunk, "").ok());
  // 261 is 256 + 5, so both words have the 8-bit label 5 and the look-ups end at the same node.
  const WordId words[] = {0, 261};
  const WordId other[] = {0, 5};
  EXPECT_EQ(lm.LookupNGram(words, 2, nullptr, nullptr), lm.LookupNGram(other, 2, nullptr, nullptr));
  // The unigrams stay in word order: word w is node w + 1 whatever its label.
  for (WordId word = 0; word < 300; ++word) {
    const float cost = (1 + word / 200.0f) * std::log(10.0f);
    ASSERT_NEAR(lm.LookupNGram(&word, 1, nullptr, nullptr), -cost, kStep / 2 + 1e-4) << word;
  }
  Louds16NgramModelReader wide;
  const std::string wide_blob = Blob(*w, false, LabelWidth::k16);
  ASSERT_TRUE(wide.LoadFromMemoryChunk(testing::ExactChunkOf(wide_blob), "").ok());
  // The listed costs, 0.1 and 1.9, lie far enough apart to stay different after quantization, so
  // 16-bit labels must give two scores.
  EXPECT_NE(wide.LookupNGram(words, 2, nullptr, nullptr),
            wide.LookupNGram(other, 2, nullptr, nullptr));
  // The reverse models refuse words their labels cannot hold.
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  EXPECT_FALSE(writer::WriteLoudsReverseNgramModel(w->numbered, LabelWidth::k8, {}, &sink).ok());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
