/*
 * Parses FEL text into a tree of feature descriptors by recursive descent with one item of
 * look-ahead. NextItem scans one item into the item_ fields; the parse methods start with their
 * first item already loaded and, on success, leave the first item they did not use. Parse resets
 * the scanner and calls ParseFeature for each top-level feature, which recurses for nested
 * features and calls ParseParameter within parentheses. A failure ends the parse through Error,
 * and descriptors added before it remain in the result.
 */
#include "nlp/pelk/components/common/mobile/fel_parser.h"

#include "absl/strings/str_cat.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"
#include "nlp/pelk/components/common/mobile/lite_strings.h"

namespace nlp_pelk::mobile {
namespace {

// These tests cover ASCII alone and do not depend on the locale, so other bytes never count as
// letters or spaces.
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Text holding nothing but white space and comments is valid and adds no feature.
absl::Status FELParser::Parse(std::string_view source, FeatureExtractorDescriptor* result) {
  source_ = source;
  pos_ = 0;
  line_start_ = 0;
  line_number_ = 1;
  item_start_ = 0;
  item_line_number_ = 1;
  item_type_ = END;
  item_text_.clear();

  if (absl::Status status = NextItem(); !status.ok()) return status;
  while (item_type_ != END) {
    if (item_type_ != NAME) return Error("Feature type name expected");
    if (absl::Status status = ParseFeature(result->add_feature(), 0); !status.ok()) {
      return status;
    }
  }
  return absl::OkStatus();
}

// Scanning moves pos_ only through here, which keeps the line number and line start right even
// inside a string that spans lines. The caller must have ruled out the end of the text.
void FELParser::Advance() {
  if (source_[pos_] == '\n') {
    ++line_number_;
    line_start_ = pos_ + 1;
  }
  ++pos_;
}

absl::Status FELParser::NextItem() {
  // White space and comments.
  while (!AtEnd()) {
    if (IsSpace(Current())) {
      Advance();
    } else if (Current() == '#') {
      while (!AtEnd() && Current() != '\n') Advance();
    } else {
      break;
    }
  }
  // Recorded after the skipping, so that Error reports the item itself; for an unterminated string
  // that is the opening quote.
  item_start_ = pos_;
  item_line_number_ = line_number_;
  item_text_.clear();
  if (AtEnd()) {
    item_type_ = END;
    return absl::OkStatus();
  }
  const char first = Current();
  // A lone sign or "1.5" also scans as one NUMBER. LiteAtoi judges it only when it is used as a
  // bare argument; as a parameter value it stays text.
  if (IsAsciiDigit(first) || first == '-' || first == '+') {
    item_type_ = NUMBER;
    item_text_.push_back(first);
    Advance();
    while (!AtEnd() && (IsAsciiDigit(Current()) || Current() == '.')) {
      item_text_.push_back(Current());
      Advance();
    }
  } else if (first == '"') {
    // The quotes are dropped and there are no escapes, so a string cannot contain a quote.
    item_type_ = STRING;
    Advance();
    while (!AtEnd() && Current() != '"') {
      item_text_.push_back(Current());
      Advance();
    }
    if (AtEnd()) return Error("Unterminated string");
    Advance();
  } else if (IsAsciiLetter(first) || first == '_' || first == '/') {
    // A hyphen belongs to a name but a dot does not, so "a-b.c" gives three items: "a-b", "." and
    // "c".
    item_type_ = NAME;
    while (!AtEnd() && (IsAsciiLetter(Current()) || IsAsciiDigit(Current()) ||
                        Current() == '-' || Current() == '/' || Current() == '_')) {
      item_text_.push_back(Current());
      Advance();
    }
  } else {
    item_type_ = CHAR;
    item_text_.push_back(first);
    Advance();
  }
  return absl::OkStatus();
}

// Expects the type name as the current item. The optional parts come in a fixed order: parameters,
// ":name", then either a braced block or one dotted feature.
absl::Status FELParser::ParseFeature(FeatureFunctionDescriptor* result, int depth) {
  // The input decides how deep the recursion goes, so this limit bounds the stack.
  if (depth >= kMaxNestingDepth) return Error("Feature nesting too deep");
  result->set_type(item_text_);
  if (absl::Status status = NextItem(); !status.ok()) return status;
  // "name=value" where a top-level feature belongs: a parameter outside any list.
  if (depth == 0 && IsChar('=')) return Error("Invalid syntax: feature expected");

  if (IsChar('(')) {
    while (true) {
      // Steps over the opening parenthesis in the first round and over a comma in later ones. An
      // empty list "a()" fails, since ")" is no parameter.
      if (absl::Status status = NextItem(); !status.ok()) return status;
      if (absl::Status status = ParseParameter(result); !status.ok()) return status;
      if (IsChar(')')) break;
      if (!IsChar(',')) return Error(") expected");
    }
    if (absl::Status status = NextItem(); !status.ok()) return status;
  }

  if (IsChar(':')) {
    if (absl::Status status = NextItem(); !status.ok()) return status;
    if (item_type_ != NAME && item_type_ != STRING) return Error("Feature name expected");
    result->set_name(item_text_);
    if (absl::Status status = NextItem(); !status.ok()) return status;
  }

  if (IsChar('{')) {
    if (absl::Status status = NextItem(); !status.ok()) return status;
    // Nested features follow each other without separators. If the text ends early, the END item
    // is not a NAME and the loop stops with an error.
    while (!IsChar('}')) {
      if (item_type_ != NAME) return Error("Feature type name expected");
      if (absl::Status status = ParseFeature(result->add_feature(), depth + 1); !status.ok()) {
        return status;
      }
    }
    if (absl::Status status = NextItem(); !status.ok()) return status;
  } else if (IsChar('.')) {
    if (absl::Status status = NextItem(); !status.ok()) return status;
    if (item_type_ != NAME) return Error("Feature type name expected");
    // The rest belongs to the innermost feature: in "a.b { c }" the block is read by b, so c is
    // nested in b.
    return ParseFeature(result->add_feature(), depth + 1);
  }
  return absl::OkStatus();
}

absl::Status FELParser::ParseParameter(FeatureFunctionDescriptor* result) {
  if (item_type_ == NUMBER) {
    int argument = 0;
    if (!LiteAtoi(item_text_, &argument)) return Error("Unable to parse number");
    result->set_argument(argument);
    return NextItem();
  }
  if (item_type_ != NAME) return Error("Syntax error in parameter list");
  Parameter* parameter = result->add_parameter();
  parameter->set_name(item_text_);
  if (absl::Status status = NextItem(); !status.ok()) return status;
  if (!IsChar('=')) return Error("= expected");
  if (absl::Status status = NextItem(); !status.ok()) return status;
  if (item_type_ != NAME && item_type_ != NUMBER && item_type_ != STRING) {
    return Error("Parameter value expected");
  }
  // Stored as text whatever the item type, so max=5 and max="5" give the same value.
  parameter->set_value(item_text_);
  return NextItem();
}

absl::Status FELParser::Error(std::string_view message) const {
  // A string running over several lines starts before the current line; its column is then given
  // as 1. Otherwise offset 12 on a line starting at 10 gives position 3.
  const size_t column = item_start_ >= line_start_ ? item_start_ - line_start_ + 1 : 1;
  const size_t shown_start = line_start_ <= pos_ ? line_start_ : pos_;
  // The excerpt ends at the scan position, so the marker stands after the last item read, while
  // the position names that item's start.
  const std::string report = absl::StrCat(
      "Error in feature model, line ", item_line_number_, ", position ", column, ": ",
      std::string(message), "\n    ", std::string(source_.substr(shown_start, pos_ - shown_start)),
      " <--HERE");
  PELKM_LOG(ERROR) << report;
  return absl::InvalidArgumentError(report);
}

}  // namespace nlp_pelk::mobile
