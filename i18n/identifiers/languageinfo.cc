/*
 * Completes a language code with its likely script and region, shortens it again, and derives
 * script, direction, density and currency from the result. LanguageInfo asks a process-wide memo
 * for the code's entry, and the entry computes each form once through LanguageInfoImpl; when the
 * memo is full, LanguageInfo calls the implementation directly. The implementation searches a
 * sorted table, assembles a tag as text and lets the converter parse it. Minimizing rests on
 * completing: a shorter tag is accepted only if it completes to the same full form.
 */
#include "i18n/identifiers/languageinfo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>

#include "absl/hash/hash.h"
#include "base/logging.h"
#include "i18n/identifiers/canonicalregionconverter.h"
#include "i18n/identifiers/i18n_utils.h"
#include "i18n/identifiers/languagecodeconstants.h"
#include "i18n/identifiers/languagecodeconverter.h"
#include "i18n/identifiers/languageinfo_likely_subtags.h"
#include "i18n/identifiers/scriptcodeconverter.h"
#include "unicode/uscript.h"

namespace i18n_identifiers {
namespace {

constexpr int kBookPahlaviIcuNumber = 124;

// Zzzz counts as no script at all, so "en-Zzzz" is looked up as "en" and receives the likely
// script.
bool HasRealScript(const LanguageCode& code) {
  return code.has_script() && code.script_code() != ScriptCode::kZzzz;
}

// The result must already hold a language, because every call writes a hyphen first; an empty
// subtag would leave two hyphens in a row.
void AppendTag(std::string_view subtag, std::string* result) {
  LX_CHECK(!subtag.empty());
  LX_CHECK(result != nullptr && !result->empty());
  result->push_back('-');
  result->append(subtag);
}

}  // namespace

// The computations behind LanguageInfo; it has no cache of its own.
class LanguageInfoImpl {
 public:
  LanguageInfoImpl()
      : language_code_converter_(LanguageCodeConverter::GetSingleton()),
        script_code_converter_(ScriptCodeConverter::GetSingleton()),
        region_converter_(CanonicalRegionConverter::GetSingleton()),
        icu_wrapper_(ICUWrapper::GetSingleton()) {}

  // Splits the code into table-style parts, completes them as text and parses that text. For
  // "zh-TW" the parts are "zh", no script and "TW", which give "zh-Hant-TW". A code without a
  // language subtag has no key to search by and gets no answer.
  std::optional<LanguageCode> AddLikelySubtags(const LanguageCode& code) const {
    const std::string language(code.language_subtag().ToString());
    if (language.empty()) return std::nullopt;
    const std::string script =
        HasRealScript(code) ? std::string(script_code_converter_->ToOther(code.script_code()))
                            : std::string();
    const std::string region =
        code.has_region() ? std::string(code.region_subtag().ToStringView()) : std::string();
    const std::string likely =
        CreateLikelySubtagsString(language, script, region, Variants(code), code);
    if (likely.empty()) return std::nullopt;
    return language_code_converter_->FromOther(likely);
  }

