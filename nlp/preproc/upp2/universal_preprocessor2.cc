#include "nlp/preproc/upp2/universal_preprocessor2.h"

#include <algorithm>
#include <iterator>

#include "absl/flags/flag.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/preproc/internal/script_normalizers.h"
#include "nlp/preproc/upp2/re2_util.h"
#include "nlp/preproc/upp2/script_lookup.h"
#include "nlp/preproc/upp2/step_util.h"
#include "nlp/preproc/upp2/universal_preproc_component_specs.h"
#include "nlp/preproc/upp2/universal_preproc_segment.h"
#include "nlp/preproc/upp2/upp2_token_data.h"
#include "nlp/preproc/upp2/upp2_utilities.h"
#include "unicode/utf8.h"

// The order is a priority: TokenizeOne applies the first step that yields tokens, then begins
// again with the first step on each piece. The colon at the end leaves an empty name, which
// GetOperations drops.
ABSL_FLAG(std::string, universal_preproc_todo,
          "long:left:finalpunct:emoticons:right:punctseq:symboldquot:symbolbrack:units:num:"
          "symbolsep:symbolmisc:symbolcons:contractions:dates:segment:",
          "The default step order of the universal preprocessor.");

namespace nlp::universal_preprocessor {
namespace {

using i18n::languages::Language;

// Meant to be pasted inside a bracket expression, so it has no brackets of its own. RE2's
// [:alnum:] and [:alpha:] cover ASCII only; these classes add the letters of other scripts.
constexpr char kScriptClasses[] =
    "\\p{Latin}\\p{Cyrillic}\\p{Greek}\\p{Arabic}\\p{Armenian}\\p{Georgian}\\p{Hebrew}"
    "\\p{Bengali}\\p{Tamil}\\p{Telugu}\\p{Kannada}\\p{Gujarati}\\p{Malayalam}\\p{Gurmukhi}"
    "\\p{Devanagari}\\p{Sinhala}\\p{Khmer}\\p{Thai}\\p{Tibetan}\\p{Oriya}\\p{Myanmar}\\p{Lao}"
    "\\p{Ethiopic}\\p{Cherokee}\\p{Canadian_Aboriginal}";

// Bounds the todo cache should some caller make todos up on the fly.
constexpr size_t kMaxCachedTodos = 64;

// The largest offset vector a thread keeps between calls: that of a 16 KB text.
constexpr size_t kMaxKeptOffsets = 4 * 16 * 1024;

// For the engine's own constant patterns: one that does not compile is a programming error and
// stops the process instead of leaving a rule that silently never matches.
re2_util::Pattern CompileOrDie(std::string_view pattern) {
  re2_util::Pattern re;
  LX_CHECK_OK(re2_util::Compile(pattern, &re));
  return re;
}

// True for an empty text as well, since all_of holds for an empty range.
bool IsAsciiWhitespaceOnly(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return absl::ascii_isspace(static_cast<unsigned char>(c)); });
}

// Such a mark repeats the character before it, so GetScriptSeparatedTokens gives a mark of script
// common the script in force and does not break before it.
bool IsIterationMark(UChar32 c) {
  return c == 0x3005 || (c >= 0x3031 && c <= 0x3035) || c == 0x303B || c == 0x309D ||
         c == 0x309E || c == 0x30FD || c == 0x30FE;
}

// Folds scripts that may stand together in one token. Kana and Bopomofo count as Han, so a
// Japanese word of kanji with a kana ending stays whole; Greek and Cyrillic count as Latin. Common
// stays what it is, which the break test relies on.
int ScriptGroup(int script) {
  switch (script) {
    case UScript_HIRAGANA:
    case UScript_KATAKANA:
    case UScript_BOPOMOFO:
      return UScript_HAN;
    case UScript_GREEK:
    case UScript_CYRILLIC:
      return UScript_LATIN;
    default:
      return script;
  }
}

// Scripts written without spaces between words (or between words and punctuation).
bool IsUnspacedScript(int script) {
  // Takes a value that ScriptGroup has folded: kana and Bopomofo are missing from the list because
  // they arrive here as UScript_HAN.
  switch (script) {
    case UScript_THAI:
    case UScript_LAO:
    case UScript_TIBETAN:
    case UScript_MYANMAR:
    case UScript_HANGUL:
    case UScript_KHMER:
    case UScript_HAN:
      return true;
    default:
      return false;
  }
}

bool IsAsciiDigit(UChar32 c) { return c >= '0' && c <= '9'; }

// U+FB00 to U+FB06: ff, fi, fl, ffi, ffl, long st and st written as one character.
bool IsLatinLigature(UChar32 c) { return c >= 0xFB00 && c <= 0xFB06; }

