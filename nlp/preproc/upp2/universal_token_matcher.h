// A list of tokens that tokenisation keeps whole (abbreviations with their full stop,
// initials, emoticons, composed symbols), looked up by the fingerprint of a text's match
// normalisation, so that one probe serves every spelling that normalises alike. An entry
// marked case-sensitive also needs the caller's bytes to equal the listed token.
//
// List format: lines separated by "\n"; empty lines and lines beginning with "#" are
// skipped; fields are separated by runs of spaces and tabs: a language (code or upper-case
// name), the token, and optionally an option text ("is_case_sensitive=<bool>", ":"-
// separated key=value pairs); further fields are ignored.
//
// Thread safety: loading must not overlap lookups; once loaded, lookups may run on any
// number of threads.
#ifndef LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_TOKEN_MATCHER_H_
#define LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_TOKEN_MATCHER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "i18n/languages/internal/languages.pb.h"

namespace nlp::universal_preprocessor {

class UniversalTokenMatcher {
 public:
  struct Entry {
    Entry(i18n::languages::Language language, std::string_view token, bool is_case_sensitive)
        : language(language), token(token), is_case_sensitive(is_case_sensitive) {}

    i18n::languages::Language language;
    std::string token;
    bool is_case_sensitive = false;
  };

  UniversalTokenMatcher() = default;
  // Loads `text`, which must be well-formed (a compiled-in list): a bad line stops the
  // process with the loader's message.
  explicit UniversalTokenMatcher(std::string_view text);

  // Replaces the entries by those of `text`. A line with fewer than two fields, a language
  // that names none, an unknown option or a non-boolean is_case_sensitive gives
  // INVALID_ARGUMENT ("Could not parse '<line or field>'", "Unknown option: <key>") and
  // leaves the matcher empty. The longest normalised length only grows.
  absl::Status LoadFromString(std::string_view text);

  // Whether `text` is a protected token of any language.
  bool HasToken(std::string_view text) const;
  // The same, among the entries of `language`.
  bool HasLanguageToken(i18n::languages::Language language, std::string_view text) const;
  // The lookup behind both, without the length test; UNKNOWN_LANGUAGE means any language.
  bool FindToken(i18n::languages::Language language, std::string_view text) const;

  // A fingerprint of the loaded entries (of all languages, or of one) that does not depend
  // on their order; 0 when there are none.
  uint64_t GetFingerprint() const;
  uint64_t GetFingerprint(i18n::languages::Language language) const;

  int32_t max_length() const { return max_length_; }

 private:
  // Key: the fingerprint of the token's match normalisation; entries in list order.
  absl::flat_hash_map<uint64_t, std::vector<Entry>> entries_;
  // Byte length of the longest match-normalised token loaded.
  int32_t max_length_ = 0;
};

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_TOKEN_MATCHER_H_
