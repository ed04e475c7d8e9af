/*
 * Holds tokenised text as units of tokens and answers character-class questions about single code
 * points. Text enters by being cut at tabs into units and at blanks into tokens, can have its long
 * units broken up, and leaves by joining either the processed texts or the raw forms. The class
 * predicates search constant range tables by bisection, and compile-time assertions check the
 * order, size and overlap of those tables before anything runs. The string predicates first decode
 * one UTF-8 character and then ask the code point predicates.
 */
#include "nlp/preproc/internal/preproc_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/logging.h"

namespace {

// Both ends are inclusive, so a single character is written with the same value twice.
struct CodePointRange {
  int32_t first;
  int32_t last;
};

// Sorted, non-overlapping, non-adjacent ranges.
constexpr CodePointRange kPunctuation[] = {
    {0x0021, 0x002F}, {0x003A, 0x0040}, {0x005B, 0x0060}, {0x007B, 0x007E}, {0x00A1, 0x00A1},
    {0x00AB, 0x00AB}, {0x00B7, 0x00B7}, {0x00BB, 0x00BB}, {0x00BF, 0x00BF}, {0x037E, 0x037E},
    {0x0387, 0x0387}, {0x055C, 0x055C}, {0x055E, 0x055E}, {0x0589, 0x058A}, {0x05C3, 0x05C3},
    {0x060C, 0x060C}, {0x061B, 0x061B}, {0x061F, 0x061F}, {0x066A, 0x066C}, {0x06D4, 0x06D4},
    {0x0700, 0x070A}, {0x070C, 0x070C}, {0x0964, 0x0965}, {0x0E5A, 0x0E5B}, {0x0F08, 0x0F08},
    {0x0F0D, 0x0F12}, {0x104A, 0x104B}, {0x1361, 0x1368}, {0x166D, 0x166E}, {0x16EB, 0x16ED},
    {0x17D4, 0x17D6}, {0x17DA, 0x17DA}, {0x1802, 0x1806}, {0x1808, 0x1809}, {0x1944, 0x1945},
    {0x2010, 0x2016}, {0x2018, 0x201F}, {0x2026, 0x2026}, {0x2032, 0x2034}, {0x2039, 0x203A},
    {0x203C, 0x203D}, {0x2040, 0x2040}, {0x2047, 0x2049}, {0x2053, 0x2053}, {0x207B, 0x207B},
    {0x207D, 0x207E}, {0x208B, 0x208B}, {0x208D, 0x208E}, {0x2212, 0x2212}, {0x27E6, 0x27EB},
    {0x2983, 0x2998}, {0x29D8, 0x29DB}, {0x29FC, 0x29FD}, {0x3001, 0x3002}, {0x3008, 0x3011},
    {0x3014, 0x301F}, {0x3030, 0x3030}, {0x30FB, 0x30FB}, {0xFD3E, 0xFD3F}, {0xFE31, 0xFE32},
    {0xFE41, 0xFE44}, {0xFE50, 0xFE52}, {0xFE54, 0xFE5C}, {0xFE61, 0xFE61}, {0xFE63, 0xFE63},
    {0xFE68, 0xFE68}, {0xFF01, 0xFF02}, {0xFF07, 0xFF09}, {0xFF0C, 0xFF0F}, {0xFF1A, 0xFF1B},
    {0xFF1F, 0xFF1F}, {0xFF3B, 0xFF3D}, {0xFF5B, 0xFF5B}, {0xFF5D, 0xFF5D}, {0xFF61, 0xFF65},
};
// ASCII, Arabic-Indic and extended Arabic-Indic digits, ten each. Digits of other scripts, such as
// U+0966, are outside the class.
constexpr CodePointRange kDigit[] = {
    {0x0030, 0x0039}, {0x0660, 0x0669}, {0x06F0, 0x06F9},
};
// The ASCII quotes, the backquote and the angle quotes show no reliable direction, so they stand
// in both this table and kCloseQuote. A caller therefore can't take membership here as proof that
// a quote isn't closing.
constexpr CodePointRange kOpenQuote[] = {
    {0x0022, 0x0022}, {0x0027, 0x0027}, {0x0060, 0x0060}, {0x00AB, 0x00AB}, {0x00BB, 0x00BB},
    {0x2018, 0x201F}, {0x2039, 0x203A}, {0x300C, 0x300C}, {0x300E, 0x300E}, {0x301D, 0x301D},
    {0xFE41, 0xFE41}, {0xFE43, 0xFE43}, {0xFF02, 0xFF02}, {0xFF07, 0xFF07}, {0xFF62, 0xFF62},
};
// Narrower than the open table within U+2018..U+201F: the low and reversed quotes, such as U+201A
// and U+201E, only open.
constexpr CodePointRange kCloseQuote[] = {
    {0x0022, 0x0022}, {0x0027, 0x0027}, {0x0060, 0x0060}, {0x00AB, 0x00AB}, {0x00BB, 0x00BB},
    {0x2018, 0x2019}, {0x201C, 0x201D}, {0x2039, 0x203A}, {0x300D, 0x300D}, {0x300F, 0x300F},
    {0x301E, 0x301F}, {0xFE42, 0xFE42}, {0xFE44, 0xFE44}, {0xFF02, 0xFF02}, {0xFF07, 0xFF07},
    {0xFF63, 0xFF63},
};
// Holds the ellipsis U+2026 along with full stops, question and exclamation marks of several
// scripts. Commas and the inverted marks U+00A1 and U+00BF are not in it.
constexpr CodePointRange kEndSentencePunctuation[] = {
    {0x0021, 0x0021}, {0x002E, 0x002E}, {0x003F, 0x003F}, {0x037E, 0x037E}, {0x055C, 0x055C},
    {0x055E, 0x055E}, {0x0589, 0x0589}, {0x061F, 0x061F}, {0x06D4, 0x06D4}, {0x0700, 0x0702},
    {0x0964, 0x0965}, {0x104A, 0x104B}, {0x1362, 0x1362}, {0x1367, 0x1368}, {0x166E, 0x166E},
    {0x17D4, 0x17D4}, {0x1803, 0x1803}, {0x1809, 0x1809}, {0x1944, 0x1945}, {0x2026, 0x2026},
    {0x203C, 0x203D}, {0x2047, 0x2049}, {0x3002, 0x3002}, {0xFE52, 0xFE52}, {0xFE56, 0xFE57},
    {0xFF01, 0xFF01}, {0xFF0E, 0xFF0E}, {0xFF1F, 0xFF1F}, {0xFF61, 0xFF61},
};
// Opening brackets, with the ASCII less-than sign counted as one. Each has its partner in
// kCloseExpressionPunctuation, so a new bracket needs an entry in both tables and a change to the
// asserted sizes.
constexpr CodePointRange kOpenExpressionPunctuation[] = {
    {0x0028, 0x0028}, {0x003C, 0x003C}, {0x005B, 0x005B}, {0x007B, 0x007B}, {0x207D, 0x207D},
    {0x208D, 0x208D}, {0x27E6, 0x27E6}, {0x27E8, 0x27E8}, {0x27EA, 0x27EA}, {0x2983, 0x2983},
    {0x2985, 0x2985}, {0x2987, 0x2987}, {0x2989, 0x2989}, {0x298B, 0x298B}, {0x298D, 0x298D},
    {0x298F, 0x298F}, {0x2991, 0x2991}, {0x2993, 0x2993}, {0x2995, 0x2995}, {0x2997, 0x2997},
    {0x29D8, 0x29D8}, {0x29DA, 0x29DA}, {0x29FC, 0x29FC}, {0x3008, 0x3008}, {0x300A, 0x300A},
    {0x3010, 0x3010}, {0x3014, 0x3014}, {0x3016, 0x3016}, {0x3018, 0x3018}, {0x301A, 0x301A},
    {0xFD3E, 0xFD3E}, {0xFE59, 0xFE59}, {0xFE5B, 0xFE5B}, {0xFF08, 0xFF08}, {0xFF3B, 0xFF3B},
    {0xFF5B, 0xFF5B},
};
constexpr CodePointRange kCloseExpressionPunctuation[] = {
    {0x0029, 0x0029}, {0x003E, 0x003E}, {0x005D, 0x005D}, {0x007D, 0x007D}, {0x207E, 0x207E},
    {0x208E, 0x208E}, {0x27E7, 0x27E7}, {0x27E9, 0x27E9}, {0x27EB, 0x27EB}, {0x2984, 0x2984},
    {0x2986, 0x2986}, {0x2988, 0x2988}, {0x298A, 0x298A}, {0x298C, 0x298C}, {0x298E, 0x298E},
    {0x2990, 0x2990}, {0x2992, 0x2992}, {0x2994, 0x2994}, {0x2996, 0x2996}, {0x2998, 0x2998},
    {0x29D9, 0x29D9}, {0x29DB, 0x29DB}, {0x29FD, 0x29FD}, {0x3009, 0x3009}, {0x300B, 0x300B},
    {0x3011, 0x3011}, {0x3015, 0x3015}, {0x3017, 0x3017}, {0x3019, 0x3019}, {0x301B, 0x301B},
    {0xFD3F, 0xFD3F}, {0xFE5A, 0xFE5A}, {0xFE5C, 0xFE5C}, {0xFF09, 0xFF09}, {0xFF3D, 0xFF3D},
    {0xFF5D, 0xFF5D},
};

// Counts code points, not ranges: {0x0030, 0x0039} adds 0x39 - 0x30 + 1 = 10. The sum is the size
// of the class only because Sorted rules out overlapping ranges.
template <size_t N>
constexpr int Size(const CodePointRange (&set)[N]) {
  int size = 0;
  for (const CodePointRange& range : set) size += range.last - range.first + 1;
  return size;
}

// Bisects the ranges, which works only on a table that passes Sorted. For U+0966 in kDigit it
// looks at index 1, then index 2, finds both too low and ends with low == high == 3. A negative
// value lies below every range and so comes out false.
template <size_t N>
constexpr bool Contains(const CodePointRange (&set)[N], int32_t c) {
  size_t low = 0;
  size_t high = N;
  while (low < high) {
    // Since low < high here, mid stays below high and set[mid] is within the array.
    const size_t mid = low + (high - low) / 2;
    if (c < set[mid].first) {
      high = mid;
    } else if (c > set[mid].last) {
      low = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

// Compares every pair of ranges. The cost is quadratic, but the calls here are all in static
// assertions, so it is paid at compile time.
template <size_t N, size_t M>
constexpr bool Disjoint(const CodePointRange (&a)[N], const CodePointRange (&b)[M]) {
  for (const CodePointRange& x : a) {
    for (const CodePointRange& y : b) {
      // Two inclusive ranges share a code point exactly when each starts no later than the other
      // ends.
      if (x.first <= y.last && y.first <= x.last) return false;
    }
  }
  return true;
}

// Tests code point by code point, so a range of a may be covered by several ranges of b and still
// pass.
template <size_t N, size_t M>
constexpr bool Subset(const CodePointRange (&a)[N], const CodePointRange (&b)[M]) {
  for (const CodePointRange& x : a) {
    for (int32_t c = x.first; c <= x.last; ++c) {
      if (!Contains(b, c)) return false;
    }
  }
  return true;
}

// Checks the form that Contains and Size depend on.
template <size_t N>
constexpr bool Sorted(const CodePointRange (&set)[N]) {
  for (size_t k = 0; k < N; ++k) {
    if (set[k].first > set[k].last) return false;
    // The + 1 also rejects ranges that merely touch: 0x10..0x1F followed by 0x20..0x2F fails and
    // has to be written as one range.
    if (k > 0 && set[k - 1].last + 1 >= set[k].first) return false;
  }
  return true;
}

// Only two characters, so there is no table. The assertions below repeat the two values and the
// count 2, and must be changed along with this line.
constexpr bool IsStartSentence(int32_t c) { return c == 0x00A1 || c == 0x00BF; }

// An entry put in the wrong place stops the build here instead of making Contains miss characters
// at run time.
static_assert(Sorted(kPunctuation) && Sorted(kDigit) && Sorted(kOpenQuote) &&
              Sorted(kCloseQuote) && Sorted(kEndSentencePunctuation) &&
              Sorted(kOpenExpressionPunctuation) && Sorted(kCloseExpressionPunctuation));
// The exact sizes catch an entry lost or widened by mistake. A deliberate change to a table has to
// update its number here, the sums below and the counts in the unit test.
static_assert(Size(kPunctuation) == 242);
static_assert(Size(kDigit) == 30);
static_assert(Size(kOpenQuote) == 23);
static_assert(Size(kCloseQuote) == 20);
static_assert(Size(kEndSentencePunctuation) == 39);
static_assert(Size(kOpenExpressionPunctuation) == 36);
static_assert(Size(kCloseExpressionPunctuation) == 36);
// The unions are disjoint, so their sizes add up: 59, 56, 61 and 95.
static_assert(Disjoint(kOpenQuote, kOpenExpressionPunctuation) &&
              Size(kOpenQuote) + Size(kOpenExpressionPunctuation) == 59);
// Disjointness matters for the arithmetic: a character in both tables would be counted twice, and
// 20 + 36 would no longer be the size of the union.
static_assert(Disjoint(kCloseQuote, kCloseExpressionPunctuation) &&
              Size(kCloseQuote) + Size(kCloseExpressionPunctuation) == 56);
// The 2 stands for U+00A1 and U+00BF, which may be added only because neither open table holds
// them: 23 + 36 + 2 = 61.
static_assert(!Contains(kOpenQuote, 0x00A1) && !Contains(kOpenQuote, 0x00BF) &&
              !Contains(kOpenExpressionPunctuation, 0x00A1) &&
              !Contains(kOpenExpressionPunctuation, 0x00BF) &&
              Size(kOpenQuote) + Size(kOpenExpressionPunctuation) + 2 == 61);
// Together with the assertion on the two close tables, this makes all three pairwise disjoint, so
// 20 + 36 + 39 = 95 is the size of the union.
static_assert(Disjoint(kCloseQuote, kEndSentencePunctuation) &&
              Disjoint(kCloseExpressionPunctuation, kEndSentencePunctuation) &&
              Size(kCloseQuote) + Size(kCloseExpressionPunctuation) +
                      Size(kEndSentencePunctuation) ==
                  95);
// Every class but the digits lies inside the punctuation.
static_assert(Subset(kOpenQuote, kPunctuation) && Subset(kCloseQuote, kPunctuation) &&
              Subset(kEndSentencePunctuation, kPunctuation) &&
              Subset(kOpenExpressionPunctuation, kPunctuation) &&
              Subset(kCloseExpressionPunctuation, kPunctuation) &&
              Contains(kPunctuation, 0x00A1) && Contains(kPunctuation, 0x00BF));

// It lies in none of the tables and outside the Latin ranges, so a malformed byte belongs to no
// class.
constexpr int32_t kReplacementCharacter = 0xFFFD;

// Decodes the first character of a non-empty text: its code point and length. A byte
// that does not start a valid shortest-form sequence decodes, as one byte, to U+FFFD.
int32_t DecodeFirst(std::string_view text, size_t* length) {
  // Plain char may be signed. Without the cast a byte such as 0xE3 could be negative and pass the
  // ASCII test below.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(0);
  *length = 1;
  // ASCII is its own code point, and the length is already 1.
  if (lead < 0x80) return lead;
  size_t size = 0;
  int32_t c = 0;
  int32_t min = 0;
  // Leads 0xC0 and 0xC1 could only encode values below 0x80 in two bytes, so they fall through to
  // the replacement, as do stray continuation bytes 0x80..0xBF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    // Leads from 0xF5 up would always pass U+10FFFF. 0xF4 can still do so, which the final range
    // test catches.
    size = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return kReplacementCharacter;
  }
  // Must come before the loop, which reads up to byte size - 1. The length stays 1 on this and the
  // later failures, so only the lead byte is consumed.
  if (text.size() < size) return kReplacementCharacter;
  for (size_t k = 1; k < size; ++k) {
    // A continuation byte has the top bits 10; its low six bits carry the data.
    if ((byte(k) & 0xC0) != 0x80) return kReplacementCharacter;
    // For the bytes E3 80 82, c goes from 3 to 0xC0 and then to 0x3002.
    c = (c << 6) | (byte(k) & 0x3F);
  }
  // Rejects what the lead byte alone can't: overlong forms (E0 80 AF would give 0x2F, below
  // 0x800), values past the Unicode limit, and surrogates. The length is set to the full size only
  // after this test.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacementCharacter;
  *length = size;
  return c;
}

// The code point of a text that is exactly one character, else -1 (in no class).
int32_t SoleCharacter(std::string_view s) {
  // DecodeFirst reads the first byte unconditionally, so an empty text has to be turned away here.
  if (s.empty()) return -1;
  size_t length = 0;
  const int32_t c = DecodeFirst(s, &length);
  // A truncated pair such as E3 80 decodes with length 1, which differs from its size 2, so the
  // result is -1 and not U+FFFD.
  return length == s.size() ? c : -1;
}

// Used for choosing where to break a unit, separately from CharClasses. Only one-byte tokens
// qualify, so an ideographic full stop, three bytes long, is no break, while an opening
// parenthesis is.
bool IsBreakCharacter(std::string_view text) {
  return text.size() == 1 && std::string_view(",.!?();:\"").find(text[0]) != std::string_view::npos;
}

// The pieces are views into text and are valid only as long as its characters are. For "p  q" the
// second round finds an empty piece between the blanks and skips it, leaving "p" and "q".
std::vector<std::string_view> SplitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start < text.size()) {
    // Clamping npos to the size ends the last piece at the end of the text. It also keeps stop + 1
    // from wrapping to 0, which would start the loop over.
    const size_t stop = std::min(text.find(separator, start), text.size());
    if (stop > start) pieces.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return pieces;
}

}  // namespace

// --- TextUnit ---------------------------------------------------------------------------

Token* TextUnit::GetToken(int i) {
  // The sign is tested before the cast to an unsigned type. The message text is matched by the
  // death tests.
  LX_CHECK(i >= 0 && static_cast<size_t>(i) < tokens_.size()) << "index < tokens_->size()";
  return tokens_[i].get();
}

const Token* TextUnit::GetConstToken(int i) const {
  LX_CHECK(i >= 0 && static_cast<size_t>(i) < tokens_.size()) << "index < tokens_->size()";
  return tokens_[i].get();
}

// The outputs are borrowed pointers; the unit keeps ownership. GetToken does the bounds check for
// all three, so it has to run before the neighbours are indexed.
void TextUnit::GetTokenContext(int i, Token** previous, Token** current, Token** next) {
  *previous = nullptr;
  *current = nullptr;
  *next = nullptr;
  *current = GetToken(i);
  if (i > 0) *previous = tokens_[i - 1].get();
  if (i + 1 < NTokens()) *next = tokens_[i + 1].get();
}

// Each token gets its own heap allocation. When the vector grows it moves only the owning
// pointers, which is why pointers handed out earlier survive an append.
void TextUnit::AppendToken(const Token& token) { tokens_.push_back(std::make_unique<Token>(token)); }

void TextUnit::AppendToken(std::string_view s) { tokens_.push_back(std::make_unique<Token>(s)); }

void TextUnit::AppendToken(std::string_view text, std::string_view raw, bool space) {
  tokens_.push_back(std::make_unique<Token>(text, raw, space));
}

void TextUnit::AppendToken(std::string_view text, std::string_view raw, bool space, bool attach,
                           bool zero_width) {
  tokens_.push_back(std::make_unique<Token>(text, raw, space, attach, zero_width));
}

// Ignores the spacing flags: the separator goes between any two tokens that have text.
std::string TextUnit::GetString(std::string_view separator, std::string_view) const {
  std::string out;
  bool first = true;
  for (const auto& token : tokens_) {
    // Skipping before the separator is written keeps empty tokens from leaving doubled separators:
    // "", "y", "z" joined with "+" give "y+z".
    if (token->text.empty()) continue;
    if (!first) out.append(separator);
    out.append(token->text);
    first = false;
  }
  return out;
}

// Walks the tokens once, carrying over whether the token before attaches to the current one. With
// b attaching, the tokens a, b, c and a blank give "a bc", although c has its own space flag set.
std::string TextUnit::GetRawString(std::string_view separator,
                                   std::string_view zero_width_separator) const {
  std::string out;
  bool attached = false;
  for (const auto& token : tokens_) {
    if (!token->raw.empty()) {
      // An empty result means this is the first raw form written, whose own space flags are
      // dropped.
      if (!out.empty() && !attached) {
        if (token->space_precedes) out.append(separator);
        if (token->zero_width_space_precedes) out.append(zero_width_separator);
      }
      out.append(token->raw);
    }
    // Stands outside the test for an empty raw form on purpose of order: a token that writes
    // nothing still replaces the flag, whether by passing on its own attachment or by ending the
    // one before it.
    attached = token->attach_to_next;
  }
  return out;
}

// --- PreProcText ------------------------------------------------------------------------

PreProcText::PreProcText(const std::vector<std::string>& tokens) { AppendNewUnit(tokens); }

// Set begins by clearing, which does nothing on a new object.
PreProcText::PreProcText(std::string_view text) { Set(text); }

// Existing units are destroyed before the text is read, so text must not be a view of a token held
// by this object.
void PreProcText::Set(std::string_view text) {
  Clear();
  size_t start = 0;
  while (true) {
    // Runs once more than there are tabs: "" gives one empty unit, and a trailing tab adds an
    // empty unit at the end.
    const size_t tab = text.find('\t', start);
    AppendNewUnit(text.substr(start, tab == std::string_view::npos ? std::string_view::npos
                                                                   : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
}

// The unit must not belong to this object, since Clear would destroy it before the copying starts.
// The copies keep the raw form and all flags.
void PreProcText::Set(const TextUnit& unit) {
  Clear();
  TextUnit* copy = AppendNewUnit();
  for (const auto& token : unit.tokens_) copy->AppendToken(*token);
}

int PreProcText::NTokens() const {
  int count = 0;
  for (const auto& unit : units_) count += unit->NTokens();
  return count;
}

// Gives write access even through a const PreProcText, because constness doesn't pass through the
// owning pointers. The object still owns the unit.
TextUnit* PreProcText::GetUnit(int i) const {
  if (i < 0 || i >= NUnits()) {
    LX_LOG(WARNING) << "unit index " << i << " out of bounds (valid range: 0.." << NUnits() - 1
                    << ")";
    return nullptr;
  }
  return units_[i].get();
}

// The returned pointer is borrowed. It survives further appends, since units are allocated one by
// one, but not Clear or Set.
TextUnit* PreProcText::AppendNewUnit() {
  units_.push_back(std::make_unique<TextUnit>());
  return units_.back().get();
}

// Strings are taken as they are: empty ones become tokens and blanks inside them don't split.
TextUnit* PreProcText::AppendNewUnit(const std::vector<std::string>& tokens) {
  TextUnit* unit = AppendNewUnit();
  for (const std::string& token : tokens) unit->AppendToken(token);
  return unit;
}

// Only the blank separates here. A tab stays inside its token, as cutting at tabs is done by Set.
// The tokens copy their pieces, so text need not outlive the call.
TextUnit* PreProcText::AppendNewUnit(std::string_view text) {
  TextUnit* unit = AppendNewUnit();
  for (const std::string_view piece : SplitDroppingEmpty(text, ' ')) unit->AppendToken(piece);
  return unit;
}

std::string PreProcText::GetString(std::string_view separator,
                                   std::string_view unit_separator) const {
  std::string out;
  for (size_t k = 0; k < units_.size(); ++k) {
    // Tests the index, not whether anything has been written, so empty units keep their place: an
    // empty unit followed by "b" gives the separator and then "b".
    if (k > 0) out.append(unit_separator);
    out.append(units_[k]->GetString(separator));
  }
  return out;
}

// The second argument separates units, unlike that of the TextUnit method, where it is the
// zero-width separator. An attachment at the end of a unit has no effect on the next one, because
// each call starts afresh.
std::string PreProcText::GetRawString(std::string_view separator,
                                      std::string_view unit_separator) const {
  std::string out;
  for (size_t k = 0; k < units_.size(); ++k) {
    if (k > 0) out.append(unit_separator);
    out.append(units_[k]->GetRawString(separator, kZeroWidthSpace));
  }
  return out;
}

// Builds a new list of units, moving short ones over and cutting long ones from the back, so that
// any short remainder ends up in front. With a limit of 3, the tokens a b , c d e f g are cut at 5
// and then at 3, giving "a b ,", "c d" and "e f g".
bool PreProcText::BreakUnitsLongerThan(int max_tokens) {
  // With a limit of 0 the cut would equal end, and the loop below would not finish.
  LX_CHECK_GE(max_tokens, 1);
  const size_t max = static_cast<size_t>(max_tokens);
  bool broken = false;
  std::vector<std::unique_ptr<TextUnit>> units;
  for (std::unique_ptr<TextUnit>& unit : units_) {
    const std::vector<std::unique_ptr<Token>>& tokens = unit->tokens_;
    if (tokens.size() <= max) {
      // The unit itself is moved, so pointers to it and to its tokens stay valid.
      units.push_back(std::move(unit));
      continue;
    }
    broken = true;
    // Cuts found from the back; each new unit is tokens [cut, end).
    std::vector<std::pair<size_t, size_t>> pieces;
    size_t end = tokens.size();
    while (end > max) {
      // The window is one token wider than a unit may be, [window, end) with max + 1 tokens. A cut
      // has to fall after its first token at the earliest, which leaves at most max tokens behind
      // the cut. The subtraction can't wrap because end > max.
      const size_t window = end - max - 1;
      size_t cut = window + 1;
      // Scanning from the left takes the earliest break, which gives the longest unit that starts
      // after punctuation.
      for (size_t k = window; k < end; ++k) {
        if (!IsBreakCharacter(tokens[k]->text)) continue;
        // A break on the window's last token would leave an empty unit and no progress:
        // then the cut goes after the window's first token, as without a break.
        if (k + 1 < end) cut = k + 1;
        break;
      }
      pieces.emplace_back(cut, end);
      end = cut;
    }
    // What is left in front is between 1 and max tokens, since every cut is at least 1.
    if (end > 0) pieces.emplace_back(0, end);
    // The pieces were collected from back to front, so walking them in reverse restores the text
    // order.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      auto piece = std::make_unique<TextUnit>();
      // Tokens are copied with their flags. Pointers into a broken unit go stale once the old list
      // is replaced below.
      for (size_t k = it->first; k < it->second; ++k) piece->AppendToken(*tokens[k]);
      units.push_back(std::move(piece));
    }
  }
  units_ = std::move(units);
  return broken;
}

// --- CharClasses ------------------------------------------------------------------------

bool CharClasses::IsPunctuation(int c) { return Contains(kPunctuation, c); }
bool CharClasses::IsDigit(int c) { return Contains(kDigit, c); }
// Covers everything from U+0000, so ASCII digits, punctuation and control characters count too.
// The test for c >= 0 is needed to keep out the -1 that SoleCharacter returns.
bool CharClasses::IsLatin(int c) {
  return (c >= 0 && c < 0x0250) || (c >= 0x1E00 && c <= 0x1EFF) || (c >= 0x2C60 && c <= 0x2C7F);
}
// Not exclusive with IsCloseQuote: U+0022 satisfies both.
bool CharClasses::IsOpenQuote(int c) { return Contains(kOpenQuote, c); }
bool CharClasses::IsCloseQuote(int c) { return Contains(kCloseQuote, c); }
bool CharClasses::IsStartSentencePunctuation(int c) { return IsStartSentence(c); }
bool CharClasses::IsEndSentencePunctuation(int c) { return Contains(kEndSentencePunctuation, c); }
bool CharClasses::IsOpenExpressionPunctuation(int c) {
  return Contains(kOpenExpressionPunctuation, c);
}
bool CharClasses::IsCloseExpressionPunctuation(int c) {
  return Contains(kCloseExpressionPunctuation, c);
}
bool CharClasses::IsOpenPunctuation(int c) {
  return IsOpenQuote(c) || IsOpenExpressionPunctuation(c);
}
bool CharClasses::IsClosePunctuation(int c) {
  return IsCloseQuote(c) || IsCloseExpressionPunctuation(c);
}
// Open punctuation plus the two inverted marks, 59 + 2 = 61 characters.
bool CharClasses::IsLeadingSentencePunctuation(int c) {
  return IsOpenPunctuation(c) || IsStartSentencePunctuation(c);
}
bool CharClasses::IsTrailingSentencePunctuation(int c) {
  return IsClosePunctuation(c) || IsEndSentencePunctuation(c);
}

// SoleCharacter yields an integer, so the call reaches the code point overload and doesn't
// recurse. Its -1 for empty, longer or malformed multi-byte text is in no class, which makes the
// answer false. The remaining text forms work the same way.
bool CharClasses::IsPunctuation(std::string_view s) { return IsPunctuation(SoleCharacter(s)); }
bool CharClasses::IsDigit(std::string_view s) { return IsDigit(SoleCharacter(s)); }
bool CharClasses::IsLatin(std::string_view s) { return IsLatin(SoleCharacter(s)); }
bool CharClasses::IsOpenQuote(std::string_view s) { return IsOpenQuote(SoleCharacter(s)); }
bool CharClasses::IsCloseQuote(std::string_view s) { return IsCloseQuote(SoleCharacter(s)); }
bool CharClasses::IsStartSentencePunctuation(std::string_view s) {
  return IsStartSentencePunctuation(SoleCharacter(s));
}
bool CharClasses::IsEndSentencePunctuation(std::string_view s) {
  return IsEndSentencePunctuation(SoleCharacter(s));
}
bool CharClasses::IsOpenExpressionPunctuation(std::string_view s) {
  return IsOpenExpressionPunctuation(SoleCharacter(s));
}
bool CharClasses::IsCloseExpressionPunctuation(std::string_view s) {
  return IsCloseExpressionPunctuation(SoleCharacter(s));
}
// The combined classes decode once here and let the code point overload do the combining.
bool CharClasses::IsOpenPunctuation(std::string_view s) {
  return IsOpenPunctuation(SoleCharacter(s));
}
bool CharClasses::IsClosePunctuation(std::string_view s) {
  return IsClosePunctuation(SoleCharacter(s));
}
bool CharClasses::IsLeadingSentencePunctuation(std::string_view s) {
  return IsLeadingSentencePunctuation(SoleCharacter(s));
}
bool CharClasses::IsTrailingSentencePunctuation(std::string_view s) {
  return IsTrailingSentencePunctuation(SoleCharacter(s));
}