// What the pattern \w+ matches in full: RE2's \w is [0-9A-Za-z_], ASCII only. Most
// tokens of a text are such words, so the test runs on bytes rather than through RE2.
bool IsAsciiWord(std::string_view text) {
  // The test for empty is needed: all_of alone would call an empty text a word.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

std::string TokensForLog(const std::list<Token>& tokens) {
  std::string out;
  for (const Token& token : tokens) absl::StrAppend(&out, "[", token.text, "] ");
  return out;
}

}  // namespace

// The static local is initialised once even when several threads arrive together. The object is
// never deleted, so no destructor can run at exit while another thread still tokenises.
const UniversalPreprocessor2* UniversalPreprocessor2::GetSingleton() {
  static const UniversalPreprocessor2* const engine = new UniversalPreprocessor2();
  return engine;
}

UniversalPreprocessor2::UniversalPreprocessor2() : token_matcher_(upp2_token_data) {
  // Probes the script lookup with a character whose script is common. GetScriptSeparatedTokens
  // compares groups with plain 0 and scripts with UScript_COMMON, so a different answer would
  // upset its breaks; it is logged and does not stop the process.
  if (const UnicodeScript script = GetUnicodeScript(0); script != UScript_COMMON) {
    LX_LOG(ERROR) << "During initialization, GetUnicodeScript(0) returned "
                  << static_cast<int>(script) << " instead of " << 0;
  }
  // The set drops names listed twice, so each component is created once.
  std::set<std::string> specs;
  for (absl::string_view spec : absl::StrSplit(kUniversalPreprocComponents, ',')) {
    if (!spec.empty()) specs.emplace(spec);
  }
  // The slim segmenter is added apart from the list; insert reports false if the list already
  // names it, and that stops the process.
  LX_CHECK(specs.insert(kUniversalPreprocPelkSlimSegmenter).second)
      << "duplicate value: " << kUniversalPreprocPelkSlimSegmenter;
  factory_ = std::make_unique<UniversalPreprocComponentFactory>();
  for (const std::string& spec : specs) {
    const absl::StatusOr<UniversalPreprocComponent*> status_or = factory_->CreateComponent(spec);
    LX_CHECK(status_or.ok()) << "status_or is OK: " << status_or.status();
  }
  // These patterns are used with FullMatch, so none needs anchors. This one takes "-.5", "10+" and
  // "1,000.50" (1, then ",000", then ".50"). Groups may have any number of digits, but each
  // separator needs a digit after it, so "3." is left to the ordinal pattern.
  number_re_ = CompileOrDie("([\\+\\-]?\\.?)(\\d+)([,\\.]\\d+)*(\\+?)");
  ordinal_re_ = CompileOrDie("\\d+\\.");
  // Takes "1/2" and "-3/4", and also "12/31/2024", because the slash part may repeat.
  fraction_re_ = CompileOrDie("[\\+\\-]?\\d+(/\\d+)+");
  // Checks the shape only: "9:30" and "12:05:59" match, and so does "99:99".
  time_re_ = CompileOrDie("\\d{1,2}:\\d{2}(:\\d{2})?");
  // No space is allowed after the bracket, since tokens are already cut at spaces when this
  // pattern is tried. Capital letters may stand for the digits of the last two groups.
  phone_re_ = CompileOrDie("(\\+\\d{1,2})?\\(\\d{3}\\)(\\d{3}|[A-Z]{3})\\-(\\d{4}|[A-Z]{4})");
  // One or more parts of up to four letters or digits, each closed by a point, then one or two
  // letters and a point. "Ph.D." matches as "Ph." and "D."; "1.2." does not, because the last part
  // must be letters.
  abbreviation_re_ = CompileOrDie(absl::StrCat("-?([[:alnum:]", kScriptClasses,
                                               "]{1,4}\\.-?)+[[:alpha:]", kScriptClasses,
                                               "]{1,2}\\."));
  social_re_ = CompileOrDie("[@#][_a-zA-Z]+([_da-zA-Z]*)");
  // The word boundary makes the name end before attributes begin: "<a1>" fails, since no boundary
  // lies between "a" and "1". A closing tag may hold nothing but its name.
  tag_re_ = CompileOrDie("</[A-Za-z]+>|<[A-Za-z]+(\\b[^>]*)?/?>");
  // Written in lower case because IsTag lowers the name before looking it up.
  tag_names_ = {"a", "br"};
  for (int c = 0; c < 0x80; ++c) ascii_scripts_[c] = GetUnicodeScript(c);
}

