// The URL test of UPP2Utilities. It runs for every token that holds a ".", so the tables
// are built once and a call allocates at most the lower-cased top-level label and, on the
// retry, the text with "http://" in front.
#include <cstddef>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "nlp/preproc/upp2/public_suffix_data.h"
#include "nlp/preproc/upp2/upp2_utilities.h"

namespace nlp::universal_preprocessor {
namespace {

constexpr size_t kMaxUrlLength = 2048;

struct UrlProtocol {
  const char* prefix;
  size_t length;
  // App links name an app, not a host: any non-empty host name will do.
  bool is_app_link;
};

constexpr UrlProtocol kValidUrlProtocols[] = {
    {"http://", 7, false},        {"https://", 8, false},    {"ftp://", 6, false},
    {"morvik-app://", 13, true}, {"ios-app://", 10, true},
};

// The valid two-letter country-code top-level domains.
constexpr char kValidCcTldPairs[] =
    "AC AD AE AF AG AI AL AM AN AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BM BN BO "
    "BR BS BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM "
    "DO DZ EC EE EG EH ER ES ET EU FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR "
    "GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM "
    "KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MG MH MK ML MM MN MO MP MQ "
    "MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM "
    "PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR ST SU SV "
    "SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TP TR TT TV TW TZ UA UG UK UM US UY UZ VA VC VE "
    "VG VI VN VU WF WS YE YT YU ZA ZM ZW";

struct CcTldTable {
  // Row i is the first letter 'A' + i, byte j the second letter 'A' + j: the letter marks
  // a valid pair, a space an invalid one. Rows are NUL-terminated.
  char rows[26][27];
  int pairs;
};

constexpr CcTldTable MakeCcTldTable() {
  CcTldTable table{};
  for (auto& row : table.rows) {
    for (int j = 0; j < 26; ++j) row[j] = ' ';
    row[26] = '\0';
  }
  for (size_t i = 0; i + 1 < sizeof(kValidCcTldPairs); i += 3) {
    table.rows[kValidCcTldPairs[i] - 'A'][kValidCcTldPairs[i + 1] - 'A'] = kValidCcTldPairs[i + 1];
    ++table.pairs;
  }
  return table;
}

constexpr CcTldTable valid_cctlds_ = MakeCcTldTable();
static_assert(valid_cctlds_.pairs == 252);

// Space, tab, line feed, vertical tab, form feed and carriage return.
bool IsAsciiSpace(char c) { return absl::ascii_isspace(static_cast<unsigned char>(c)); }

bool IsAsciiLetter(char c) { return absl::ascii_isalpha(static_cast<unsigned char>(c)); }

bool IsValidCcTld(char first, char second) {
  const char a = absl::ascii_toupper(static_cast<unsigned char>(first));
  const char b = absl::ascii_toupper(static_cast<unsigned char>(second));
  if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return false;
  return valid_cctlds_.rows[a - 'A'][b - 'A'] == b;
}

class HostName {
 public:
  // Whether `label` (already in ASCII lower case) is a line of the ICANN suffix text; the
  // text's empty first line makes the empty label a member.
  static bool IsTLD(std::string_view label) { return Set().contains(label); }