  // Tries the bare language, then language and region, then language and script, and returns the
  // first that completes to the same full form. Region goes before script, so "zh-Hant-TW" becomes
  // "zh-TW" although "zh-Hant" would complete to the same code. The code's own language is kept:
  // "und" stays "und" and does not turn into "en".
  std::optional<LanguageCode> MinimizeSubtags(const LanguageCode& code) const {
    const std::optional<LanguageCode> maximized = AddLikelySubtags(code);
    if (!maximized.has_value()) return std::nullopt;
    const std::string language(code.language_subtag().ToString());
    const std::vector<std::string> variants = Variants(*maximized);
    // Variants and extensions come from the full form on both sides of the comparison, so only
    // language, script and region can differ. The null last argument keeps likely parts out of the
    // short tag.
    auto trial = [&](const std::string& script,
                     const std::string& region) -> std::optional<LanguageCode> {
      if (CreateLikelySubtagsString(language, script, region, variants, *maximized) !=
          maximized->ToString()) {
        return std::nullopt;
      }
      return language_code_converter_->FromOther(
          CreateTagString(language, script, region, variants, *maximized, nullptr));
    };
    // For "zh-Hant-TW" this trial completes "zh" to "zh-Hans-CN", which differs, so the search
    // goes on to the region.
    if (auto result = trial("", "")) return result;
    if (code.has_region()) {
      if (auto result = trial("", std::string(code.region_subtag().ToStringView()))) return result;
    }
    if (HasRealScript(code)) {
      if (auto result =
              trial(std::string(script_code_converter_->ToOther(code.script_code())), "")) {
        return result;
      }
    }
    // Neither part is enough alone. With "zh-Hant-CN", the region alone leads to Hans and the
    // script alone to TW, so the full form is the answer.
    return maximized;
  }

  CurrencyCode GetCurrency(const LanguageCode& code, const absl::Time* date) const {
    LanguageCode subject = code;
    // A region or a "cu" option already in the code is left to decide the currency; only without
    // both is the likely region filled in. A code with no likely form is passed on unchanged.
    if (!code.options().contains("cu") && !code.has_region()) {
      if (std::optional<LanguageCode> likely = AddLikelySubtags(code)) subject = *likely;
    }
    return icu_wrapper_->GetCurrency(std::string(subject.ToString()).c_str(), date);
  }

  // Only the language subtag of `language` is used; its script, region and extensions are ignored.
  // An empty variants vector removes the variants, while an absent one keeps those of `code`. The
  // chosen language must not be empty, or the check in CreateTagString stops the process.
  LanguageCode CreateLanguageCode(const std::optional<LanguageCode>& language,
                                  const std::optional<ScriptCode>& script,
                                  const std::optional<RegionCode>& region,
                                  const std::optional<std::vector<std::string>>& variants,
                                  const LanguageCode& code) const {
    const std::string language_text((language ? *language : code).language_subtag().ToString());
    std::string script_text;
    if (script.has_value()) {
      script_text = script_code_converter_->ToOther(*script);
    } else if (HasRealScript(code)) {
      script_text = script_code_converter_->ToOther(code.script_code());
    }
    std::string region_text;
    if (region.has_value()) {
      region_text = region_converter_->ToOther(*region);
    } else if (code.has_region()) {
      region_text = code.region_subtag().ToStringView();
    }
    return language_code_converter_->FromOther(
        CreateTagString(language_text, script_text, region_text,
                        variants ? *variants : Variants(code), code, nullptr));
  }

 private:
  static std::vector<std::string> Variants(const LanguageCode& code) {
    std::vector<std::string> variants;
    for (std::string_view variant : code.variants()) variants.emplace_back(variant);
    return variants;
  }

  // The likely tag of `key`; empty when the table has none.
  static std::string_view FindLikely(std::string_view key) {
    // The search needs the rows in byte order, which CheckIntegrity verifies. The returned view
    // points into the table's own text and is not a copy.
    const std::vector<LikelySubtag>& rows = LikelySubtags();
    auto it = std::lower_bound(
        rows.begin(), rows.end(), key,
        [](const LikelySubtag& row, std::string_view k) { return row.key < k; });
    // lower_bound yields the first key not less than the one sought, which may be a different key
    // or the end, so both are checked.
    return it != rows.end() && it->key == key ? it->value : std::string_view();
  }

