#ifndef LEXORA_TOOLS_PACKAGE_BUILDER_TESTING_DICTD_TEXTS_H_
#define LEXORA_TOOLS_PACKAGE_BUILDER_TESTING_DICTD_TEXTS_H_

// Dictionary fixtures in the dictd layout, for tests of the readers of the open dictionaries.

#include <cstddef>
#include <string>

#include "absl/strings/str_cat.h"

namespace lexora::package_builder::testing {

// A dictd index number: base 64 over "A-Za-z0-9+/", most significant digit first.
inline std::string Base64Number(size_t value) {
  constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 64]);
    value /= 64;
  } while (value != 0);
  return out;
}

// A dictd index and body from entries, as the distribution's dictionaries lay them out.
struct DictdTexts {
  std::string index, body;
  // The index files an entry under its headword folded to lower case; the reader takes the
  // headword from the entry, so any index word serves but the description's "00…".
  DictdTexts& Entry(const std::string& text, const std::string& index_word = "x") {
    index += absl::StrCat(index_word, "\t", Base64Number(body.size()), "\t",
                          Base64Number(text.size()), "\n");
    body += text;
    return *this;
  }
};

}  // namespace lexora::package_builder::testing

#endif  // LEXORA_TOOLS_PACKAGE_BUILDER_TESTING_DICTD_TEXTS_H_
