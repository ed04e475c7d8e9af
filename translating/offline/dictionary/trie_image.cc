/*
 * Hands the image to a fresh marisa_image checker and returns its status unchanged.
 */
#include "translating/offline/dictionary/trie_image.h"

#include "util/marisa_image/trie_image.h"

namespace translating::offline::dictionary {

absl::Status CheckTrieImage(std::string_view image) {
  return lexora::marisa_image::TrieImage().Open(image);
}

}  // namespace translating::offline::dictionary
