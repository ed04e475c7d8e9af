// The parser of language tags: text in any letter case, with "_" or "-" between subtags,
// grandfathered tags, pseudo-locales and the old "@keyword=value;..." syntax, to a
// canonical LanguageCode, and back.
#ifndef LEXORA_I18N_IDENTIFIERS_LANGUAGECODECONVERTER_H_
#define LEXORA_I18N_IDENTIFIERS_LANGUAGECODECONVERTER_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/call_once.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/flags/declare.h"
#include "base/bounded_concurrent_cache.h"
#include "i18n/identifiers/canonicalregionconverter.h"
#include "i18n/identifiers/codeconverter.h"
#include "i18n/identifiers/languagecode.h"
#include "i18n/identifiers/scriptcodeconverter.h"

ABSL_DECLARE_FLAG(uint64_t, languagecode_cache_size);
ABSL_DECLARE_FLAG(bool, languagecode_cache_counters);

namespace i18n_identifiers {

enum SynonymConversion : int32_t {
  FOLD_SYNONYMS = 0,         // Apply the language-alias table ("he" -> "iw").
  DISTINGUISH_SYNONYMS = 1,  // Keep deprecated and synonymous language subtags. Any
                             // non-zero value acts like this one.
};

// Conversions never fail: anything that cannot be converted gives "und", and the status
// operations tell a genuine "und" from a failure. Two caches make repeated conversions
// cheap: a map of common inputs, each answer parsed on its first conversion and kept for
// the process, and a bounded concurrent cache of recent results (capacity from
// --languagecode_cache_size). Every operation is const and may be called from any thread.
class LanguageCodeConverter
    : public CodeConverter<const LanguageCode&, std::string_view, LanguageCode, std::string_view> {
 public:
  enum ParsingStatus : int32_t {
    NO_ERROR = 0,
    ILLFORMED_LANGUAGE_CODE = 1,
    INVALID_LANGUAGE_CODE = 2,
    ILLEGAL_SUBTAG_LENGTH = 3,
    ILLEGAL_SUBTAG = 4,
    ILLEGAL_CHARACTERS = 5,
    PARSING_STATUS_COUNT = 6,
  };

  // What a parse collects beside the language subtag and the script; lives for one
  // conversion. The views point into the normalised text or the constant tables.
  struct Extra {
    RegionCode region;  // "ZZ" until one is found.
    bool has_region = false;
    std::vector<std::string_view> variants;  // In tag order, each once.
    std::map<std::string_view, std::string_view> transform_options;
    std::map<std::string_view, std::string_view> options;
    std::string_view private_use;
    std::optional<LanguageCode> transform_language;
  };

  // Built on first use, never destroyed.
  static const LanguageCodeConverter* GetSingleton();

  LanguageCodeConverter();
  LanguageCodeConverter(const LanguageCodeConverter&) = delete;
  LanguageCodeConverter& operator=(const LanguageCodeConverter&) = delete;

  // The canonical string; valid while `code` lives.
  std::string_view ToOther(const LanguageCode& code) const override;
  // The strict, folding conversion.
  LanguageCode FromOther(std::string_view text) const override;
  // The status of `text` under FOLD_SYNONYMS.
  CodeStatus GetStatusFromOther(std::string_view text) const override;
  // DEPRECATED for a pseudo-locale, SYNONYM for a language with a canonical alias,
  // CANONICAL otherwise.
  CodeStatus GetStatus(const LanguageCode& code) const override;
  // "und".
  LanguageCode GetUnknown() const override;

  // FromOther() under FOLD_SYNONYMS; otherwise the strict conversion that keeps
  // synonymous language subtags.
  virtual LanguageCode FromOtherGeneral(std::string_view text,
                                        SynonymConversion conversion) const;
  // Like FromOther(), but a tag that breaks down after an acceptable language subtag gives
  // the code built from the subtags accepted so far.
  virtual LanguageCode TryFromOther(std::string_view text) const;
  virtual CodeStatus GetStatusFromOtherGeneral(std::string_view text,
                                               SynonymConversion conversion) const;

  // Counted only while --languagecode_cache_counters is true.
  uint64_t GetNumCacheHits() const { return num_cache_hits_.load(std::memory_order_relaxed); }
  uint64_t GetNumCacheMisses() const {
    return num_cache_misses_.load(std::memory_order_relaxed);
  }

 private:
  // Kind character, then the normalised text.
  using CacheKey = std::string;
  struct KeywordRule {
    std::string_view key;
    absl::flat_hash_set<std::string_view> values;
    absl::flat_hash_map<std::string_view, std::string_view> aliases;
  };
  // The answers to one common input, strict and lenient; null until first asked.
  struct FrozenSlot {
    std::atomic<const LanguageCode*> strict{nullptr};
    std::atomic<const LanguageCode*> lenient{nullptr};
  };

  static std::optional<std::string> NormalizeAndTestLanguageTag(std::string_view text);
  static ParsingStatus GetSubtagStatus(std::string_view subtag);

  bool IsValidLanguageSubtag(std::string_view subtag) const;
  bool IsAllowedKeyValuePair(std::string_view language, std::string_view extlang) const;

  ParsingStatus InternalParse(std::string_view text, SynonymConversion conversion, Extra* extra,
                              ScriptCode* script, std::optional<std::string>* base_output) const;
  ParsingStatus ParseBaseLocale(std::string_view base, bool has_extensions,
                                SynonymConversion conversion, Extra* extra, ScriptCode* script,
                                std::optional<std::string>* base_output) const;
  ParsingStatus ParseOldCldrSyntaxExtensions(std::string_view text, Extra* extra) const;
  ParsingStatus ParseTransforms(std::string_view text, size_t start, SynonymConversion conversion,
                                Extra* extra, std::optional<size_t>* next) const;
  ParsingStatus ParseOptions(std::string_view text, size_t start, Extra* extra,
                             std::optional<size_t>* next) const;
  ParsingStatus ParsePrivateUse(std::string_view text, size_t start, Extra* extra) const;
  bool IsAcceptedReorderCode(std::string_view value) const;
  LanguageCode CalculateCanonicalized(std::string_view normalized, const Extra& extra,
                                      ScriptCode script,
                                      const std::optional<std::string>& base_output) const;

  // Parses normalised text and builds its code; empty when the parse fails (strict) or
  // fails before a language was accepted (lenient).
  std::optional<LanguageCode> ParseAndCanonicalize(std::string_view normalized,
                                                   SynonymConversion conversion,
                                                   bool lenient) const;
  // The uncached conversion. REQUIRES: !language_tag.empty().
  std::optional<LanguageCode> NormalizeParseCanonicalize(std::string_view language_tag,
                                                         SynonymConversion conversion,
                                                         bool lenient) const;
  LanguageCode FromOtherFolded(std::string_view text, bool lenient) const;
  LanguageCode FromOtherNonFolded(std::string_view text) const;
  void CreateFrozenCache();
  // The kept answer to a common input; null for any other text.
  const LanguageCode* FrozenAnswer(std::string_view text, bool lenient) const;
  void CountHit() const;
  void CountMiss() const;

  const LanguageCode& root_;
  const LanguageCode& unknown_;
  // The valid language subtags as bits, 64 a word: two-letter codes at
  // (c1-'a')*26 + (c2-'a'), three-letter codes from 676 on.
  std::array<uint64_t, 285> language_subtag_bits_;
  // The tables only some tags need: the registered variants, and the keywords and reorder
  // codes of the old keyword syntax. Made on the first tag with such a part: most
  // processes never meet one, and making them was nearly half of the converter's set-up.
  struct RareTables {
    absl::flat_hash_set<std::string_view> variants;
    absl::flat_hash_map<std::string_view, KeywordRule> keywords;
    absl::flat_hash_set<std::string_view> kr_types;
  };
  const RareTables& Rare() const;
  mutable absl::once_flag rare_once_;
  mutable std::unique_ptr<const RareTables> rare_;
  const CanonicalRegionConverter* region_converter_;
  const ScriptCodeConverter* script_converter_;
  // Common inputs to their slots in frozen_slots_.
  absl::flat_hash_map<std::string_view, size_t> frozen_index_;
  std::unique_ptr<FrozenSlot[]> frozen_slots_;
  // Guards the two below, which hold the codes the slots point to, by canonical string.
  mutable std::mutex frozen_mutex_;
  mutable absl::flat_hash_map<std::string_view, const LanguageCode*> frozen_registry_;
  mutable std::vector<std::unique_ptr<LanguageCode>> frozen_codes_;
  std::unique_ptr<lexora::BoundedConcurrentCache<CacheKey, LanguageCode>> cache_;
  mutable std::atomic<uint64_t> num_cache_hits_{0};
  mutable std::atomic<uint64_t> num_cache_misses_{0};
};

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_LANGUAGECODECONVERTER_H_
