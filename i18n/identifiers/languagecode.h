// The value type by which the engine names a language: a parsed, canonical BCP-47 style
// tag ("en", "zh-Hant-TW", "ca-VALENCIA", "en-US-u-ca-gregory", "en-x-twain").
#ifndef LEXORA_I18N_IDENTIFIERS_LANGUAGECODE_H_
#define LEXORA_I18N_IDENTIFIERS_LANGUAGECODE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "i18n/identifiers/regioncode.h"
#include "i18n/identifiers/scriptcode.h"

namespace i18n_identifiers {

// A canonical language tag and packed indices of its subtags.
//
// The canonical string is the language subtag (lower case; empty for the root code), then
// optionally "-" script (title case), "-" region (upper case or digits), "-" each variant
// (upper case), the transform extension "-t...", the Unicode extension "-u..." and
// "-x-" private use. Codes of language, script and region only (at most 12 characters)
// keep the string inline and need no heap memory; any other code owns an Extra with the
// string and the extension data, deep-copied with the code and never shared.
//
// Invariants: the indices never point outside the canonical string; the script is a valid
// ScriptCode or kNumScriptCodes (no script); a region exists exactly when region_length()
// is not 0. Codes are immutable once built (only assignment changes one), so any number of
// threads may read a code at once. Codes are built by the language-code converter and the
// other builders through CreateInline() and CreateWithExtra(); this type does not parse.
//
// The Extra pointer sits in the first bytes of the payload. Pointer alignment keeps it on a
// word boundary wherever a code is stored (beside a byte, inside an optional), so that a
// leak checker scanning memory word by word still finds the Extra of a live code.
class alignas(void*) LanguageCode {
 public:
  // An owned, NUL-terminated character array; `size` counts the NUL. Empty: size 0.
  struct ImmutableString {
    ImmutableString() = default;
    ImmutableString(const ImmutableString& other) { *this = other.view(); }
    ImmutableString& operator=(const ImmutableString& other) {
      if (this != &other) *this = other.view();
      return *this;
    }
    // Allocates a zero-filled array of the text's length plus one and copies the text.
    ImmutableString& operator=(std::string_view text);
    std::string_view view() const {
      return size == 0 ? std::string_view() : std::string_view(chars.get(), size - 1);
    }

    uint64_t size = 0;
    std::unique_ptr<char[]> chars;
  };

  // What a code with variants, extensions or private use owns. A new one is empty.
  struct Extra {
    // A span of the canonical string.
    struct StringView {
      uint64_t start;
      uint64_t length;
    };
    // A keyword; starts are counted from base_end. A key without value has value start
    // and length 0.
    struct KeyValue {
      uint64_t key_start;
      uint64_t key_length;
      uint64_t value_start;
      uint64_t value_length;
    };

    Extra();
    // Deep copy, the transform language included.
    Extra(const Extra& other);
    // A copy without variants whose base part ends at `base_end`; for parent().
    Extra(const Extra& other, size_t base_end);
    Extra& operator=(const Extra&) = delete;
    ~Extra();

    ImmutableString canonicalized;
    // Length of the language-through-variants part; the extension part starts here.
    uint64_t base_end = 0;
    std::forward_list<StringView> variants;  // In string order.
    // The element order of these two carries no meaning; accessors sort by key.
    std::forward_list<KeyValue> transform_options;
    std::forward_list<KeyValue> options;
    uint64_t private_use_start = 0;   // From base_end; the first character after "-x-".
    uint64_t private_use_length = 0;  // 0: no private use.
    std::unique_ptr<LanguageCode> transform_language;
  };

  // The 13 bytes that hold either the inline canonical string (at most 12 characters and
  // a NUL) or, when the code has an Extra, the pointer to it in the first 8 bytes.
  struct Payload {
    // REQUIRES: text.size() <= 12 (a check stops the process otherwise).
    void SetInlineCanonicalized(std::string_view text);
    void CopyInlineCanonicalized(const Payload& other);

    Extra* extra() const {
      Extra* extra;
      std::memcpy(&extra, canonicalized, sizeof(extra));
      return extra;
    }
    void set_extra(Extra* extra) { std::memcpy(canonicalized, &extra, sizeof(extra)); }

