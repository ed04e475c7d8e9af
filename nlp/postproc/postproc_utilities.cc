/*
 * Classifies short texts, converts token and segment annotations to and from spacing and flags,
 * and capitalises titles. Text tests decode UTF-8 through one helper, so invalid bytes are handled
 * alike. For spacing, UserOutputToken first flattens a token's annotations into plain fields, and
 * GetSeparator then ranks the wishes of the left and right token; SetSeparator writes the
 * annotations that GetSeparator reads back. Title casing works on the older text model and
 * rewrites the raw text of its tokens in place.
 */
#include "nlp/postproc/postproc_utilities.h"

#include <algorithm>
#include <array>
#include <vector>

#include "absl/strings/match.h"
#include "base/logging.h"
#include "nlp/postproc/case_utils.h"
#include "unicode/uchar.h"
#include "unicode/utf8.h"

namespace nlp {
namespace {

// The first character of a non-empty text (U+FFFD for an invalid byte) and its length.
int32_t FirstChar(std::string_view text, int32_t* length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0;
  UChar32 c;
  // U8_NEXT reads the first byte without checking the length, hence the need for non-empty text.
  // It makes c negative for an ill-formed sequence and still advances i.
  U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
  *length = i;
  return c < 0 ? 0xFFFD : c;
}

// Returns the character if the text consists of exactly one, otherwise -1. "é" is 2 bytes and
// decodes with length 2, so it qualifies; "ab" decodes with length 1 out of 2 and gives -1.
int32_t SoleChar(std::string_view text) {
  if (text.empty()) return -1;
  int32_t length = 0;
  const int32_t c = FirstChar(text, &length);
  return static_cast<size_t>(length) == text.size() ? c : -1;
}

bool IsAsciiPunctuationByte(char c) {
  // Bytes of multi-byte UTF-8 characters fall outside these ranges whether char is signed or not,
  // so a caller skipping punctuation stops at the start of such a character.
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

void RemoveTokenAnnotation(nlp::Token* token, nlp::TokenAnnotation::AnnotationTypes type) {
  auto* annotations = token->mutable_annotations();
  // Runs backwards because DeleteSubrange shifts later entries down; going forwards would skip the
  // entry after each deletion. All annotations of the type are removed, duplicates included.
  for (int i = annotations->size() - 1; i >= 0; --i) {
    if (annotations->Get(i).type() == type) annotations->DeleteSubrange(i, 1);
  }
}

int FindSegmentAnnotation(const nlp::Segment& segment,
                          nlp::SegmentAnnotation::AnnotationTypes type) {
  for (int i = 0; i < segment.annotations_size(); ++i) {
    if (segment.annotations(i).type() == type) return i;
  }
  return -1;
}

void SetSegmentFlag(bool value, nlp::SegmentAnnotation::AnnotationTypes type,
                    nlp::Segment* segment) {
  LX_CHECK(segment != nullptr) << "segment != nullptr";
  const int index = FindSegmentAnnotation(*segment, type);
  // The flag is the mere presence of the annotation. Adding it only when absent keeps repeated
  // calls from piling up copies, which is what lets one deletion clear it.
  if (value && index < 0) segment->add_annotations()->set_type(type);
  if (!value && index >= 0) segment->mutable_annotations()->DeleteSubrange(index, 1);
}

}  // namespace

UserOutputToken::UserOutputToken(const ::Token* legacy_or_null, const nlp::Token& token,
                                 int index)
    : index(index), user_output(legacy_or_null != nullptr ? legacy_or_null->raw : token.surface()) {
  if (legacy_or_null != nullptr) {
    legacy_attached_to_next = legacy_or_null->attach_to_next;
    legacy_space_before = legacy_or_null->space_precedes;
  }
  for (const nlp::TokenAnnotation& annotation : token.annotations()) {
    switch (annotation.type()) {
      case nlp::TokenAnnotation::POSTPROC_ATTACH_TO_NEXT_TOKEN:
        no_separator_after = true;
        break;
      case nlp::TokenAnnotation::POSTPROC_HAS_PRECEDING_SPACE:
        separator_before_given = true;
        // Without a label the separator keeps its initial single blank, which is how SetSeparator
        // stores the default.
        if (annotation.labels_size() > 0) separator = annotation.labels(0).string_value();
        break;
      case nlp::TokenAnnotation::RIFT_GROUPS:
        if (annotation.labels_size() == 0) {
          LX_LOG(WARNING) << "TokenAnnotation::RIFT_GROUP is defined, "
                          << "but no value is specified";
        } else {
          rift_group = annotation.labels(0).int_value();
        }
        break;
      case nlp::TokenAnnotation::POSTPROC_USER_OUTPUT:
        if (annotation.labels_size() == 0) {
          LX_LOG(WARNING) << "TokenAnnotation::POSTPROC_USER_OUTPUT is defined, "
                          << "but no data is specified";
        } else {
          const std::string& output = annotation.labels(0).string_value();
          // Outputs with either of these endings are not taken over; the legacy raw text or the
          // token's surface, set in the initialiser list, stays in place.
          if (!absl::EndsWith(output, "~~POS=TRUNC") && !absl::EndsWith(output, "~~POS=HEADCOMP")) {
            user_output = output;
          }
        }
        break;
      default:
        break;
    }
  }
}

bool PostprocUtilities::IsPunctuation(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMarks = {
      "\xD8\x8C",  // U+060C
      " - ",       " , ",          " ; ",
      "，",        "、",           "！",  "？", "。",
      " \xD8\x8C ", " ， ",        " 、 ",
  };
  if (text.size() == 1 && std::string_view("!,-./:;=?").find(text[0]) != std::string_view::npos) {
    return true;
  }
  if (std::find(kMarks.begin(), kMarks.end(), text) != kMarks.end()) return true;
  // Texts of several characters that matched no entry above reach the class tests as -1.
  const int32_t c = SoleChar(text);
  return CharClasses::IsOpenQuote(c) || CharClasses::IsCloseQuote(c) ||
         CharClasses::IsStartSentencePunctuation(c) || CharClasses::IsEndSentencePunctuation(c) ||
         CharClasses::IsOpenExpressionPunctuation(c) ||
         CharClasses::IsCloseExpressionPunctuation(c) || CharClasses::IsOpenPunctuation(c) ||
         CharClasses::IsClosePunctuation(c) || CharClasses::IsLeadingSentencePunctuation(c) ||
         CharClasses::IsTrailingSentencePunctuation(c);
}

bool PostprocUtilities::IsGeorgian(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  int32_t length = 0;
  const int32_t c = FirstChar(text, &length);
  return (c >= 0x10A0 && c <= 0x10FF) || (c >= 0x2D00 && c <= 0x2D2F);
}

bool PostprocUtilities::StartsWithLowerCase(std::string_view text) {
  // Skips blanks and ASCII punctuation but not digits: in "(\"hello" two bytes are skipped and 'h'
  // decides, while "1st" is decided by '1' and gives false.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\f' || text[i] == '\v' ||
                             IsAsciiPunctuationByte(text[i]))) {
    ++i;
  }
  // Nothing but blanks and punctuation, or an empty text, counts as not lower case; this also
  // keeps FirstChar from getting empty text.
  if (i == text.size()) return false;
  const std::string rest(text.substr(i));
  // Tested before u_islower, so the result for Georgian letters does not depend on the case ICU
  // assigns them.
  if (IsGeorgian(rest.c_str())) return false;
  int32_t length = 0;
  return u_islower(FirstChar(rest, &length));
}

