/*
 * Tells whether a code point, or the first character of a UTF-8 string, belongs to a named
 * character class, and measures runs of such characters from either end of a buffer. A class is
 * built on first use, from a static table or by an init function that unites other classes. Unions
 * find their parts by short name through the global registry, so the wrappers must be registered
 * before a union is built. Members enter through AddChar, which keeps the member set, the ASCII
 * bitmap and the sorted vector in step.
 */
#include "i18n/utf8/char_properties.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <mutex>

#include "base/logging.h"
#include "base/registry.h"
#include "base/strings.h"

namespace i18n::utf8 {
namespace {

using WrapperRegistry = ::lexora::Registry<CharPropertyWrapper>;

constexpr char kSourceFile[] = "i18n/utf8/char_properties";
// Range markers in the int tables: -1, lower, upper, -2 stands for the inclusive range. Being
// negative, they cannot be mistaken for code points.
constexpr int kRangeStart = -1;
constexpr int kRangeEnd = -2;

// Leaves out 0xD800 to 0xDFFF, the surrogates, which UTF-8 may not encode.
bool IsValidCodePoint(int c) { return (c >= 0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0x10FFFF); }

// The code point of the well-formed character at the start of `bytes` and its length; 0
// when the bytes there are not a shortest-form encoding of a valid code point.
int DecodeOne(const unsigned char* bytes, int length, int* code_point) {
  if (length <= 0) return 0;
  const unsigned char b0 = bytes[0];
  int size;
  int c;
  if (b0 < 0x80) {
    *code_point = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    // Two-byte leads begin at 0xC2 because 0xC0 and 0xC1 could only start overlong forms. Example:
    // 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
    size = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the buffer counts as malformed; this also keeps the loop
  // within `length`.
  if (length < size) return 0;
  for (int i = 1; i < size; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (bytes[i] & 0x3F);
  }
  // Smallest code point that needs `size` bytes, indexed by size. 0xE0 0x80 0x80 decodes to 0,
  // below 0x800, and is refused as overlong; 0xED 0xA0 0x80 decodes to 0xD800 and is refused as a
  // surrogate.
  static constexpr int kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[size] || !IsValidCodePoint(c)) return 0;
  *code_point = c;
  return size;
}

// The start of the character that ends at `end` (exclusive): the nearest of the three
// bytes before it that is not a continuation byte, else end - 1.
int CharStartBefore(const unsigned char* bytes, int end) {
  // Four steps cover the longest UTF-8 form, and the second test keeps the index from going below
  // 0. For 0xC3 0xA9 with end = 2, the first step sees a continuation byte and the second returns
  // 0.
  for (int back = 1; back <= 4 && end - back >= 0; ++back) {
    if ((bytes[end - back] & 0xC0) != 0x80) return end - back;
  }
  // The byte at end - 1 is a continuation byte here, so DecodeOne rejects it and BackSpan stops.
  return end - 1;
}

}  // namespace

CharProperty::CharProperty(const char* name, const int* table, int count) : name_(name) {
  AddCharSpec(table, count);
}

// `init` fills the object through the Add methods; name_ is already set by then, for their error
// messages.
CharProperty::CharProperty(const char* name, InitFunction init) : name_(name) { init(this); }

bool CharProperty::HoldsFor(int code_point) const {
  if (code_point < 0) return false;
  // Bit 0 to 63 of word 0 or 1: 'A' is 65, so word 1, bit 1. The negative test above keeps the
  // index in range.
  if (code_point < 0x80) return (ascii_[code_point >> 6] >> (code_point & 63)) & 1;
  return std::binary_search(sorted_non_ascii_.begin(), sorted_non_ascii_.end(), code_point);
}

bool CharProperty::HoldsFor(std::string_view text) const {
  // The whole text goes through the validity check although only its first character is tested. In
  // the digit class "1a" holds and "a1" does not.
  if (text.empty() || !::lexora::IsStructurallyValidUtf8(text)) return false;
  int c = 0;
  DecodeOne(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
            &c);
  return HoldsFor(c);
}

int CharProperty::Span(const char* bytes, int length) const {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  int pos = 0;
  while (pos < length) {
    int c = 0;
    const int size = DecodeOne(p + pos, length - pos, &c);
    // Size 0 means malformed or truncated input; stopping there also avoids looping without
    // progress. For digit, "12a" gives 2.
    if (size == 0 || !HoldsFor(c)) break;
    pos += size;
  }
  return pos;
}

int CharProperty::BackSpan(const char* bytes, int length) const {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  int end = length;
  while (end > 0) {
    const int start = CharStartBefore(p, end);
    int c = 0;
    // The decoded character must reach exactly to `end`, or stray continuation bytes would be
    // counted with it. For '1' followed by 0x80, the start is 0 and the decoded size is 1, not 2,
    // so the span is 0.
    if (DecodeOne(p + start, end - start, &c) != end - start || !HoldsFor(c)) break;
    end = start;
  }
  return length - end;
}

int CharProperty::SpanNot(const char* bytes, int length) const {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  int pos = 0;
  while (pos < length) {
    int c = 0;
    const int size = DecodeOne(p + pos, length - pos, &c);
    // Malformed bytes end this span too, so a result short of `length` does not prove that a
    // member follows.
    if (size == 0 || HoldsFor(c)) break;
    pos += size;
  }
  return pos;
}

void CharProperty::AddChar(int c) {
  LX_CHECK(IsValidCodePoint(c)) << "Unicode in " << name_ << " out of range: "
                                << UnicodeToString(c);
  // Keeps repeats out of the sorted vector. Unions rely on this, as their parts can overlap.
  if (!members_.insert(c).second) return;
  if (c < 0x80) {
    ascii_[c >> 6] |= uint64_t{1} << (c & 63);
  } else {
    // Inserting at the lower bound keeps the vector sorted, which the binary search in HoldsFor
    // requires, so tables may list code points in any order.
    sorted_non_ascii_.insert(
        std::lower_bound(sorted_non_ascii_.begin(), sorted_non_ascii_.end(), c), c);
  }
}

void CharProperty::AddCharRange(int lower, int upper) {
  for (int c = lower; c <= upper; ++c) AddChar(c);
}

void CharProperty::AddCharSpec(const int* table, int count) {
  for (int i = 0; i < count; ++i) {
    // A range is taken only if its four entries fit in the table and the closing marker is in
    // place. Otherwise the start marker goes to AddChar as an ordinary value and fails its range
    // check.
    if (table[i] == kRangeStart && i + 3 < count && table[i + 3] == kRangeEnd) {
      const int lower = table[i + 1];
      const int upper = table[i + 2];
      LX_CHECK(lower <= upper) << ": invalid char range in " << name_ << ": ["
                               << UnicodeToString(lower) << ", " << UnicodeToString(upper)
                               << "]";
      AddCharRange(lower, upper);
      // Together with the loop's ++i this skips the four entries: -1, 0x30, 0x39, -2 at i = 0 adds
      // ten digits and goes on at i = 4.
      i += 3;
    } else {
      AddChar(table[i]);
    }
  }
}

void CharProperty::AddAsciiPredicate(int (*test)(int)) {
  for (int c = 0; c < 256; ++c) {
    if (test(c)) AddChar(c);
  }
}

void CharProperty::AddCharProperty(const char* name) {
  // Builds the other class if this is its first use, which may recurse: punctuation pulls in
  // trailing_sentence_punc, then close_punc, then close_quote. Unions must not form a cycle, since
  // re-entering the initialisation of a function-local static is undefined behaviour.
  const CharProperty* prop = Lookup(name);
  LX_CHECK(prop != nullptr) << ": unknown char property \"" << name << "\" in " << name_;
  for (int c : prop->members()) AddChar(c);
}

const CharProperty* CharProperty::Lookup(const char* name) {
  const WrapperRegistry& registry = WrapperRegistry::Global();
  const std::optional<std::string> wrapper_name = registry.Resolve(name);
  // Only the short names are accepted: a name that resolves to itself is a wrapper class.
  if (!wrapper_name.has_value() || *wrapper_name == name) {
    LX_LOG(ERROR) << "Unknown CharProperty name: \"" << name << "\"";
    return nullptr;
  }
  if (!registry.Find(*wrapper_name).has_value()) {
    LX_LOG(ERROR) << "Unknown CharPropertyWrapper subclass: \"" << *wrapper_name << "\"";
    return nullptr;
  }
  std::unique_ptr<CharPropertyWrapper> wrapper = registry.Create(*wrapper_name);
  if (wrapper == nullptr) {
    LX_LOG(ERROR) << "CharPropertyWrapper not found for subclass: \"" << *wrapper_name << "\"";
    return nullptr;
  }
  // The wrapper is destroyed on return; the property outlives it because the wrappers defined
  // below hand out a static instance that is not freed.
  return wrapper->GetCharProperty();
}

int CharProperty::NextElementAfter(int c) const {
  // A negative argument starts a walk over the members; passing each result back in continues it.
  // The walk ends with -1, which is also the answer for a `c` that is not a member.
  if (c < 0) return members_.empty() ? -1 : *members_.begin();
  auto it = members_.find(c);
  if (it == members_.end() || ++it == members_.end()) return -1;
  return *it;
}

std::string CharProperty::UnicodeToString(int c) {
  char buffer[16];
  if (c < 0) {
    std::snprintf(buffer, sizeof(buffer), "%d", c);
  } else if (c <= 127) {
    std::snprintf(buffer, sizeof(buffer), "'%c'", c);
  } else if (c <= 0xFFFF) {
    // At least four hex digits: 0xE9 prints as "0x00E9", while 0x1F600 takes the last branch and
    // prints as "0x1F600".
    std::snprintf(buffer, sizeof(buffer), "0x%04X", c);
  } else {
    std::snprintf(buffer, sizeof(buffer), "0x%X", c);
  }
  return buffer;
}

namespace {

// Spells one range as the four entries AddCharSpec reads. Undefined after the tables so that the
// one-letter macro does not reach later code.
#define R(lower, upper) -1, lower, upper, -2

constexpr int kstart_sentence_punc[] = {0x00A1, 0x00BF};
constexpr int kend_sentence_punc[] = {
    0x002E, 0x0021, 0x003F, 0x055C, 0x055E, 0x0589, 0x061F, 0x06D4, 0x0700, 0x0701,
    0x0702, R(0x0964, 0x0965), 0x1362, 0x1367, 0x1368, 0x104A, 0x104B, 0x166E, 0x17D4,
    0x1803, 0x1809, 0x1944, 0x1945, 0x203C, 0x203D, 0x2047, 0x2048, 0x2049, 0x3002,
    0x037E, 0xFE52, 0xFE56, 0xFE57, 0xFF01, 0xFF0E, 0xFF1F, 0xFF61, 0x2026};
constexpr int kopen_expr_punc[] = {
    0x0028, 0x005B, 0x003C, 0x007B, 0x207D, 0x208D, 0x27E6, 0x27E8, 0x27EA, 0x2983,
    0x2985, 0x2987, 0x2989, 0x298B, 0x298D, 0x298F, 0x2991, 0x2993, 0x2995, 0x2997,
    0x29D8, 0x29DA, 0x29FC, 0x3008, 0x300A, 0x3010, 0x3014, 0x3016, 0x3018, 0x301A,
    0xFD3E, 0xFE59, 0xFE5B, 0xFF08, 0xFF3B, 0xFF5B};
constexpr int kclose_expr_punc[] = {
    0x0029, 0x005D, 0x003E, 0x007D, 0x207E, 0x208E, 0x27E7, 0x27E9, 0x27EB, 0x2984,
    0x2986, 0x2988, 0x298A, 0x298C, 0x298E, 0x2990, 0x2992, 0x2994, 0x2996, 0x2998,
    0x29D9, 0x29DB, 0x29FD, 0x3009, 0x300B, 0x3011, 0x3015, 0x3017, 0x3019, 0x301B,
    0xFD3F, 0xFE5A, 0xFE5C, 0xFF09, 0xFF3D, 0xFF5D};
// Some marks, such as 0x0022 and 0x2019, stand in both quote tables, so a hit in open_quote does
// not rule out close_quote.
constexpr int kopen_quote[] = {0x0022, 0x0027, 0x0060, 0xFF07, 0xFF02, 0x2018, 0x201C, 0x201B,
                               0x201A, 0x201E, 0x201F, 0x2019, 0x201D, 0x2039, 0x00AB, 0x203A,
                               0x00BB, 0x300C, 0xFE41, 0xFF62, 0x300E, 0xFE43, 0x301D};
constexpr int kclose_quote[] = {0x0027, 0x0022, 0x0060, 0xFF07, 0xFF02, 0x2019, 0x201D,
                                0x2018, 0x201C, 0x203A, 0x00BB, 0x2039, 0x00AB, 0x300D,
                                0xFE42, 0xFF63, 0x300F, 0xFE44, 0x301F, 0x301E};
constexpr int kcurrency_symbol[] = {
    0x0024, 0x00A3, 0x00A4, 0x00A5, 0x0192, 0x09F2, 0x09F3, 0x0AF1, 0x0BF9, 0x0E3F,
    0x17DB, 0x20A0, 0x20A1, 0x20A2, 0x20A3, 0x20A4, 0x20A5, 0x20A6, 0x20A7, 0x20A8,
    0x20A9, 0x20AA, 0x20AB, 0x20AC, 0x20AD, 0x20AE, 0x20AF, 0x20B0, 0x20B1, 0x2133,
    0xFDFC, 0xFFE0, 0xFFE1, 0xFFE5, 0xFFE6};
constexpr int kopen_bookquote[] = {0x300A};
constexpr int kclose_bookquote[] = {0x300B};
constexpr int knoncurrency_token_prefix_symbol[] = {0x0023, 0x2116};
constexpr int ktoken_suffix_symbol[] = {
    0x0025, 0x066A, 0x2030, 0x2031, 0x00A2, 0x2125, 0x00AA, 0x00BA, 0x00B0, 0x2109, 0x2103,
    0x2126, 0x212A, 0x212B, 0x00A9, 0x2117, 0x2122, 0x00AE, 0x2120, 0x2106, 0x2020, 0x2021};
constexpr int ksubscript_symbol[] = {0x2080, 0x2081, 0x2082, 0x2083, 0x2084,
                                     0x2085, 0x2086, 0x2087, 0x2088, 0x2089,
                                     0x208A, 0x208B, 0x208C, 0x208D, 0x208E};
constexpr int ksuperscript_symbol[] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076,
                                       0x2077, 0x2078, 0x2079, 0x2071, 0x207A, 0x207B, 0x207C,
                                       0x207D, 0x207E, 0x207F};
constexpr int kconnector_punc[] = {0x30FB, 0xFF65, 0x2040};
constexpr int kdash_punc[] = {0x002D, 0x007E, 0x058A, 0x05BE, 0x1806, R(0x2010, 0x2015),
                              0x2053, 0x207B, 0x208B, 0x2212, 0x301C, 0x3030,
                              R(0xFE31, 0xFE32), 0xFE58, 0xFE63, 0xFF0D};
constexpr int kother_punc[] = {
    0x002C, 0x003A, 0x003B, 0x00B7, 0x0387, 0x05C3, 0x060C, 0x061B, 0x066B, 0x066C,
    R(0x0703, 0x070A), 0x070C, 0x0E5A, 0x0E5B, 0x0F08, R(0x0F0D, 0x0F12), 0x1361,
    R(0x1363, 0x1366), 0x166D, R(0x16EB, 0x16ED), R(0x17D5, 0x17D6), 0x17DA, 0x1802,
    R(0x1804, 0x1805), 0x1808, 0x3001, R(0xFE50, 0xFE51), R(0xFE54, 0xFE55), 0xFF0C,
    R(0xFF0E, 0xFF0F), R(0xFF1A, 0xFF1B), 0xFF64, 0x2016, R(0x2032, 0x2034), 0xFE61,
    0xFE68, 0xFF3C};
constexpr int kline_separator[] = {0x2028};
constexpr int kparagraph_separator[] = {0x2029};
constexpr int kspace_separator[] = {0x0020, 0x00A0, 0x1680, 0x180E, R(0x2000, 0x200A),
                                    0x202F, 0x205F, 0x3000, 0xE5E5};
constexpr int kdigit[] = {R(0x0030, 0x0039), R(0x0660, 0x0669), R(0x06F0, 0x06F9)};
// Overlaps kconnector_punc at 0x30FB and 0xFF65, so those two are both katakana and punctuation.
constexpr int kkatakana[] = {0x3099, 0x309A, 0x309B, 0x309C, R(0x30A0, 0x30FF),
                             R(0xFF65, 0xFF9F)};
constexpr int kdirectional_formatting_code[] = {0x200E, 0x200F, 0x202A, 0x202B,
                                                0x202C, 0x202D, 0x202E};

#undef R

// Wrapped because taking the address of a standard library function is not portable.
int IsPunct(int c) { return std::ispunct(c); }
int IsSpace(int c) { return std::isspace(c); }

// Parts are named by strings, so a misspelt name fails the check in AddCharProperty when the class
// is first built, not at compile time.
void init_open_punc_char_property(CharProperty* p) {
  p->AddCharProperty("open_expr_punc");
  p->AddCharProperty("open_quote");
}
void init_close_punc_char_property(CharProperty* p) {
  p->AddCharProperty("close_expr_punc");
  p->AddCharProperty("close_quote");
}
void init_leading_sentence_punc_char_property(CharProperty* p) {
  p->AddCharProperty("open_punc");
  p->AddCharProperty("start_sentence_punc");
}
void init_trailing_sentence_punc_char_property(CharProperty* p) {
  p->AddCharProperty("close_punc");
  p->AddCharProperty("end_sentence_punc");
}
void init_token_prefix_symbol_char_property(CharProperty* p) {
  p->AddCharProperty("currency_symbol");
  p->AddCharProperty("noncurrency_token_prefix_symbol");
}
void init_punctuation_char_property(CharProperty* p) {
  // open_punc and close_punc come in again through the two sentence classes; AddChar drops the
  // repeats.
  for (const char* name : {"open_punc", "close_punc", "leading_sentence_punc",
                           "trailing_sentence_punc", "connector_punc", "dash_punc",
                           "other_punc"}) {
    p->AddCharProperty(name);
  }
  // Brings in ASCII marks that the parts above lack, such as '+' and '$'.
  p->AddAsciiPredicate(IsPunct);
}
void init_separator_char_property(CharProperty* p) {
  p->AddCharProperty("line_separator");
  p->AddCharProperty("paragraph_separator");
  p->AddCharProperty("space_separator");
  // Adds the white-space controls 0x09 to 0x0D, which the three tables lack; the space itself is
  // already in.
  p->AddAsciiPredicate(IsSpace);
}
void init_punctuation_or_symbol_char_property(CharProperty* p) {
  for (const char* name : {"punctuation", "subscript_symbol", "superscript_symbol",
                           "token_prefix_symbol", "token_suffix_symbol"}) {
    p->AddCharProperty(name);
  }
}

}  // namespace