  // A part given by the caller wins over the one in `likely`; with a null `likely`, missing parts
  // stay missing. Subtags must follow the order language, script, region, variants, extensions for
  // the text to be a well-formed tag.
  std::string CreateTagString(const std::string& language, const std::string& script,
                              const std::string& region, const std::vector<std::string>& variants,
                              const LanguageCode& code, const LanguageCode* likely) const {
    LX_CHECK(!language.empty()) << " script=" << script << " region=" << region;
    std::string result = language;
    if (!script.empty()) {
      AppendTag(script, &result);
    } else if (likely != nullptr && likely->has_script()) {
      AppendTag(script_code_converter_->ToOther(likely->script_code()), &result);
    }
    if (!region.empty()) {
      AppendTag(region, &result);
    } else if (likely != nullptr && likely->has_region()) {
      AppendTag(likely->region_subtag().ToStringView(), &result);
    }
    for (const std::string& variant : variants) AppendTag(variant, &result);
    AppendExtensions(code, &result);
    return result;
  }

  static void AppendExtensions(const LanguageCode& code, std::string* result) {
    // The map iterates in key order, so equal options give equal text whatever order they were set
    // in. An option without a value is written as its key alone.
    auto append_keywords = [result](const std::map<std::string_view, std::string_view>& map) {
      for (const auto& [key, value] : map) {
        AppendTag(key, result);
        if (!value.empty()) AppendTag(value, result);
      }
    };
    const std::optional<LanguageCode> transform_language = code.transform_language();
    const auto transform_options = code.transform_options();
    // The "t" singleton is written only when something follows it, since a singleton on its own is
    // not well formed. The transform language has to precede the transform fields.
    if (transform_language.has_value() || !transform_options.empty()) {
      result->append("-t");
      if (transform_language.has_value()) AppendTag(transform_language->ToString(), result);
      append_keywords(transform_options);
    }
    const auto options = code.options();
    if (!options.empty()) {
      result->append("-u");
      append_keywords(options);
    }
    // Private use comes last because everything after "x" belongs to it; a "u" section written
    // later would be read as private text.
    if (!code.private_use().empty()) {
      result->append("-x-");
      result->append(code.private_use());
    }
  }

  // The likely full form for the parts, searched from the most to the least specific key;
  // empty when the table has none. The result's language is always the table's.
  std::string CreateLikelySubtagsString(const std::string& language, const std::string& script,
                                        const std::string& region,
                                        const std::vector<std::string>& variants,
                                        const LanguageCode& code) const {
    LX_CHECK(!language.empty()) << " script=" << script << " region=" << region;
    auto found = [&](const std::string& key) -> std::optional<LanguageCode> {
      const std::string_view value = FindLikely(key);
      if (value.empty()) return std::nullopt;
      return language_code_converter_->FromOther(std::string(value));
    };
    // An empty own part means that the row's part is taken. The language is the row's, which turns
    // "und-RU" into "ru-Cyrl-RU".
    auto tag = [&](const LanguageCode& likely, const std::string& own_script,
                   const std::string& own_region) {
      const std::string likely_language(likely.language_subtag().ToString());
      return CreateTagString(likely_language, own_script, own_region, variants, code, &likely);
    };
    if (!script.empty() && !region.empty()) {
      if (auto likely = found(language + "-" + script + "-" + region)) return tag(*likely, "", "");
    }
    if (!script.empty()) {
      // The row supplies the script and the caller's region is kept: for "zh-Hant-CN", the row
      // "zh-Hant" names TW, but the result is "zh-Hant-CN".
      if (auto likely = found(language + "-" + script)) return tag(*likely, "", region);
    }
    if (!region.empty()) {
      // Here the row supplies the region, and its script is used only if the caller gave none, as
      // when "sr-ME" becomes "sr-Latn-ME".
      if (auto likely = found(language + "-" + region)) return tag(*likely, script, "");
    }
    // Only the language matched, so both of the caller's parts are kept. The row for "en" is
    // "en-Latn-US"; with region GB and no script it gives "en-Latn-GB".
    if (auto likely = found(language)) return tag(*likely, script, region);
    return std::string();
  }

