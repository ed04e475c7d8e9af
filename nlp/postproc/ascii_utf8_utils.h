// Maps from ASCII punctuation to the punctuation of a script, which script post-processors
// install as their character map. Each accessor builds its map on first call and returns
// the same constant map for the life of the process; any thread may call them.
#ifndef LEXORA_NLP_POSTPROC_ASCII_UTF8_UTILS_H_
#define LEXORA_NLP_POSTPROC_ASCII_UTF8_UTILS_H_

#include <string>

#include "absl/container/flat_hash_map.h"

namespace nlp {

class ASCIIUTF8Utils {
 public:
  using Map = absl::flat_hash_map<std::string, std::string>;

  static const Map* ArabicAsciiToUTF8Map();
  static const Map* UrduAsciiToUTF8Map();
  static const Map* ChineseAsciiToUTF8Map();
  static const Map* JapaneseAsciiToUTF8Map();
  static const Map* BurmeseAsciiToUTF8Map();
  static const Map* KhmerAsciiToUTF8Map();
  static const Map* ArmenianAsciiToUTF8Map();
  static const Map* GreekAsciiToUTF8Map();
  static const Map* EthiopicAsciiToUTF8Map();
  static const Map* TibetanAsciiToUTF8Map();
  static const Map* SantaliAsciiToUTF8Map();
  static const Map* SyriacAsciiToUTF8Map();
  static const Map* DandaAsciiToUTF8Map();
};

}  // namespace nlp

#endif  // LEXORA_NLP_POSTPROC_ASCII_UTF8_UTILS_H_