// The single instance, its predicates and its wrapper, for a class built from its table.
#define LX_INTERNAL_TABLE_CHAR_PROPERTY(name)                                              \
  const CharProperty* name##_char_property() {                                            \
    static const CharProperty* property =                                                 \
        new CharProperty(#name, k##name, static_cast<int>(std::size(k##name)));           \
    return property;                                                                      \
  }
// ... and for a union class built by its initialisation function.
#define LX_INTERNAL_UNION_CHAR_PROPERTY(name)                                              \
  const CharProperty* name##_char_property() {                                            \
    static const CharProperty* property =                                                 \
        new CharProperty(#name, init_##name##_char_property);                             \
    return property;                                                                      \
  }

// Each accessor builds its class on the first call, which C++ makes thread-safe for function-local
// statics, and does not free it, so returned pointers stay valid. The order of these lines does
// not matter, as unions look up their parts at run time. A new class needs a table or init
// function, a line here and an entry in LX_CHAR_PROPERTY_CLASSES, which supplies its predicates,
// wrapper and registration.
LX_INTERNAL_TABLE_CHAR_PROPERTY(start_sentence_punc)
LX_INTERNAL_TABLE_CHAR_PROPERTY(end_sentence_punc)
LX_INTERNAL_TABLE_CHAR_PROPERTY(open_expr_punc)
LX_INTERNAL_TABLE_CHAR_PROPERTY(close_expr_punc)
LX_INTERNAL_TABLE_CHAR_PROPERTY(open_quote)
LX_INTERNAL_TABLE_CHAR_PROPERTY(close_quote)
LX_INTERNAL_UNION_CHAR_PROPERTY(open_punc)
LX_INTERNAL_UNION_CHAR_PROPERTY(close_punc)
LX_INTERNAL_UNION_CHAR_PROPERTY(leading_sentence_punc)
LX_INTERNAL_UNION_CHAR_PROPERTY(trailing_sentence_punc)
LX_INTERNAL_TABLE_CHAR_PROPERTY(currency_symbol)
LX_INTERNAL_TABLE_CHAR_PROPERTY(open_bookquote)
LX_INTERNAL_TABLE_CHAR_PROPERTY(close_bookquote)
LX_INTERNAL_TABLE_CHAR_PROPERTY(noncurrency_token_prefix_symbol)
LX_INTERNAL_UNION_CHAR_PROPERTY(token_prefix_symbol)
LX_INTERNAL_TABLE_CHAR_PROPERTY(token_suffix_symbol)
LX_INTERNAL_TABLE_CHAR_PROPERTY(subscript_symbol)
LX_INTERNAL_TABLE_CHAR_PROPERTY(superscript_symbol)
LX_INTERNAL_TABLE_CHAR_PROPERTY(connector_punc)
LX_INTERNAL_TABLE_CHAR_PROPERTY(dash_punc)
LX_INTERNAL_TABLE_CHAR_PROPERTY(other_punc)
LX_INTERNAL_UNION_CHAR_PROPERTY(punctuation)
LX_INTERNAL_TABLE_CHAR_PROPERTY(line_separator)
LX_INTERNAL_TABLE_CHAR_PROPERTY(paragraph_separator)
LX_INTERNAL_TABLE_CHAR_PROPERTY(space_separator)
LX_INTERNAL_UNION_CHAR_PROPERTY(separator)
LX_INTERNAL_TABLE_CHAR_PROPERTY(digit)
LX_INTERNAL_TABLE_CHAR_PROPERTY(katakana)
LX_INTERNAL_TABLE_CHAR_PROPERTY(directional_formatting_code)
LX_INTERNAL_UNION_CHAR_PROPERTY(punctuation_or_symbol)