std::string UniversalPreprocessor2::GetDefaultTodo() {
  return absl::GetFlag(FLAGS_universal_preproc_todo);
}

// Returns a copy, not a reference into the map, because another thread may clear the map as soon
// as the lock is released. The component pointers in the copy stay valid, as the factory keeps the
// components and not the map.
UniversalPreprocessor2::Operations UniversalPreprocessor2::GetOperations(
    std::string_view todo) const {
  const std::string key(todo);
  {
    absl::ReaderMutexLock lock(&operations_mutex_);
    if (auto it = operations_.find(key); it != operations_.end()) return it->second;
  }
  absl::MutexLock lock(&operations_mutex_);
  if (auto it = operations_.find(key); it != operations_.end()) return it->second;
  Operations resolved;
  // SkipEmpty ignores doubled and trailing colons: "long::left:" gives "long" and "left".
  for (absl::string_view name : absl::StrSplit(lexora::AsAbsl(todo), ':', absl::SkipEmpty())) {
    const absl::StatusOr<const UniversalPreprocComponent*> component =
        factory_->GetComponentWithStatus(lexora::AsStd(name));
    if (component.ok()) {
      resolved.push_back(*component);
    } else {
      LX_LOG(ERROR) << component.status().message() << " The step is skipped.";
    }
  }
  if (operations_.size() >= kMaxCachedTodos) operations_.clear();
  operations_.emplace(key, resolved);
  return resolved;
}

// The first decisive character wins and ends the scan. Han characters decide nothing, because
// Chinese and Japanese share them, so a text of Han alone stays UNKNOWN_LANGUAGE.
Language UniversalPreprocessor2::DetectTextLanguage(std::string_view text) const {
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // U8_NEXT moves i past the sequence even when it is ill-formed, where c becomes negative; the
    // loop therefore ends on any bytes.
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) continue;
    const int script = GetUnicodeScript(c);
    if (script == UScript_BOPOMOFO) return i18n::languages::CHINESE;
    if (script == UScript_HIRAGANA || script == UScript_KATAKANA) {
      return i18n::languages::JAPANESE;
    }
  }
  return i18n::languages::UNKNOWN_LANGUAGE;
}

std::pair<std::string, std::vector<int>> UniversalPreprocessor2::NormalizeCharacters(
    Language language, std::string_view text) const {
  return char_normalizer_.NormalizeCharacters(language, text);
}

absl::StatusOr<std::vector<Token>> UniversalPreprocessor2::UnNormalizeCharacters(
    const std::string& input_text, const std::vector<int>& offsets, int base_offset,
    const std::list<Token>& tokens) const {
  return char_normalizer_.UnNormalizeCharacters(input_text, offsets, base_offset, tokens);
}

// Reads the name by hand and looks it up first, so the pattern runs only for known names. In
// "</a>" the name starts at 2 and stops at 3; in "<br/>" it starts at 1 and stops at the slash at
// 3. A lone "<" gives an empty name and is refused.
bool UniversalPreprocessor2::IsTag(const std::string& text) const {
  if (text.empty()) return false;
  const size_t start = text.rfind("</", 0) == 0 ? 2 : 1;
  size_t stop = text.find_first_of(" />", start);
  if (stop == std::string::npos) stop = text.size();
  std::string name = start < stop ? text.substr(start, stop - start) : std::string();
  LX_VLOG(1) << "potential tagname: " << name;
  absl::AsciiStrToLower(&name);
  if (!tag_names_.contains(name)) return false;
  // The name alone is not enough: "</a >" has the name "a" but fails here, since a closing tag may
  // hold no space.
  if (!re2_util::FullMatch(text, *tag_re_)) return false;
  LX_VLOG(1) << "Found tag: '" << text << "'";
  return true;
}

