/*
 * Splits lines into words, numbers the words, and finds which words of paired sentences translate
 * each other. Tokenize works on decoded code points, and TrainingWords and SourceWords build on
 * its result. Vocabulary turns words into ids from 1 up, which leaves 0 for the null word that
 * AlignDirected uses for target words without a counterpart. AlignDirected learns translation
 * probabilities from all sentence pairs together and links each target word to at most one source
 * word. GrowDiagFinalAnd joins two such results, the second made with the sides swapped.
 */
#include "tools/phrase_table/word_alignment.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/strings.h"

namespace lexora::phrase_table {
namespace {

// A byte that is not part of well-formed UTF-8, kept as it is.
constexpr uint32_t kRawByte = 0x110000;

// The code point at text[*at] (advancing *at). A byte that does not start a well-formed
// sequence (a stray continuation, a cut-off sequence, an overlong form, a surrogate, a value
// above U+10FFFF) becomes kRawByte + byte on its own, so that every byte of the line comes
// back as it was.
uint32_t NextCodePoint(std::string_view text, size_t* at) {
  // The caller must make sure that *at is inside the text; it always advances by at least one
  // byte, so a loop over a line ends.
  const uint8_t b = static_cast<uint8_t>(text[*at]);
  if (b < 0x80) {
    *at += 1;
    return b;
  }
  // Only a guess from the first byte: a stray continuation counts as 2 and 0xF8 as 4, and the
  // check below rejects both. At the end of the text substr gives a shorter piece, so a cut-off
  // sequence fails the check and is not read past its end.
  const size_t length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  const std::string_view sequence = text.substr(*at, length);
  if (!IsStructurallyValidUtf8(sequence)) {
    *at += 1;
    return kRawByte + b;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. For
  // C3 A9, 0x03 shifted by 6 is 0xC0, and with 0x29 from the second byte that makes 0xE9.
  uint32_t cp = b & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<uint8_t>(sequence[k]) & 0x3F);
  *at += length;
  return cp;
}

// Undoes NextCodePoint: 0x1100C3 goes out as the single byte C3.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp >= kRawByte) {
    out->push_back(static_cast<char>(cp - kRawByte));
  } else {
    // The qualifier is needed: a plain AppendUtf8 would name this function and call itself without
    // end.
    lexora::AppendUtf8(cp, out);
  }
}

// Takes in the no-break, zero-width and ideographic spaces. These characters part words and are
// themselves dropped.
bool IsSpace(uint32_t cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0xA0 || (cp >= 0x2000 && cp <= 0x200B) ||
         cp == 0x3000;
}

// What no test excludes is a letter, which includes raw bytes, as they lie above all the ranges.
// For ASCII, setting bit 0x20 folds capitals onto small letters: 'A', 0x41, becomes 0x61.
bool IsWordChar(uint32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  // Latin-1 punctuation and signs (¡ ¿ « » …), the general punctuation block (quotes,
  // dashes), arrows and other symbols, and CJK and full-width punctuation.
  if (cp <= 0xBF || cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;
  if ((cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFF0F)) return false;
  return true;
}

// Typographic quotes become the plain ones, as the engine's pre-processing writes them.
uint32_t PlainQuote(uint32_t cp) {
  if (cp == 0x201C || cp == 0x201D || cp == 0x201E || cp == 0x201F) return '"';
  if (cp == 0x2018 || cp == 0x2019 || cp == 0x201A || cp == 0x201B) return '\'';
  return cp;
}

// Covers ASCII and Latin-1 only, leaving out the multiplication sign 0xD7. Capitals of other
// alphabets and raw bytes come back unchanged.
uint32_t Lower(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  return cp;
}

}  // namespace

std::vector<std::string> Tokenize(std::string_view line, bool lower) {
  std::vector<uint32_t> cps;
  // The whole line is decoded first because the apostrophe rule looks one character ahead. Quotes
  // are made plain at the same time, so a typographic apostrophe falls under that rule too.
  for (size_t at = 0; at < line.size();) cps.push_back(PlainQuote(NextCodePoint(line, &at)));
  std::vector<std::string> tokens;
  std::string word;
  // Ends the current word. "god's" gives "god" and "'s"; the length test keeps a bare "'s" from
  // leaving an empty token in front.
  const auto flush = [&] {
    // A possessive "'s" is a word of its own.
    if (word.size() > 2 && word.compare(word.size() - 2, 2, "'s") == 0) {
      tokens.push_back(word.substr(0, word.size() - 2));
      word.erase(0, word.size() - 2);
    }
    if (!word.empty()) tokens.push_back(std::move(word));
    // A moved-from string may hold anything, so it is emptied before the next word starts.
    word.clear();
  };
  for (size_t i = 0; i < cps.size(); ++i) {
    const uint32_t cp = cps[i];
    if (IsSpace(cp)) {
      flush();
    } else if (IsWordChar(cp) ||
               (cp == '\'' && !word.empty() && i + 1 < cps.size() && IsWordChar(cps[i + 1]))) {
      // An apostrophe gets here only between word characters: "isn't" stays whole, while "'tis"
      // gives "'" and "tis".
      AppendUtf8(lower ? Lower(cp) : cp, &word);
    } else {
      // The first flush ends the word before the mark, the second makes the mark a token by
      // itself, so "..." gives three tokens.
      flush();
      AppendUtf8(cp, &word);
      flush();
    }
  }
  flush();
  return tokens;
}

