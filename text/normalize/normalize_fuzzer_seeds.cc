// Seeds for the normaliser fuzzer: markup with entities, mixed scripts, digits of several
// scripts, combining marks and a broken UTF-8 sequence.
#include "base/testing/seed_corpus.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  for (const char* text : {
           "Caf&eacute; &amp; <b>Cr&#232;me</b> &#x1F600; &bogus; &#99999999;",
           "<p class=\"x\">Stra\xC3\x9F" "e</p><!-- note --> &lt;tag&gt;",
           "\xEF\xBC\xA1\xEF\xBC\xA2 \xE2\x91\xA0 \xE2\x85\xA8 \xEF\xAC\x81",
           "\xD9\xA1\xD9\xA2\xD9\xA3 \xE0\xA5\xA7\xE0\xA5\xA8 \xE0\xB9\x91 123",
           "e\xCC\x81 A\xCC\x8A \xE1\x84\x80\xE1\x85\xA1 \xE3\x82\xAB\xE3\x82\x99",
           "broken \xC3 \xE2\x82 \xF0\x9F\x98 end",
           "&#0; &#x; &; &#38;#38; &AMP &amp",
       }) {
    corpus.Add(text);
  }
}