std::string PostprocUtilities::GetSeparator(const UserOutputToken& left,
                                            const UserOutputToken& right) {
  // The rules run from strongest to weakest, and a rift group on the left token beats even an
  // attach request. Left 3 and right 3 fall through, left 3 and right -1 give a blank, and left -1
  // falls through whatever the right token has.
  if (left.rift_group != -1 && left.rift_group != right.rift_group) return " ";
  // An explicit separator on the right token outranks the left token's wish to attach.
  if (left.no_separator_after && !right.separator_before_given) return "";
  if (right.separator_before_given) return right.separator.empty() ? " " : right.separator;
  return right.legacy_space_before ? " " : "";
}

std::string PostprocUtilities::GetSeparator(const nlp::Token& left, const nlp::Token& right) {
  // With no legacy tokens legacy_space_before stays false, so two tokens without annotations are
  // joined with no separator. The index plays no part in the choice, so 0 will do.
  return GetSeparator(UserOutputToken(nullptr, left, 0), UserOutputToken(nullptr, right, 0));
}

void PostprocUtilities::SetSeparator(std::string_view separator, nlp::Token* left,
                                     nlp::Token* right) {
  LX_CHECK(left != nullptr) << "left_token != nullptr";
  LX_CHECK(right != nullptr) << "right_token != nullptr";
  // Old wishes must go first: a preceding-space annotation left on the right token would override
  // a new empty separator. Only the annotations about this gap are removed. A rift group stays, so
  // GetSeparator may still answer with a blank after an empty separator was set.
  RemoveTokenAnnotation(left, nlp::TokenAnnotation::POSTPROC_ATTACH_TO_NEXT_TOKEN);
  RemoveTokenAnnotation(right, nlp::TokenAnnotation::POSTPROC_HAS_PRECEDING_SPACE);
  if (separator.empty()) {
    left->add_annotations()->set_type(nlp::TokenAnnotation::POSTPROC_ATTACH_TO_NEXT_TOKEN);
    return;
  }
  nlp::TokenAnnotation* annotation = right->add_annotations();
  annotation->set_type(nlp::TokenAnnotation::POSTPROC_HAS_PRECEDING_SPACE);
  if (!IsDefaultSeparator(separator)) {
    annotation->add_labels()->set_string_value(std::string(separator));
  }
}