// Cuts at the first tag found and carries on with what follows it, so a token with several tags is
// taken apart from left to right. "hi <br>you" at 0 to 10 becomes "hi " at 0, a fixed "<br>" at 3
// and "you" at 7 to 10. Must run before the cut at spaces, as a tag with attributes contains
// spaces.
void UniversalPreprocessor2::GetTagSeparatedTokens(std::list<Token>* tokens) const {
  for (auto token = tokens->begin(); token != tokens->end();) {
    if (token->is_fixed) {
      ++token;
      continue;
    }
    // A reference into the list node, so it dies with the erase below. Prefix, suffix and
    // candidate are copies for that reason, and the loop is left before text is read again.
    const std::string& text = token->text;
    size_t scan = 0;
    bool split = false;
    while (scan < text.size()) {
      const size_t open = text.find('<', scan);
      if (open == std::string::npos) break;
      const size_t close = text.find('>', open);
      if (close == std::string::npos) break;
      const std::string candidate = text.substr(open, close + 1 - open);
      if (!IsTag(candidate)) {
        scan = close + 1;
        continue;
      }
      const std::string prefix = text.substr(0, open);
      const std::string suffix = text.substr(close + 1);
      const int32_t begin = token->begin;
      const int32_t end = token->end;
      const bool fixed = token->is_fixed;
      if (!prefix.empty() && !IsAsciiWhitespaceOnly(prefix)) {
        tokens->insert(token, Token(prefix, fixed, begin));
      }
      tokens->insert(token, Token(candidate, true, begin + static_cast<int32_t>(prefix.size())));
      // The successor is taken before the erase, which invalidates token. If there is a suffix,
      // next is moved to it, so that the outer loop searches it for more tags.
      auto next = token;
      ++next;
      if (!suffix.empty() && !IsAsciiWhitespaceOnly(suffix)) {
        next = tokens->insert(
            token, Token(suffix, fixed, end - static_cast<int32_t>(suffix.size()), end));
      }
      tokens->erase(token);
      token = next;
      split = true;
      break;
    }
    if (!split) ++token;
  }
}

// Cuts at the space character only. For "a  bc" at base 5, "a" is put at 5, the empty stretch
// between the two spaces is skipped, and "bc" is put at 8. A token made of spaces alone disappears
// from the list.
void UniversalPreprocessor2::GetWhitespaceSeparatedTokens(std::list<Token>* tokens) const {
  for (auto token = tokens->begin(); token != tokens->end();) {
    if (token->is_fixed) {
      ++token;
      continue;
    }
    // The text is moved out before the erase destroys the token. The pieces then go in front of
    // the token after it, which keeps the order and means they are not visited again.
    const std::string text = std::move(token->text);
    const int32_t base = token->begin;
    token = tokens->erase(token);
    size_t start = 0;
    while (start < text.size()) {
      size_t stop = text.find(' ', start);
      if (stop == std::string::npos) stop = text.size();
      if (stop > start) {
        tokens->insert(token, Token(text.substr(start, stop - start), false,
                                    base + static_cast<int32_t>(start)));
      }
      start = stop + 1;
    }
  }
}

// Finds the byte offsets where the writing system changes, then has the token rebuilt from the
// pieces. Runs after the cut at spaces, so the spaces it inserts are the only ones in the text it
// splits.
void UniversalPreprocessor2::GetScriptSeparatedTokens(std::list<Token>* tokens) const {
  int prev_script = UScript_COMMON;
  // The byte offsets in a token before which a break goes. Most tokens need none, so the
  // spaced text is built only for those that do; one vector serves all tokens.
  std::vector<int32_t> breaks_at;
  // Asked once: the question costs a call, and this loop runs for every character.
  const bool verbose = LX_VLOG_IS_ON(1);
  for (auto token = tokens->begin(); token != tokens->end();) {
    if (token->is_fixed) {
      ++token;
      continue;
    }
    const std::string& text = token->text;
    LX_VLOG(1) << "Text: " << text;
    const int32_t length = static_cast<int32_t>(text.size());
    breaks_at.clear();
    bool first = true;
    UChar32 prev_char = 0;
    for (int32_t i = 0; i < length;) {
      const int32_t start = i;
      UChar32 c = 0;
      int s = UScript_COMMON;
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        c = static_cast<unsigned char>(text[i++]);
        s = ascii_scripts_[c];
      } else {
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) {
          // Ill-formed bytes: kept as they are, of no script.
          prev_char = 0;
          first = false;
          continue;
        }
        // The Latin ligatures share their block with Hebrew presentation forms, whose
        // script the block's table gives them: read so, "\uFB01le" would break in two.
        s = IsLatinLigature(c) ? UScript_LATIN : GetUnicodeScript(c);
      }
      if (s == UScript_COMMON) {
        // Both cases give a common character the script in force, so that no break falls before
        // it: an iteration mark after its character, and the point after Thai letters.
        if (IsIterationMark(c)) {
          s = prev_script;
        } else if (prev_script == UScript_THAI && c == '.') {
          s = UScript_THAI;
        }
      }
      // Keeps a number with the sign for year, day or month after it. In "5月3日" no break falls
      // before either sign, but Han is then in force, so the second digit breaks at offset 4,
      // giving "5月" and "3日".
      if (IsAsciiDigit(prev_char) && (c == 0x5E74 || c == 0x65E5 || c == 0x6708)) {
        prev_script = s;
      } else {
        const int g = ScriptGroup(s);
        const int h = ScriptGroup(prev_script);
        // Group 0 is common: digits, punctuation and the like. Two different real groups break, as
        // in "abc中". Common breaks only next to an unspaced script, so "中," is cut before the
        // comma while "abc," stays whole for the steps.
        const bool breaks = (g != 0 && h != 0 && g != h) ||
                            (g == 0 && h != 0 && IsUnspacedScript(h)) ||
                            (h == 0 && g != 0 && IsUnspacedScript(g));
        if (verbose) {
          LX_VLOG(1) << "IsSameScript: "
                     << text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start))
                     << " " << s << " " << prev_script << " " << !breaks;
        }
        if (breaks) {
          // Nothing to break off before the token's first character.
          if (start > 0) breaks_at.push_back(start);
          prev_script = s;
        } else if (prev_script == UScript_COMMON) {
          // Common characters do not replace the script in force unless they caused a break. In
          // "a-א" the hyphen leaves Latin in force, so the break falls before the Hebrew letter at
          // offset 2.
          prev_script = s;
        }
      }
      // The first character replaces the script left over from the token before, even when it is
      // common; otherwise a neighbour could decide where this token breaks.
      if (first) {
        prev_script = s;
        first = false;
      }
      prev_char = c;
    }
    if (breaks_at.empty()) {
      ++token;
      continue;
    }
    std::string spaced;
    spaced.reserve(text.size() + breaks_at.size());
    int32_t from = 0;
    for (const int32_t at : breaks_at) {
      spaced.append(text, static_cast<size_t>(from), static_cast<size_t>(at - from));
      spaced.push_back(' ');
      from = at;
    }
    spaced.append(text, static_cast<size_t>(from), std::string::npos);
    LX_VLOG(1) << "Has different script";
    LX_VLOG(1) << "New text: " << spaced;
    std::vector<Token> pieces;
    TextToTokens(spaced, &pieces);
    // SplitToken counts offsets from the lengths of the pieces, so the inserted spaces do not
    // shift them. With return_next the loop goes on behind the pieces, which need no second scan.
    token = SplitToken(pieces, tokens, token, true);
  }
}