std::vector<std::string> TrainingWords(std::string_view line, bool lower) {
  std::vector<std::string> words = Tokenize(line, lower);
  std::erase_if(words, [](const std::string& w) { return w == "\xC2\xBF" || w == "\xC2\xA1"; });
  return words;
}

std::vector<std::string> SourceWords(std::string_view line, bool keep_capitals) {
  std::vector<std::string> words = TrainingWords(line, /*lower=*/true);
  if (!keep_capitals) return words;
  const std::vector<std::string> written = TrainingWords(line, /*lower=*/false);
  std::vector<bool> capitals(written.size(), false);
  bool any_lower = false;
  for (size_t i = 0; i < written.size(); ++i) {
    size_t letters = 0;
    bool lower = false;
    for (size_t at = 0; at < written[i].size();) {
      const uint32_t cp = NextCodePoint(written[i], &at);
      // Lower changes nothing but capitals, so this counts capitals: "MP3" has two and qualifies,
      // "3D" has one and does not.
      if (Lower(cp) != cp) ++letters;
      // 0xDF to 0xFF are the small Latin-1 letters, apart from the division sign 0xF7. One small
      // letter rules its word out, as in "PDFs", and shows that the line is not all in capitals.
      lower = lower || (cp >= 'a' && cp <= 'z') || (cp >= 0xDF && cp <= 0xFF && cp != 0xF7);
    }
    any_lower = any_lower || lower;
    capitals[i] = letters >= 2 && !lower;
  }
  // In a line written wholly in capitals they mark no word out, so it stays lower-cased. This can
  // be decided only once every word has been looked at.
  if (!any_lower) return words;
  for (size_t i = 0; i < words.size(); ++i) {
    if (capitals[i]) words[i] = written[i];
  }
  return words;
}

// Fills slot 0, so that real words start at id 1 and an id is also the word's index in words_.
Vocabulary::Vocabulary() { words_.push_back(""); }

uint32_t Vocabulary::Add(const std::string& word) {
  // The size is taken before words_ grows, which makes it the new word's index. A word already
  // known keeps its first id.
  const auto [it, added] = ids_.try_emplace(word, static_cast<uint32_t>(words_.size()));
  if (added) words_.push_back(word);
  return it->second;
}

// Returns 0 for an unknown word, and unlike Add leaves the vocabulary as it is.
uint32_t Vocabulary::Find(const std::string& word) const {
  const auto it = ids_.find(word);
  return it == ids_.end() ? 0 : it->second;
}

