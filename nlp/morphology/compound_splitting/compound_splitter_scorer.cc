/*
 * Turns a candidate part of a compound into a cost, using a vocabulary of hashed words and lists
 * of morphemes. A lookup lower-cases the word, hashes it and searches the sorted entries; the
 * count it finds becomes word cost minus ln(count), so a frequent word is cheaper. Vocabulary
 * lookups thus ignore case, while morphemes and affixes are compared byte for byte with the text
 * as given. The morpheme lists have to pass CheckMorphemes, because the constructors stop the
 * program on the repeats it reports.
 */
#include "nlp/morphology/compound_splitting/compound_splitter_scorer.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "unicode/bytestream.h"
#include "unicode/casemap.h"
#include "unicode/stringpiece.h"
#include "unicode/utf8.h"
#include "util/hash/hash.h"

namespace nlp {
namespace {

// An entry keeps 40 hash bits, which leaves 24 bits above them for a count of at most 16,777,215.
constexpr uint64_t kLow40 = (uint64_t{1} << 40) - 1;

icu::StringPiece Piece(std::string_view text) {
  return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

// An entry with "/" is cut at the first "/"; a second "/" and what follows are dropped.
std::pair<std::string, std::string> CutAtSlash(const std::string& entry, bool self_default) {
  const size_t slash = entry.find('/');
  // With no slash the flag decides: "ab" is paired with itself for affixes, but with an empty
  // replacement for substitutions, where the ending is then simply removed.
  if (slash == std::string::npos) return {entry, self_default ? entry : std::string()};
  std::string replacement = entry.substr(slash + 1);
  // Without a second slash find returns npos, and the minimum with the size makes the resize a
  // no-op. "vorn/vorne/x" gives {"vorn", "vorne"} and "ab/" gives {"ab", ""}.
  replacement.resize(std::min(replacement.find('/'), replacement.size()));
  return {entry.substr(0, slash), replacement};
}

bool EndsWith(std::string_view word, std::string_view end) { return word.ends_with(end); }

// The word without its final `m` when it ends with a non-empty `m`, else the whole word.
std::string_view WithoutEnding(std::string_view word, std::string_view m) {
  // A word equal to `m` yields an empty view, which the callers look up like any other candidate.
  if (!m.empty() && word.ends_with(m)) return word.substr(0, word.size() - m.size());
  return word;
}

}  // namespace

std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out(text);
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) {
      out[start] = ' ';
      // U8_NEXT may step over several bytes of a broken sequence. Going back to start + 1 tests
      // each of them again, so a bad byte becomes exactly one space and the byte length stays the
      // same.
      i = start + 1;
    }
  }
  return out;
}

std::string Utf8ToLower(std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, Piece(text), sink, nullptr, status);
  // On an ICU error, whatever reached `out` is dropped and the text comes back unmapped.
  return U_SUCCESS(status) ? out : std::string(text);
}

// Full mapping can change the number of characters, as "ß" becomes "SS", so offsets into the input
// do not carry over to the result.
std::string Utf8ToUpper(std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, Piece(text), sink, nullptr, status);
  return U_SUCCESS(status) ? out : std::string(text);
}

std::string Utf8FirstToUpper(std::string_view text) {
  if (text.empty()) return std::string();
  int32_t i = 0;
  UChar32 c;
  // Finds the end of the first character, which may take up to four bytes; an ill-formed start
  // leaves the text as it is.
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  if (c < 0) return std::string(text);
  return Utf8ToUpper(text.substr(0, i)) + std::string(text.substr(i));
}

