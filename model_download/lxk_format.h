// Message formatting with the front end's format texts: "%@" takes any argument by its
// description (strings as they are, errors by their debug text, absent values as
// "(null)", objects by their description()), "%d" "%i" "%ld" "%lu" "%u" "%lld" take
// integers, "%f" a floating-point number, "%s" a string, and "%%" is a percent sign.
// A specifier without an argument left stays in the text.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_FORMAT_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_FORMAT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/strings.h"
#include "platform/error.h"

namespace lexora {
namespace format_internal {

struct FormatValue {
  std::string text;
  std::optional<int64_t> integer;
  std::optional<double> number;
};

template <typename T, typename = void>
struct HasDescription : std::false_type {};
template <typename T>
struct HasDescription<T, std::void_t<decltype(std::declval<const T&>().description())>>
    : std::true_type {};

template <typename T>
FormatValue ToFormatValue(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return {value ? "1" : "0", value ? 1 : 0, std::nullopt};
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    const int64_t v = static_cast<int64_t>(value);
    return {std::to_string(v), v, static_cast<double>(v)};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {ShortestDoubleText(static_cast<double>(value)), static_cast<int64_t>(value),
            static_cast<double>(value)};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return {std::string(std::string_view(value)), std::nullopt, std::nullopt};
  } else if constexpr (std::is_same_v<T, platform::ErrorPtr>) {
    return {platform::Describe(value), std::nullopt, std::nullopt};
  } else if constexpr (HasDescription<T>::value) {
    return {value.description(), std::nullopt, std::nullopt};
  } else {
    static_assert(sizeof(T) == 0, "no text for this argument type");
  }
}

template <typename T>
FormatValue ToFormatValue(const std::optional<T>& value) {
  if (!value.has_value()) return {"(null)", std::nullopt, std::nullopt};
  return ToFormatValue(*value);
}

template <typename T>
FormatValue ToFormatValue(const std::shared_ptr<T>& value) {
  if constexpr (std::is_same_v<std::shared_ptr<T>, platform::ErrorPtr>) {
    return {platform::Describe(value), std::nullopt, std::nullopt};
  } else {
    if (value == nullptr) return {"(null)", std::nullopt, std::nullopt};
    return ToFormatValue(*value);
  }
}

inline FormatValue ToFormatValue(const char* value) {
  return {value == nullptr ? "(null)" : value, std::nullopt, std::nullopt};
}

std::string FormatValues(std::string_view format, const std::vector<FormatValue>& values);

}  // namespace format_internal

template <typename... Args>
std::string LXKStringWithFormat(std::string_view format, const Args&... args) {
  return format_internal::FormatValues(format, {format_internal::ToFormatValue(args)...});
}

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_FORMAT_H_