  // These four are shared singletons, borrowed and not owned.
  const LanguageCodeConverter* language_code_converter_;
  const ScriptCodeConverter* script_code_converter_;
  const CanonicalRegionConverter* region_converter_;
  const ICUWrapper* icu_wrapper_;
};

namespace {

// The memoised likely and minimal forms, by canonical string. Reads are lock-free: the
// slot array is published atomically and an entry's key never changes once visible;
// insertions are serialised. Each of an entry's two forms is computed once, when it is
// first asked: most callers want only one of them. Old slot arrays are kept so that readers
// holding one stay valid.
class LanguageCodeCacheManager {
 public:
  // The once flags make an entry impossible to copy or move, so it is built in place in the deque
  // and handed out by pointer.
  struct Entry {
    explicit Entry(const LanguageCode& code) : key(code.ToString()), code(code) {}

    const std::optional<LanguageCode>& Maximized(const LanguageInfoImpl& impl) const {
      // Threads that arrive during the computation wait here until it is done, after which the
      // value is only read. The work runs outside the manager's mutex, so a slow code does not
      // hold up insertions.
      std::call_once(maximized_once, [&] { maximized = impl.AddLikelySubtags(code); });
      return maximized;
    }
    const std::optional<LanguageCode>& Minimized(const LanguageInfoImpl& impl) const {
      // This goes to the implementation, which completes the code itself; it does not touch the
      // other flag or the stored maximized form.
      std::call_once(minimized_once, [&] { minimized = impl.MinimizeSubtags(code); });
      return minimized;
    }

    const std::string key;
    const LanguageCode code;  // The first code asked under the key.

   private:
    mutable std::once_flag maximized_once, minimized_once;
    // An empty optional is a valid result, so the flags, not these values, tell whether a form has
    // been computed.
    mutable std::optional<LanguageCode> maximized, minimized;
  };

  // Slot counts must be powers of two, because the probes mask with size - 1; growth by doubling
  // keeps that. NewSlots is called in the body because all_slots_ is declared after slots_ and is
  // not yet built when slots_ is initialized.
  LanguageCodeCacheManager() { slots_.store(NewSlots(4), std::memory_order_release); }

  // Files and callers can name any number of distinct codes: past this many the memo
  // answers nothing new, and the caller computes the forms each time.
  static constexpr size_t kMaxEntries = 16384;

  // Null when the code is not memoised and the memo is full.
  const Entry* GetEntryForCode(const LanguageCode& code) {
    const std::string_view key = code.ToString();
    // The usual path takes no lock. A miss is not final, since this thread may have read an array
    // that is about to be replaced.
    if (const Entry* entry = Find(slots_.load(std::memory_order_acquire), key)) return entry;
    std::lock_guard<std::mutex> lock(mutex_);
    Slots* slots = slots_.load(std::memory_order_acquire);
    // Another thread may have inserted the key before the lock was obtained. Without this second
    // look, one key could get two entries.
    if (const Entry* entry = Find(slots, key)) return entry;
    // Tested after the lookup, so codes already held are still found when the memo is full.
    if (size_ >= kMaxEntries) return nullptr;
    entries_.emplace_back(code);
    const Entry* entry = &entries_.back();
    // Grows at 70 percent load: with 4 slots, 3 * 10 >= 4 * 7 doubles them before the fourth entry
    // goes in. An empty slot therefore always remains, which Place needs in order to stop. At
    // kMaxEntries the array has 32768 slots.
    if (size_ * 10 >= slots->size * 7) {
      Slots* grown = NewSlots(slots->size * 2);
      for (size_t i = 0; i < slots->size; ++i) {
        if (const Entry* old = slots->slots[i].load(std::memory_order_relaxed)) Place(grown, old);
      }
      // Published only after the old entries are in, so a reader of the new array finds them.
      // Readers still on the old array may miss the new entry and then look again under the lock.
      slots_.store(grown, std::memory_order_release);
      slots = grown;
    }
    Place(slots, entry);
    ++size_;
    return entry;
  }

