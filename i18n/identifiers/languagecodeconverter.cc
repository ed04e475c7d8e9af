/*
 * Converts language tags in many spellings into canonical LanguageCode values and tells why a tag
 * does not convert. A conversion tries the index of common inputs, normalizes the text, tries the
 * index again, then the bounded cache, and parses only when all of these miss. InternalParse
 * gathers the pieces into an Extra, whose views point into the normalized text or constant tables,
 * and CalculateCanonicalized joins them into text with offsets; the normalized string must outlive
 * both steps. Const methods fill some state late, guarded by a once-flag or by a mutex with
 * atomics.
 */
#include "i18n/identifiers/languagecodeconverter.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "absl/flags/flag.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "i18n/identifiers/languagecodedata.h"

// Read once, when the converter is constructed; a later change of the flag does not resize the
// cache.
ABSL_FLAG(uint64_t, languagecode_cache_size, 424,
          "Capacity of the language-code converter's cache of recent conversions.");
ABSL_FLAG(bool, languagecode_cache_counters, false,
          "Count the hits and misses of the language-code converter's caches.");

namespace i18n_identifiers {
namespace {

namespace data = languagecode_data;

// The value a parse starts with; CalculateCanonicalized writes a script only when this has been
// replaced.
constexpr ScriptCode kNoScript = static_cast<ScriptCode>(kNumScriptCodes);
// Two-letter and three-letter codes would need 676 + 17576 = 18252 indices. The 285 words of 64
// bits stop at 18240, so "zzo" to "zzz" have no bit and an index must be compared with this bound
// before use.
constexpr int kNumLanguageSubtagBits = 18240;
constexpr int kMaxSubtagLength = 8;

// First character of a cache key. One normalized tag can have a different result for each kind of
// conversion, so without it the three would overwrite one another.
constexpr char kStrictKind = '1';
constexpr char kLenientKind = '2';
constexpr char kDistinguishingKind = '3';

// Calls visit(item) for the items of `list`, separated by any run of commas and blanks.
template <typename Visit>
constexpr void ForEachItem(std::string_view list, Visit visit) {
  // A plain scan, with no list of the items made: the tables hold tens of thousands of
  // items, and the converter is made at the start of every process that names a language.
  size_t start = 0;
  // The extra turn at i == list.size() closes the last item, which has no separator after it. The
  // test on `start` skips the empty stretches between neighbouring separators.
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && list[i] != ',' && list[i] != ' ') continue;
    if (i > start) visit(list.substr(start, i - start));
    start = i + 1;
  }
}

// The number of items, for the room their tables need: tables grown as the items came
// rehashed them several times.
constexpr size_t CountItems(std::string_view list) {
  size_t count = 0;
  ForEachItem(list, [&count](std::string_view) { ++count; });
  return count;
}

using Pair = std::pair<std::string_view, std::string_view>;

// A map item "key:value", split at the first colon.
constexpr Pair MapItem(std::string_view item) {
  const size_t colon = item.find(':');
  // An item without a colon becomes a key with an empty value.
  if (colon == std::string_view::npos) return {item, std::string_view()};
  return {item.substr(0, colon), item.substr(colon + 1)};
}

// Map items "key:value".
std::vector<Pair> MapItems(std::string_view list) {
  std::vector<Pair> items;
  ForEachItem(list, [&items](std::string_view item) { items.push_back(MapItem(item)); });
  return items;
}

