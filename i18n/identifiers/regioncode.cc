/*
 * Holds the table of known region codes and the iterator step that walks it by index, turning a
 * row into a RegionCode.
 */
#include "i18n/identifiers/regioncode.h"

namespace i18n_identifiers {

// Letter codes come first and digit codes after them, each group in ascending order. Rows are four
// bytes, so three-digit codes still end in a zero byte. Keep kNumKnownCodes equal to the number of
// entries: too many fail to compile, but too few leave empty rows at the end.
const char RegionCode::all_codes_[kNumKnownCodes][4] = {
    "AC", "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT",
    "AU", "AW", "AX", "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL",
    "BM", "BN", "BO", "BQ", "BR", "BS", "BT", "BU", "BV", "BW", "BY", "BZ", "CA", "CC",
    "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CP", "CQ", "CR", "CS",
    "CU", "CV", "CW", "CX", "CY", "CZ", "DD", "DE", "DG", "DJ", "DK", "DM", "DO", "DZ",
    "EA", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "EU", "EZ", "FI", "FJ", "FK", "FM",
    "FO", "FR", "FX", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN",
    "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU",
    "IC", "ID", "IE", "IL", "IM", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM", "JO",
    "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB",
    "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF",
    "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV",
    "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR",
    "NT", "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN", "PR",
    "PS", "PT", "PW", "PY", "QA", "QO", "QU", "RE", "RO", "RS", "RU", "RW", "SA", "SB",
    "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "SS",
    "ST", "SU", "SV", "SX", "SY", "SZ", "TA", "TC", "TD", "TF", "TG", "TH", "TJ", "TK",
    "TL", "TM", "TN", "TO", "TP", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "UN",
    "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "XA", "XB",
    "XC", "XK", "YD", "YE", "YT", "YU", "ZA", "ZM", "ZR", "ZW", "ZZ", "001", "002", "003",
    "005", "009", "011", "013", "014", "015", "017", "018", "019", "021", "029", "030", "034", "035",
    "039", "053", "054", "057", "061", "142", "143", "145", "150", "151", "154", "155", "202", "419",
};

// The index stops at 308, so further calls cannot run past the table. "ZZ" is also the entry at
// index 276; a loop that stopped there would miss the 31 digit codes behind it.
RegionCode RegionCode::Iterator::Next() {
  if (index_ >= static_cast<uint32_t>(kNumKnownCodes)) return RegionCode();
  return RegionCode(all_codes_[index_++]);
}

}  // namespace i18n_identifiers