// Tries cheap tests before costly ones and stops at the first that holds. Only the flag changes,
// never the text or the list. TokenizeOne calls it for each token it reaches, including pieces of
// earlier splits.
void UniversalPreprocessor2::GetFixedTokenAnnotation(const std::list<Token>& tokens,
                                                     std::list<Token>::iterator token) const {
  if (token->is_fixed) return;
  const std::string& text = token->text;
  auto fix = [&](std::string_view why) {
    token->is_fixed = true;
    LX_VLOG(1) << why << text;
  };
  // Compares the length announced by the first byte with the size of the token, so a character of
  // several bytes counts as one too. The test for empty guards text[0].
  if (!text.empty() &&
      step_util::Utf8SequenceLength(static_cast<unsigned char>(text[0])) == text.size()) {
    return fix("Fix single char token ");
  }
  // Catches plain digits such as "2024" as well; the number patterns below see only texts with
  // some other character in them.
  if (IsAsciiWord(text)) return fix("Fix alpha token ");
  // Each pattern in this block needs a digit, so a text without one skips them all.
  if (step_util::HasAsciiDigit(text)) {
    if (re2_util::FullMatch(text, *number_re_) || re2_util::FullMatch(text, *fraction_re_) ||
        re2_util::FullMatch(text, *time_re_) || re2_util::FullMatch(text, *phone_re_)) {
      return fix("Fix number token ");
    }
    // "3." is kept whole only when a token follows. At the end of the list the point may close the
    // sentence, so the token is left to the steps.
    if (std::next(std::list<Token>::const_iterator(token)) != tokens.end() &&
        re2_util::FullMatch(text, *ordinal_re_)) {
      return fix("Fix cardinal token ");
    }
  }
  if (token_matcher_.HasToken(text)) return fix("Fix TokenMatch-listed token ");
  if (IsGenericAbbreviation(text)) return fix("Fix abbreviation token ");
  if (IsUrlOrEmail(text)) return fix("Fix url/email token ");
  if (IsTwitterLink(text)) return fix("Fix twitter hashtag or link");
}

// Looks at the last byte only. The symbols are all ASCII, and the last byte of a longer UTF-8
// character is never ASCII, so such a character cannot be mistaken for one.
bool UniversalPreprocessor2::EndsWithTrailingSymbol(std::string_view text) {
  return !text.empty() && std::string_view(kSymbolsTrailingURL).find(text.back()) !=
                              std::string_view::npos;
}

