// JSON reading and the texts of dates in the front end's stored records.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_JSON_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_JSON_H_

#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "model_download/lxk_error.h"
#include "nlohmann/json.hpp"

namespace lexora {

// Domain and code of the errors of malformed JSON texts.
inline constexpr char kLXKJSONErrorDomain[] = "lexora.json";
inline constexpr int64_t kLXKJSONErrorCodeMalformed = 3840;

// The JSON value of the UTF-8 text, or std::nullopt and a kLXKJSONErrorDomain error.
std::optional<nlohmann::json> LXKParseJSON(std::string_view data, LXKError* error);

// The leading decimal number of the text (after white space), 0 when there is none.
double LXKDoubleValue(std::string_view text);

// A date as seconds since 2001-01-01 00:00:00 UTC, formatted "%f", and back.
std::string LXKReferenceDateText(absl::Time time);
absl::Time LXKTimeFromReferenceDateText(std::string_view text);

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_JSON_H_
