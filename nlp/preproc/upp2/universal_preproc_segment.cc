/*
 * Cuts a token into pieces according to the script of its first character that is not Common.
 * Tokenize finds that script, then gets one space-joined string from the character cutter or the
 * word segmenter, which TextToTokens makes into tokens. It fixes the pieces and adds up their
 * bytes, clearing the list on a mismatch, so that an empty list means the token stays as it is.
 * Initialize has to succeed before the word path yields anything, unless a segmenter was put in
 * for testing.
 */
#include "nlp/preproc/upp2/universal_preproc_segment.h"

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/preproc/upp2/script_lookup.h"
#include "nlp/preproc/upp2/step_util.h"
#include "unicode/utf8.h"

namespace nlp::universal_preprocessor {
namespace {

constexpr char kUseCharSegmenter[] = "use_char_segmenter";

// The script of the first character that is not Common, with kana and Bopomofo folded
// into Han and Greek and Cyrillic into Latin; Common when there is none.
UnicodeScript FirstScript(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t c;
    // Moves i past the character, so the continue below cannot loop on it; ill-formed bytes give a
    // negative c.
    U8_NEXT(bytes, i, length, c);
    const UnicodeScript script = GetUnicodeScript(c);
    switch (script) {
      case UScript_COMMON:
        continue;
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
  return UScript_COMMON;
}

// One piece per character, runs of ASCII digits kept together, joined by spaces.
std::string CutIntoCharacters(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  std::string joined;
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    U8_FWD_1(bytes, i, length);
    const bool digit =
        i - start == 1 && absl::ascii_isdigit(static_cast<unsigned char>(text[start]));
    // The space is left out only between two digits: 中2024年 grows as 中, 中 2, 中 20 and ends as 中
    // 2024 年. The last byte of a longer character is above 0x7F and so is no digit.
    if (!joined.empty() &&
        !(digit && absl::ascii_isdigit(static_cast<unsigned char>(joined.back())))) {
      joined += ' ';
    }
    joined.append(text, start, i - start);
  }
  return joined;
}

}  // namespace

absl::Status UniversalPreprocSegment::Initialize(std::string_view options) {
  // A second Initialize without the key goes back to the word segmenter.
  use_char_segmenter_ = false;
  auto parsed = step_util::ParseStepOptions(options);
  if (!parsed.ok()) return parsed.status();
  for (const auto& [key, value] : *parsed) {
    if (key == kUseCharSegmenter) {
      if (!absl::SimpleAtob(value, &use_char_segmenter_)) {
        return absl::InvalidArgumentError(absl::StrCat("Could not parse bool '", value, "'"));
      }
    } else {
      LX_LOG(WARNING) << "unknown argument: '" << value << "'";
    }
  }
  // Not reached when an option fails; until it is, Segmenter gives null unless a test segmenter is
  // set.
  initialized_ = true;
  return absl::OkStatus();
}

const SegmenterInterface* UniversalPreprocSegment::Segmenter() const {
  if (segmenter_ != nullptr) return segmenter_;
  return initialized_ ? Singleton<PELKSlimSegmenter>::get() : nullptr;
}

// Expects new_tokens to come in empty: the loop at the end fixes and counts everything it holds.
void UniversalPreprocSegment::Tokenize(i18n::languages::Language /*language*/,
                                       const std::list<Token>& /*tokens*/,
                                       const std::list<Token>::const_iterator& current,
                                       std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  const UnicodeScript script = FirstScript(text);
  // Covers the empty token and ones such as 123, which have no script to go by.
  if (script == UScript_COMMON) return;
  if (use_char_segmenter_) {
    switch (script) {
      case UScript_THAI:
      case UScript_LAO:
      case UScript_TIBETAN:
      case UScript_MYANMAR:
      case UScript_HANGUL:
      case UScript_KHMER:
      case UScript_HAN:
        TextToTokens(CutIntoCharacters(text), new_tokens);
        break;
      default:
        return;
    }
  } else {
    if (script != UScript_THAI && script != UScript_HANGUL && script != UScript_HAN) return;
    ProcessWithPELKSegmenter(text, new_tokens);
  }
  // Counted in bytes: 中文 has 6, so a list holding only 中 covers 3 and is cleared.
  size_t covered = 0;
  for (Token& token : *new_tokens) {
    token.is_fixed = true;
    covered += token.text.size();
  }
  if (covered != text.size()) {
    LX_VLOG(1) << "Segmented words do not cover the token, left unchanged: " << text;
    new_tokens->clear();
  }
}

void UniversalPreprocSegment::ProcessWithPELKSegmenter(const std::string& text,
                                                       std::vector<Token>* new_tokens) const {
  const SegmenterInterface* segmenter = Segmenter();
  // Adding nothing makes Tokenize count 0 bytes and keep the token.
  if (segmenter == nullptr) return;
  std::vector<std::string> words;
  segmenter->Segment(text, &words);
  // No words at all (which the word segmenter should never return for these scripts)
  // simply make no tokens: the token stays as it is.
  TextToTokens(absl::StrJoin(words, " "), new_tokens);
}

REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocSegment);

}  // namespace nlp::universal_preprocessor