 private:
  struct Slots {
    size_t size;
    std::unique_ptr<std::atomic<const Entry*>[]> slots;
  };

  Slots* NewSlots(size_t size) {
    all_slots_.push_back(Slots{size, std::make_unique<std::atomic<const Entry*>[]>(size)});
    Slots* slots = &all_slots_.back();
    // Relaxed stores are enough, as no other thread can see the array until slots_ is set.
    for (size_t i = 0; i < size; ++i) slots->slots[i].store(nullptr, std::memory_order_relaxed);
    return slots;
  }

  // Linear probing from the hashed slot. It neither looks for duplicates nor checks for a full
  // array, so the caller must have done both. Hashing as std::string agrees with the string_view
  // hash in Find, which Abseil guarantees for equal text.
  static void Place(Slots* slots, const Entry* entry) {
    size_t i = absl::Hash<std::string>()(entry->key) & (slots->size - 1);
    while (slots->slots[i].load(std::memory_order_relaxed) != nullptr)
      i = (i + 1) & (slots->size - 1);
    // The release store pairs with the acquire load in Find, so a reader that sees the pointer
    // also sees the finished entry.
    slots->slots[i].store(entry, std::memory_order_release);
  }

  static const Entry* Find(const Slots* slots, std::string_view key) {
    size_t i = absl::Hash<std::string_view>()(key) & (slots->size - 1);
    for (size_t probes = 0; probes < slots->size; ++probes) {
      const Entry* entry = slots->slots[i].load(std::memory_order_acquire);
      // Entries are never removed, so an empty slot ends the probe run and proves that this array
      // lacks the key.
      if (entry == nullptr) return nullptr;
      if (entry->key == key) return entry;
      i = (i + 1) & (slots->size - 1);
    }
    return nullptr;
  }

