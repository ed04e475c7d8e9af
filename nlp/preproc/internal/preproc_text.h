// The older tokenised-text model of sentence splitting and post-processing: a PreProcText
// is a list of units (typically sentences), a unit a list of tokens with two texts and
// three spacing flags. CharClasses answers which class a character belongs to.
//
// Thread safety: none for texts and units (one thread at a time); the CharClasses tables
// are constant and may be read from any thread.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_TEXT_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_TEXT_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Token {
 public:
  Token() = default;
  explicit Token(std::string_view s) : text(s), raw(s) {}
  Token(std::string_view text, std::string_view raw, bool space)
      : text(text), raw(raw), space_precedes(space) {}
  Token(std::string_view text, std::string_view raw, bool space, bool attach)
      : text(text), raw(raw), space_precedes(space), attach_to_next(attach) {}
  Token(std::string_view text, std::string_view raw, bool space, bool attach, bool zero_width)
      : text(text),
        raw(raw),
        space_precedes(space),
        attach_to_next(attach),
        zero_width_space_precedes(zero_width) {}

  // The token as the processing steps see it.
  std::string text;
  // The token's output form.
  std::string raw;
  // A separator (normally a blank) stands before this token in the raw text.
  bool space_precedes = true;
  // The next token follows without any separator.
  bool attach_to_next = false;
  // A second, invisible separator stands before this token in the raw text.
  bool zero_width_space_precedes = false;
};

class TextUnit {
 public:
  TextUnit() = default;
  TextUnit(const TextUnit&) = delete;
  TextUnit& operator=(const TextUnit&) = delete;

  void Clear() { tokens_.clear(); }
  int NTokens() const { return static_cast<int>(tokens_.size()); }

  // REQUIRES for the three: 0 <= i < NTokens() (a check failure otherwise). Token
  // pointers stay valid while tokens are appended.
  Token* GetToken(int i);
  const Token* GetConstToken(int i) const;
  // Token i, and its neighbours (null at the ends).
  void GetTokenContext(int i, Token** previous, Token** current, Token** next);

  void AppendToken(const Token& token);
  void AppendToken(std::string_view s);
  void AppendToken(std::string_view text, std::string_view raw, bool space);
  void AppendToken(std::string_view text, std::string_view raw, bool space, bool attach,
                   bool zero_width);

  // The non-empty texts joined with `separator`; `unused` is ignored.
  std::string GetString(std::string_view separator, std::string_view unused = "") const;
  // The non-empty raws; before each but the first, unless the token before (empty or
  // not) attaches to it, `separator` where a space precedes and then
  // `zero_width_separator` where a zero-width space precedes.
  std::string GetRawString(std::string_view separator,
                           std::string_view zero_width_separator) const;

 private:
  friend class PreProcText;
  std::vector<std::unique_ptr<Token>> tokens_;
};

class PreProcText {
 public:
  // U+200B, written between tokens whose zero-width flag is set.
  inline static constexpr char kZeroWidthSpace[] = "\xE2\x80\x8B";

  PreProcText() = default;
  // One unit with one Token(s) per string (also for an empty list).
  explicit PreProcText(const std::vector<std::string>& tokens);
  // As Set(text).
  explicit PreProcText(std::string_view text);
  PreProcText(const PreProcText&) = delete;
  PreProcText& operator=(const PreProcText&) = delete;

  // One unit per piece of `text` cut at tabs (empty pieces kept), each cut at blanks.
  void Set(std::string_view text);
  // One unit with copies of the unit's tokens.
  void Set(const TextUnit& unit);
  void Clear() { units_.clear(); }

  int NUnits() const { return static_cast<int>(units_.size()); }
  int NTokens() const;
  // Unit i, or null (with a warning) for an index out of range.
  TextUnit* GetUnit(int i) const;

  TextUnit* AppendNewUnit();
  TextUnit* AppendNewUnit(const std::vector<std::string>& tokens);
  // A unit with one Token(piece) per non-empty piece of `text` between blanks.
  TextUnit* AppendNewUnit(std::string_view text);

  // The units' strings with `unit_separator` before every unit but the first.
  std::string GetString(std::string_view separator, std::string_view unit_separator) const;
  std::string GetRawString(std::string_view separator, std::string_view unit_separator) const;

  // Breaks every unit of more than max_tokens tokens into consecutive non-empty units of
  // at most max_tokens tokens, cutting after punctuation where the window allows. True
  // when a unit was broken. REQUIRES: max_tokens >= 1.
  bool BreakUnitsLongerThan(int max_tokens);

 private:
  std::vector<std::unique_ptr<TextUnit>> units_;
};

// Character classes over Unicode code points. The int form tests a code point (negative
// values belong to no class); the text form is true only when the text is exactly one
// UTF-8 character of the class (an invalid byte reads as U+FFFD).
class CharClasses {
 public:
  static bool IsPunctuation(int c);
  static bool IsDigit(int c);
  // Below U+0250, U+1E00-U+1EFF and U+2C60-U+2C7F.
  static bool IsLatin(int c);
  static bool IsOpenQuote(int c);
  static bool IsCloseQuote(int c);
  // U+00A1 and U+00BF.
  static bool IsStartSentencePunctuation(int c);
  static bool IsEndSentencePunctuation(int c);
  static bool IsOpenExpressionPunctuation(int c);
  static bool IsCloseExpressionPunctuation(int c);
  // Open quotes and open-expression punctuation.
  static bool IsOpenPunctuation(int c);
  // Close quotes and close-expression punctuation.
  static bool IsClosePunctuation(int c);
  // Open punctuation and start-of-sentence punctuation.
  static bool IsLeadingSentencePunctuation(int c);
  // Close punctuation and end-of-sentence punctuation.
  static bool IsTrailingSentencePunctuation(int c);

  static bool IsPunctuation(std::string_view s);
  static bool IsDigit(std::string_view s);
  static bool IsLatin(std::string_view s);
  static bool IsOpenQuote(std::string_view s);
  static bool IsCloseQuote(std::string_view s);
  static bool IsStartSentencePunctuation(std::string_view s);
  static bool IsEndSentencePunctuation(std::string_view s);
  static bool IsOpenExpressionPunctuation(std::string_view s);
  static bool IsCloseExpressionPunctuation(std::string_view s);
  static bool IsOpenPunctuation(std::string_view s);
  static bool IsClosePunctuation(std::string_view s);
  static bool IsLeadingSentencePunctuation(std::string_view s);
  static bool IsTrailingSentencePunctuation(std::string_view s);
};

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_TEXT_H_
