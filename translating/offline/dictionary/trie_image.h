// Structural check of a marisa trie image before marisa maps it. marisa's own map checks
// little more than that each part's length fits the buffer: the rank and select indexes,
// the tree shape, the links into the tail or the next trie and the cache are used as they
// stand, so a damaged image reads outside itself or loops for ever on the first lookup.
// The check recomputes every derived index from the bits and follows every reference once,
// in time and memory linear in the image.
#ifndef LEXORA_TRANSLATING_OFFLINE_DICTIONARY_TRIE_IMAGE_H_
#define LEXORA_TRANSLATING_OFFLINE_DICTIONARY_TRIE_IMAGE_H_

#include <string_view>

#include "absl/status/status.h"

namespace translating::offline::dictionary {

// OK when `image` is a whole marisa trie image (64-bit layout, as marisa writes it) that
// marisa can map and query (lookup, reverse lookup) without reading outside it or looping;
// otherwise a DataLoss status naming the part and the fault.
absl::Status CheckTrieImage(std::string_view image);

}  // namespace translating::offline::dictionary

#endif  // LEXORA_TRANSLATING_OFFLINE_DICTIONARY_TRIE_IMAGE_H_