// The pairs that `each` hands to the visitor it is given, sorted for binary search.
template <size_t N, typename Each>
constexpr std::array<Pair, N> SortedPairs(Each each) {
  // `each` must visit exactly N pairs: more would write past the array, and fewer would leave
  // empty pairs that sort to the front.
  std::array<Pair, N> pairs{};
  size_t n = 0;
  each([&](const Pair& pair) { pairs[n++] = pair; });
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Calls visit(primary, subtag) for every extended-language subtag of the groups of
// kExtendedLanguageSubtags.
template <typename Visit>
constexpr void ForEachExtlang(std::string_view groups, Visit visit) {
  // Groups are separated by semicolons, and the first item of each is the primary language. A text
  // "a b c;d e" would give the visits (a, b), (a, c) and (d, e).
  while (!groups.empty()) {
    const size_t end = std::min(groups.find(';'), groups.size());
    std::string_view primary;
    ForEachItem(groups.substr(0, end), [&](std::string_view item) {
      if (primary.empty()) {
        primary = item;
      } else {
        visit(primary, item);
      }
    });
    // Steps over the semicolon too; the last group has none, so the step is cut to the length that
    // is left.
    groups.remove_prefix(std::min(end + 1, groups.size()));
  }
}

constexpr size_t CountExtlangs(std::string_view groups) {
  size_t count = 0;
  ForEachExtlang(groups, [&count](std::string_view, std::string_view) { ++count; });
  return count;
}

// Sorted pairs of items of the constant text kText, held as their places in the text: a
// table of pointers into the text would be relocated pointer by pointer at every start of
// the executable, --version's too.
template <const char* kText, size_t N>
class TextPairs {
 public:
  constexpr explicit TextPairs(const std::array<Pair, N>& sorted) {
    // Every non-empty view handed in must point into kText itself, because its place is found by
    // subtracting pointers.
    for (size_t i = 0; i < N; ++i) places_[i] = {PlaceOf(sorted[i].first), PlaceOf(sorted[i].second)};
  }
  static constexpr size_t size() { return N; }
  constexpr Pair operator[](size_t i) const {
    return {View(places_[i].first), View(places_[i].second)};
  }
  // The second of the pair whose first is `key`, the firsts being unique; nullopt when none.
  constexpr std::optional<std::string_view> Find(std::string_view key) const {
    // Compares firsts only, so with a repeated key it would give the smallest second. That is why
    // uniqueness is asserted for the tables where the second matters.
    const size_t i = LowerBound([key](const Pair& pair) { return pair.first < key; });
    if (i < N && (*this)[i].first == key) return (*this)[i].second;
    return std::nullopt;
  }
  constexpr bool Contains(const Pair& pair) const {
    const size_t i = LowerBound([&pair](const Pair& at) { return at < pair; });
    return i < N && (*this)[i] == pair;
  }
  constexpr bool FirstsUnique() const {
    // The pairs are sorted, so equal firsts are neighbours and one pass finds them.
    for (size_t i = 1; i < N; ++i) {
      if ((*this)[i - 1].first == (*this)[i].first) return false;
    }
    return true;
  }

 private:
  struct Place {
    // Sixteen bits reach 65535, so each item of a table text has to start and end in range of
    // that.
    uint16_t at = 0;
    uint16_t size = 0;
  };
  static constexpr Place PlaceOf(std::string_view part) {
    // An empty part may not point into the text at all, as with the empty seconds of the
    // pseudo-locale table, so no pointer is subtracted for it.
    if (part.empty()) return {};
    return {static_cast<uint16_t>(part.data() - kText), static_cast<uint16_t>(part.size())};
  }
  static constexpr std::string_view View(Place place) {
    return std::string_view(kText + place.at, place.size);
  }
  // The first index whose pair is not `before` the one looked for.
  template <typename Before>
  constexpr size_t LowerBound(Before before) const {
    // Keeps the answer within [low, high]. When every pair is before the one sought the result is
    // N, so callers test the index before they read the pair.
    size_t low = 0, high = N;
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (before((*this)[mid])) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }

  std::array<std::pair<Place, Place>, N> places_{};
};

// The tables a parse reads, sorted at compile time: building hash tables of them cost every
// one-shot translation about 2 % of its instructions.
constexpr TextPairs<data::kPseudoLocales, CountItems(data::kPseudoLocales)> kPseudoLocaleTable(
    SortedPairs<CountItems(data::kPseudoLocales)>([](auto visit) {
      // Pseudo-locales have no value, so they are stored with an empty second, which lets them
      // share the table type and its search.
      ForEachItem(data::kPseudoLocales, [&](std::string_view item) { visit({item, {}}); });
    }));
constexpr TextPairs<data::kGrandfatheredTags, CountItems(data::kGrandfatheredTags)>
    kGrandfathered(SortedPairs<CountItems(data::kGrandfatheredTags)>([](auto visit) {
      ForEachItem(data::kGrandfatheredTags,
                  [&](std::string_view item) { visit(MapItem(item)); });
    }));
constexpr TextPairs<data::kLanguageAliases, CountItems(data::kLanguageAliases)> kAliases(
    SortedPairs<CountItems(data::kLanguageAliases)>([](auto visit) {
      ForEachItem(data::kLanguageAliases, [&](std::string_view item) { visit(MapItem(item)); });
    }));
// (primary language, extended-language subtag).
constexpr TextPairs<data::kExtendedLanguageSubtags, CountExtlangs(data::kExtendedLanguageSubtags)>
    kExtlangs(SortedPairs<CountExtlangs(data::kExtendedLanguageSubtags)>([](auto visit) {
      ForEachExtlang(data::kExtendedLanguageSubtags,
                     [&](std::string_view primary, std::string_view subtag) {
                       visit({primary, subtag});
                     });
    }));
// A key listed twice would have kept its first value in the hash tables these replace.
static_assert(kGrandfathered.FirstsUnique() && kAliases.FirstsUnique());

bool IsPseudoLocale(std::string_view text) { return kPseudoLocaleTable.Find(text).has_value(); }

// The pieces are views into `text`, which must outlive them. Empty pieces are kept: "en--us" gives
// three, and the empty one is later refused by GetSubtagStatus.
std::vector<std::string_view> SplitSubtags(std::string_view text) {
  std::vector<std::string_view> subtags;
  for (absl::string_view subtag : absl::StrSplit(lexora::AsAbsl(text), '-')) {
    subtags.push_back(lexora::AsStd(subtag));
  }
  return subtags;
}

// True for an empty text, so callers check the size as well; the same holds for AllDigits and
// IsLowerLetters.
bool AllLetters(std::string_view text) {
  for (char c : text) {
    if (!absl::ascii_isalpha(c)) return false;
  }
  return true;
}

bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (!absl::ascii_isdigit(c)) return false;
  }
  return true;
}

// "[[:xdigit:]]{4,6}" with a value of at most 0x10FFFF.
bool IsCodePoint(std::string_view text) {
  if (text.size() < 4 || text.size() > 6) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (!absl::ascii_isxdigit(c)) return false;
    // At most six digits are read, so the value cannot overflow 32 bits. "10ffff" gives 1114111
    // and passes, while "110000" is one more and fails.
    value = value * 16 + (absl::ascii_isdigit(c) ? c - '0' : absl::ascii_tolower(c) - 'a' + 10);
  }
  return value <= 0x10FFFF;
}

// Two-letter codes take 0 to 675 and three-letter codes follow: "en" gives 4 * 26 + 13 = 117,
// "fil" gives 676 + 5 * 676 + 8 * 26 + 11 = 4275. The subtag must be two or three lower-case
// letters, or the result means nothing.
constexpr int LanguageSubtagIndex(std::string_view subtag) {
  if (subtag.size() == 2) return (subtag[0] - 'a') * 26 + (subtag[1] - 'a');
  return 676 + (subtag[0] - 'a') * 676 + (subtag[1] - 'a') * 26 + (subtag[2] - 'a');
}

