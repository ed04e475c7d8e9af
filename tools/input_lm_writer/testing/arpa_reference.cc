/*
 * Builds random n-gram lists for tests and scores words against them by plain map lookups. Text
 * from TestArpa goes through Write, which parses it and numbers its words; a Reference then copies
 * the numbered costs into one map, and Score walks that map from the longest context to the
 * shortest. Only TestArpa draws random numbers, so a seed fixes the list and the scores that
 * follow from it.
 */
#include "tools/input_lm_writer/testing/arpa_reference.h"

#include <algorithm>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"

namespace lexora::input_lm_writer::testing {

std::string TestArpa(int words, int order, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> vocabulary = {"<s>", "</s>", "<unk>"};
  for (int i = 0; i < words; ++i) vocabulary.push_back(absl::StrCat("w", i));
  // Gives -0.2 down to -4.19, so a listed n-gram never reaches probability 1; backoffs below run
  // from 0 to -1.49.
  auto logp = [&] { return -0.2f - static_cast<float>(rng() % 400) / 100.0f; };
  auto bo = [&] { return -static_cast<float>(rng() % 150) / 100.0f; };
  std::vector<std::map<std::vector<std::string>, std::pair<float, float>>> grams(order);
  for (const std::string& w : vocabulary) grams[0][{w}] = {logp(), bo()};
  for (int k = 2; k <= order; ++k) {
    for (int n = 0; n < words * 4; ++n) {
      // Extend a (k-1)-gram whose suffix extended by the new word is a (k-1)-gram too.
      auto it = grams[k - 2].begin();
      std::advance(it, rng() % grams[k - 2].size());
      std::vector<std::string> gram = it->first;
      const std::string& next = vocabulary[rng() % vocabulary.size()];
      std::vector<std::string> suffix(gram.begin() + 1, gram.end());
      suffix.push_back(next);
      // Together with the extended gram itself this keeps lists closed: "w1 w2" grows to "w1 w2
      // w3" only if "w2 w3" is listed. Bigrams skip the test because each word is already a
      // unigram. Skipped draws and repeats leave fewer than words * 4 entries.
      if (k > 2 && grams[k - 2].count(suffix) == 0) continue;
      gram.push_back(next);
      grams[k - 1][gram] = {logp(), bo()};
    }
  }
  std::string text = "\\data\\\n";
  for (int k = 1; k <= order; ++k) {
    absl::StrAppend(&text, "ngram ", k, "=", grams[k - 1].size(), "\n");
  }
  for (int k = 1; k <= order; ++k) {
    absl::StrAppend(&text, "\n\\", k, "-grams:\n");
    for (const auto& [gram, values] : grams[k - 1]) {
      absl::StrAppend(&text, values.first, "\t", absl::StrJoin(gram, " "));
      // The highest order is never a context for a longer one, so its lines end without a backoff
      // column.
      if (k < order) absl::StrAppend(&text, "\t", values.second);
      text += "\n";
    }
  }
  return text + "\n\\end\\\n";
}

Reference::Reference(const NumberedModel& model) {
  order = model.model->order();
  for (size_t k = 0; k < model.ids.size(); ++k) {
    for (size_t i = 0; i < model.ids[k].size(); ++i) {
      // The ids and the parsed n-grams run in parallel, so the same k and i name one entry in
      // both.
      const ArpaNGram& g = model.model->ngrams[k][i];
      costs[model.ids[k][i]] = {std::max(CostOfLog10(g.log10_prob), 0.0f),
                                std::max(CostOfLog10(g.log10_backoff), 0.0f)};
    }
  }
}

float Reference::Score(std::vector<uint32_t> history, uint32_t word, int* codes) const {
  // Keeps the last order - 1 words: with order 3 and five words of history, the last two remain.
  if (history.size() >= static_cast<size_t>(order)) {
    history.erase(history.begin(), history.end() - (order - 1));
  }
  float score = 0;
  // For history {a, b} and word c with only {b, c} listed, the score is minus the backoff of {a,
  // b} minus the cost of {b, c}, with two codes counted. A context that is not listed costs
  // nothing and counts no code. The caller sets *codes beforehand, since it is only added to.
  for (;;) {
    std::vector<uint32_t> gram = history;
    gram.push_back(word);
    auto it = costs.find(gram);
    if (it != costs.end()) {
      ++*codes;
      return score - std::min(it->second.first, 20.0f);
    }
    if (history.empty()) return score - 50.0f;
    auto context = costs.find(history);
    if (context != costs.end()) {
      ++*codes;
      score -= std::min(context->second.second, 20.0f);
    }
    history.erase(history.begin());
  }
}

std::unique_ptr<Written> Write(std::string arpa, const WriterOptions& options) {
  auto w = std::make_unique<Written>();
  w->arpa = std::move(arpa);
  absl::StatusOr<ArpaModel> model = ParseArpa(w->arpa);
  EXPECT_TRUE(model.ok()) << model.status();
  if (model.ok()) w->model = *model;
  // Numbering must follow the copy into w->model: it keeps pointers into that model, which stays
  // put on the heap when w is returned.
  const absl::Status numbered = NumberWords(w->model, options, &w->numbered);
  EXPECT_TRUE(numbered.ok()) << numbered;
  return w;
}

}  // namespace lexora::input_lm_writer::testing
