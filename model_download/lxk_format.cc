/*
 * Expands a format text in one pass from left to right, taking the already converted arguments in
 * order. Inserted texts are not scanned again, so a percent sign inside an argument is harmless.
 * Arguments left over at the end are ignored.
 */
#include "model_download/lxk_format.h"

#include "absl/strings/str_format.h"

namespace lexora::format_internal {

std::string FormatValues(std::string_view format, const std::vector<FormatValue>& values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A lone percent sign at the very end has nothing to introduce and is copied as it is.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Length modifiers, then the conversion.
    size_t j = i + 1;
    while (j < format.size() && (format[j] == 'l' || format[j] == 'h' || format[j] == 'q')) {
      ++j;
    }
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    const char conversion = format[j];
    const bool known = conversion == '@' || conversion == 'd' || conversion == 'i' ||
                       conversion == 'u' || conversion == 'f' || conversion == 's';
    // The specifier is copied and no argument is used up. Widths and precisions end up here too:
    // "%5d" copies "%5", and the "d" follows as ordinary text.
    if (!known || next >= values.size()) {
      out.append(format.substr(i, j - i + 1));
      i = j;
      continue;
    }
    const FormatValue& value = values[next++];
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u':
        // An argument without an integer form, such as a string given to "%d", falls back to its
        // text. Likewise "%f" turns the integer 3 into "3.000000".
        out += value.integer.has_value() ? std::to_string(*value.integer) : value.text;
        break;
      case 'f':
        out += value.number.has_value() ? absl::StrFormat("%f", *value.number) : value.text;
        break;
      default:
        out += value.text;
        break;
    }
    i = j;
  }
  return out;
}

}  // namespace lexora::format_internal