#undef LX_INTERNAL_TABLE_CHAR_PROPERTY
#undef LX_INTERNAL_UNION_CHAR_PROPERTY

#define LX_INTERNAL_CHAR_PROPERTY_PREDICATES(name)                                        \
  bool is_##name(const char* text, int length) {                                          \
    if (text == nullptr || length <= 0) return false;                                     \
    return name##_char_property()->HoldsFor(                                              \
        std::string_view(text, static_cast<size_t>(length)));                             \
  }                                                                                       \
  bool is_##name(int code_point) { return name##_char_property()->HoldsFor(code_point); } \
  namespace {                                                                             \
  class name##CharPropertyWrapper : public CharPropertyWrapper {                          \
   public:                                                                                \
    const CharProperty* GetCharProperty() const override {                                \
      return name##_char_property();                                                      \
    }                                                                                     \
  };                                                                                      \
  }
LX_CHAR_PROPERTY_CLASSES(LX_INTERNAL_CHAR_PROPERTY_PREDICATES)
#undef LX_INTERNAL_CHAR_PROPERTY_PREDICATES

namespace {

// Registers every wrapper, in table order, under its class name with the short name as
// alias. Runs at start-up, before any class is built.
bool RegisterCharPropertyWrappers() {
  WrapperRegistry& registry = WrapperRegistry::Global();
  // &= evaluates its right side even after a failure, so the remaining wrappers are still
  // registered.
  bool ok = true;
#define LX_INTERNAL_REGISTER_WRAPPER(name)                                                \
  ok &= registry.Register(                                                                \
      #name "CharPropertyWrapper",                                                        \
      []() -> std::unique_ptr<CharPropertyWrapper> {                                      \
        return std::make_unique<name##CharPropertyWrapper>();                             \
      },                                                                                  \
      kSourceFile, __LINE__);                                                             \
  ok &= registry.RegisterAlias(#name, #name "CharPropertyWrapper");
  // For digit this registers "digitCharPropertyWrapper" and then the alias "digit", the form
  // Lookup accepts.
  LX_CHAR_PROPERTY_CLASSES(LX_INTERNAL_REGISTER_WRAPPER)
#undef LX_INTERNAL_REGISTER_WRAPPER
  return ok;
}

// Initialising this constant is what runs the registration. A union built earlier, from another
// static initialiser, would not find its parts.
[[maybe_unused]] const bool registered = RegisterCharPropertyWrappers();

}  // namespace
}  // namespace i18n::utf8