constexpr bool IsLowerLetters(std::string_view text) {
  for (char c : text) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

// The valid language subtags but the generated three-letter codes: the two-letter codes,
// the special codes, the private-use range qaa..qtz, the alias keys and the
// extended-language subtags, as the bits of LanguageSubtagIndex.
constexpr std::array<uint64_t, data::kLanguageSubtagBitWords> ListedSubtagBits() {
  std::array<uint64_t, data::kLanguageSubtagBitWords> bits{};
  auto set_valid = [&bits](std::string_view code) {
    // The lists may hold longer keys or keys with hyphens; these have no index and are passed
    // over.
    if ((code.size() != 2 && code.size() != 3) || !IsLowerLetters(code)) return;
    const int index = LanguageSubtagIndex(code);
    if (index < kNumLanguageSubtagBits) bits[index / 64] |= uint64_t{1} << (index % 64);
  };
  ForEachItem(data::kValidTwoLetterLanguageSubtags, set_valid);
  for (std::string_view code : {"und", "mul", "mis", "zxx"}) set_valid(code);
  // Only the second letter stops at t; the third runs through the alphabet, which makes 20 * 26 =
  // 520 codes.
  for (char c1 = 'a'; c1 <= 't'; ++c1) {
    for (char c2 = 'a'; c2 <= 'z'; ++c2) {
      const char code[] = {'q', c1, c2};
      set_valid(std::string_view(code, 3));
    }
  }
  // Aliases must count as valid because ParseBaseLocale tests validity before it looks for an
  // alias; otherwise an old code would be refused before it could be replaced.
  for (size_t i = 0; i < kAliases.size(); ++i) set_valid(kAliases[i].first);
  // ParseBaseLocale also requires an extended-language subtag to be a valid language, since it
  // takes the place of the primary one.
  for (size_t i = 0; i < kExtlangs.size(); ++i) set_valid(kExtlangs[i].second);
  return bits;
}

constexpr auto kListedSubtagBits = ListedSubtagBits();

}  // namespace

// The static is initialized once even when threads race, and the object is never destroyed, so it
// can still be used while the process exits. Nothing run by the constructor may call this method,
// as re-entering the initialization is undefined.
const LanguageCodeConverter* LanguageCodeConverter::GetSingleton() {
  static const LanguageCodeConverter* const converter = new LanguageCodeConverter();
  return converter;
}

LanguageCodeConverter::LanguageCodeConverter()
    : root_(LanguageCode::ROOT()), unknown_(LanguageCode::UNDEFINED()) {
  static_assert(data::kLanguageSubtagBitWords * 64 == kNumLanguageSubtagBits);
  static_assert(std::tuple_size_v<decltype(language_subtag_bits_)> == data::kLanguageSubtagBitWords);
  for (int w = 0; w < data::kLanguageSubtagBitWords; ++w) {
    // Joins the bits worked out at compile time with the generated three-letter ones, so one
    // lookup answers for both.
    language_subtag_bits_[w] = kListedSubtagBits[w] | data::kIsoThreeLetterLanguageSubtagBits[w];
  }
  region_converter_ = CanonicalRegionConverter::GetSingleton();
  script_converter_ = ScriptCodeConverter::GetSingleton();
  // Built before the frozen cache: its parses of transform languages go through it.
  cache_ = std::make_unique<lexora::BoundedConcurrentCache<CacheKey, LanguageCode>>(
      absl::GetFlag(FLAGS_languagecode_cache_size));
  CreateFrozenCache();
}

// Builds the tables for variants and for the "@" syntax when they are first needed. Threads
// arriving meanwhile wait in call_once, and afterwards the tables are only read.
const LanguageCodeConverter::RareTables& LanguageCodeConverter::Rare() const {
  absl::call_once(rare_once_, [this] {
    auto tables = std::make_unique<RareTables>();
    tables->variants.reserve(CountItems(data::kRegisteredVariants));
    ForEachItem(data::kRegisteredVariants,
                [&tables](std::string_view item) { tables->variants.insert(item); });
    for (const data::Bcp47Keyword& row : data::kBcp47KeywordMap) {
      // Rows with the same keyword would share one rule: values add up, the last row's key stands,
      // and an alias keeps its first target.
      KeywordRule& rule = tables->keywords[row.keyword];
      rule.key = row.key;
      ForEachItem(row.values, [&rule](std::string_view value) { rule.values.insert(value); });
      for (auto [from, to] : MapItems(row.aliases)) rule.aliases.emplace(from, to);
    }
    ForEachItem(data::kBcp47KeyKrTypes,
                [&tables](std::string_view type) { tables->kr_types.insert(type); });
    rare_ = std::move(tables);
  });
  return *rare_;
}

// Works character by character and keeps the length: "EN_us" becomes "en-us", and a comma becomes
// a semicolon. One character outside the accepted set, such as a blank, rejects the whole text.
std::optional<std::string> LanguageCodeConverter::NormalizeAndTestLanguageTag(
    std::string_view text) {
  std::string normalized(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      normalized[i] = static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ';' ||
               c == '=' || c == '@') {
      normalized[i] = c;
    } else if (c == '_') {
      normalized[i] = '-';
    } else if (c == ',') {
      normalized[i] = ';';
    } else {
      return std::nullopt;
    }
  }
  return normalized;
}

// Accepts one to eight letters or digits. A single character passes, so callers that treat it as
// the start of an extension must look for it themselves.
LanguageCodeConverter::ParsingStatus LanguageCodeConverter::GetSubtagStatus(
    std::string_view subtag) {
  if (subtag.empty() || subtag.size() > kMaxSubtagLength) return ILLEGAL_SUBTAG_LENGTH;
  for (char c : subtag) {
    if (!absl::ascii_isalnum(c)) return ILLEGAL_CHARACTERS;
  }
  return NO_ERROR;
}

bool LanguageCodeConverter::IsValidLanguageSubtag(std::string_view subtag) const {
  // The shape is tested first because the index of any other text could fall outside the bit
  // array.
  if ((subtag.size() != 2 && subtag.size() != 3) || !IsLowerLetters(subtag)) return false;
  const int index = LanguageSubtagIndex(subtag);
  return index < kNumLanguageSubtagBits && (language_subtag_bits_[index / 64] >> (index % 64)) & 1;
}

bool LanguageCodeConverter::IsAllowedKeyValuePair(std::string_view language,
                                                  std::string_view extlang) const {
  return kExtlangs.Contains({language, extlang});
}

