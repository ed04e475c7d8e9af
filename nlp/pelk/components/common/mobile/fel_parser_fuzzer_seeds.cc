// Seeds for the feature-specification parser fuzzer: the shapes model data uses (nested
// locators, parameters, quoted values, named groups) and a few near misses.
#include "base/testing/seed_corpus.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  for (const char* text : {
           "a(1,x=y):n{b c.d} e:\" spaced \"",
           "test-word-length(max=2) test-offset(1).test-word-length(max=2);test-first-byte",
           "input.token.word(min-freq=2) stack(1).tag stack.child(-1).label",
           "char-ngram(size=3,include_terminators=true):cn continuous-bag-of-relevant-scripts",
           "a b\n  c(,",
           "x{y{z{w}}}.v(\"q\\\"uote\")",
       }) {
    corpus.Add(text);
  }
}
