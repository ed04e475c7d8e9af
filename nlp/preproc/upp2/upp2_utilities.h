// Helpers of the universal preprocessor that are not steps.
#ifndef LEXORA_NLP_PREPROC_UPP2_UPP2_UTILITIES_H_
#define LEXORA_NLP_PREPROC_UPP2_UPP2_UTILITIES_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "i18n/langid/unicode/unicode_script.h"

namespace nlp::universal_preprocessor {

class UPP2Utilities {
 public:
  // Number of entries of GetScriptEnumMap().
  static constexpr int kScriptBackMappingSize = 4484;

  // A run of code points of one back-mapped script, first and last included.
  struct ScriptRange {
    int32_t first;
    int32_t last;
    UnicodeScript script;
  };
  // The ranges GetScriptEnumMap() lists the code points of: ascending, disjoint, all in the
  // Basic Multilingual Plane.
  static std::span<const ScriptRange> ScriptBackMappingRanges();

  // The code points whose script the preprocessor keeps at its pre-Unicode-8.0 value,
  // with that value. Built anew on every call from a compiled-in range table; keeps
  // nothing, so it may run on several threads at once.
  static absl::flat_hash_map<int32_t, UnicodeScript> GetScriptEnumMap();

  // Whether `text` is an absolute web, FTP or app-link URL, a relative path, or a host name
  // (with or without a path) that is such a URL once "http://" is put in front. Only bytes
  // are inspected: no name is resolved and nothing is normalised. Texts over 2,048 bytes
  // are never URLs.
  static bool IsValidUrl(std::string_view text);

  // Whether the whole of `text` is one Internet Message Format address (an addr-spec, a
  // name-addr, an angle-addr or a group) without the obsolete forms, with UTF-8 accepted
  // wherever letters are, and comments nested at most four deep. Texts over 320 bytes are
  // never addresses. Allocates nothing.
  static bool IsValidAddress(std::string_view text);
};

// Whether no byte of `text[0, length)` is other than a space (so also for length 0).
bool EmptyOrSpaceOnly(const char* text, int32_t length);

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_UPP2_UTILITIES_H_