// Splits the text into a base and its extensions and fills the output parameters. They may be
// partly filled when the status is a failure; a lenient conversion relies on that.
LanguageCodeConverter::ParsingStatus LanguageCodeConverter::InternalParse(
    std::string_view text, SynonymConversion conversion, Extra* extra, ScriptCode* script,
    std::optional<std::string>* base_output) const {
  // "und-" before a pseudo-locale is dropped. The output is set here because the normalized text
  // the caller holds still has the prefix.
  if (absl::StartsWith(lexora::AsAbsl(text), "und-") && IsPseudoLocale(text.substr(4))) {
    text = text.substr(4);
    *base_output = std::string(text);
  }

  // The first extension singleton ("-t-", "-u-", ...) or "@".
  size_t match = std::string_view::npos;
  bool at_sign = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@') {
      match = i;
      at_sign = true;
      break;
    }
    // A single letter or digit between two hyphens starts an extension: in "en-us-u-ca-gregory"
    // the match is 5. A lone character at the very end does not match and stays in the base.
    if (text[i] == '-' && i + 2 < text.size() && absl::ascii_isalnum(text[i + 1]) &&
        text[i + 2] == '-') {
      match = i;
      break;
    }
  }
  // The text starts with an extension or "@", so there is no language to attach it to.
  if (match == 0) return INVALID_LANGUAGE_CODE;
  // The two extension syntaxes may not be mixed in one tag.
  if (match != std::string_view::npos && !at_sign &&
      text.find('@', match) != std::string_view::npos) {
    return INVALID_LANGUAGE_CODE;
  }

  ParsingStatus status = ParseBaseLocale(text.substr(0, match), match != std::string_view::npos,
                                         conversion, extra, script, base_output);
  if (status != NO_ERROR || match == std::string_view::npos) return status;
  if (at_sign) return ParseOldCldrSyntaxExtensions(text.substr(match + 1), extra);

  size_t singleton = match + 1;
  while (true) {
    // At least one character must follow the singleton and its hyphen, so a tag ending in "-t" or
    // "-u" after another extension is refused here.
    if (singleton + 2 >= text.size()) return INVALID_LANGUAGE_CODE;
    const size_t start = singleton + 2;
    std::optional<size_t> next;
    switch (text[singleton]) {
      case 't':
        status = ParseTransforms(text, start, conversion, extra, &next);
        break;
      case 'u':
        status = ParseOptions(text, start, extra, &next);
        break;
      case 'x':
        // Private use runs to the end of the text, so no further singleton is looked for: "x-a-b"
        // has the single value "a-b".
        return ParsePrivateUse(text, start, extra);
      default:
        return INVALID_LANGUAGE_CODE;
    }
    // Without a next position the extension reached the end of the text. Otherwise the position is
    // that of the next singleton, in whichever order the tag has them.
    if (status != NO_ERROR || !next.has_value()) return status;
    singleton = *next;
  }
}

// Reads language, script, region and variants in that order. Failures in the first subtag return
// at once; failures in the second are held back until the language has been written to
// base_output.
LanguageCodeConverter::ParsingStatus LanguageCodeConverter::ParseBaseLocale(
    std::string_view base, bool has_extensions, SynonymConversion conversion, Extra* extra,
    ScriptCode* script, std::optional<std::string>* base_output) const {
  bool grandfathered = false;
  // Looked up by the whole base and not by its first subtag; everything below then parses the
  // replacement.
  if (const std::optional<std::string_view> replacement = kGrandfathered.Find(base)) {
    base = *replacement;
    grandfathered = true;
  }
  const std::vector<std::string_view> subtags = SplitSubtags(base);
  std::string_view language;
  size_t current = 1;
  ParsingStatus pending = NO_ERROR;
  if (IsPseudoLocale(base)) {
    // A pseudo-locale is taken whole as the language, hyphens included, so no subtag is left to
    // parse.
    language = base;
    current = subtags.size();
  } else {
    language = subtags[0];
    if (ParsingStatus status = GetSubtagStatus(language); status != NO_ERROR) return status;
    // The shape is tested before the tables, so "e1" counts as badly formed, while a well-shaped
    // code that is not listed counts as invalid.
    if (language.size() < 2 || !AllLetters(language)) return ILLFORMED_LANGUAGE_CODE;
    if (!IsValidLanguageSubtag(language)) return INVALID_LANGUAGE_CODE;
    if (subtags.size() > 1) {
      const std::string_view second = subtags[1];
      if (ParsingStatus status = GetSubtagStatus(second); status != NO_ERROR) {
        pending = status;
      } else if (second.size() == 3 && AllLetters(second)) {
        // The second subtag replaces the language if the pair is listed: with zh and yue listed,
        // "zh-yue-hk" is read as yue with region hk. A three-letter second subtag that is not
        // listed fails, since it fits nowhere else.
        if (IsValidLanguageSubtag(second) && IsAllowedKeyValuePair(language, second)) {
          language = second;
          current = 2;
          if (current < subtags.size()) {
            // The script and region steps read subtags[current] without testing it again, so
            // moving on to index 2 calls for this check.
            if (ParsingStatus status = GetSubtagStatus(subtags[current]); status != NO_ERROR) {
              pending = status;
            }
          }
        } else {
          pending = INVALID_LANGUAGE_CODE;
        }
      }
    }
  }

  // The language part of the canonical string. Runs before a pending failure is returned,
  // so that a lenient conversion keeps the language.
  const std::optional<std::string_view> alias =
      conversion == FOLD_SYNONYMS ? kAliases.Find(language) : std::nullopt;
  if (alias.has_value()) {
    const std::string_view replacement = *alias;
    // A replacement of up to three characters is a plain language. A longer one is a tag of its
    // own and is parsed, so that its script and region become defaults that the subtags below can
    // overwrite.
    if (replacement.size() <= 3) {
      *base_output = std::string(replacement);
    } else {
      std::optional<LanguageCode> alias_obj =
          NormalizeParseCanonicalize(replacement, FOLD_SYNONYMS, /*lenient=*/false);
      // The replacement comes from the constant table, so failing to parse it means the table is
      // wrong, and the process stops.
      LX_CHECK(alias_obj);
      *base_output = std::string(alias_obj->language_subtag().ToString());
      *script = alias_obj->script_code();
      if (alias_obj->has_region()) {
        extra->region = alias_obj->region_subtag();
        extra->has_region = true;
      }
    }
  } else if (grandfathered || has_extensions || language != base) {
    *base_output = std::string(language);
  }
  // For "en-abcdefghi" the second subtag is too long, but base_output already holds "en", which a
  // lenient conversion returns.
  if (pending != NO_ERROR) return pending;
  if (current >= subtags.size()) return NO_ERROR;

  // Moves to the next subtag; a value means the parse ends with that status.
  auto advance = [&]() -> std::optional<ParsingStatus> {
    ++current;
    if (current >= subtags.size()) return NO_ERROR;
    if (ParsingStatus status = GetSubtagStatus(subtags[current]); status != NO_ERROR) {
      return status;
    }
    return std::nullopt;
  };

  std::string_view subtag = subtags[current];
  // Four letters can only be a script here, because a variant of four characters has to start with
  // a digit.
  if (subtag.size() == 4 && AllLetters(subtag)) {
    switch (script_converter_->GetStatusFromOther(subtag)) {
      case ILL_FORMED:
        return ILLFORMED_LANGUAGE_CODE;
      case UNKNOWN:
        return INVALID_LANGUAGE_CODE;
      default:
        *script = script_converter_->FromOther(subtag);
    }
    if (auto end = advance()) return *end;
    subtag = subtags[current];
  }
  // A region is two letters, as in "us", or three digits, as in "419". An explicit one overwrites
  // the region that came with an alias.
  if ((subtag.size() == 2 && AllLetters(subtag)) || (subtag.size() == 3 && AllDigits(subtag))) {
    switch (region_converter_->GetStatusFromOther(subtag)) {
      case ILL_FORMED:
        return ILLFORMED_LANGUAGE_CODE;
      case UNKNOWN:
        return INVALID_LANGUAGE_CODE;
      default:
        extra->region = region_converter_->FromOther(subtag);
        extra->has_region = true;
    }
    if (auto end = advance()) return *end;
    subtag = subtags[current];
  }
  while (true) {
    // Variants have five to eight characters, or four starting with a digit, such as "1996". A
    // script after the region, as in "en-us-latn", ends up here and is refused.
    if (subtag.size() < 4 || (subtag.size() == 4 && !absl::ascii_isdigit(subtag[0]))) {
      return ILLEGAL_SUBTAG;
    }
    if (!Rare().variants.contains(subtag)) return INVALID_LANGUAGE_CODE;
    bool seen = false;
    for (std::string_view variant : extra->variants) seen = seen || variant == subtag;
    // A repeated variant is dropped without an error, and the others keep the order of the input.
    if (!seen) extra->variants.push_back(subtag);
    if (auto end = advance()) return *end;
    subtag = subtags[current];
  }
}