std::vector<Alignment> AlignDirected(const std::vector<Sentence>& source,
                                     const std::vector<Sentence>& target,
                                     const AlignerOptions& options) {
  // The source id fills the upper 32 bits, so the normalising step can get it back from a key with
  // a shift.
  const auto key = [](uint32_t e, uint32_t f) { return (uint64_t{e} << 32) | f; };
  // t(f|e); absent entries are the uniform start.
  absl::flat_hash_map<uint64_t, double> table;
  // In the first round the table is empty and each t is 1, so the prior alone decides how a word's
  // count is shared out.
  const auto t = [&](uint32_t e, uint32_t f) {
    const auto it = table.find(key(e, f));
    return it == table.end() ? 1.0 : it->second;
  };
  std::vector<double> prior, posterior;
  // The diagonal prior of target position i over the source positions 0..n-1, normalised
  // to 1 - null_probability.
  const auto fill_prior = [&](size_t i, size_t m, size_t n) {
    prior.resize(n);
    double sum = 0;
    for (size_t j = 0; j < n; ++j) {
      // Compares relative positions. For the first of 3 target words and 3 source words, h is 0,
      // 1/3 and 2/3, so the weight falls with distance from the diagonal. A tension of 0 makes all
      // weights equal, which is model 1.
      const double h = std::fabs(static_cast<double>(i + 1) / m - static_cast<double>(j + 1) / n);
      prior[j] = std::exp(-options.tension * h);
      sum += prior[j];
    }
    for (double& p : prior) p *= (1.0 - options.null_probability) / sum;
  };
  for (int iteration = 0; iteration < options.iterations; ++iteration) {
    absl::flat_hash_map<uint64_t, double> counts;
    absl::flat_hash_map<uint32_t, double> totals;
    for (size_t k = 0; k < source.size(); ++k) {
      const Sentence& e = source[k];
      const Sentence& f = target[k];
      // With no source words the prior would be divided by a sum of 0.
      if (e.empty() || f.empty()) continue;
      posterior.resize(e.size() + 1);
      for (size_t i = 0; i < f.size(); ++i) {
        fill_prior(i, f.size(), e.size());
        // Slot 0 of posterior is the null word's, and source word j has slot j + 1.
        double sum = posterior[0] = options.null_probability * t(0, f[i]);
        for (size_t j = 0; j < e.size(); ++j) sum += posterior[j + 1] = prior[j] * t(e[j], f[i]);
        if (sum <= 0) continue;
        // Expectation step: each target word hands out a total count of 1. Products of 0.1 for the
        // null word and 0.3 and 0.1 for two source words give shares of 0.2, 0.6 and 0.2.
        counts[key(0, f[i])] += posterior[0] / sum;
        totals[0] += posterior[0] / sum;
        for (size_t j = 0; j < e.size(); ++j) {
          counts[key(e[j], f[i])] += posterior[j + 1] / sum;
          totals[e[j]] += posterior[j + 1] / sum;
        }
      }
    }
    // Maximisation step: dividing by the source word's total makes its translation probabilities
    // add up to 1.
    for (auto& [k, c] : counts) c /= totals[static_cast<uint32_t>(k >> 32)];
    // Replaced only after the full pass, so all sentences of a round are judged by the same
    // probabilities.
    table = std::move(counts);
  }
  std::vector<Alignment> out(source.size());
  for (size_t k = 0; k < source.size(); ++k) {
    const Sentence& e = source[k];
    const Sentence& f = target[k];
    if (e.empty()) continue;
    for (size_t i = 0; i < f.size(); ++i) {
      fill_prior(i, f.size(), e.size());
      // The null word is the one to beat. Since the test is strict, a tie with it leaves the
      // target word unlinked, and a tie between source words goes to the leftmost.
      double best = options.null_probability * t(0, f[i]);
      int best_j = -1;
      for (size_t j = 0; j < e.size(); ++j) {
        const double p = prior[j] * t(e[j], f[i]);
        if (p > best) {
          best = p;
          best_j = static_cast<int>(j);
        }
      }
      if (best_j >= 0) out[k].emplace_back(best_j, static_cast<int>(i));
    }
    // Links were found in target order; sorting puts them in source order.
    std::sort(out[k].begin(), out[k].end());
  }
  return out;
}

Alignment GrowDiagFinalAnd(const Alignment& source_to_target, const Alignment& target_to_source) {
  std::set<std::pair<int, int>> forward(source_to_target.begin(), source_to_target.end());
  std::set<std::pair<int, int>> all = forward;
  std::set<std::pair<int, int>> links;
  // The second list holds (target, source), so it is turned round here. Links start as the
  // intersection; all, the union, is the stock from which growing may take.
  for (const auto& [t, s] : target_to_source) {
    all.emplace(s, t);
    if (forward.count({s, t}) != 0) links.emplace(s, t);
  }
  std::set<int> linked_source, linked_target;
  for (const auto& [s, t] : links) {
    linked_source.insert(s);
    linked_target.insert(t);
  }
  // Each new link must go through here, since the tests below rely on the two sets of linked words
  // matching links.
  const auto add = [&](int s, int t) {
    links.emplace(s, t);
    linked_source.insert(s);
    linked_target.insert(t);
  };
  // Ends because links only grows and cannot exceed the union.
  for (bool grew = true; grew;) {
    grew = false;
    // Grows from a copy, so a link added in this round becomes a starting point in the next. From
    // (0,0), the link (1,1) comes in the first round and (1,2), next to it, in the second.
    const std::vector<std::pair<int, int>> current(links.begin(), links.end());
    for (const auto& [s, t] : current) {
      for (int ds = -1; ds <= 1; ++ds) {
        for (int dt = -1; dt <= 1; ++dt) {
          if (ds == 0 && dt == 0) continue;
          const std::pair<int, int> n(s + ds, t + dt);
          if (links.count(n) != 0 || all.count(n) == 0) continue;
          // One unlinked word, on either side, is enough here; the final step below asks for both
          // to be unlinked but not for a neighbour.
          if (linked_source.count(n.first) != 0 && linked_target.count(n.second) != 0) continue;
          add(n.first, n.second);
          grew = true;
        }
      }
    }
  }
  // The source-to-target links first, then the others.
  for (const auto& [s, t] : source_to_target) {
    // Each link added takes its two words out of the running, so the order of the lists decides
    // between rivals for a word.
    if (linked_source.count(s) == 0 && linked_target.count(t) == 0) add(s, t);
  }
  for (const auto& [t, s] : target_to_source) {
    if (linked_source.count(s) == 0 && linked_target.count(t) == 0) add(s, t);
  }
  // The set gives the links without duplicates, ordered by source position and then by target
  // position.
  return Alignment(links.begin(), links.end());
}

}  // namespace lexora::phrase_table
