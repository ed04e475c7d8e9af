#include "text/normalize/normalize_utf8.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "text/normalize/html_utils.h"
#include "unicode/bytestream.h"
#include "unicode/normalizer2.h"
#include "unicode/uchar.h"
#include "unicode/udata.h"
#include "unicode/uniset.h"
#include "unicode/utf8.h"
#include "unicode/utypes.h"

namespace lexora::text_normalize_internal {
// The common-data package that holds "n4m.nrm" (generated at build time).
extern const unsigned char kN4mPackage[];
extern const size_t kN4mPackage_size;
}  // namespace lexora::text_normalize_internal

namespace {

constexpr size_t kMaxTextBytes = static_cast<size_t>(INT32_MAX);

// Holds an ICU error code and logs the error's name when it goes out of scope with a
// failure. The name says what went wrong without repeating any of the text.
class LoggedErrorCode {
 public:
  explicit LoggedErrorCode(const char* operation) : operation_(operation) {}
  LoggedErrorCode(const LoggedErrorCode&) = delete;
  LoggedErrorCode& operator=(const LoggedErrorCode&) = delete;
  ~LoggedErrorCode() {
    if (U_FAILURE(code_)) LX_LOG(ERROR) << operation_ << " failed: " << u_errorName(code_);
  }
  UErrorCode& code() { return code_; }
  bool failed() const { return U_FAILURE(code_); }

 private:
  const char* operation_;
  UErrorCode code_ = U_ZERO_ERROR;
};

const icu::Normalizer2* NfcNormalizer() {
  static const icu::Normalizer2* const normalizer = [] {
    LoggedErrorCode status("Creating the NFC normaliser");
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status.code());
    return status.failed() ? nullptr : n;
  }();
  return normalizer;
}

const icu::Normalizer2* MatchNormalizer() {
  static const icu::Normalizer2* const normalizer = [] {
    {
      // Adds the package to ICU's common data, searched after nothing else is found;
      // ICU keeps the pointer, and the array lives as long as the program.
      LoggedErrorCode status("Installing the n4m data");
      udata_setCommonData(lexora::text_normalize_internal::kN4mPackage, &status.code());
    }
    LoggedErrorCode status("Creating the n4m normaliser");
    const icu::Normalizer2* n =
        icu::Normalizer2::getInstance(nullptr, "n4m", UNORM2_COMPOSE, status.code());
    return status.failed() ? nullptr : n;
  }();
  return normalizer;
}

const icu::UnicodeSet* NonAsciiDigits() {
  static const icu::UnicodeSet* const digits = [] {
    LoggedErrorCode status("Creating the digit set");
    auto* set = new icu::UnicodeSet(UNICODE_STRING_SIMPLE("[[:Nd:]-[0-9]]"), status.code());
    set->freeze();
    return set;
  }();
  return digits;
}

bool Aliases(std::string_view text, const std::string* output) {
  const char* begin = output->data();
  return !text.empty() && text.data() >= begin && text.data() <= begin + output->size();
}