bool LanguageCodeConverter::IsAcceptedReorderCode(std::string_view value) const {
  for (std::string_view element : SplitSubtags(value)) {
    if (element == "others" || Rare().kr_types.contains(element)) continue;
    // A script is accepted in its canonical spelling only; other statuses, synonyms included, are
    // refused.
    if (script_converter_->GetStatusFromOther(element) == CANONICAL) continue;
    return false;
  }
  return true;
}

// Reads "key=value" items separated by semicolons, which may also have been commas before
// normalization. Empty items are skipped, so a trailing separator does no harm; an item needs
// exactly one equals sign.
LanguageCodeConverter::ParsingStatus LanguageCodeConverter::ParseOldCldrSyntaxExtensions(
    std::string_view text, Extra* extra) const {
  for (absl::string_view absl_item : absl::StrSplit(lexora::AsAbsl(text), ';', absl::SkipEmpty())) {
    const std::string_view item = lexora::AsStd(absl_item);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos || item.find('=', equals + 1) != std::string_view::npos) {
      return ILLFORMED_LANGUAGE_CODE;
    }
    const auto& keywords = Rare().keywords;
    auto row = keywords.find(item.substr(0, equals));
    if (row == keywords.end()) return ILLFORMED_LANGUAGE_CODE;
    const KeywordRule& rule = row->second;
    std::string_view value = item.substr(equals + 1);
    // Aliases are tried first, so a value that is both an alias and listed is still replaced.
    if (auto alias = rule.aliases.find(value); alias != rule.aliases.end()) {
      value = alias->second;
    } else if (rule.values.contains(value)) {
      // stored as written
    } else if (rule.key == "kr" && IsAcceptedReorderCode(value)) {
      // stored as written
    } else if (rule.key == "vt" && [&] {
                 for (std::string_view element : SplitSubtags(value)) {
                   if (!IsCodePoint(element)) return false;
                 }
                 return true;
               }()) {
      // stored as written
    } else {
      return ILLFORMED_LANGUAGE_CODE;
    }
    // The option is stored under the short key of the rule, not the long keyword of the input. A
    // key that comes twice keeps its first value.
    extra->options.emplace(rule.key, value);
  }
  return NO_ERROR;
}