std::vector<std::string> SplitUtf8Characters(std::string_view text) {
  std::vector<std::string> out;
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // An ill-formed byte is kept as its own element, so the elements joined together give back
    // `text`.
    if (c < 0) i = start + 1;
    out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

WordMapper::WordMapper(std::string_view spec) { LX_CHECK_EQ(spec, std::string_view(kWordMapperSpec)); }

std::string WordMapper::MapWord(i18n::languages::Language /*language*/,
                                std::string_view word) const {
  // Bad bytes are replaced first, so the case mapping sees only well-formed text: "A", 0xFF, "B"
  // becomes "A B" and then "a b".
  return Utf8ToLower(ReplaceInvalidUtf8(word));
}

bool PackedHashAndValueSortVocabulary(PackedHashAndValue a, PackedHashAndValue b) {
  // Masking both sides lets a bare hash be compared with a full entry, which is how HasWord
  // searches.
  return (a & kLow40) < (b & kLow40);
}

HashedVocabulary::HashedVocabulary(i18n::languages::Language language,
                                   const CompoundVocabulary& vocabulary,
                                   const WordMapper* word_mapper)
    : word_mapper_(word_mapper),
      entries_(vocabulary.hashed_words().begin(), vocabulary.hashed_words().end()),
      language_(language),
      minimal_word_length_(vocabulary.minimal_word_length()),
      maximal_word_length_(vocabulary.maximal_word_length()) {
  // The binary search in HasWord needs this order; the model may list its words in any order. The
  // entries are copied, so only the mapper has to outlive this object.
  std::sort(entries_.begin(), entries_.end(), PackedHashAndValueSortVocabulary);
}

bool HashedVocabulary::HasWord(std::string_view word) const {
  uint32_t count = 0;
  return HasWord(word, &count);
}

bool HashedVocabulary::HasWord(std::string_view word, uint32_t* count) const {
  if (entries_.empty()) return false;
  // Declared outside the branch because `word` becomes a view of it and is still read when the
  // hash is taken.
  std::string mapped;
  if (word_mapper_ != nullptr) {
    mapped = word_mapper_->MapWord(language_, word);
    word = mapped;
  }
  const uint64_t hash = Lexorx_Hash64StringWithSeed(word, kCompoundVocabularyHashSeed) & kLow40;
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), hash,
                                   PackedHashAndValueSortVocabulary);
  // lower_bound returns the first entry that is not smaller, so equality still has to be tested.
  // Words are not stored: a match means equal 40-bit hashes. A word listed with count 0 is found
  // too, and it is WordCost that rules it out.
  if (it != entries_.end() && (*it & kLow40) == hash) {
    *count = static_cast<uint32_t>(*it >> 40);
    return true;
  }
  *count = 0;
  return false;
}

std::vector<uint64_t> HashedVocabulary::Print() const {
  std::vector<uint64_t> out(entries_.begin(), entries_.end());
  // Compares whole numbers, so the count in the high bits decides first and the order differs from
  // that of `entries_`.
  std::sort(out.begin(), out.end());
  return out;
}

// Applies the same tests in the same order as the constructor, so lists that return OK here can be
// built without stopping the program.
absl::Status CSMorphology::CheckMorphemes(const CompoundMorphemes& m) {
  for (const auto* list : {&m.joint_morphemes(), &m.end_morphemes(), &m.stemmer_suffixes(),
                           &m.generation_suffixes()}) {
    // A fresh set for each list: the same morpheme may stand in two lists, but not twice in one.
    std::set<std::string> seen;
    for (const std::string& entry : *list) {
      if (!seen.insert(entry).second) {
        return absl::InvalidArgumentError(absl::StrCat("duplicate value: ", entry));
      }
    }
  }
  // Here the whole pair must be unique. One ending may have several replacements, while "en" and
  // "en/" are both ("en", "") and clash.
  std::set<std::pair<std::string, std::string>> pairs;
  for (const std::string& entry : m.substitution_morphemes()) {
    const auto pair = CutAtSlash(entry, /*self_default=*/false);
    if (!pairs.insert(pair).second) {
      return absl::InvalidArgumentError(absl::StrCat("duplicate value: ", pair.second));
    }
  }
  for (const auto* list : {&m.separable_prefixes(), &m.separable_suffixes()}) {
    std::set<std::string> keys;
    for (const std::string& entry : *list) {
      // For affixes the key alone must be unique, since a key maps to one replacement: "ab" and
      // "ab/x" clash.
      const std::string key = CutAtSlash(entry, /*self_default=*/true).first;
      if (!keys.insert(key).second) {
        return absl::InvalidArgumentError(absl::StrCat("duplicate key: ", key));
      }
    }
  }
  return absl::OkStatus();
}