    char canonicalized[13];
  };

  // The root code (empty string).
  LanguageCode();
  // Stores `text` unchanged as an inline canonical string with no subtag indices: the
  // empty start value of a builder. It does not parse.
  // REQUIRES: text.size() <= 12 (a check stops the process otherwise).
  explicit LanguageCode(std::string_view text);

  LanguageCode(const LanguageCode& other);
  LanguageCode& operator=(const LanguageCode& other);
  // The source is left as the root code.
  LanguageCode(LanguageCode&& other) noexcept;
  LanguageCode& operator=(LanguageCode&& other) noexcept;
  ~LanguageCode();

  // For builders of codes. `script` is kNumScriptCodes when there is no script subtag; a
  // region exists when `region_length` is 2 or 3. A violated invariant stops the process.
  static LanguageCode CreateInline(std::string_view canonicalized, int language_end,
                                   int parent_end, ScriptCode script, int region_start,
                                   int region_length);
  static LanguageCode CreateWithExtra(std::unique_ptr<Extra> extra, int language_end,
                                      int parent_end, ScriptCode script, int region_start,
                                      int region_length);

  // Process-wide instances, made on first use and never destroyed.
  static const LanguageCode& ROOT();
  static const LanguageCode& UNDEFINED();  // "und"

  // The canonical string; valid while the code lives unchanged.
  std::string_view ToString() const;

  // The language alone: the code itself when its string has at most 3 characters; "und"
  // when it has no language subtag of at least 2 characters.
  LanguageCode language_subtag() const;
  // Language and script only; "und" as for language_subtag().
  LanguageCode written_language() const;
  // The region subtag, or "ZZ".
  RegionCode region_subtag() const;
  // The variants in string order; empty when none.
  std::vector<std::string_view> variants() const;
  std::optional<LanguageCode> transform_language() const;
  // Keywords sorted by key; an empty value for a key without one.
  std::map<std::string_view, std::string_view> transform_options() const;
  std::map<std::string_view, std::string_view> options() const;
  // The text after "-x-", or empty.
  std::string_view private_use() const;
  // The next more general code: "zh-Hant-TW" -> "zh-Hant" -> "zh" -> root. A code with
  // region and variants first loses its variants; extensions stay until the root.
  LanguageCode parent() const;

  // The packed fields, for builders and for the converters that read them.
  int language_end() const { return language_end_; }
  int parent_end() const { return parent_end_; }
  bool has_script() const { return script_code_ != kNumScriptCodes; }
  // kNumScriptCodes when there is no script subtag.
  ScriptCode script_code() const { return static_cast<ScriptCode>(script_code_); }
  bool has_region() const { return region_length_ != 0; }
  int region_start() const { return region_start_; }
  int region_length() const { return region_length_; }
  bool has_extra() const { return has_extra_; }
  // The Extra, or null for an inline code.
  const Extra* extra() const { return has_extra_ ? payload_.extra() : nullptr; }

 private:
  void FreeExtra();
  void CopyFrom(const LanguageCode& other);

  Payload payload_;
  uint8_t language_end_ : 4;
  uint8_t parent_end_ : 4;
  uint8_t script_code_;
  uint8_t region_start_ : 4;
  uint8_t region_length_ : 3;
  uint8_t has_extra_ : 1;
};

static_assert(sizeof(LanguageCode) == 16 && alignof(LanguageCode) == alignof(void*));

// Equal canonical strings, byte for byte. There is no ordering and no hash: maps keyed by
// codes key them by their canonical string.
bool operator==(const LanguageCode& a, const LanguageCode& b);
inline bool operator!=(const LanguageCode& a, const LanguageCode& b) { return !(a == b); }

// Writes the canonical string; "nullptr" for a null pointer.
std::ostream& operator<<(std::ostream& os, const LanguageCode* code);
std::ostream& operator<<(std::ostream& os, const LanguageCode& code);

// Bytes attributed to a code: 16 inline; with an Extra also 72, the string, 24 per variant,
// 40 per keyword and the transform language's own estimate.
size_t EstimateMemoryOwned(const LanguageCode& code);

// An ordered, growable sequence of codes.
using LanguageCodeList = std::vector<LanguageCode>;

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_LANGUAGECODE_H_
