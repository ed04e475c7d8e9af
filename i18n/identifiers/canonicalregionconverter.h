// Region text against RegionCode, with the synonym and date knowledge of each code, and the
// flag-text hooks for regions and region lists.
#ifndef LEXORA_I18N_IDENTIFIERS_CANONICALREGIONCONVERTER_H_
#define LEXORA_I18N_IDENTIFIERS_CANONICALREGIONCONVERTER_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/string_view.h"
#include "i18n/identifiers/codeconverter.h"
#include "i18n/identifiers/regioncode.h"

namespace i18n_identifiers {

// Date from which a code without an entry of its own is canonical.
inline constexpr char kDefaultRegionCodeStartDate[] = "19741215";

// Knows the 308 region codes, the 12 that are synonyms of newer codes, and "UK" as a
// spelling of "GB". Immutable after construction; the singleton may be used from any
// thread.
class CanonicalRegionConverter
    : public CodeConverter<RegionCode, std::string_view, RegionCode, std::string_view> {
 public:
  // Built on first use, never destroyed.
  static const CanonicalRegionConverter* GetSingleton();

  CanonicalRegionConverter();

  // The text of a known code; "ZZ" for any other. Valid for the converter's life.
  std::string_view ToOther(RegionCode code) const override;
  // Case-insensitive; "ZZ" for text that names no known code.
  RegionCode FromOther(std::string_view text) const override;
  // 4 (CANONICAL) or 3 (SYNONYM, also for "UK") for a known text; for any other, 1
  // (UNKNOWN) when it is shaped like a region (two letters or three digits), else 0.
  CodeStatus GetStatusFromOther(std::string_view text) const override;
  // 3 for the 12 superseded codes, 4 for every other code, known or not.
  CodeStatus GetStatus(RegionCode code) const override;
  // "ZZ".
  RegionCode GetUnknown() const override;

  // The date ("YYYYMMDD") from which the code names its region canonically.
  std::string GetCanonicalDate(RegionCode code) const;
  // The date from which the code no longer does; empty for codes still canonical.
  std::string GetNoncanonicalDate(RegionCode code) const;

 private:
  // The known code a text in upper case names ("UK" names GB), or null.
  const RegionCode* KnownCode(std::string_view upper) const;

  absl::flat_hash_map<RegionCode, std::string> canonical_dates_;
  absl::flat_hash_map<RegionCode, std::string> non_canonical_dates_;
  // The known codes, in the iterator's order; ToOther() hands out views of their texts,
  // which never move. Text lookups go through the code a text would be: a code's text is
  // two or three characters, so no table of strings is needed.
  std::array<RegionCode, RegionCode::kNumKnownCodes> codes_;
  // Position in codes_ of each known code.
  absl::flat_hash_map<RegionCode, int> positions_;
  absl::flat_hash_set<RegionCode> non_canonical_;
  int unknown_position_ = 0;  // of "ZZ"
  int gb_position_ = 0;       // of "GB", which "UK" names too
};

// Flag hooks. A text that converts to "ZZ" without being "ZZ" itself (status below
// DEPRECATED) is refused with a message appended to `*error`.
bool AbslParseFlag(absl::string_view text, RegionCode* region, std::string* error);
// A comma-separated list; empty and blank pieces are skipped. On failure the vector keeps
// the regions before the failing piece. REQUIRES: regions != nullptr.
bool AbslParseFlag(absl::string_view text, std::vector<RegionCode>* regions,
                   std::string* error);
std::string AbslUnparseFlag(RegionCode region);
std::string AbslUnparseFlag(const std::vector<RegionCode>& regions);

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_CANONICALREGIONCONVERTER_H_