CSMorphology::CSMorphology(const CompoundMorphemes& m) {
  const std::pair<const google::protobuf::RepeatedPtrField<std::string>*, std::set<std::string>*>
      sets[] = {{&m.joint_morphemes(), &joint_morphemes},
                {&m.end_morphemes(), &end_morphemes},
                {&m.stemmer_suffixes(), &stemmer_suffixes},
                {&m.generation_suffixes(), &generation_suffixes}};
  for (const auto& [list, set] : sets) {
    for (const std::string& entry : *list) {
      LX_CHECK(set->insert(entry).second) << "duplicate value: " << entry;
    }
  }
  for (const std::string& entry : m.substitution_morphemes()) {
    auto [ending, replacement] = CutAtSlash(entry, /*self_default=*/false);
    LX_CHECK(substitutions[ending].insert(replacement).second) << "duplicate value: " << replacement;
  }
  for (const std::string& entry : m.separable_prefixes()) {
    auto [key, replacement] = CutAtSlash(entry, /*self_default=*/true);
    LX_CHECK(separable_prefixes.emplace(key, replacement).second) << "duplicate key: " << key;
  }
  for (const std::string& entry : m.separable_suffixes()) {
    auto [key, replacement] = CutAtSlash(entry, /*self_default=*/true);
    LX_CHECK(separable_suffixes.emplace(key, replacement).second) << "duplicate key: " << key;
  }
}

CompoundSplitterScorer::CompoundSplitterScorer(const CompoundVocabulary& vocabulary,
                                               const WordMapper* word_mapper,
                                               int32_t max_joint_morpheme_length)
    : language_(static_cast<i18n::languages::Language>(vocabulary.language())),
      morphology_(vocabulary.morphemes()),
      word_cost_(vocabulary.weights().word_cost()),
      joint_morpheme_cost_(vocabulary.weights().joint_morpheme_cost()),
      end_morpheme_cost_(vocabulary.weights().end_morpheme_cost()),
      substitution_cost_(vocabulary.weights().substitution_cost()),
      max_joint_morpheme_length_(max_joint_morpheme_length),
      minimal_word_length_(vocabulary.minimal_word_length()) {
  // HashedVocabulary would accept a null mapper and hash words without lower-casing them, so the
  // scorer insists on one here.
  LX_CHECK(word_mapper != nullptr);
  vocabulary_ = std::make_unique<HashedVocabulary>(language_, vocabulary, word_mapper);
}

double CompoundSplitterScorer::WordCost(uint32_t count) const {
  // ln(0) has no finite value, so a count of 0 is treated like an unknown word. With a word cost
  // of 20, count 1 costs 20 and count 100 about 15.39.
  if (count == 0) return kCompoundNoCost;
  return word_cost_ - std::log(static_cast<double>(count));
}

bool CompoundSplitterScorer::HasJointMorpheme(std::string_view word) const {
  if (morphology_.joint_morphemes.contains(std::string(word))) return true;
  // For unlisted strings the limit decides: a negative one accepts none, 0 accepts just the empty
  // joint, and a positive one accepts any string of up to that many characters, not bytes.
  if (max_joint_morpheme_length_ <= 0) return max_joint_morpheme_length_ == 0 && word.empty();
  return static_cast<int64_t>(SplitUtf8Characters(word).size()) <= max_joint_morpheme_length_;
}

bool CompoundSplitterScorer::HasEndMorpheme(std::string_view word) const {
  return morphology_.end_morphemes.contains(std::string(word));
}

double CompoundSplitterScorer::Costs(std::string_view word, bool joint_allowed,
                                     bool is_last_part) const {
  // The joint cost takes precedence over the vocabulary: where joints are allowed, a word that is
  // also a joint morpheme is never priced as a word.
  if (joint_allowed && HasJointMorpheme(word)) return joint_morpheme_cost_;
  uint32_t count = 0;
  double cost = vocabulary_->HasWord(word, &count) ? WordCost(count) : kCompoundNoCost;
  if (!is_last_part) return cost;
  for (const std::string& m : morphology_.end_morphemes) {
    // Endings are tried on the last part alone. With "en" listed, "hausen" is looked up as "haus"
    // and costs the end morpheme cost plus the cost of "haus". If the ending does not match, the
    // whole word is looked up again.
    if (vocabulary_->HasWord(WithoutEnding(word, m), &count) && count != 0) {
      cost = std::min(cost, end_morpheme_cost_ + WordCost(count));
    }
  }
  return cost;
}