// The two cheap tests spare most words the full checks. A text refused for its last byte is not
// lost: once a step has cut the symbol off, TokenizeOne asks again for the shorter piece.
bool UniversalPreprocessor2::IsUrlOrEmail(const std::string& text) const {
  if (text.find('.') == std::string::npos) return false;
  if (EndsWithTrailingSymbol(text)) return false;
  if (UPP2Utilities::IsValidUrl(text)) {
    LX_VLOG(1) << "Is good url: " << text;
    return true;
  }
  if (UPP2Utilities::IsValidAddress(text)) {
    LX_VLOG(1) << "Is good email: " << text;
    return true;
  }
  return false;
}

bool UniversalPreprocessor2::IsTwitterLink(std::string_view text) const {
  return !text.empty() && (text[0] == '@' || text[0] == '#') &&
         re2_util::FullMatch(text, *social_re_);
}

// "etc." has its first point at the last position and is refused without the pattern; "e.g." has
// it at 1 of 4 bytes and goes on to the match.
bool UniversalPreprocessor2::IsGenericAbbreviation(std::string_view text) const {
  // Every match holds two points at least (one closing each part), and most words that
  // end a sentence hold one: those need no match.
  return !text.empty() && text.back() == '.' &&
         text.find('.') != text.size() - 1 && re2_util::FullMatch(text, *abbreviation_re_);
}

// Takes only text and is_fixed from the splice and ignores its offsets: each piece starts where
// the one before ended. A token at 4 to 9 split into pieces of 2 and 3 bytes gives 4 to 6 and 6 to
// 9. The trimmed pieces must add up to the token's length; the list is changed even when they do
// not.
std::list<Token>::iterator UniversalPreprocessor2::SplitToken(const std::vector<Token>& splice,
                                                              std::list<Token>* tokens,
                                                              std::list<Token>::iterator token,
                                                              bool return_next) const {
  if (splice.empty()) LX_LOG(ERROR) << "SplitToken is called with empty splice.";
  int32_t pos = token->begin;
  auto first = token;
  bool inserted = false;
  for (const Token& element : splice) {
    std::string text(lexora::AsStd(absl::StripAsciiWhitespace(element.text)));
    if (text.empty()) LX_LOG(ERROR) << "Splice contains an empty token";
    const int32_t length = static_cast<int32_t>(text.size());
    // Inserting before token keeps the pieces in order, and list iterators stay valid, so token
    // can still be read for the check below.
    auto at = tokens->emplace(token, std::move(text), element.is_fixed, pos, pos + length);
    if (!inserted) {
      first = at;
      inserted = true;
    }
    pos += length;
  }
  // Compares lengths, not bytes. A mismatch is logged and the pieces stay in the list.
  if (pos != token->end) {
    std::string joined;
    for (const Token& element : splice) absl::StrAppend(&joined, element.text, " ");
    LX_LOG(ERROR) << "invalid token splice:\n'" << joined << "'\n"
                  << "original text: '" << token->text << "'";
  }
  auto next = tokens->erase(token);
  // With nothing inserted, first still points at the erased token, so the successor is returned
  // instead.
  return return_next || !inserted ? next : first;
}

const UniversalPreprocessor2::Operations& UniversalPreprocessor2::ThreadOperations(
    std::string_view todo) const {
  // Each thread keeps the todos it has met, so that a call shares no lock with the calls of
  // other threads. There is one engine per process, so the todo alone is the key.
  thread_local absl::flat_hash_map<std::string, Operations> resolved;
  if (const auto it = resolved.find(lexora::AsAbsl(todo)); it != resolved.end()) {
    return it->second;
  }
  if (resolved.size() >= kMaxCachedTodos) resolved.clear();
  return resolved.emplace(std::string(todo), GetOperations(todo)).first->second;
}

