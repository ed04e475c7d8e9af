/*
 * Converts region text to RegionCode values and back, and tells whether a code is current,
 * superseded or unknown and from which date. The constructor numbers the known codes in iterator
 * order and resolves the static tables against that numbering; later calls just read. Text is
 * upper-cased first and then goes through KnownCode(), which FromOther() and GetStatusFromOther()
 * share, so both agree on what is known. The flag hooks at the end use the singleton, and need the
 * status to tell a typed "ZZ" from text that fell back to it.
 */
#include "i18n/identifiers/canonicalregionconverter.h"

#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"

namespace i18n_identifiers {
namespace {

// GetStatus() reads this list and not the date tables: a code added to kNonCanonicalDates alone
// would still be reported as CANONICAL.
constexpr const char* kNonCanonicalRegions[] = {"AN", "BU", "CS", "DD", "FX", "NT",
                                                "QU", "SU", "TP", "YD", "YU", "ZR"};

struct RegionDate {
  const char* region;
  const char* date;
};

// From when each code has named its region canonically. LT is listed twice; the later
// entry wins and repeats the first.
constexpr RegionDate kCanonicalDates[] = {
    {"TP", "19751128"},
    {"MM", "19891205"},
    {"HR", "19910626"},
    {"BA", "19920615"},
    {"BY", "19920615"},
    {"AM", "19920615"},
    {"AZ", "19920615"},
    {"EE", "19920615"},
    {"KZ", "19920615"},
    {"KG", "19920615"},
    {"LV", "19920615"},
    {"LT", "19920615"},
    {"LT", "19920615"},
    {"MD", "19920615"},
    {"RU", "19920615"},
    {"TJ", "19920615"},
    {"TM", "19920615"},
    {"UZ", "19920615"},
    {"GE", "19920828"},
    {"SI", "19930615"},
    {"CZ", "19930615"},
    {"SK", "19930615"},
    {"FX", "19930618"},
    {"YT", "19930716"},
    {"MK", "19930716"},
    {"GS", "19930723"},
    {"PS", "19991001"},
    {"CD", "19970714"},
    {"TL", "20020520"},
    {"CS", "20030723"},
    {"RS", "20061005"},
    {"ME", "20061005"},
    {"BL", "20070921"},
    {"MF", "20070921"},
};

// From when each superseded code stopped naming its region canonically.
constexpr RegionDate kNonCanonicalDates[] = {
    {"BU", "19891205"},
    {"YD", "19900814"},
    {"DD", "19901030"},
    {"SU", "19920830"},
    {"NT", "19930712"},
    {"FX", "19970714"},
    {"ZR", "19970714"},
    {"TP", "20020520"},
    {"YU", "20030204"},
    {"CS", "20061005"},
};

// Must be one of the iterator's codes, because the constructor looks up its position with at().
constexpr char kUnknownRegionText[] = "ZZ";

// Looks at shape alone and accepts either case: "QQ" passes and becomes UNKNOWN, while "usa" and
// "x1" fail and become ILL_FORMED.
bool IsRegionShaped(std::string_view text) {
  if (text.size() == 2) return absl::ascii_isalpha(text[0]) && absl::ascii_isalpha(text[1]);
  if (text.size() == 3) {
    return absl::ascii_isdigit(text[0]) && absl::ascii_isdigit(text[1]) &&
           absl::ascii_isdigit(text[2]);
  }
  return false;
}

}  // namespace

// The function-local static is initialized once even when several threads make the first call.
const CanonicalRegionConverter* CanonicalRegionConverter::GetSingleton() {
  static const CanonicalRegionConverter* const converter = new CanonicalRegionConverter();
  return converter;
}

CanonicalRegionConverter::CanonicalRegionConverter() {
  positions_.reserve(RegionCode::kNumKnownCodes);
  RegionCode::Iterator it;
  for (int i = 0; i < RegionCode::kNumKnownCodes; ++i) {
    // codes_ and positions_ are inverses of each other: codes_[positions_[c]] == c for each known
    // code c.
    codes_[i] = it.Next();
    positions_[codes_[i]] = i;
  }
  // at() does not tolerate a missing key, so a table entry that is not a known code fails here,
  // during construction, instead of being dropped silently.
  const auto known = [this](const char* text) { return codes_[positions_.at(RegionCode(text))]; };
  for (const char* text : kNonCanonicalRegions) non_canonical_.insert(known(text));
  for (const RegionDate& entry : kCanonicalDates) {
    canonical_dates_[known(entry.region)] = entry.date;
  }
  for (const RegionDate& entry : kNonCanonicalDates) {
    non_canonical_dates_[known(entry.region)] = entry.date;
  }
  unknown_position_ = positions_.at(RegionCode(kUnknownRegionText));
  gb_position_ = positions_.at(RegionCode("GB"));
}

// Expects text already in upper case; "gb" would not be found. The pointer refers to an element of
// codes_, so it lives as long as the converter.
const RegionCode* CanonicalRegionConverter::KnownCode(std::string_view upper) const {
  // Handled before the lookup because "UK" is not itself one of the known codes.
  if (upper == "UK") return &codes_[gb_position_];
  // A code keeps only the first three characters of a text and stops at a NUL, so the
  // code found must also read back as the whole text.
  if (upper.size() > 3) return nullptr;
  const auto it = positions_.find(RegionCode(upper));
  if (it == positions_.end()) return nullptr;
  const RegionCode& code = codes_[it->second];
  // For the three characters 'G', 'B', NUL the lookup finds GB, whose text has length 2, so the
  // comparison fails and the result is null.
  return code.ToStringView() == upper ? &code : nullptr;
}

std::string_view CanonicalRegionConverter::ToOther(RegionCode code) const {
  const auto it = positions_.find(code);
  // The view is taken from codes_ and not from the by-value parameter, which is gone once the call
  // returns.
  return codes_[it == positions_.end() ? unknown_position_ : it->second].ToStringView();
}

RegionCode CanonicalRegionConverter::FromOther(std::string_view text) const {
  // The upper-cased temporary dies with this statement, but the result points into codes_ and
  // outlives it.
  const RegionCode* code = KnownCode(absl::AsciiStrToUpper(lexora::AsAbsl(text)));
  return code == nullptr ? GetUnknown() : *code;
}

CodeStatus CanonicalRegionConverter::GetStatusFromOther(std::string_view text) const {
  const std::string upper = absl::AsciiStrToUpper(lexora::AsAbsl(text));
  const RegionCode* code = KnownCode(upper);
  if (code == nullptr) return IsRegionShaped(text) ? UNKNOWN : ILL_FORMED;
  // KnownCode() has already turned "UK" into GB, whose own status is CANONICAL, so the alias has
  // to be recognized by its text.
  if (upper == "UK") return SYNONYM;
  return GetStatus(*code);
}

CodeStatus CanonicalRegionConverter::GetStatus(RegionCode code) const {
  return non_canonical_.contains(code) ? SYNONYM : CANONICAL;
}

RegionCode CanonicalRegionConverter::GetUnknown() const { return RegionCode(); }

std::string CanonicalRegionConverter::GetCanonicalDate(RegionCode code) const {
  auto it = canonical_dates_.find(code);
  return it == canonical_dates_.end() ? kDefaultRegionCodeStartDate : it->second;
}

std::string CanonicalRegionConverter::GetNoncanonicalDate(RegionCode code) const {
  auto it = non_canonical_dates_.find(code);
  return it == non_canonical_dates_.end() ? "" : it->second;
}

bool AbslParseFlag(absl::string_view text, RegionCode* region, std::string* error) {
  const CanonicalRegionConverter* converter = CanonicalRegionConverter::GetSingleton();
  const std::string_view view = lexora::AsStd(text);
  const RegionCode result = converter->FromOther(view);
  // "zz" also converts to the unknown code, but its status is CANONICAL (4) and it is accepted;
  // "QQ" has UNKNOWN (1) and is refused, leaving *region untouched.
  if (result == converter->GetUnknown() && converter->GetStatusFromOther(view) < DEPRECATED) {
    absl::StrAppend(error, "Can't convert '", text, "' to a valid region code. ");
    return false;
  }
  *region = result;
  return true;
}

bool AbslParseFlag(absl::string_view text, std::vector<RegionCode>* regions,
                   std::string* error) {
  LX_CHECK(regions != nullptr);
  regions->clear();
  for (absl::string_view piece : absl::StrSplit(text, ',', absl::SkipWhitespace())) {
    RegionCode region;
    // SkipWhitespace() drops blank pieces but does not trim the others, so " us " still needs
    // stripping before it can match "US".
    if (!AbslParseFlag(absl::StripAsciiWhitespace(piece), &region, error)) return false;
    regions->push_back(region);
  }
  return true;
}

std::string AbslUnparseFlag(RegionCode region) { return std::string(region.ToStringView()); }

// An empty list gives empty text, which parses back to an empty list.
std::string AbslUnparseFlag(const std::vector<RegionCode>& regions) {
  return absl::StrJoin(regions, ",", [](std::string* out, RegionCode region) {
    out->append(region.ToStringView());
  });
}

}  // namespace i18n_identifiers
