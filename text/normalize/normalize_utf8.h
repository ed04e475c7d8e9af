// Normalisation of UTF-8 text for matching, for display and for markup-safe NFC.
//
// Rule keys (rapid-response and fallback rules, token lists) are stored in the match
// form and compared with text brought into the same form, so every writer and reader of
// such keys must go through NormalizeForMatch. The match form is the "n4m" normalisation
// compiled into the program (data/n4m.txt): it folds case (simple folding, so U+00DF
// stays), width, presentation forms, letter-like compatibility characters and
// ligatures, drops a few invisible characters and keeps everything else composed.
//
// The markup-aware forms treat markup characters as hard boundaries that never combine
// with their neighbours, and can decode HTML character references first while keeping
// the five markup characters escaped ("&lt;", "&gt;", "&amp;", "&quot;", "&apos;").
//
// Every operation can report how input bytes map to output bytes through an OffsetMap.
// Outputs are replaced, not appended to, and may be the input's own string.
//
// Thread safety: all operations are static and reentrant; the shared normalisers and
// the digit set are created once on first use and only read afterwards.
#ifndef LEXORA_TEXT_NORMALIZE_NORMALIZE_UTF8_H_
#define LEXORA_TEXT_NORMALIZE_NORMALIZE_UTF8_H_

#include <string>
#include <string_view>

#include "unicode/edits.h"

// A record of how a text transformation maps input bytes to output bytes: unchanged
// stretches and replacements with their old and new byte lengths, in order.
class OffsetMap {
 public:
  OffsetMap() = default;

  const icu::Edits& edits() const { return edits_; }
  // Whether the last operation that filled the map changed anything.
  bool has_changes() const { return edits_.hasChanges(); }

 private:
  friend class NormalizeUTF8;
  icu::Edits edits_;
};

class NormalizeUTF8 {
 public:
  NormalizeUTF8() = delete;

  // Text longer than 2^31 - 1 bytes is returned unchanged. Should a normaliser be
  // unavailable, the ICU error is logged and the text is returned unchanged. Ill-formed
  // UTF-8 is handed to ICU, which copies ill-formed bytes through unchanged.

  // Returns `text` in match form.
  static std::string NormalizeForMatch(std::string_view text);
  // The match form into `*output`, recording the edits when `offset_map` is not null.
  static void NormalizeForMatch(std::string_view text, std::string* output,
                                OffsetMap* offset_map);
  static bool IsNormalizedForMatch(std::string_view text);
  // Match form with character references decoded; the markup characters and their
  // full-width forms come out as escape strings.
  static void NormalizeForMatchHtml(std::string_view text, std::string* output,
                                    OffsetMap* offset_map);
  // NFC in which "<" and ">" are hard boundaries and the directional embedding, override
  // and isolate controls (U+202A..U+202E, U+2066..U+2069) are dropped. With `plain_text`
  // false, character references are decoded as well.
  static void NormalizeForDisplay(std::string_view text, bool plain_text, std::string* output,
                                  OffsetMap* offset_map);
  // NFC in which "<" and ">" are hard boundaries; directional controls stay.
  static void NormalizeToQNFC(std::string_view text, bool plain_text, std::string* output,
                              OffsetMap* offset_map);
  // Replaces every decimal digit outside 0-9 by its ASCII digit; ill-formed bytes stay.
  static void NormalizeDecimalDigits(std::string_view text, std::string* output,
                                     OffsetMap* offset_map);
  static void NormalizeDecimalDigits(std::string* text, OffsetMap* offset_map);

  // Resets the map and returns its edit record for an operation to fill; null for null.
  static icu::Edits* GetOffsetMapEdits(OffsetMap* offset_map);
};

#endif  // LEXORA_TEXT_NORMALIZE_NORMALIZE_UTF8_H_