// Appends to the output and does not clear it, so that SafeTokenize can collect several inputs; on
// failure the caller clears it.
absl::Status UniversalPreprocessor2::TokenizeOne(Language language, const Operations& ops,
                                                 std::string_view text, bool is_fixed,
                                                 int32_t begin,
                                                 std::vector<Token>* tokenized_text) const {
  // One offset vector per thread: it is four ints per byte of text, large enough for each
  // fresh one to cost the allocator real work.
  thread_local std::vector<int> offsets;
  std::string normalized;
  // The offsets filled here are needed until the mapping at the end. As the vector belongs to the
  // thread, a step must not call the engine on the same thread in between, or it would overwrite
  // them.
  char_normalizer_.NormalizeCharacters(text, &normalized, &offsets);
  const int32_t normalized_size = static_cast<int32_t>(normalized.size());
  std::list<Token> list;
  // The list starts as one token that spans the whole normalised text from 0. The input's own
  // begin comes in only when the tokens are mapped back.
  list.emplace_back(std::move(normalized), is_fixed, 0, normalized_size);
  GetTagSeparatedTokens(&list);
  GetWhitespaceSeparatedTokens(&list);
  GetScriptSeparatedTokens(&list);
  LX_VLOG(1) << "Script separated tokens: " << TokensForLog(list);
  std::vector<Token> new_tokens;
  for (auto cursor = list.begin(); cursor != list.end();) {
    GetFixedTokenAnnotation(list, cursor);
    if (cursor->is_fixed) {
      LX_VLOG(1) << "Skip token: " << cursor->text;
      ++cursor;
      continue;
    }
    bool split = false;
    // The first step that yields tokens wins, and the loop is left. The cursor then stands on the
    // first piece, so each piece is checked for fixing and offered to all steps from the start.
    for (const UniversalPreprocComponent* op : ops) {
      new_tokens.clear();
      op->Tokenize(language, list, cursor, &new_tokens);
      if (new_tokens.empty()) continue;
      LX_VLOG(1) << op->GetShortName() << "\tTokenized text(" << cursor->text.size() << ") "
                 << cursor->text.substr(0, 100) << " into "
                 << step_util::TokensForLog(new_tokens);
      if (new_tokens.size() == 1 && !new_tokens[0].is_fixed) {
        LX_LOG(ERROR) << op->GetShortName() << " tokenized " << cursor->text
                      << " into a single token with is_fixed == false. It must return empty "
                         "new_tokens instead, which is equivalent and faster.";
      }
      cursor = SplitToken(new_tokens, &list, cursor, false);
      // A single piece is passed over even if it is not fixed. Otherwise a step that returned its
      // token unchanged would be applied to it for ever.
      if (new_tokens.size() == 1 && cursor != list.end()) ++cursor;
      split = true;
      break;
    }
    if (!split) ++cursor;
  }
  absl::Status status =
      char_normalizer_.AppendUnNormalized(text, offsets, begin, list, tokenized_text);
  // A long text's vector is not kept for the thread's life.
  if (offsets.capacity() > kMaxKeptOffsets) std::vector<int>().swap(offsets);
  return status;
}

absl::Status UniversalPreprocessor2::SafeTokenize(Language language_hint, std::string_view todo,
                                                  const std::list<Token>& input_text,
                                                  std::vector<Token>* tokenized_text) const {
  tokenized_text->clear();
  if (input_text.empty()) return absl::OkStatus();
  Language language = language_hint;
  if (language == i18n::languages::UNKNOWN_LANGUAGE) {
    // One language is chosen from all tokens together, so a token with no telling characters of
    // its own is treated like its neighbours. The joined text serves detection only.
    std::string all;
    for (const Token& token : input_text) all += token.text;
    language = DetectTextLanguage(all);
  }
  const Operations& ops = ThreadOperations(todo);
  for (const Token& input : input_text) {
    // TokenizeOne requires a text that is not empty, so empty tokens leave no trace in the output.
    if (input.text.empty()) continue;
    if (absl::Status status =
            TokenizeOne(language, ops, input.text, input.is_fixed, input.begin, tokenized_text);
        !status.ok()) {
      // Drops the tokens of earlier inputs too: a caller gets the complete result or nothing.
      tokenized_text->clear();
      return status;
    }
  }
  return absl::OkStatus();
}

absl::Status UniversalPreprocessor2::SafeTokenize(Language language_hint, std::string_view todo,
                                                  std::string_view text,
                                                  std::vector<Token>* tokenized_text) const {
  tokenized_text->clear();
  if (text.empty()) return absl::OkStatus();
  const Language language = language_hint == i18n::languages::UNKNOWN_LANGUAGE
                                ? DetectTextLanguage(text)
                                : language_hint;
  if (absl::Status status =
          TokenizeOne(language, ThreadOperations(todo), text, false, 0, tokenized_text);
      !status.ok()) {
    tokenized_text->clear();
    return status;
  }
  return absl::OkStatus();
}

absl::Status UniversalPreprocessor2::SafeTokenize(Language language_hint, std::string_view text,
                                                  std::vector<Token>* tokenized_text) const {
  // The temporary string from GetDefaultTodo lives until the whole call has returned, so the view
  // of it stays valid.
  return SafeTokenize(language_hint, GetDefaultTodo(), text, tokenized_text);
}

absl::Status UniversalPreprocessor2::SafeTokenize(std::string_view text,
                                                  std::vector<Token>* tokenized_text) const {
  return SafeTokenize(i18n::languages::UNKNOWN_LANGUAGE, text, tokenized_text);
}

