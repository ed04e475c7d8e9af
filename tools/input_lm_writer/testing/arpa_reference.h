// Test helpers over ARPA lists: a generator of random but well-formed lists, and the
// back-off rules applied to a list itself, against which the readers' scores are checked.
#ifndef LEXORA_TOOLS_INPUT_LM_WRITER_TESTING_ARPA_REFERENCE_H_
#define LEXORA_TOOLS_INPUT_LM_WRITER_TESTING_ARPA_REFERENCE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/input_lm_writer/arpa.h"
#include "tools/input_lm_writer/louds_lm_writer.h"

namespace lexora::input_lm_writer::testing {

// Half a quantization step is 10/255: the most one stored code is off by.
inline constexpr float kStep = 20.0f / 255;

// An ARPA list over `words` words "w<i>" plus <s>, </s> and <unk>: every unigram, random
// n-grams up to `order` (prefixes and suffixes present, as ARPA lists have them), and
// backoffs on the lower orders. Fixed seed, so the list is the same every run.
std::string TestArpa(int words, int order, uint32_t seed);

// The back-off rules applied to the list itself: the score and how many codes it summed.
struct Reference {
  std::map<std::vector<uint32_t>, std::pair<float, float>> costs;  // n-gram -> (cost, backoff)
  int order = 0;

  explicit Reference(const NumberedModel& model);
  // A word no list holds scores the backoffs met minus 50.
  float Score(std::vector<uint32_t> history, uint32_t word, int* codes) const;
};

// A list parsed and numbered (the numbering points into the list).
struct Written {
  std::string arpa;
  ArpaModel model;
  NumberedModel numbered;
};

// Parses and numbers; a failure fails the running test and returns what was read.
std::unique_ptr<Written> Write(std::string arpa, const WriterOptions& options = {});

}  // namespace lexora::input_lm_writer::testing

#endif  // LEXORA_TOOLS_INPUT_LM_WRITER_TESTING_ARPA_REFERENCE_H_
