/*
 * Translates a line token by token from a dictionary and joins the result into readable text.
 * WordForWord tokenises the line, replaces each token that has an entry, and hands the list to
 * Detokenize, which decides where blanks go; the capital is restored last, on the joined text.
 */
#include "tools/translation_quality/word_for_word.h"

#include <cstdint>

#include "absl/strings/ascii.h"
#include "tools/phrase_table/word_alignment.h"

namespace lexora::translation_quality {
namespace {

// Compares whole tokens, so a token holding two marks, such as "?!", equals neither and is spaced
// like a word.
bool IsIn(const std::string& word, std::initializer_list<std::string_view> marks) {
  for (const std::string_view m : marks) {
    if (word == m) return true;
  }
  return false;
}

bool Closing(const std::string& w) {
  return IsIn(w, {",", ".", ";", ":", "!", "?", ")", "\xC2\xBB", "\xE2\x80\x9D", "\xE2\x80\x99",
                  "\xE2\x80\xA6"});
}

bool Opening(const std::string& w) {
  return IsIn(w, {"(", "\xC2\xAB", "\xE2\x80\x9C", "\xE2\x80\x98", "\xC2\xBF", "\xC2\xA1"});
}

// Whether the text starts with an ASCII or Latin-1 capital.
bool StartsUpper(std::string_view text) {
  if (text.empty()) return false;
  const auto b0 = static_cast<uint8_t>(text[0]);
  if (b0 >= 'A' && b0 <= 'Z') return true;
  if (b0 != 0xC3 || text.size() < 2) return false;
  const auto b1 = static_cast<uint8_t>(text[1]);
  // C3 80 to C3 9E are the Latin-1 capitals, except C3 97, the multiplication sign.
  return b1 >= 0x80 && b1 <= 0x9E && b1 != 0x97;
}

void CapitaliseFirst(std::string* text) {
  for (size_t i = 0; i < text->size(); ++i) {
    const auto b = static_cast<uint8_t>((*text)[i]);
    if (b >= 'a' && b <= 'z') {
      (*text)[i] = static_cast<char>(b - 0x20);
      return;
    }
    if (b == 0xC3 && i + 1 < text->size()) {
      const auto b1 = static_cast<uint8_t>((*text)[i + 1]);
      // Small Latin-1 letters lie 0x20 above their capitals in the second byte: C3 A9 becomes C3
      // 89. B7 is the division sign, and BF is left out because its capital lies outside Latin-1.
      if (b1 >= 0xA0 && b1 <= 0xBE && b1 != 0xB7) (*text)[i + 1] = static_cast<char>(b1 - 0x20);
      return;
    }
    if (b >= 0x80 || absl::ascii_isalnum(b)) return;  // a letter without a capital we know
  }
}

// Entries with several senses number them ("1. vasco, vascuence"), and the number lands on
// the sense's first translation: a floor that wrote it would be charged for a word no
// translator writes.
std::string_view WithoutSenseNumber(std::string_view translation) {
  size_t digits = 0;
  while (digits < translation.size() && absl::ascii_isdigit(translation[digits])) ++digits;
  // Needs digits, a period and a blank, so "1. vasco" loses its number while "3.14" is kept whole.
  if (digits == 0 || translation.substr(digits, 2) != ". ") return translation;
  const size_t word = translation.find_first_not_of(' ', digits + 2);
  // A number with nothing after it is returned as it is, not as an empty translation.
  return word == std::string_view::npos ? translation : translation.substr(word);
}

}  // namespace

std::string Detokenize(const std::vector<std::string>& words) {
  std::string out;
  // Starts true so that the first word gets no blank before it.
  bool glue = true;
  bool quote_open = false;  // plain double quotes alternate between opening and closing
  for (const std::string& w : words) {
    const bool quote = w == "\"";
    const bool closing = quote ? quote_open : Closing(w);
    if (!glue && !closing) out.push_back(' ');
    out.append(w);
    // Must read quote_open before the next line flips it: an opening quote holds on to the word
    // after it, a closing one does not. The tokens a " b " c become a "b" c.
    glue = quote ? !quote_open : Opening(w);
    if (quote) quote_open = !quote_open;
  }
  return out;
}

std::string WordForWord(const package_builder::DictdDictionary& dictionary, std::string_view line) {
  std::vector<std::string> out;
  for (const std::string& word : phrase_table::Tokenize(line, /*lower=*/false)) {
    const std::vector<package_builder::Sense>* senses = &dictionary.senses(word);
    // The spelling as written goes first, so an entry "God" wins over "god". Taking element 0
    // relies on a token giving at least one token when tokenised again.
    if (senses->empty()) senses = &dictionary.senses(phrase_table::Tokenize(word, true)[0]);
    // An entry can have a first sense without translations; the word is then kept.
    if (!senses->empty() && !(*senses)[0].empty()) {
      out.emplace_back(WithoutSenseNumber((*senses)[0][0]));
    } else {
      out.push_back(word);
    }
  }
  std::string text = Detokenize(out);
  // The capital is judged on the source line, since the first translation may come from a
  // lower-case entry. A line that opens with a bracket or quote does not count as capitalised.
  const size_t first = line.find_first_not_of(" \t");
  if (first != std::string_view::npos && StartsUpper(line.substr(first))) CapitaliseFirst(&text);
  return text;
}

}  // namespace lexora::translation_quality