// The caller cannot tell a failure from an input without tokens, as both leave the output empty;
// where that matters, call SafeTokenize.
void UniversalPreprocessor2::Tokenize(Language language_hint, std::string_view todo,
                                      const std::list<Token>& input_text,
                                      std::vector<Token>* tokenized_text) const {
  if (absl::Status status = SafeTokenize(language_hint, todo, input_text, tokenized_text);
      !status.ok()) {
    LX_LOG(ERROR) << "SafeTokenize(language_hint, todo, input_text, tokenized_text): " << status;
  }
}

void UniversalPreprocessor2::Tokenize(Language language_hint, std::string_view todo,
                                      std::string_view text,
                                      std::vector<Token>* tokenized_text) const {
  if (absl::Status status = SafeTokenize(language_hint, todo, text, tokenized_text);
      !status.ok()) {
    LX_LOG(ERROR) << "SafeTokenize(language_hint, todo, text, tokenized_text): " << status;
  }
}

void UniversalPreprocessor2::Tokenize(Language language_hint, std::string_view text,
                                      std::vector<Token>* tokenized_text) const {
  if (absl::Status status = SafeTokenize(language_hint, text, tokenized_text); !status.ok()) {
    LX_LOG(ERROR) << "SafeTokenize(language_hint, text, tokenized_text): " << status;
  }
}

void UniversalPreprocessor2::Tokenize(std::string_view text,
                                      std::vector<Token>* tokenized_text) const {
  if (absl::Status status = SafeTokenize(text, tokenized_text); !status.ok()) {
    LX_LOG(ERROR) << "SafeTokenize(text, tokenized_text): " << status;
  }
}

// The space goes in only once there is text before it, so the result never starts with a separator
// of its own.
std::string UniversalPreprocessor2::GetText(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& token : tokens) {
    if (!out.empty()) out.push_back(' ');
    out += token.text;
  }
  return out;
}

// Works on a copy because Normalize rewrites its text in place. The result of Normalize can be
// ignored: only two languages are refused, and UNKNOWN_LANGUAGE is neither. Offsets are of no use
// here, since only the token texts are returned.
std::string UniversalPreprocessor2::GetTokenizedText(std::string_view text) {
  std::string copy(text);
  Normalize(i18n::languages::UNKNOWN_LANGUAGE, &copy, nullptr, false);
  std::vector<Token> tokens;
  GetSingleton()->Tokenize(i18n::languages::UNKNOWN_LANGUAGE, GetDefaultTodo(), copy, &tokens);
  return GetText(tokens);
}

absl::Status UniversalPreprocessor2::NormalizeWithStatus(Language language, std::string* text,
                                                         OffsetMap* offset_map,
                                                         bool force_chillu) {
  std::string coerced;
  coerced.reserve(text->size());
  const int32_t length = static_cast<int32_t>(text->size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text->data(), i, length, c);
    if (c < 0) {
      // One space for each byte skipped, so "a\xFFb" becomes "a b", still three bytes, and
      // positions after it do not move.
      coerced.append(static_cast<size_t>(i - start), ' ');
    } else {
      coerced.append(*text, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  *text = std::move(coerced);
  // The refusals come after *text has been replaced, so a caller that ignores the status still
  // holds well-formed UTF-8 of the original length.
  if (language == i18n::languages::BURMESE) {
    return absl::UnimplementedError("Normalize not implemented for BURMESE on mobile");
  }
  if (language == i18n::languages::HAWAIIAN) {
    return absl::UnimplementedError("Normalize not implemented for HAWAIIAN on mobile");
  }
  std::string out;
  NormalizeUTF8::NormalizeForDisplay(*text, true, &out, offset_map);
  // Works on the output of the display normalisation and is handed the same offset_map, so it has
  // to come second. offset_map may be null, as in the short Normalize overload.
  if (language == i18n::languages::MALAYALAM || force_chillu) {
    NormalizeMalayalamChilluEncoding(&out, offset_map);
  }
  *text = std::move(out);
  return absl::OkStatus();
}

bool UniversalPreprocessor2::Normalize(Language language, std::string* text,
                                       OffsetMap* offset_map, bool force_chillu) {
  const absl::Status status = NormalizeWithStatus(language, text, offset_map, force_chillu);
  if (!status.ok()) LX_LOG(ERROR) << status.message();
  return status.ok();
}

bool UniversalPreprocessor2::Normalize(std::string* text) {
  return Normalize(i18n::languages::UNKNOWN_LANGUAGE, text, nullptr, false);
}

}  // namespace nlp::universal_preprocessor
