// Reading of HTML character references ("&amp;", "&#233;", "&#xE9;").
//
// Thread safety: stateless; every function may be called from any thread.
#ifndef LEXORA_TEXT_NORMALIZE_HTML_UTILS_H_
#define LEXORA_TEXT_NORMALIZE_HTML_UTILS_H_

namespace utf8 {

class HtmlUtils {
 public:
  HtmlUtils() = delete;

  // Reads the character reference at the start of `bytes` (`available` bytes may be read)
  // and returns the code point it denotes, or -1 when no reference starts there.
  // `*consumed` is set to the reference's length, its ";" included when one follows, or
  // to 0 when `bytes` does not start with "&".
  //   - Numeric references need at least 4 bytes from the "&", may omit the ";" and must
  //     not be zero. 0 to 255 read through a Windows-1252 style table (C0 controls other
  //     than tab, line feed, form feed and carriage return read as a blank); surrogates,
  //     non-characters and values above U+10FFFF read as U+FFFD.
  //   - Names are case-sensitive and at most 15 letters or digits long; a name whose value
  //     is below U+0100 may omit the ";", any other needs it.
  // REQUIRES: consumed != nullptr.
  static int ReadEntity(const char* bytes, int available, int* consumed);
};

}  // namespace utf8

#endif  // LEXORA_TEXT_NORMALIZE_HTML_UTILS_H_
