// Views of a preprocessed sentence for the phrase tablet and the chart, and the packed
// word alignments of target candidates.
//
// Word reordering does not move tokens inside a segment: it records each token's new
// position in a REORDERING annotation, and the views apply it. Segments come from user
// text through the pre-processing chain, so no annotation value may stop the process: when
// the positions of a segment's tokens are not a permutation of 0 .. n-1 (a position out of
// range, or two tokens on one position), the views ignore them and keep segment order.
// Every view of one segment therefore has the same surface words.
//
// Packed alignment: up to 8 words on each side in one 64-bit number; bit 8i + j (byte i is
// row i) says that row word i is aligned to column word j. Rows are source words and
// columns target words for `alignment_s2t`; `alignment_t2s` is the transpose.
//
// Free functions without state; safe from any thread.
#ifndef LEXORA_NLP_OSTREL_MT_TOKEN_VIEWS_H_
#define LEXORA_NLP_OSTREL_MT_TOKEN_VIEWS_H_

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "nlp/ostrel/mt/phrase_tablet.h"
#include "nlp/segment/segment.pb.h"

namespace ostrel_mt {

// The raw text of every token, in segment order.
std::vector<std::string> GetRawTokens(const nlp::Segment& segment);

// The integer of the first label of the token's first REORDERING annotation; `index` when
// there is no such annotation, label or integer. Not checked against the segment's size.
int GetPosition(int index, const nlp::Token& token);

// The sentence's surface words: the tokens' surface texts (in reordered order when
// `reordered`), each split at every single space with empty pieces kept, so a token with
// an empty surface is one empty word.
std::vector<std::string> GetSurfaceTokens(const nlp::Segment& segment, bool reordered);

// One entry per surface word (tokens split at spaces when `split_on_space`, else at tabs):
// the first annotation of `type` of the word's token; for the words of a token without
// one, that of the next token (in the same order) that has one; null after the last.
std::vector<const nlp::TokenAnnotation*> GetTokenAnnotations(
    const nlp::Segment& segment, nlp::TokenAnnotation_AnnotationTypes type, bool reordered,
    bool split_on_space);

// Row -> set of columns of the set bits; rows without bits have no entry.
std::map<int, std::set<int>> PhraseAlignment(uint64_t packed);
// 0 when there are no rows, more than 8, or a row with more than 8 entries; column
// numbers of 8 and above set no bit.
uint64_t PhraseAlignment(std::span<const std::vector<uint16_t>> rows);
// 0 when a row key is outside 0 .. 7; columns outside 0 .. 7 set no bit.
uint64_t PhraseAlignment(const std::map<int, std::set<int>>& rows);
uint64_t TransposeAlignment(uint64_t packed);

// One row per source (target) word, each listing its aligned columns in ascending order;
// empty when either side has more than 8 words.
std::vector<std::vector<uint16_t>> PhraseAlignmentS2T(const TrgPhrase& trg);
std::vector<std::vector<uint16_t>> PhraseAlignmentT2S(const TrgPhrase& trg);

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MT_TOKEN_VIEWS_H_
