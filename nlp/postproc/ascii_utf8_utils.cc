#include "nlp/postproc/ascii_utf8_utils.h"

#include <initializer_list>
#include <utility>

namespace nlp {
namespace {

using Pairs = std::initializer_list<std::pair<const char*, const char*>>;

const ASCIIUTF8Utils::Map* Make(Pairs pairs, Pairs more = {}) {
  auto* map = new ASCIIUTF8Utils::Map;
  for (const auto& [key, value] : pairs) (*map)[key] = value;
  for (const auto& [key, value] : more) (*map)[key] = value;
  return map;
}

constexpr Pairs kArabic = {{",", "،"}, {";", "؛"}, {"?", "؟"}, {"%", "٪"}};
constexpr Pairs kChinese = {{"!", "！"}, {"?", "？"}, {",", "，"}, {".", "。"},
                            {":", "："}, {"%", "％"}, {"#", "＃"}, {"&", "＆"},
                            {"(", "（"}, {")", "）"}, {"~", "〜"}, {"--", " - "}};

}  // namespace

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::ArabicAsciiToUTF8Map() {
  static const Map* const map = Make(kArabic);
  return map;
}

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::UrduAsciiToUTF8Map() {
  static const Map* const map = Make(kArabic, {{".", "۔"}});
  return map;
}

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::ChineseAsciiToUTF8Map() {
  static const Map* const map = Make(kChinese);
  return map;
}

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::JapaneseAsciiToUTF8Map() {
  static const Map* const map = Make(kChinese, {{",", "、"}, {"·", "・"}});
  return map;
}

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::BurmeseAsciiToUTF8Map() {
  static const Map* const map = Make({{".", "။"}});
  return map;
}

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::KhmerAsciiToUTF8Map() {
  static const Map* const map = Make({{".", "។"}});
  return map;
}

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::ArmenianAsciiToUTF8Map() {
  static const Map* const map = Make({{".", "։"}});
  return map;
}

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::GreekAsciiToUTF8Map() {
  static const Map* const map = Make({{"?", ";"}});
  return map;
}

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::EthiopicAsciiToUTF8Map() {
  static const Map* const map =
      Make({{".", "።"}, {"?", "፧"}, {",", "፣"}, {";", "፤"}, {":", "፥"}});
  return map;
}

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::TibetanAsciiToUTF8Map() {
  static const Map* const map = Make({{".", "།"}});
  return map;
}

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::SantaliAsciiToUTF8Map() {
  static const Map* const map = Make({{".", "᱾"}});
  return map;
}

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::SyriacAsciiToUTF8Map() {
  static const Map* const map = Make({{".", "܂"}, {"?", "؟"}});
  return map;
}

const ASCIIUTF8Utils::Map* ASCIIUTF8Utils::DandaAsciiToUTF8Map() {
  static const Map* const map = Make({{".", "।"}});
  return map;
}

}  // namespace nlp
