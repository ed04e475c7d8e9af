// Runs the markup-aware normalisers and the reference reader over arbitrary bytes and
// checks that every offset map covers exactly the input and the output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/normalize/html_utils.h"
#include "text/normalize/normalize_utf8.h"

namespace {

// Sums the lengths on both sides of the edits and aborts unless they equal the two sizes.
// Unchanged spans count towards both sums, so a stretch left out of the map shows up as a
// shortfall.
void CheckCovers(const OffsetMap& map, std::string_view input, const std::string& output) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Edits::Iterator it = map.edits().getFineIterator();
  int64_t old_total = 0, new_total = 0;
  while (it.next(status)) {
    old_total += it.oldLength();
    new_total += it.newLength();
  }
  if (U_FAILURE(status) || old_total != static_cast<int64_t>(input.size()) ||
      new_total != static_cast<int64_t>(output.size())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (size_t i = 0; i < size; ++i) {
    int consumed = 0;
    // Tries every offset, including those inside a multi-byte character.
    const int c =
        utf8::HtmlUtils::ReadEntity(input.data() + i, static_cast<int>(size - i), &consumed);
    // The shortest reference that reads takes 3 bytes, such as "&lt" without its ";".
    if (c >= 0 && (consumed < 3 || static_cast<size_t>(consumed) > size - i)) std::abort();
  }
  std::string output;
  // One output and one map serve all the calls, which works because each call clears the output
  // and resets the edits first.
  OffsetMap map;
  NormalizeUTF8::NormalizeForMatchHtml(input, &output, &map);
  CheckCovers(map, input, output);
  // The parity of the size sets plain_text, with opposite tests here and for NormalizeToQNFC, so
  // one of the two decodes references on any input.
  NormalizeUTF8::NormalizeForDisplay(input, size % 2 == 0, &output, &map);
  CheckCovers(map, input, output);
  NormalizeUTF8::NormalizeToQNFC(input, size % 2 == 1, &output, &map);
  CheckCovers(map, input, output);
  NormalizeUTF8::NormalizeForMatch(input, &output, &map);
  CheckCovers(map, input, output);
  NormalizeUTF8::NormalizeDecimalDigits(input, &output, &map);
  CheckCovers(map, input, output);
  return 0;
}
