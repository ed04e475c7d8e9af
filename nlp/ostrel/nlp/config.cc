/*
 * Converts between configuration texts and maps, and derives the languages and the id from the
 * main map. Every constructor path fills both maps before Decode runs, since Decode reads them and
 * stops the program when a language is missing. Extra pairs stay out of Decode, so they show in
 * the text and the short name but affect neither the languages nor the id.
 */
#include "nlp/ostrel/nlp/config.h"

#include <cstdint>
#include <string_view>

#include "base/logging.h"
#include "nlp/ostrel/nlp/languages.h"
#include "util/hash/hash.h"

namespace ostrel_nlp {
namespace {

using i18n::languages::Language;

// Splits a part at ",", skipping empty pieces, and each piece at its first "=".
void ParsePart(std::string_view part, Config::Map* m) {
  while (!part.empty()) {
    const size_t comma = part.find(',');
    const std::string_view piece = part.substr(0, comma);
    part = comma == std::string_view::npos ? std::string_view() : part.substr(comma + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    // Without "=" eq is npos, and substr then takes the whole piece as the key.
    const std::string key(piece.substr(0, eq));
    const std::string value(eq == std::string_view::npos ? std::string_view()
                                                         : piece.substr(eq + 1));
    // emplace leaves an existing entry alone and returns false, so a repeated key stops the
    // program even when both values are equal.
    LX_CHECK(m->emplace(key, value).second)
        << "InsertIfNotPresent(m, value) duplicate value: " << key << "=" << value;
  }
}

void AppendPairs(const Config::Map& m, std::string* out) {
  bool first = true;
  for (const auto& [key, value] : m) {
    if (!first) *out += ",";
    first = false;
    *out += key;
    *out += "=";
    *out += value;
  }
}

}  // namespace

Config::Config(const std::string& text) : text_(text) {
  const size_t slash = text.find('/');
  ParsePart(std::string_view(text).substr(0, slash), &fields_);
  // Only the first "/" separates the parts; a later one stays inside the extra pairs. The maps are
  // separate, so one key may occur in both parts.
  if (slash != std::string::npos) ParsePart(std::string_view(text).substr(slash + 1), &extra_fields_);
  Decode();
}

Config::Config(Language src, Language trg)
    : Config(std::string(kSrcLangKey) + "=" + Languages::LanguageName(src) + "," + kTrgLangKey +
             "=" + Languages::LanguageName(trg)) {}

Config::Config(const Map& fields, const Map& extra) : fields_(fields), extra_fields_(extra) {
  AppendPairs(fields_, &text_);
  if (!extra_fields_.empty()) {
    text_ += "/";
    AppendPairs(extra_fields_, &text_);
  }
  Decode();
}

void Config::Decode() {
  src_lang_ = Lang(fields_, kSrcLangKey);
  trg_lang_ = Lang(fields_, kTrgLangKey);
  id_ = ConfigId(fields_);
}

std::string Config::ShortName() const {
  std::string name = Languages::LanguageCode(src_lang_) + Languages::LanguageCode(trg_lang_);
  for (const auto& [key, value] : extra_fields_) name += "_" + value;
  return name;
}

int Config::ConfigId(const Map& fields) {
  uint64_t sum = 0;
  for (const auto& [key, value] : fields) {
    // The key seeds the hash of its value, so swapping the source and target values changes the
    // terms. Unsigned addition wraps and does not depend on order.
    sum += Lexorx_Hash64StringWithSeed(value, FingerprintInterleavedImplementation(key));
  }
  return static_cast<int>(sum & 0xffff);
}

Language Config::Lang(const Map& fields, const std::string& key) {
  const auto it = fields.find(key);
  if (it == fields.end()) LX_LOG(FATAL) << "Map key not found: " << key;
  Language lang = Language(0);
  if (!Languages::LanguageFromCodeOrName(it->second, &lang)) {
    ::lexora::log_internal::CheckFailure(
        __FILE__, __LINE__, "LanguageFromCodeOrName(qtl::FindOrDie(config_map, key), &lang)")
            .stream()
        << key << "=" << it->second;
  }
  return lang;
}

}  // namespace ostrel_nlp
