// The key of everything in the decoder that can differ per language pair: a small
// key/value map that always holds the source and the target language, kept with its text,
// the two languages decoded and a 16-bit id derived from the map.
//
// Text form: "k=v,k=v,..." optionally followed by "/" and more pairs (the extra part). The
// key of a pair ends at its first "="; a pair without "=" has an empty value.
//
// Every text a configuration is built from is written by the program itself (the decoder
// front end builds it from the package's languages), so a malformed text is a fault of the
// program and stops it: a duplicate key, a missing "mttrain_srclang" or "mttrain_trglang",
// or a language value that is neither a code nor a name.
//
// A value type; const members may be called from any thread.
#ifndef LEXORA_NLP_OSTREL_NLP_CONFIG_H_
#define LEXORA_NLP_OSTREL_NLP_CONFIG_H_

#include <map>
#include <string>

#include "i18n/languages/internal/languages.pb.h"

namespace ostrel_nlp {

class Config {
 public:
  using Map = std::map<std::string, std::string>;

  explicit Config(const std::string& text);
  // "mttrain_srclang=<source name>,mttrain_trglang=<target name>".
  Config(i18n::languages::Language src, i18n::languages::Language trg);
  // The text is the pairs of `fields` in key order, then "/" and those of `extra` when
  // there are any.
  Config(const Map& fields, const Map& extra);

  const std::string& text() const { return text_; }
  const Map& fields() const { return fields_; }
  const Map& extra_fields() const { return extra_fields_; }
  i18n::languages::Language src_lang() const { return src_lang_; }
  i18n::languages::Language trg_lang() const { return trg_lang_; }
  int id() const { return id_; }

  // The two language codes written together, then "_" and each extra value in key order.
  std::string ShortName() const;

  // Low 16 bits of the sum over the pairs of the value's seeded hash under the key's
  // fingerprint; 0 for an empty map.
  static int ConfigId(const Map& fields);
  // The language stored under `key`. REQUIRES: present, and a code or a name.
  static i18n::languages::Language Lang(const Map& fields, const std::string& key);

  // Configurations order and compare by their texts, whatever their maps.
  friend bool operator<(const Config& a, const Config& b) { return a.text_ < b.text_; }
  friend bool operator==(const Config& a, const Config& b) { return a.text_ == b.text_; }

  static constexpr char kSrcLangKey[] = "mttrain_srclang";
  static constexpr char kTrgLangKey[] = "mttrain_trglang";

 private:
  void Decode();

  std::string text_;
  Map fields_;
  Map extra_fields_;
  i18n::languages::Language src_lang_ = i18n::languages::Language(0);
  i18n::languages::Language trg_lang_ = i18n::languages::Language(0);
  int id_ = 0;
};

}  // namespace ostrel_nlp

#endif  // LEXORA_NLP_OSTREL_NLP_CONFIG_H_