// Walks the subtags, first the language, then fields of key and value. In "en-t-ja-m0-abc" the
// walk starts at 5, the language ends at 7, and the key m0 gets the value at 11 to 14.
LanguageCodeConverter::ParsingStatus LanguageCodeConverter::ParseTransforms(
    std::string_view text, size_t start, SynonymConversion conversion, Extra* extra,
    std::optional<size_t>* next) const {
  // Anything already stored means that this is a second "-t-" in the tag.
  if (extra->transform_language.has_value() || !extra->transform_options.empty()) {
    return ILLFORMED_LANGUAGE_CODE;
  }
  size_t language_end = start;
  bool in_language = true;
  std::optional<std::string_view> key;
  size_t value_start = 0, value_end = 0;
  auto close_field = [&]() {
    if (!key.has_value()) return true;
    // An end of 0 means that no value has been seen, as a real one lies further on. Unlike an
    // option, a transform field must have a value.
    if (value_end == 0) return false;
    extra->transform_options.emplace(*key, text.substr(value_start, value_end - value_start));
    return true;
  };
  size_t pos = start;
  // With <=, a trailing hyphen leads to one more turn with an empty subtag, which is refused.
  // After a proper last subtag, pos is already past the size.
  while (pos <= text.size()) {
    size_t end = text.find('-', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view subtag = text.substr(pos, end - pos);
    if (GetSubtagStatus(subtag) != NO_ERROR) return ILLFORMED_LANGUAGE_CODE;
    if (subtag.size() == 1) {
      // A singleton right at the start means the extension is empty, as in "-t-u-".
      if (pos == start) return ILLFORMED_LANGUAGE_CODE;
      *next = pos;
      break;
    }
    // A letter followed by a digit ends the language part. Two letters do not, so a region inside
    // the transform language is not taken for a key.
    if (subtag.size() == 2 && absl::ascii_isalpha(subtag[0]) && absl::ascii_isdigit(subtag[1])) {
      if (!close_field()) return ILLFORMED_LANGUAGE_CODE;
      in_language = false;
      key = subtag;
      value_start = value_end = 0;
    } else if (in_language) {
      language_end = end;
    } else if (subtag.size() >= 3) {
      // The first subtag sets the start and each further one just moves the end, so a value may
      // span several subtags, hyphens included.
      if (value_end == 0) value_start = pos;
      value_end = end;
    } else {
      return ILLFORMED_LANGUAGE_CODE;
    }
    pos = end + 1;
  }
  // No key follows the last field to close it, so it is stored here.
  if (!close_field()) return ILLFORMED_LANGUAGE_CODE;

  if (language_end > start) {
    const std::string_view language = text.substr(start, language_end - start);
    LanguageCode code = FromOtherGeneral(language, conversion);
    // "und" is both a legal transform language and the answer for a failed conversion; the status
    // tells the two apart.
    if (code == unknown_) {
      switch (GetStatusFromOtherGeneral(language, conversion)) {
        case ILL_FORMED:
          return ILLFORMED_LANGUAGE_CODE;
        case UNKNOWN:
          return INVALID_LANGUAGE_CODE;
        default:
          break;
      }
    }
    extra->transform_language = std::move(code);
  }
  return NO_ERROR;
}

// Differs from transforms in that a key may stand without a value: "ca-gregory-kn" stores gregory
// for ca and an empty value for kn.
LanguageCodeConverter::ParsingStatus LanguageCodeConverter::ParseOptions(
    std::string_view text, size_t start, Extra* extra, std::optional<size_t>* next) const {
  if (!extra->options.empty()) return ILLFORMED_LANGUAGE_CODE;
  std::optional<std::string_view> key;
  size_t value_start = 0, value_end = 0;
  auto close_key = [&]() {
    if (!key.has_value()) return;
    std::string_view value =
        value_end == 0 ? std::string_view() : text.substr(value_start, value_end - value_start);
    // "kn-true" and "kn" mean the same, so both are stored with an empty value and give one
    // canonical text.
    if (value == "true") value = std::string_view();
    extra->options.emplace(*key, value);
  };
  size_t pos = start;
  while (pos <= text.size()) {
    size_t end = text.find('-', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view subtag = text.substr(pos, end - pos);
    if (GetSubtagStatus(subtag) != NO_ERROR) return ILLFORMED_LANGUAGE_CODE;
    if (subtag.size() == 1) {
      if (pos == start) return ILLFORMED_LANGUAGE_CODE;
      *next = pos;
      break;
    }
    if (subtag.size() == 2) {
      close_key();
      key = subtag;
      value_start = value_end = 0;
    } else {
      if (!key.has_value()) return ILLFORMED_LANGUAGE_CODE;  // an attribute
      if (value_end == 0) value_start = pos;
      value_end = end;
    }
    pos = end + 1;
  }
  close_key();
  return NO_ERROR;
}

// The subtags are only checked; the rest of the text is kept as one piece, and single characters
// are allowed in it.
LanguageCodeConverter::ParsingStatus LanguageCodeConverter::ParsePrivateUse(
    std::string_view text, size_t start, Extra* extra) const {
  const std::string_view rest = text.substr(start);
  for (std::string_view subtag : SplitSubtags(rest)) {
    if (GetSubtagStatus(subtag) != NO_ERROR) return ILLFORMED_LANGUAGE_CODE;
  }
  extra->private_use = rest;
  return NO_ERROR;
}

// Writes language, script, region, variants, then -t, -u and -x, whatever the order of the
// extensions in the input. After a lenient parse it writes just the parts gathered before the
// failure.
LanguageCode LanguageCodeConverter::CalculateCanonicalized(
    std::string_view normalized, const Extra& extra, ScriptCode script,
    const std::optional<std::string>& base_output) const {
  // ParseBaseLocale leaves base_output unset when the language is the whole text and has no alias,
  // so the normalized text can then be used as it is.
  std::string text = base_output.has_value() ? *base_output : std::string(normalized);
  const int language_end = static_cast<int>(text.size());
  int parent_end = 0;
  if (script != kNoScript) {
    text += '-';
    text += script_converter_->ToOther(script);
    parent_end = language_end;
  }
  int region_start = 0;
  int region_length = 0;
  if (extra.has_region) {
    parent_end = static_cast<int>(text.size());
    // The offsets given to LanguageCode are checked to stay below 16: the region's start here, the
    // parent's end after the extensions are written.
    LX_CHECK(parent_end + 1 < 16);
    const std::string_view region = region_converter_->ToOther(extra.region);
    region_start = parent_end + 1;
    region_length = static_cast<int>(region.size());
    text += '-';
    text += region;
  }
  auto code_extra = std::make_unique<LanguageCode::Extra>();
  if (!extra.variants.empty()) {
    // All variants share this one parent end, so the parent loses them together.
    parent_end = static_cast<int>(text.size());
    auto tail = code_extra->variants.before_begin();
    for (std::string_view variant : extra.variants) {
      // Inserting after the tail keeps the variants in text order. The start is taken before the
      // hyphen is appended, hence the + 1.
      tail = code_extra->variants.insert_after(tail, {text.size() + 1, variant.size()});
      text += '-';
      text += absl::AsciiStrToUpper(lexora::AsAbsl(variant));
    }
  }
  const size_t base_end = text.size();
  code_extra->base_end = base_end;

  auto append_fields = [&](const std::map<std::string_view, std::string_view>& fields,
                           std::forward_list<LanguageCode::Extra::KeyValue>* list) {
    // The map is walked in key order, so "u-kn-ca-gregory" and "u-ca-gregory-kn" give the same
    // text and therefore equal codes.
    for (const auto& [key, value] : fields) {
      LanguageCode::Extra::KeyValue kv{text.size() + 1 - base_end, key.size(), 0, 0};
      text += '-';
      text += key;
      if (!value.empty()) {
        kv.value_start = text.size() + 1 - base_end;
        kv.value_length = value.size();
        text += '-';
        text += value;
      }
      list->push_front(kv);
    }
  };
  if (extra.transform_language.has_value() || !extra.transform_options.empty()) {
    text += "-t";
    if (extra.transform_language.has_value()) {
      text += '-';
      text += extra.transform_language->ToString();
      code_extra->transform_language = std::make_unique<LanguageCode>(*extra.transform_language);
    }
    append_fields(extra.transform_options, &code_extra->transform_options);
  }
  if (!extra.options.empty()) {
    text += "-u";
    append_fields(extra.options, &code_extra->options);
  }
  if (!extra.private_use.empty()) {
    text += "-x-";
    code_extra->private_use_start = text.size() - base_end;
    code_extra->private_use_length = extra.private_use.size();
    text += extra.private_use;
  }
  LX_CHECK(parent_end < 16);

  // No extension and no variant is present, so the text fits the inline form for an ordinary
  // language: three letters, a script and a three-digit region make 3 + 5 + 4 = 12 characters.
  if (extra.variants.empty() && text.size() == base_end) {
    return LanguageCode::CreateInline(text, language_end, parent_end, script, region_start,
                                      region_length);
  }
  code_extra->canonicalized = text;
  return LanguageCode::CreateWithExtra(std::move(code_extra), language_end, parent_end, script,
                                       region_start, region_length);
}

std::optional<LanguageCode> LanguageCodeConverter::ParseAndCanonicalize(
    std::string_view normalized, SynonymConversion conversion, bool lenient) const {
  Extra extra;
  ScriptCode script = kNoScript;
  std::optional<std::string> base_output;
  const ParsingStatus status = InternalParse(normalized, conversion, &extra, &script, &base_output);
  // A lenient conversion accepts a failed parse if the language was settled before the failure:
  // "en-us-latn" gives en-US, where a strict one gives nothing.
  if (status == NO_ERROR || (lenient && base_output.has_value())) {
    return CalculateCanonicalized(normalized, extra, script, base_output);
  }
  return std::nullopt;
}

std::optional<LanguageCode> LanguageCodeConverter::NormalizeParseCanonicalize(
    std::string_view language_tag, SynonymConversion conversion, bool lenient) const {
  // An empty tag would stop the process. The empty text and "root" do not get here through the
  // frozen index, because their answers are stored at construction.
  LX_CHECK(!language_tag.empty());
  const std::optional<std::string> normalized = NormalizeAndTestLanguageTag(language_tag);
  if (!normalized.has_value()) return std::nullopt;
  return ParseAndCanonicalize(*normalized, conversion, lenient);
}

void LanguageCodeConverter::CountHit() const {
  if (absl::GetFlag(FLAGS_languagecode_cache_counters)) {
    // Relaxed order is enough, since no other data is published through the counters.
    num_cache_hits_.fetch_add(1, std::memory_order_relaxed);
  }
}

void LanguageCodeConverter::CountMiss() const {
  if (absl::GetFlag(FLAGS_languagecode_cache_counters)) {
    num_cache_misses_.fetch_add(1, std::memory_order_relaxed);
  }
}

LanguageCode LanguageCodeConverter::FromOtherFolded(std::string_view text, bool lenient) const {
  if (const LanguageCode* frozen = FrozenAnswer(text, lenient)) {
    CountHit();
    return *frozen;
  }
  const std::optional<std::string> normalized = NormalizeAndTestLanguageTag(text);
  if (!normalized.has_value()) return unknown_;
  // The first look spares the common spellings any normalization; this second one finds inputs
  // that differ from an indexed one just in case or separators.
  if (*normalized != text) {
    if (const LanguageCode* frozen = FrozenAnswer(*normalized, lenient)) {
      CountHit();
      return *frozen;
    }
  }
  CacheKey key(1, lenient ? kLenientKind : kStrictKind);
  key += *normalized;
  if (std::optional<LanguageCode> cached = cache_->Lookup(key)) {
    CountHit();
    return *std::move(cached);
  }
  CountMiss();
  LanguageCode result =
      ParseAndCanonicalize(*normalized, FOLD_SYNONYMS, lenient).value_or(unknown_);
  // Failures are cached as well, as the unknown code, so a bad tag that keeps coming is not parsed
  // each time.
  cache_->Insert(key, result);
  return result;
}

LanguageCode LanguageCodeConverter::FromOtherNonFolded(std::string_view text) const {
  if (const LanguageCode* frozen = FrozenAnswer(text, /*lenient=*/false)) {
    // Frozen answers come from a folding parse, so one is usable here only if it gave the text
    // back unchanged, or is the root. For "he" the answer is "iw", so the text is parsed again
    // without folding.
    if (frozen->ToString() == text || *frozen == root_) {
      CountHit();
      return *frozen;
    }
  }
  const std::optional<std::string> normalized = NormalizeAndTestLanguageTag(text);
  if (!normalized.has_value()) return unknown_;
  CacheKey key(1, kDistinguishingKind);
  key += *normalized;
  if (std::optional<LanguageCode> cached = cache_->Lookup(key)) {
    CountHit();
    return *std::move(cached);
  }
  CountMiss();
  // A grandfathered tag takes the folding path even here; other tags are parsed with their
  // synonyms kept apart.
  LanguageCode result =
      kGrandfathered.Find(*normalized).has_value()
          ? FromOtherFolded(*normalized, /*lenient=*/false)
          : ParseAndCanonicalize(*normalized, DISTINGUISH_SYNONYMS, /*lenient=*/false)
                .value_or(unknown_);
  cache_->Insert(key, result);
  return result;
}

void LanguageCodeConverter::CreateFrozenCache() {
  // Only the inputs are indexed here: parsing all of them at construction was a tenth of a
  // one-shot translation, which converts a few dozen. A canonical string is not indexed
  // unless it is itself a common input: it parses to the code it names.
  frozen_registry_.emplace("root", &root_);
  frozen_registry_.emplace(root_.ToString(), &root_);
  frozen_registry_.emplace("und", &unknown_);
  // The entries with known codes go first: when a common input repeats one of them, the first
  // emplace wins and its code is kept.
  std::vector<std::pair<std::string_view, const LanguageCode*>> inputs(frozen_registry_.begin(),
                                                                       frozen_registry_.end());
  ForEachItem(data::kCommonLanguageCodes,
              [&inputs](std::string_view item) { inputs.emplace_back(item, nullptr); });
  // Sized for all inputs including duplicates, which use up no slot, so a few at the end may stay
  // unused.
  frozen_slots_ = std::make_unique<FrozenSlot[]>(inputs.size());
  frozen_index_.reserve(inputs.size());
  for (const auto& [input, code] : inputs) {
    const size_t slot = frozen_index_.size();
    if (!frozen_index_.emplace(input, slot).second || code == nullptr) continue;
    // Relaxed stores are enough, as no other thread can see the converter before its constructor
    // has finished.
    frozen_slots_[slot].strict.store(code, std::memory_order_relaxed);
    frozen_slots_[slot].lenient.store(code, std::memory_order_relaxed);
  }
}

// A null result means that the text is not an indexed input, while the unknown code means that it
// is one and does not convert. The first call for an input parses it, and later ones take a single
// atomic load and no lock.
const LanguageCode* LanguageCodeConverter::FrozenAnswer(std::string_view text,
                                                        bool lenient) const {
  const auto it = frozen_index_.find(text);
  if (it == frozen_index_.end()) return nullptr;
  FrozenSlot& slot = frozen_slots_[it->second];
  std::atomic<const LanguageCode*>& answer = lenient ? slot.lenient : slot.strict;
  if (const LanguageCode* code = answer.load(std::memory_order_acquire)) return code;
  // Parsed outside the lock: a transform language's parse converts through this again.
  std::optional<LanguageCode> parsed =
      NormalizeParseCanonicalize(it->first, FOLD_SYNONYMS, lenient);
  std::lock_guard<std::mutex> lock(frozen_mutex_);
  // Another thread may have stored an answer during the parse; that one is kept and this thread's
  // result is dropped.
  if (const LanguageCode* code = answer.load(std::memory_order_acquire)) return code;
  const LanguageCode* stored = &unknown_;
  if (parsed.has_value()) {
    // Inputs with the same canonical text share one stored code.
    if (auto known = frozen_registry_.find(parsed->ToString()); known != frozen_registry_.end()) {
      stored = known->second;
    } else {
      frozen_codes_.push_back(std::make_unique<LanguageCode>(*std::move(parsed)));
      // The registry's key is a view into the stored code's own text, so it must be taken after
      // the move. The code is held through a pointer, so its address survives growth of the
      // container.
      stored = frozen_codes_.back().get();
      frozen_registry_.emplace(stored->ToString(), stored);
    }
  }
  // The release store pairs with the acquire loads above: a thread that sees the pointer also sees
  // the finished code.
  answer.store(stored, std::memory_order_release);
  return stored;
}

// The result is a view into the text of `code` and must not outlive it.
std::string_view LanguageCodeConverter::ToOther(const LanguageCode& code) const {
  LX_VLOG(1) << "ToOther(" << code << ")";
  return code.ToString();
}

LanguageCode LanguageCodeConverter::FromOther(std::string_view text) const {
  LX_VLOG(1) << "FromOther(\"" << text << "\")";
  return FromOtherFolded(text, /*lenient=*/false);
}

// Keeps what it can of a faulty tag: "en-abcdefghi" gives "en" here and the unknown code from
// FromOther.
LanguageCode LanguageCodeConverter::TryFromOther(std::string_view text) const {
  LX_VLOG(1) << "TryFromOther(\"" << text << "\")";
  return FromOtherFolded(text, /*lenient=*/true);
}

LanguageCode LanguageCodeConverter::FromOtherGeneral(std::string_view text,
                                                     SynonymConversion conversion) const {
  LX_VLOG(1) << "FromOtherGeneral(\"" << text << "\")";
  if (conversion == FOLD_SYNONYMS) return FromOtherFolded(text, /*lenient=*/false);
  return FromOtherNonFolded(text);
}

CodeStatus LanguageCodeConverter::GetStatusFromOther(std::string_view text) const {
  LX_VLOG(1) << "GetStatusFromOther(\"" << text << "\")";
  return GetStatusFromOtherGeneral(text, FOLD_SYNONYMS);
}

CodeStatus LanguageCodeConverter::GetStatusFromOtherGeneral(std::string_view text,
                                                            SynonymConversion conversion) const {
  LX_VLOG(1) << "GetStatusFromOtherGeneral(\"" << text << "\")";
  const std::optional<std::string> normalized = NormalizeAndTestLanguageTag(text);
  if (!normalized.has_value()) return ILL_FORMED;
  const LanguageCode result = FromOtherGeneral(text, conversion);
  // The unknown code is the right answer for "und" itself, so that text is not treated as a
  // failure.
  if (result != unknown_ || *normalized == "und") return GetStatus(result);
  Extra extra;
  ScriptCode script = kNoScript;
  std::optional<std::string> base_output;
  // The conversion result does not say why it failed, so the text is parsed once more just for the
  // status. Faults of shape count as ill-formed; a well-shaped tag with an unlisted or misplaced
  // subtag counts as unknown.
  switch (InternalParse(*normalized, conversion, &extra, &script, &base_output)) {
    case ILLFORMED_LANGUAGE_CODE:
    case ILLEGAL_SUBTAG_LENGTH:
    case ILLEGAL_CHARACTERS:
      return ILL_FORMED;
    default:
      return UNKNOWN;
  }
}

// Judges by the language alone; script, region and extensions play no part. A synonym shows up
// when the code still carries an alias, as after a conversion that keeps synonyms apart.
CodeStatus LanguageCodeConverter::GetStatus(const LanguageCode& code) const {
  LX_VLOG(1) << "GetStatus(" << code << ")";
  // Kept in a local variable because `text` is a view into it; a temporary would be gone before
  // the lookups.
  const LanguageCode language = code.language_subtag();
  const std::string_view text = language.ToString();
  if (IsPseudoLocale(text)) return DEPRECATED;
  if (kAliases.Find(text).has_value()) return SYNONYM;
  return CANONICAL;
}

LanguageCode LanguageCodeConverter::GetUnknown() const { return unknown_; }

}  // namespace i18n_identifiers
