/*
 * Stores a parsed language tag in 16 bytes: a canonical string and small indices that cut it into
 * subtags. Tags of language, script and region hold the string in the object, while tags with
 * variants, extensions or private use own a heap Extra; has_extra_ tells which reading of the
 * payload applies, so the two must change together. Builders hand finished strings and indices to
 * CreateInline() or CreateWithExtra(), which check them once, and the accessors then slice the
 * string relying on those checks. parent() and the subtag accessors build their shortened codes
 * through the same functions.
 */
#include "i18n/identifiers/languagecode.h"

#include <string>
#include <utility>

#include "base/logging.h"

namespace i18n_identifiers {
namespace {

// script_code_ keeps this value in one byte and has_script() compares that byte with
// kNumScriptCodes, so the number of scripts must not exceed 255.
constexpr uint8_t kNoScript = kNumScriptCodes;
// These three figures are fixed, not sizeof results: a new field in Extra or in its list elements
// leaves EstimateMemoryOwned() unchanged until they are edited.
constexpr size_t kExtraSizeEstimate = 72;
constexpr size_t kVariantSizeEstimate = 24;
constexpr size_t kKeyValueSizeEstimate = 40;

// std::forward_list has no size(), so the elements are counted by walking the list.
template <typename T>
size_t ListSize(const std::forward_list<T>& list) {
  size_t size = 0;
  for (auto it = list.begin(); it != list.end(); ++it) ++size;
  return size;
}

// Turns stored offsets into views of the Extra's string, so the map is usable only while that
// Extra lives. In "en-US-u-ca-gregory" base_end is 5 and the extension part is "-u-ca-gregory";
// key start 3, length 2 gives "ca", and value start 6, length 7 gives "gregory". If a key occurs
// twice, emplace() keeps the one that comes first in the list.
std::map<std::string_view, std::string_view> KeyValues(
    const LanguageCode::Extra* extra, const std::forward_list<LanguageCode::Extra::KeyValue>& list) {
  std::map<std::string_view, std::string_view> result;
  const std::string_view extensions = extra->canonicalized.view().substr(extra->base_end);
  for (const auto& kv : list) {
    result.emplace(extensions.substr(kv.key_start, kv.key_length),
                   kv.value_length == 0 ? std::string_view()
                                        : extensions.substr(kv.value_start, kv.value_length));
  }
  return result;
}

// The start is tested first and the length is then compared with what remains. Adding start and
// length instead could wrap around in 64 bits and let a huge length pass.
void CheckKeyValuesInside(const std::forward_list<LanguageCode::Extra::KeyValue>& list,
                          size_t extension_length) {
  for (const auto& kv : list) {
    LX_CHECK(kv.key_start <= extension_length &&
             kv.key_length <= extension_length - kv.key_start);
    LX_CHECK(kv.value_start <= extension_length &&
             kv.value_length <= extension_length - kv.value_start);
  }
}

}  // namespace

LanguageCode::ImmutableString& LanguageCode::ImmutableString::operator=(std::string_view text) {
  // The new array is filled before the old one is released, so `text` may be a view into this
  // string's own characters. The extra byte stays zero as the terminator; "en" is stored with size
  // 3.
  auto fresh = std::make_unique<char[]>(text.size() + 1);  // zero-filled
  if (!text.empty()) std::memcpy(fresh.get(), text.data(), text.size());
  chars = std::move(fresh);
  size = text.size() + 1;
  return *this;
}

LanguageCode::Extra::Extra() = default;

// Offsets can be copied as they are because they refer to the string, which is copied too. The
// transform language is copied through LanguageCode's copy constructor, so nested Extras are
// duplicated down to a code that has none.
LanguageCode::Extra::Extra(const Extra& other)
    : canonicalized(other.canonicalized),
      base_end(other.base_end),
      variants(other.variants),
      transform_options(other.transform_options),
      options(other.options),
      private_use_start(other.private_use_start),
      private_use_length(other.private_use_length),
      transform_language(other.transform_language == nullptr
                             ? nullptr
                             : std::make_unique<LanguageCode>(*other.transform_language)) {}

// The string is still the full old one here, and parent() replaces it before the code is built.
// Keyword and private-use offsets stay valid because they count from base_end, which moves
// together with the extension text.
LanguageCode::Extra::Extra(const Extra& other, size_t new_base_end)
    : canonicalized(other.canonicalized),
      base_end(new_base_end),
      transform_options(other.transform_options),
      options(other.options),
      private_use_start(other.private_use_start),
      private_use_length(other.private_use_length),
      transform_language(other.transform_language == nullptr
                             ? nullptr
                             : std::make_unique<LanguageCode>(*other.transform_language)) {}

LanguageCode::Extra::~Extra() = default;

void LanguageCode::Payload::SetInlineCanonicalized(std::string_view text) {
  const size_t length = text.size();
  // Strictly less, since one of the 13 bytes must remain for the NUL: 12 characters fit, 13 stop
  // the process.
  LX_CHECK(length < sizeof(canonicalized));
  if (length > 0) std::memcpy(canonicalized, text.data(), length);
  // Clearing the whole tail, not just one byte, also wipes what is left of an earlier pointer or
  // longer string.
  std::memset(canonicalized + length, 0, sizeof(canonicalized) - length);
}

void LanguageCode::Payload::CopyInlineCanonicalized(const Payload& other) {
  std::memcpy(canonicalized, other.canonicalized, sizeof(canonicalized));
}

LanguageCode::LanguageCode() : LanguageCode(std::string_view()) {}

// The script starts as kNoScript and not 0, because has_script() reads every value other than
// kNumScriptCodes as a script.
LanguageCode::LanguageCode(std::string_view text)
    : language_end_(0),
      parent_end_(0),
      script_code_(kNoScript),
      region_start_(0),
      region_length_(0),
      has_extra_(0) {
  payload_.SetInlineCanonicalized(text);
}

// Overwrites the payload without releasing anything, so the caller must hold no Extra: the copy
// constructor starts with raw members, and the assignment calls FreeExtra() first.
void LanguageCode::CopyFrom(const LanguageCode& other) {
  language_end_ = other.language_end_;
  parent_end_ = other.parent_end_;
  script_code_ = other.script_code_;
  region_start_ = other.region_start_;
  region_length_ = other.region_length_;
  has_extra_ = other.has_extra_;
  if (other.has_extra_) {
    payload_.set_extra(new Extra(*other.payload_.extra()));
  } else {
    payload_.CopyInlineCanonicalized(other.payload_);
  }
}

// The pointer's bytes stay in the payload, but with has_extra_ at 0 they are no longer read as a
// pointer. Callers that keep the object then write a new payload.
void LanguageCode::FreeExtra() {
  if (has_extra_) delete payload_.extra();
  has_extra_ = 0;
}

LanguageCode::LanguageCode(const LanguageCode& other) { CopyFrom(other); }

LanguageCode& LanguageCode::operator=(const LanguageCode& other) {
  // Without this test FreeExtra() would delete the very Extra that CopyFrom() is about to read.
  if (this == &other) return *this;
  FreeExtra();
  CopyFrom(other);
  return *this;
}

LanguageCode::LanguageCode(LanguageCode&& other) noexcept {
  // Copies all 16 bytes, packed fields and a possible Extra pointer included, so a move allocates
  // nothing. For a moment both objects hold the same pointer, and clearing the source's has_extra_
  // is what prevents a second delete.
  std::memcpy(static_cast<void*>(this), &other, sizeof(LanguageCode));
  // The source gives up its Extra and is left as the root code.
  other.has_extra_ = 0;
  other.payload_.SetInlineCanonicalized("");
  other.language_end_ = other.parent_end_ = 0;
  other.script_code_ = kNoScript;
  other.region_start_ = other.region_length_ = 0;
}

LanguageCode& LanguageCode::operator=(LanguageCode&& other) noexcept {
  // On self-move the code would otherwise free its own Extra and then reset itself to the root
  // code.
  if (this == &other) return *this;
  FreeExtra();
  std::memcpy(static_cast<void*>(this), &other, sizeof(LanguageCode));
  other.has_extra_ = 0;
  other.payload_.SetInlineCanonicalized("");
  other.language_end_ = other.parent_end_ = 0;
  other.script_code_ = kNoScript;
  other.region_start_ = other.region_length_ = 0;
  return *this;
}

LanguageCode::~LanguageCode() { FreeExtra(); }

// The limits of 16 come from the 4-bit index fields, which would silently drop higher bits. For
// "zh-Hant-TW" the arguments are language_end 2, parent_end 7, region_start 8 and region_length 2,
// and 8 + 2 just reaches the string's length of 10. The constructor adds the limit of 12
// characters.
LanguageCode LanguageCode::CreateInline(std::string_view canonicalized, int language_end,
                                        int parent_end, ScriptCode script, int region_start,
                                        int region_length) {
  const int length = static_cast<int>(canonicalized.size());
  LX_CHECK(language_end >= 0 && language_end <= length && language_end < 16);
  LX_CHECK(parent_end >= 0 && parent_end <= length && parent_end < 16);
  LX_CHECK(static_cast<int>(script) <= kNumScriptCodes);
  LX_CHECK(region_length == 0 || region_length == 2 || region_length == 3);
  LX_CHECK(region_start >= 0 && region_start < 16 && region_start + region_length <= length);
  LanguageCode code(canonicalized);
  code.language_end_ = language_end;
  code.parent_end_ = parent_end;
  code.script_code_ = static_cast<uint8_t>(script);
  // Without a region the start is set to 0, so codes without one carry the same fields whatever
  // start was passed.
  code.region_start_ = region_length == 0 ? 0 : region_start;
  code.region_length_ = region_length;
  return code;
}

// Takes ownership of the Extra and checks its offsets as well, because later accessors cut the
// string with them and do not test them again. Variants must lie inside the first base_end
// characters; keywords and private use must lie in the part after it.
LanguageCode LanguageCode::CreateWithExtra(std::unique_ptr<Extra> extra, int language_end,
                                           int parent_end, ScriptCode script,
                                           int region_start, int region_length) {
  LX_CHECK(extra != nullptr);
  const std::string_view text = extra->canonicalized.view();
  const size_t length = text.size();
  LX_CHECK(language_end >= 0 && static_cast<size_t>(language_end) <= length &&
           language_end < 16);
  LX_CHECK(parent_end >= 0 && static_cast<size_t>(parent_end) <= length && parent_end < 16);
  LX_CHECK(static_cast<int>(script) <= kNumScriptCodes);
  LX_CHECK(region_length == 0 || region_length == 2 || region_length == 3);
  LX_CHECK(region_start >= 0 && region_start < 16 &&
           static_cast<size_t>(region_start + region_length) <= length);
  LX_CHECK(extra->base_end <= length);
  for (const auto& variant : extra->variants) {
    LX_CHECK(variant.start <= extra->base_end &&
             variant.length <= extra->base_end - variant.start);
  }
  const size_t extension_length = length - extra->base_end;
  CheckKeyValuesInside(extra->transform_options, extension_length);
  CheckKeyValuesInside(extra->options, extension_length);
  LX_CHECK(extra->private_use_start <= extension_length &&
           extra->private_use_length <= extension_length - extra->private_use_start);

  LanguageCode code;
  code.language_end_ = language_end;
  code.parent_end_ = parent_end;
  code.script_code_ = static_cast<uint8_t>(script);
  code.region_start_ = region_length == 0 ? 0 : region_start;
  code.region_length_ = region_length;
  // Ownership passes from the unique_ptr to the raw pointer in the payload; has_extra_ must be set
  // with it, or the destructor would not free the Extra.
  code.payload_.set_extra(extra.release());
  code.has_extra_ = 1;
  return code;
}

const LanguageCode& LanguageCode::ROOT() {
  static const LanguageCode* const root = new LanguageCode();
  return *root;
}

const LanguageCode& LanguageCode::UNDEFINED() {
  static const LanguageCode* const undefined =
      new LanguageCode(CreateInline("und", 3, 0, static_cast<ScriptCode>(kNoScript), 0, 0));
  return *undefined;
}

// For an inline code the view points into the object itself, so moving, assigning or destroying
// the code invalidates it. strnlen() bounds the search for the NUL to the 13 payload bytes.
std::string_view LanguageCode::ToString() const {
  if (has_extra_) return payload_.extra()->canonicalized.view();
  return std::string_view(payload_.canonicalized,
                          strnlen(payload_.canonicalized, sizeof(payload_.canonicalized)));
}

LanguageCode LanguageCode::language_subtag() const {
  const std::string_view text = ToString();
  if (text.size() <= 3) return *this;
  // A longer string with no language subtag, such as one made of private use only, has
  // language_end_ 0 and falls through to "und".
  if (language_end_ >= 2) {
    return CreateInline(text.substr(0, language_end_), language_end_, 0,
                        static_cast<ScriptCode>(kNoScript), 0, 0);
  }
  return UNDEFINED();
}

LanguageCode LanguageCode::written_language() const {
  const std::string_view text = ToString();
  // A script takes 5 characters, the hyphen and four letters: "zh-Hant-TW" gives 2 + 5 = 7 and so
  // "zh-Hant". When the string has exactly this length the code is returned as it is, which also
  // makes the root code its own written language.
  const size_t written_length = language_end_ + (has_script() ? 5 : 0);
  if (text.size() == written_length) return *this;
  if (language_end_ >= 2) {
    return CreateInline(text.substr(0, written_length), language_end_,
                        has_script() ? language_end_ : 0, script_code(), 0, 0);
  }
  return UNDEFINED();
}

RegionCode LanguageCode::region_subtag() const {
  if (region_length_ == 0) return RegionCode();
  return RegionCode(ToString().substr(region_start_, region_length_));
}

// The views point into this code's Extra and end with it; inline codes cannot have variants.
std::vector<std::string_view> LanguageCode::variants() const {
  std::vector<std::string_view> result;
  if (!has_extra_) return result;
  const Extra* extra = payload_.extra();
  const std::string_view text = extra->canonicalized.view();
  for (const auto& variant : extra->variants) {
    result.push_back(text.substr(variant.start, variant.length));
  }
  return result;
}

std::optional<LanguageCode> LanguageCode::transform_language() const {
  if (!has_extra_ || payload_.extra()->transform_language == nullptr) return std::nullopt;
  return *payload_.extra()->transform_language;
}

std::map<std::string_view, std::string_view> LanguageCode::transform_options() const {
  if (!has_extra_) return {};
  return KeyValues(payload_.extra(), payload_.extra()->transform_options);
}

std::map<std::string_view, std::string_view> LanguageCode::options() const {
  if (!has_extra_) return {};
  return KeyValues(payload_.extra(), payload_.extra()->options);
}

std::string_view LanguageCode::private_use() const {
  if (!has_extra_) return {};
  const Extra* extra = payload_.extra();
  if (extra->private_use_length == 0) return {};
  return extra->canonicalized.view().substr(extra->base_end + extra->private_use_start,
                                            extra->private_use_length);
}

// parent_end_ is where the parent's language-through-region part ends. "zh-Hant-TW" has 7 there
// and gives "zh-Hant", whose own value 2 leads to "zh", whose 0 leads to the root. Extensions
// alone do not delay that last step, as the test for 0 comes first.
LanguageCode LanguageCode::parent() const {
  if (parent_end_ == 0) return ROOT();
  const std::string_view text = ToString();
  const Extra* extra = this->extra();
  const bool has_variants = extra != nullptr && !extra->variants.empty();
  const bool keeps_extensions =
      extra != nullptr && (!extra->transform_options.empty() || !extra->options.empty() ||
                           extra->private_use_length != 0 || extra->transform_language != nullptr);

  // The script survives only if something after it, a region or variants, is there to be dropped
  // first; in the same way the region survives only if variants are dropped.
  const bool keeps_script = has_script() && (has_region() || has_variants);
  const bool keeps_region = has_region() && has_variants;
  const ScriptCode script = keeps_script ? script_code() : static_cast<ScriptCode>(kNoScript);
  const int region_start = keeps_region ? region_start_ : 0;
  const int region_length = keeps_region ? region_length_ : 0;
  int parent_end = 0;
  if (keeps_region) {
    // With variants removed, parent_end_ is the end of the region, so going back over the region
    // and its hyphen gives the next cut: "de-DE-1996" has 5, and 5 - 2 - 1 = 2 leaves "de" as the
    // following parent.
    parent_end = parent_end_ - region_length_ - 1;
  } else if (keeps_script) {
    parent_end = language_end_;
  }

  if (keeps_extensions) {
    // The new base_end is the cut position, and the extension text is appended right there:
    // "en-US-u-ca-gregory" is cut at 2 and becomes "en-u-ca-gregory", with the keyword offsets
    // unchanged.
    auto parent_extra = std::make_unique<Extra>(*extra, parent_end_);
    std::string canonicalized(text.substr(0, parent_end_));
    canonicalized.append(text.substr(extra->base_end));
    parent_extra->canonicalized = canonicalized;
    return CreateWithExtra(std::move(parent_extra), language_end_, parent_end, script,
                           region_start, region_length);
  }
  return CreateInline(text.substr(0, parent_end_), language_end_, parent_end, script,
                      region_start, region_length);
}

// The packed indices are not compared, so two codes built from the same string with different
// indices are equal.
bool operator==(const LanguageCode& a, const LanguageCode& b) {
  return a.ToString() == b.ToString();
}

std::ostream& operator<<(std::ostream& os, const LanguageCode* code) {
  if (code == nullptr) return os << "nullptr";
  return os << code->ToString();
}

std::ostream& operator<<(std::ostream& os, const LanguageCode& code) {
  return os << code.ToString();
}

// The string counts with its NUL: "en-x-twain" has 10 characters and gives 16 + 72 + 11 = 99. The
// transform language is added recursively and brings its own 16 bytes.
size_t EstimateMemoryOwned(const LanguageCode& code) {
  size_t bytes = sizeof(LanguageCode);
  const LanguageCode::Extra* extra = code.extra();
  if (extra == nullptr) return bytes;
  bytes += kExtraSizeEstimate + extra->canonicalized.size;
  bytes += kVariantSizeEstimate * ListSize(extra->variants);
  bytes += kKeyValueSizeEstimate *
           (ListSize(extra->transform_options) + ListSize(extra->options));
  if (extra->transform_language != nullptr) {
    bytes += EstimateMemoryOwned(*extra->transform_language);
  }
  return bytes;
}

}  // namespace i18n_identifiers