 private:
  static const absl::flat_hash_set<std::string_view>& Set() {
    static const auto* const set = [] {
      auto* made = new absl::flat_hash_set<std::string_view>;
      for (const absl::string_view line : absl::StrSplit(
               absl::string_view(kIcannSuffixData, kIcannSuffixDataSize), '\n')) {
        made->insert(lexora::AsStd(line));
      }
      return made;
    }();
    return *set;
  }
};

// A host name of four groups of digits; group values are not bounded (999 passes).
bool IsRawIP(std::string_view host, size_t last_dot) {
  if (host.size() > 15) return false;
  const std::string_view last = host.substr(last_dot + 1);
  if (last.empty()) return false;
  int dots = 0;
  for (const char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!absl::ascii_isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

bool PassesTldTest(std::string_view host_name, std::string_view tld, size_t last_dot) {
  if (tld.size() == 2 && IsAsciiLetter(tld[0]) && IsAsciiLetter(tld[1])) return true;
  if (IsRawIP(host_name, last_dot)) return true;
  if (HostName::IsTLD(absl::AsciiStrToLower(lexora::AsAbsl(tld)))) return true;
  // Top-level domains outside the list; compared with the dot in front.
  for (const std::string_view special : {".nsa", ".nato", ".xn--mgbpl2fh", ".xn--mgbai9azgqp6j"}) {
    if (special.size() == tld.size() + 1) {
      return absl::EqualsIgnoreCase(lexora::AsAbsl(special.substr(1)), lexora::AsAbsl(tld));
    }
  }
  return false;
}

bool IsHostNameByte(char c) {
  return absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

bool IsIpv6Byte(char c) {
  return absl::ascii_isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

bool IsValidAbsoluteUrlStr(std::string_view t) {
  if (t.empty()) return false;
  if (t[0] == '/' || absl::StartsWith(lexora::AsAbsl(t), "../") ||
      absl::StartsWith(lexora::AsAbsl(t), "./")) {
    return true;
  }
  size_t pos = 0;
  while (pos < t.size() && IsAsciiSpace(t[pos])) ++pos;

  const UrlProtocol* protocol = nullptr;
  for (const UrlProtocol& candidate : kValidUrlProtocols) {
    if (t.size() - pos >= candidate.length &&
        absl::EqualsIgnoreCase(lexora::AsAbsl(t.substr(pos, candidate.length)),
                               candidate.prefix)) {
      protocol = &candidate;
      break;
    }
  }
  if (protocol == nullptr) return false;
  size_t host_start = pos + protocol->length;
  if (t.size() - host_start >= 2 && t.substr(host_start, 2) == "//") host_start += 2;

  size_t end = t.size();
  while (end > host_start && IsAsciiSpace(t[end - 1])) --end;
  const std::string_view rest = t.substr(host_start, end - host_start);
  if (rest.size() < 4 || rest.find(' ') != std::string_view::npos) return false;

  const size_t slash = rest.find('/');
  const size_t query = rest.find('?');
  size_t host_end = rest.size();
  if (query != std::string_view::npos && (slash == std::string_view::npos || query < slash)) {
    host_end = query;
  } else if (slash != std::string_view::npos) {
    host_end = slash;
  }
  const std::string_view host = rest.substr(0, host_end);

  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view inner = host.substr(1, close - 1);
    if (inner.empty()) return false;
    int colons = 0;
    for (const char c : inner) {
      if (!IsIpv6Byte(c)) return false;
      if (c == ':') ++colons;
    }
    return colons >= 2 && colons <= 8;
  }

  const std::string_view host_name = host.substr(0, host.find(':'));
  if (protocol->is_app_link) return !host_name.empty();
  if (host_name.empty() || host_name[0] == '.') return false;
  const size_t last_dot = host_name.rfind('.');
  if (last_dot == std::string_view::npos) return false;
  const std::string_view tld = host_name.substr(last_dot + 1);

  if (!PassesTldTest(host_name, tld, last_dot)) return false;
  if (host_name.find("..") != std::string_view::npos) return false;
  for (const char c : host_name) {
    if (!IsHostNameByte(c)) return false;
  }
  if (tld.size() != 2 || IsRawIP(host_name, last_dot)) return true;
  return IsValidCcTld(tld[0], tld[1]);
}

}  // namespace

bool UPP2Utilities::IsValidUrl(std::string_view text) {
  if (text.size() > kMaxUrlLength) return false;
  if (IsValidAbsoluteUrlStr(text)) return true;
  static const std::string* const kPrefix = new std::string("http://");
  std::string prefixed;
  prefixed.reserve(kPrefix->size() + text.size());
  prefixed.append(*kPrefix).append(text);
  return IsValidAbsoluteUrlStr(prefixed);
}

bool EmptyOrSpaceOnly(const char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] != ' ') return false;
  }
  return true;
}

}  // namespace nlp::universal_preprocessor