bool PostprocUtilities::IsPartialSentence(const nlp::Segment& segment) {
  return FindSegmentAnnotation(segment, nlp::SegmentAnnotation::POSTPROC_PARTIAL_SENTENCE) >= 0;
}

void PostprocUtilities::SetPartialSentence(bool value, nlp::Segment* segment) {
  SetSegmentFlag(value, nlp::SegmentAnnotation::POSTPROC_PARTIAL_SENTENCE, segment);
}

bool PostprocUtilities::IsTitleOrHeadline(const nlp::Segment& segment) {
  return FindSegmentAnnotation(segment, nlp::SegmentAnnotation::POSTPROC_TITLE_OR_HEADLINE) >= 0;
}

void PostprocUtilities::SetTitleOrHeadline(bool value, nlp::Segment* segment) {
  SetSegmentFlag(value, nlp::SegmentAnnotation::POSTPROC_TITLE_OR_HEADLINE, segment);
}

namespace legacy_postproc {
namespace {

constexpr std::array<std::string_view, 19> kSmallWords = {
    "a",  "an", "the", "and",  "or", "nor",  "as", "at",   "atop", "by",
    "for", "in", "into", "of", "on", "onto", "to", "unto", "upon"};

bool HasLetter(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Ill-formed sequences give a negative c and are passed over, so a letter after them is still
    // found.
    if (c >= 0 && u_isalpha(c)) return true;
  }
  return false;
}

// Changes the first character only, so "(word" keeps its small 'w'. The text must not be empty;
// ProcessTextUnit ensures this by passing only tokens that contain a letter.
std::string UpperFirst(std::string_view text) {
  int32_t length = 0;
  FirstChar(text, &length);
  return q3icu::ToUpper("", text.substr(0, length)) + std::string(text.substr(length));
}

}  // namespace

bool TitleCase::Process(PreProcText* pptext) const {
  for (int u = 0; u < pptext->NUnits(); ++u) ProcessTextUnit(pptext->GetUnit(u));
  return true;
}

void TitleCase::ProcessTextUnit(TextUnit* unit) const {
  std::vector<int> classes(unit->NTokens());
  bool first_word = true;
  for (int i = 0; i < unit->NTokens(); ++i) {
    const std::string& raw = unit->GetToken(i)->raw;
    // Kinds are 0 for a token without letters, 1 for a small word and 2 for a word to capitalise.
    // The small-word match is exact and case-sensitive, so "Of" is kind 2.
    int kind = 2;
    if (!HasLetter(raw)) {
      kind = 0;
    } else if (std::find(kSmallWords.begin(), kSmallWords.end(), raw) != kSmallWords.end()) {
      kind = 1;
    }
    // Must come before first_word is cleared. Tokens without letters do not use up the first
    // position: a quote mark, "a", "man" become 0, 2, 2.
    if (kind != 0 && first_word) kind = 2;
    if (kind != 0) first_word = false;
    classes[i] = kind;
  }
  // The last word is known only once all tokens are classified, hence the separate pass. For
  // "what", "is", "it", "for", "?" the kinds are 2, 2, 2, 1, 0 and last_word is 3, so "for"
  // becomes "For" despite the mark after it. Without any word it stays -1 and nothing changes.
  int last_word = -1;
  for (int i = 0; i < unit->NTokens(); ++i) {
    if (classes[i] != 0) last_word = i;
  }
  for (int i = 0; i < unit->NTokens(); ++i) {
    if (classes[i] == 2 || (classes[i] == 1 && i == last_word)) {
      ::Token* token = unit->GetToken(i);
      token->raw = UpperFirst(token->raw);
    }
  }
}

}  // namespace legacy_postproc
}  // namespace nlp
