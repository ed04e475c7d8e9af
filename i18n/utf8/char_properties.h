// Named classes of Unicode code points: punctuation of several kinds, quotes, brackets,
// currency and other token symbols, separators, digits, katakana and directional
// formatting codes.
//
// Each class is built once, on first use, from a table compiled into the program or as the
// union of other classes, and is read-only afterwards. For a class `foo` there are
//   const CharProperty* foo_char_property();   the single instance
//   bool is_foo(const char* text, int length);  its first character is a member
//   bool is_foo(int code_point);
// and a wrapper registered at start-up under "fooCharPropertyWrapper" with the alias "foo",
// through which CharProperty::Lookup("foo") finds the class.
//
// Thread safety: first use from several threads is safe (one-time initialisation per
// class); afterwards every class is read-only.
#ifndef LEXORA_I18N_UTF8_CHAR_PROPERTIES_H_
#define LEXORA_I18N_UTF8_CHAR_PROPERTIES_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace i18n::utf8 {

class CharProperty {
 public:
  using InitFunction = void (*)(CharProperty*);

  // `name` must outlive the class (a constant text; not copied). A table element is a code
  // point, except that the four elements -1, lower, upper, -2 stand for the inclusive range
  // lower..upper. A bad code point or range in a table is a check failure: tables are
  // compiled in.
  CharProperty(const char* name, const int* table, int count);
  CharProperty(const char* name, InitFunction init);
  CharProperty(const CharProperty&) = delete;
  CharProperty& operator=(const CharProperty&) = delete;
  virtual ~CharProperty() = default;

  // False for surrogates, negative values and values above 0x10FFFF.
  bool HoldsFor(int code_point) const;
  // False for an empty text or one that is not structurally valid UTF-8; otherwise whether
  // its first character is a member.
  bool HoldsFor(std::string_view text) const;

  // Byte length of the longest prefix of `bytes` made of member characters (stopping at a
  // malformed character).
  int Span(const char* bytes, int length) const;
  // Byte length of the longest suffix made of member characters.
  int BackSpan(const char* bytes, int length) const;
  // Byte length of the longest prefix made of well-formed non-member characters.
  int SpanNot(const char* bytes, int length) const;

  // Building; the class is not shared before its constructor returns.
  void AddChar(int c);
  void AddCharRange(int lower, int upper);
  void AddCharSpec(const int* table, int count);
  // Every byte value 0..255 for which `test` holds (a C library classifier).
  void AddAsciiPredicate(int (*test)(int));
  // Every member of the class registered under the short name `name`.
  void AddCharProperty(const char* name);

  // The class registered under the short name `name` ("open_quote"); null, after an error
  // line, for an unknown name (the wrapper class name is not accepted).
  static const CharProperty* Lookup(const char* name);

  // c < 0: the smallest member; a member: the next larger one; -1 after the largest, for a
  // non-member and for an empty class.
  int NextElementAfter(int c) const;

  // For messages: decimal for c < 0, 'c' for c <= 127, 0x%04X up to 0xFFFF, 0x%X beyond.
  static std::string UnicodeToString(int c);

  const char* name() const { return name_; }
  const std::set<int>& members() const { return members_; }

 private:
  const char* name_;  // not owned
  std::set<int> members_;
  uint64_t ascii_[2] = {0, 0};        // members below 0x80
  std::vector<int> sorted_non_ascii_;  // members from 0x80 on, ascending
};

// The registered form of a class: GetCharProperty() returns the class's single instance.
class CharPropertyWrapper {
 public:
  virtual ~CharPropertyWrapper() = default;
  virtual const CharProperty* GetCharProperty() const = 0;
};

#define LX_CHAR_PROPERTY_CLASSES(X)                                                   \
  X(start_sentence_punc)                                                              \
  X(end_sentence_punc)                                                                \
  X(open_expr_punc)                                                                   \
  X(close_expr_punc)                                                                  \
  X(open_quote)                                                                       \
  X(close_quote)                                                                      \
  X(open_punc)                                                                        \
  X(close_punc)                                                                       \
  X(leading_sentence_punc)                                                            \
  X(trailing_sentence_punc)                                                           \
  X(currency_symbol)                                                                  \
  X(open_bookquote)                                                                   \
  X(close_bookquote)                                                                  \
  X(noncurrency_token_prefix_symbol)                                                  \
  X(token_prefix_symbol)                                                              \
  X(token_suffix_symbol)                                                              \
  X(subscript_symbol)                                                                 \
  X(superscript_symbol)                                                               \
  X(connector_punc)                                                                   \
  X(dash_punc)                                                                        \
  X(other_punc)                                                                       \
  X(punctuation)                                                                      \
  X(line_separator)                                                                   \
  X(paragraph_separator)                                                              \
  X(space_separator)                                                                  \
  X(separator)                                                                        \
  X(digit)                                                                            \
  X(katakana)                                                                         \
  X(directional_formatting_code)                                                      \
  X(punctuation_or_symbol)

#define LX_INTERNAL_DECLARE_CHAR_PROPERTY(name)              \
  const CharProperty* name##_char_property();                \
  bool is_##name(const char* text, int length);              \
  bool is_##name(int code_point);
LX_CHAR_PROPERTY_CLASSES(LX_INTERNAL_DECLARE_CHAR_PROPERTY)
#undef LX_INTERNAL_DECLARE_CHAR_PROPERTY

}  // namespace i18n::utf8

#endif  // LEXORA_I18N_UTF8_CHAR_PROPERTIES_H_