  std::atomic<Slots*> slots_{nullptr};
  std::mutex mutex_;
  size_t size_ = 0;              // guarded by mutex_
  std::deque<Entry> entries_;    // guarded by mutex_; elements never move
  std::deque<Slots> all_slots_;  // guarded by mutex_; elements never move
};

// The memo is shared by all LanguageInfo objects, and it is never deleted, so entry pointers stay
// valid until the process ends.
LanguageCodeCacheManager* GetCacheManager() {
  static LanguageCodeCacheManager* const manager = new LanguageCodeCacheManager();
  return manager;
}

}  // namespace

const LanguageInfo* LanguageInfo::GetSingleton() {
  static const LanguageInfo* const info = new LanguageInfo();
  return info;
}

LanguageInfo::LanguageInfo() : impl_(std::make_unique<LanguageInfoImpl>()) {}

// Defined here because the header only declares LanguageInfoImpl, and unique_ptr needs the
// complete type to delete it.
LanguageInfo::~LanguageInfo() = default;

// A null entry means only that the memo is full; the direct call gives the same answer at the cost
// of computing it again.
std::optional<LanguageCode> LanguageInfo::AddLikelySubtags(const LanguageCode& code) const {
  if (const auto* entry = GetCacheManager()->GetEntryForCode(code)) {
    return entry->Maximized(*impl_);
  }
  return impl_->AddLikelySubtags(code);
}

std::optional<LanguageCode> LanguageInfo::MinimizeSubtags(const LanguageCode& code) const {
  if (const auto* entry = GetCacheManager()->GetEntryForCode(code)) {
    return entry->Minimized(*impl_);
  }
  return impl_->MinimizeSubtags(code);
}

ScriptCode LanguageInfo::GetLikelyScriptCode(const LanguageCode& code) const {
  if (HasRealScript(code)) return code.script_code();
  const std::optional<LanguageCode> likely = AddLikelySubtags(code);
  if (likely.has_value() && likely->has_script()) return likely->script_code();
  return ScriptCode::kZzzz;
}

RegionCode LanguageInfo::GetLikelyRegionCode(const LanguageCode& code) const {
  if (code.has_region() && code.region_subtag() != RegionCode()) return code.region_subtag();
  const std::optional<LanguageCode> likely = AddLikelySubtags(code);
  if (likely.has_value()) return likely->region_subtag();
  return RegionCode();
}

ScriptCode LanguageInfo::GetChineseScriptCode(const LanguageCode& code) const {
  // Compares the language subtag alone, so "yue" yields Zzzz even though its likely script is
  // Hant.
  if (code.language_subtag() != language_code::CHINESE()) return ScriptCode::kZzzz;
  if (code.has_script()) return code.script_code();
  return GetLikelyScriptCode(code);
}

bool LanguageInfo::IsRightToLeftScript(ScriptCode script) {
  // The linked ICU predates Arabic Nastaliq, a right-to-left script.
  if (script == ScriptCode::kAran) return true;
  const UScriptCode icu = i18n_utils::UScriptCodeFromScriptCode(script);
  // Compared before the range check, so the answer does not depend on whether the linked ICU's
  // limit lies above this number.
  if (icu == kBookPahlaviIcuNumber) return true;
  if (icu < 0 || icu >= USCRIPT_CODE_LIMIT) return false;
  return uscript_isRightToLeft(icu);
}

bool LanguageInfo::ScriptHasCapitalization(ScriptCode script) {
  const UScriptCode icu = i18n_utils::UScriptCodeFromScriptCode(script);
  if (icu < 0 || icu >= USCRIPT_CODE_LIMIT) return false;
  return uscript_isCased(icu);
}

bool LanguageInfo::IsRightToLeftLanguage(const LanguageCode& code) const {
  return IsRightToLeftScript(GetLikelyScriptCode(code));
}

bool LanguageInfo::HasCapitalization(const LanguageCode& code) const {
  return ScriptHasCapitalization(GetLikelyScriptCode(code));
}

int LanguageInfo::GetScriptDensity(const LanguageCode& code) const {
  // The likely script decides, not the language: "ja" resolves to Jpan and gives 2, "ko" to Kore
  // and gives 3. An unknown script falls to 1.
  switch (GetLikelyScriptCode(code)) {
    case ScriptCode::kHani:
    case ScriptCode::kHang:
    case ScriptCode::kYiii:
    case ScriptCode::kEgyp:
    case ScriptCode::kHans:
    case ScriptCode::kHant:
    case ScriptCode::kXsux:
    case ScriptCode::kKore:
    case ScriptCode::kTang:
    case ScriptCode::kHanb:
    case ScriptCode::kJamo:
      return 3;
    case ScriptCode::kBopo:
    case ScriptCode::kCher:
    case ScriptCode::kEthi:
    case ScriptCode::kHira:
    case ScriptCode::kKana:
    case ScriptCode::kCans:
    case ScriptCode::kVaii:
    case ScriptCode::kJpan:
    case ScriptCode::kNshu:
      return 2;
    default:
      return 1;
  }
}

CurrencyCode LanguageInfo::GetCurrency(const LanguageCode& code) const {
  // This bypasses the memo, so a code without a region is completed anew on each call.
  return impl_->GetCurrency(code, nullptr);
}

LanguageCode LanguageInfo::CreateLanguageCode(
    const std::optional<LanguageCode>& language, const std::optional<ScriptCode>& script,
    const std::optional<RegionCode>& region,
    const std::optional<std::vector<std::string>>& variants, const LanguageCode& code) const {
  return impl_->CreateLanguageCode(language, script, region, variants, code);
}

void LanguageInfo::CheckIntegrity() const {
  const std::vector<LikelySubtag>& rows = LikelySubtags();
  // Starting at 1 lets an empty or one-row table pass. Strict order also proves the keys unique.
  for (size_t i = 1; i < rows.size(); ++i) {
    LX_CHECK_LT(rows[i - 1].key, rows[i].key) << "i == " << i;
  }
}

}  // namespace i18n_identifiers
