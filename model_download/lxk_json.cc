#include "model_download/lxk_json.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "absl/strings/str_format.h"
#include "platform/clock.h"

namespace lexora {

std::optional<nlohmann::json> LXKParseJSON(std::string_view data, LXKError* error) {
  try {
    return nlohmann::json::parse(data.begin(), data.end());
  } catch (const nlohmann::json::exception& e) {
    platform::SaveError(error, platform::Error::Make(kLXKJSONErrorDomain,
                                                     kLXKJSONErrorCodeMalformed, e.what()));
    return std::nullopt;
  }
}

double LXKDoubleValue(std::string_view text) {
  // strtod needs a terminated copy; it stops at the first character that is no part of a
  // number and answers 0 when there is none.
  const std::string copy(text);
  const double value = std::strtod(copy.c_str(), nullptr);
  return std::isfinite(value) ? value : 0.0;
}

std::string LXKReferenceDateText(absl::Time time) {
  return absl::StrFormat("%f", platform::TimeIntervalSinceReferenceDate(time));
}

absl::Time LXKTimeFromReferenceDateText(std::string_view text) {
  return platform::ReferenceDate() + absl::Seconds(LXKDoubleValue(text));
}

}  // namespace lexora