icu::StringPiece Piece(std::string_view text) {
  return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

// Appends the normaliser's form of `text` to `*output`, adding to `edits` when not null.
// Without a normaliser the text is copied unchanged.
void AppendNormalized(const icu::Normalizer2* normalizer, std::string_view text,
                      std::string* output, icu::Edits* edits) {
  if (text.empty()) return;
  if (normalizer == nullptr) {
    output->append(text);
    if (edits != nullptr) edits->addUnchanged(static_cast<int32_t>(text.size()));
    return;
  }
  icu::StringByteSink<std::string> sink(output);
  LoggedErrorCode status("Normalisation");
  normalizer->normalizeUTF8(U_EDITS_NO_RESET, Piece(text), sink, edits, status.code());
}

// Helps the operations that may write into their own input.
class OutputGuard {
 public:
  OutputGuard(std::string_view* text, std::string* output) {
    if (Aliases(*text, output)) {
      copy_.assign(text->data(), text->size());
      *text = copy_;
    }
    output->clear();
    output->reserve(text->size());
  }

 private:
  std::string copy_;
};

enum class Mode { kQnfc, kDisplay, kMatchHtml };

bool IsDirectionalControl(UChar32 c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The escape string of a markup character or of its full-width form, or null.
const char* EscapeOf(UChar32 c) {
  switch (c) {
    case 0x22: case 0xFF02: return "&quot;";
    case 0x26: case 0xFF06: return "&amp;";
    case 0x27: case 0xFF07: return "&apos;";
    case 0x3C: case 0xFF1C: return "&lt;";
    case 0x3E: case 0xFF1E: return "&gt;";
    default: return nullptr;
  }
}

struct Item {
  enum Kind { kNone, kCopy, kEscape, kDeleted, kDecoded } kind = kNone;
  int length = 0;
  const char* escape = nullptr;
  UChar32 c = 0;
};

// Decodes the three-byte sequence at `p`, or returns -1.
UChar32 ThreeByteAt(std::string_view in, size_t p) {
  if (in.size() - p < 3) return -1;
  const auto b0 = static_cast<uint8_t>(in[p]), b1 = static_cast<uint8_t>(in[p + 1]),
             b2 = static_cast<uint8_t>(in[p + 2]);
  if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return -1;
  return ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

Item FindItem(Mode mode, bool html, std::string_view in, size_t p) {
  Item item;
  const auto b = static_cast<uint8_t>(in[p]);
  if (mode != Mode::kMatchHtml && (b == '<' || b == '>')) {
    item.kind = Item::kCopy;
    item.length = 1;
  } else if (b == 0xE2 && mode == Mode::kDisplay) {
    if (IsDirectionalControl(ThreeByteAt(in, p))) {
      item.kind = Item::kDeleted;
      item.length = 3;
    }
  } else if (b == 0xEF && mode == Mode::kMatchHtml) {
    const UChar32 c = ThreeByteAt(in, p);
    if (c >= 0xFF00 && (item.escape = EscapeOf(c)) != nullptr) {
      item.kind = Item::kEscape;
      item.length = 3;
    }
  } else if (b == '&' && html) {
    int consumed = 0;
    const int available = static_cast<int>(in.size() - p);
    const int c = utf8::HtmlUtils::ReadEntity(in.data() + p, available, &consumed);
    if (c < 0) return item;
    item.length = consumed;
    if (c <= 0x3E && (item.escape = EscapeOf(c)) != nullptr) {
      item.kind = Item::kEscape;
    } else if (mode == Mode::kDisplay && IsDirectionalControl(c)) {
      item.kind = Item::kDeleted;
    } else if (mode == Mode::kMatchHtml && c >= 0xFF00 && (item.escape = EscapeOf(c))) {
      item.kind = Item::kEscape;
    } else {
      item.kind = Item::kDecoded;
      item.c = c;
    }
  }
  return item;
}

// Bytes at which an item may start.
bool MayStartItem(uint8_t b) { return b == '<' || b == '>' || b == '&' || b == 0xE2 || b == 0xEF; }

// The input is cut into stretches at hard boundaries (markup characters, escaped
// references and the end). Each stretch is normalised as a whole after its character
// references are decoded and its deleted characters dropped; a stretch without either is
// handed to the normaliser directly. The boundaries themselves are written unchanged or
// as escape strings, so they never combine with their neighbours.
void NormalizePlus(const icu::Normalizer2* normalizer, Mode mode, bool html, std::string_view in,
                   std::string* output, icu::Edits* edits) {
  std::string decoded;       // the current stretch with its items resolved
  icu::Edits decode_edits;   // stretch input -> decoded
  icu::Edits stretch_edits;  // decoded -> output
  bool rewritten = false;    // whether `decoded` stands for the current stretch
  size_t w = 0;              // start of the not yet written input
  size_t copied = 0;         // end of the input taken into `decoded`

  auto take_text = [&](size_t end) {
    decoded.append(in.data() + copied, end - copied);
    if (edits != nullptr) decode_edits.addUnchanged(static_cast<int32_t>(end - copied));
    copied = end;
  };
  auto flush = [&](size_t end) {
    if (!rewritten) {
      AppendNormalized(normalizer, in.substr(w, end - w), output, edits);
      return;
    }
    take_text(end);
    if (edits == nullptr) {
      AppendNormalized(normalizer, decoded, output, nullptr);
    } else {
      stretch_edits.reset();
      AppendNormalized(normalizer, decoded, output, &stretch_edits);
      LoggedErrorCode status("Merging edits");
      edits->mergeAndAppend(decode_edits, stretch_edits, status.code());
      decode_edits.reset();
    }
    decoded.clear();
    rewritten = false;
  };

  size_t p = 0;
  while (p < in.size()) {
    if (!MayStartItem(static_cast<uint8_t>(in[p]))) {
      ++p;
      continue;
    }
    const Item item = FindItem(mode, html, in, p);
    const auto length = static_cast<size_t>(item.length);
    switch (item.kind) {
      case Item::kNone:
        ++p;
        continue;
      case Item::kCopy:
      case Item::kEscape:
        flush(p);
        if (item.kind == Item::kCopy) {
          output->push_back(in[p]);
          if (edits != nullptr) edits->addUnchanged(1);
        } else {
          const std::string_view escape(item.escape);
          output->append(escape);
          if (edits != nullptr) {
            edits->addReplace(item.length, static_cast<int32_t>(escape.size()));
          }
        }
        w = copied = p + length;
        break;
      case Item::kDeleted:
      case Item::kDecoded: {
        if (!rewritten) {
          rewritten = true;
          copied = w;
        }
        take_text(p);
        int32_t new_length = 0;
        if (item.kind == Item::kDecoded) {
          // The reader yields scalar values only (never a surrogate or above U+10FFFF).
          char bytes[U8_MAX_LENGTH];
          int32_t n = 0;
          U8_APPEND_UNSAFE(bytes, n, item.c);
          decoded.append(bytes, static_cast<size_t>(n));
          new_length = n;
        }
        if (edits != nullptr) decode_edits.addReplace(item.length, new_length);
        copied = p + length;
        break;
      }
    }
    p += length;
  }
  flush(in.size());
}

void NormalizePlusInto(const icu::Normalizer2* normalizer, Mode mode, bool html,
                       std::string_view text, std::string* output, OffsetMap* offset_map) {
  OutputGuard guard(&text, output);
  icu::Edits* edits = NormalizeUTF8::GetOffsetMapEdits(offset_map);
  if (text.size() > kMaxTextBytes) {
    output->assign(text);
    return;
  }
  NormalizePlus(normalizer, mode, html, text, output, edits);
}

// Appends `text` with its non-ASCII decimal digits folded to ASCII.
void AppendFoldedDigits(std::string_view text, std::string* output, icu::Edits* edits) {
  const icu::UnicodeSet* digits = NonAsciiDigits();
  const auto n = static_cast<int32_t>(text.size());
  const char* s = text.data();
  int32_t p = 0;
  while (p < n) {
    const int32_t keep = digits->spanUTF8(s + p, n - p, USET_SPAN_NOT_CONTAINED);
    if (keep > 0) {
      output->append(s + p, static_cast<size_t>(keep));
      if (edits != nullptr) edits->addUnchanged(keep);
      p += keep;
    }
    if (p >= n) break;
    const int32_t end = p + digits->spanUTF8(s + p, n - p, USET_SPAN_CONTAINED);
    while (p < end) {
      const int32_t start = p;
      UChar32 c;
      U8_NEXT(s, p, end, c);
      output->push_back(static_cast<char>('0' + u_charDigitValue(c)));
      if (edits != nullptr) edits->addReplace(p - start, 1);
    }
  }
}

}  // namespace

icu::Edits* NormalizeUTF8::GetOffsetMapEdits(OffsetMap* offset_map) {
  if (offset_map == nullptr) return nullptr;
  offset_map->edits_.reset();
  return &offset_map->edits_;
}

std::string NormalizeUTF8::NormalizeForMatch(std::string_view text) {
  std::string output;
  NormalizeForMatch(text, &output, nullptr);
  return output;
}

void NormalizeUTF8::NormalizeForMatch(std::string_view text, std::string* output,
                                      OffsetMap* offset_map) {
  OutputGuard guard(&text, output);
  icu::Edits* edits = GetOffsetMapEdits(offset_map);
  if (text.size() > kMaxTextBytes) {
    output->assign(text);
    return;
  }
  AppendNormalized(MatchNormalizer(), text, output, edits);
}

bool NormalizeUTF8::IsNormalizedForMatch(std::string_view text) {
  const icu::Normalizer2* normalizer = MatchNormalizer();
  if (normalizer == nullptr || text.size() > kMaxTextBytes) return true;
  LoggedErrorCode status("Normalisation check");
  const bool normalized = normalizer->isNormalizedUTF8(Piece(text), status.code());
  return normalized && !status.failed();
}

void NormalizeUTF8::NormalizeForMatchHtml(std::string_view text, std::string* output,
                                          OffsetMap* offset_map) {
  NormalizePlusInto(MatchNormalizer(), Mode::kMatchHtml, /*html=*/true, text, output,
                    offset_map);
}

void NormalizeUTF8::NormalizeForDisplay(std::string_view text, bool plain_text,
                                        std::string* output, OffsetMap* offset_map) {
  NormalizePlusInto(NfcNormalizer(), Mode::kDisplay, !plain_text, text, output, offset_map);
}

void NormalizeUTF8::NormalizeToQNFC(std::string_view text, bool plain_text, std::string* output,
                                    OffsetMap* offset_map) {
  NormalizePlusInto(NfcNormalizer(), Mode::kQnfc, !plain_text, text, output, offset_map);
}

void NormalizeUTF8::NormalizeDecimalDigits(std::string_view text, std::string* output,
                                           OffsetMap* offset_map) {
  OutputGuard guard(&text, output);
  icu::Edits* edits = GetOffsetMapEdits(offset_map);
  if (text.size() > kMaxTextBytes) {
    output->assign(text);
    return;
  }
  AppendFoldedDigits(text, output, edits);
}

void NormalizeUTF8::NormalizeDecimalDigits(std::string* text, OffsetMap* offset_map) {
  icu::Edits* edits = GetOffsetMapEdits(offset_map);
  if (text->size() > kMaxTextBytes) return;
  const icu::UnicodeSet* digits = NonAsciiDigits();
  const auto keep = static_cast<size_t>(
      digits->spanUTF8(text->data(), static_cast<int32_t>(text->size()), USET_SPAN_NOT_CONTAINED));
  if (edits != nullptr && keep > 0) edits->addUnchanged(static_cast<int32_t>(keep));
  if (keep == text->size()) return;
  const std::string rest = text->substr(keep);
  text->resize(keep);
  AppendFoldedDigits(rest, text, edits);
}
