#include "tools/phrase_table/true_case.h"

#include <cstdint>

#include "absl/container/flat_hash_map.h"

namespace lexora::phrase_table {
namespace {

// The word with its first letter lowered; the word itself when it has no capital there.
std::string LowerFirst(const std::string& word) {
  std::string out = word;
  if (out.empty()) return out;
  const auto b0 = static_cast<uint8_t>(out[0]);
  if (b0 >= 'A' && b0 <= 'Z') {
    out[0] = static_cast<char>(b0 + 0x20);
  } else if (b0 == 0xC3 && out.size() > 1) {
    // U+00C0..U+00DE, but not the multiplication sign U+00D7.
    const auto b1 = static_cast<uint8_t>(out[1]);
    if (b1 >= 0x80 && b1 <= 0x9E && b1 != 0x97) out[1] = static_cast<char>(b1 + 0x20);
  }
  return out;
}

// Whether words[i] starts a sentence: the first word, or one after an end mark or an
// opening mark.
bool StartsSentence(const std::vector<std::string>& words, size_t i) {
  for (size_t k = i; k-- > 0;) {
    const std::string& w = words[k];
    if (w == "." || w == "!" || w == "?" || w == "\xE2\x80\xA6") return true;
    if (w == "\xC2\xBF" || w == "\xC2\xA1" || w == "\"" || w == "(" || w == "\xC2\xAB" ||
        w == "\xE2\x80\x9C" || w == "\xE2\x80\x98") {
      continue;  // ¿ ¡ " ( « “ ‘
    }
    return false;
  }
  return true;
}

}  // namespace

std::string UpperFirst(const std::string& text) {
  std::string out = text;
  if (out.empty()) return out;
  const auto b0 = static_cast<uint8_t>(out[0]);
  if (b0 >= 'a' && b0 <= 'z') {
    out[0] = static_cast<char>(b0 - 0x20);
  } else if (b0 == 0xC3 && out.size() > 1) {
    // U+00E0..U+00FE, but not the division sign U+00F7.
    const auto b1 = static_cast<uint8_t>(out[1]);
    if (b1 >= 0xA0 && b1 <= 0xBE && b1 != 0xB7) out[1] = static_cast<char>(b1 - 0x20);
  }
  return out;
}

void TrueCase(std::vector<std::vector<std::string>>* sentences, bool lower_unattested) {
  absl::flat_hash_map<std::string, size_t> inner;
  for (const auto& words : *sentences) {
    for (size_t i = 0; i < words.size(); ++i) {
      if (!StartsSentence(words, i)) ++inner[words[i]];
    }
  }
  const auto count = [&](const std::string& w) {
    const auto it = inner.find(w);
    return it == inner.end() ? size_t{0} : it->second;
  };
  for (auto& words : *sentences) {
    for (size_t i = 0; i < words.size(); ++i) {
      // "I" is a capital wherever it stands; software text, whose "i" is a counter or
      // the start of "i.e.", would otherwise lower the pronoun that opens "I sing".
      if (!StartsSentence(words, i) || words[i] == "I") continue;
      const std::string lower = LowerFirst(words[i]);
      if (lower == words[i]) continue;
      const size_t capitalised = count(words[i]);
      if (count(lower) > capitalised || (lower_unattested && capitalised == 0)) {
        words[i] = lower;
      }
    }
  }
}

}  // namespace lexora::phrase_table
