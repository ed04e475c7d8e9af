// Feature functions and charts for tests of the stack search.
//
// "TEST_COST" scores an option by its candidate's stored value (stateless); "TEST_BIGRAM"
// keeps the last target word in one state word and scores every target word against the
// word before it; "TEST_BIGRAM_BATCH" gives the same scores, but only when asked in batch
// mode, and reports one failed lookup per sentence so that the decoder asks it to repair
// states. "TEST_HIDDEN" keeps two state words and exposes only the first. The bigram score is a fixed function of the two words, so an independent search
// over the same chart can compute every path's score.
#ifndef LEXORA_NLP_OSTREL_MT_TESTING_SEARCH_FIXTURES_H_
#define LEXORA_NLP_OSTREL_MT_TESTING_SEARCH_FIXTURES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nlp/ostrel/mt/chart.h"
#include "nlp/ostrel/mt/decoder_spec.pb.h"

namespace ostrel_mt_testing {

// A deterministic id of a word (64-bit FNV-1a).
uint64_t WordId(const std::string& word);
// The bigram score of `word` after the word with id `prev`, in [-4, 0).
float BigramScore(uint64_t prev, const std::string& word);

// Counters of the batch feature, per process, for tests on one thread.
struct BatchCounters {
  int exceptions = 0;        // Exception calls
  size_t states_seen = 0;    // state addresses handed to the last Exception
};
BatchCounters& Counters();

// One target candidate of a source phrase.
struct Candidate {
  std::string source;  // words joined by single spaces
  std::string target;
  float cost;
};

// A chart for `text` (split at " \t\n" as the front end does) whose features are
// `features` (each with one weight, value positions in this order). Every candidate
// stores `cost` at the position of "TEST_COST" and 0 elsewhere; its score is the cost
// times that weight.
struct Feature {
  std::string name;
  double weight;
};
// `zone_words` separate reordering zones.
std::unique_ptr<ostrel_mt::Chart> MakeChart(const std::string& text,
                                            const std::vector<Candidate>& candidates,
                                            const std::vector<Feature>& features,
                                            const std::vector<std::string>& zone_words = {});

// A specification creating `features` with one configuration for the test's language
// pair; `config` supplies the search limits (its label and ffs are filled here).
ostrel_mt::DecoderSpec MakeSpec(const std::vector<Feature>& features,
                                ostrel_mt::DecoderSpec_Config config);

}  // namespace ostrel_mt_testing

#endif  // LEXORA_NLP_OSTREL_MT_TESTING_SEARCH_FIXTURES_H_