void CompoundSplitterScorer::NormalizeWord(std::string_view word,
                                           std::vector<CSVariant>* variants) const {
  variants->clear();
  variants->emplace_back(std::string(word), 0.0);
  for (const std::string& s : morphology_.stemmer_suffixes) {
    LX_VLOG(1) << "stemmer_suffix: " << s;
    // The suffix must be shorter than the word, so a stem is never empty.
    if (s.size() >= word.size() || !EndsWith(word, s)) continue;
    const std::string_view stem = word.substr(0, word.size() - s.size());
    LX_VLOG(1) << "  STEM: " << stem;
    // Each stem is joined with each generation suffix, so the bare stem appears only if "" is
    // among them: "zimmer" without "er" gives "zimm" with "" and "zimme" with "e". The minimum
    // length is compared with the size in bytes.
    for (const std::string& g : morphology_.generation_suffixes) {
      std::string gen = std::string(stem) + g;
      if (static_cast<int64_t>(gen.size()) < minimal_word_length_) continue;
      LX_VLOG(1) << " GEN: " << gen;
      variants->emplace_back(std::move(gen), 0.0);
    }
  }
  // Substitutions start from the original word, not from the stem variants above, and have no
  // minimum length. An empty ending matches every word and appends its replacement.
  for (const auto& [ending, replacements] : morphology_.substitutions) {
    if (ending.size() >= word.size() && !ending.empty()) continue;
    if (!EndsWith(word, ending)) continue;
    for (const std::string& r : replacements) {
      LX_VLOG(1) << "subst morpheme: " << ending << "/" << r;
      std::string gen = std::string(word.substr(0, word.size() - ending.size())) + r;
      // A result equal to the word would only repeat the first variant at a higher or equal price.
      // Other repeats are not removed.
      if (gen.empty() || gen == word) continue;
      variants->emplace_back(std::move(gen), substitution_cost_);
    }
  }
}

bool CompoundSplitterScorer::HasWordUsingEndMorphemes(std::string_view word, std::string* stem,
                                                      uint32_t* count) const {
  stem->clear();
  *count = 0;
  double best = kCompoundNoCost;
  // Lookups go to `c` because a failed one writes 0; `count` keeps the value that belongs to the
  // best stem so far.
  uint32_t c = 0;
  if (vocabulary_->HasWord(word, &c)) {
    *stem = std::string(word);
    *count = c;
    best = WordCost(c);
  }
  for (const std::string& m : morphology_.end_morphemes) {
    const std::string_view candidate = WithoutEnding(word, m);
    if (!vocabulary_->HasWord(candidate, &c) || c == 0) continue;
    const double cost = end_morpheme_cost_ + WordCost(c);
    // The strict comparison keeps the earlier find on a tie. An ending that does not match yields
    // the word itself again, so with an end morpheme cost of 0 the plain word stays.
    if (cost < best) {
      *stem = std::string(candidate);
      *count = c;
      best = cost;
    }
  }
  // A word known only with count 0 returns false, with `stem` set to that word.
  return *count != 0;
}

std::pair<std::string, std::string> CompoundSplitterScorer::GetLongestSeaprableAffix(
    const std::map<std::string, std::string>& map, std::string_view word, bool is_suffix) {
  std::pair<std::string, std::string> result;
  for (const auto& [key, replacement] : map) {
    // Skips keys no longer than the best so far, so an empty key is never chosen. Ties cannot
    // matter: two matching affixes of equal length are the same string.
    if (key.size() <= result.first.size()) continue;
    if (is_suffix ? word.ends_with(key) : word.starts_with(key)) result = {key, replacement};
  }
  return result;
}

std::pair<std::string, std::string> CompoundSplitterScorer::GetLongestSeparablePrefix(
    std::string_view word) const {
  return GetLongestSeaprableAffix(morphology_.separable_prefixes, word, /*is_suffix=*/false);
}

std::pair<std::string, std::string> CompoundSplitterScorer::GetLongestSeparableSuffix(
    std::string_view word) const {
  return GetLongestSeaprableAffix(morphology_.separable_suffixes, word, /*is_suffix=*/true);
}

}  // namespace nlp
