// Reading and building segments: their texts (the user's input, the tokenised text, the
// surface text and their trimmed forms), annotation lookups, byte ranges, consistency
// with the user's input, and the conversion of plain text into segments.
//
// The texts feed model inputs and are compared with user text, so separators, trimming
// and fallbacks are fixed: tokens are joined with kTokenSeparator, segments with
// kSegmentSeparator, and malformed annotations give "" or (0, 0) with an error log.
// Error logs never carry the words of a request: they name lengths and annotation types,
// and the content follows at verbose level 1.
//
// Thread safety: every function is reentrant; the objects Sanitize uses are created once,
// on first use, and only read afterwards.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_UTILITIES_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_UTILITIES_H_

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/preproc/internal/preproc_segment.h"
#include "nlp/preproc/internal/unicode_script.h"
#include "nlp/segment/segment.pb.h"

namespace nlp {

// The characters that upset later steps: U+00AD, U+2028, U+2029, U+202F, the C0 controls
// other than tab and line feed, and U+007F.
class ProblematicCharacters {
 public:
  ProblematicCharacters();
  virtual ~ProblematicCharacters() = default;

  virtual bool HoldsFor(int code_point) const;

 private:
  absl::flat_hash_set<int> code_points_;
};

class PreprocUtilities {
 public:
  using TokenType = TokenAnnotation_AnnotationTypes;
  using SegmentType = SegmentAnnotation_AnnotationTypes;
  using ByteOffsets = std::pair<int, int>;

  static constexpr std::string_view kTokenSeparator = " ";
  static constexpr std::string_view kSegmentSeparator = "\t";
  static constexpr std::string_view kSurfaceAnnotationSeparator = "~~";
  static constexpr std::string_view kTokenSplitChars = " \t\n";

  PreprocUtilities() = delete;

  // --- Annotation lookup ---------------------------------------------------------------
  // The index of the first annotation of `type`, or -1.
  static int GetTokenAnnotationIndex(const Token& token, const TokenType& type);
  static int GetSegmentAnnotationIndex(const Segment& segment, int type);
  // The first annotation of `type`, or null.
  static const TokenAnnotation* GetTokenAnnotation(const Token& token, TokenType type);
  static const SegmentAnnotation* GetSegmentAnnotation(const Segment& segment,
                                                       const SegmentType& type);
  static bool HasAnnotation(const Token& token, TokenType type);
  static bool HasAnnotation(const Segment& segment, SegmentType type);
  static bool IsMetaToken(const Token& token);
  static bool IsContextToken(const Token& token);
  // The int_value of the first label of the token's annotation of `type`, or i.
  static int GetPosition(int i, const Token& token, TokenType type);

  // --- Byte ranges ---------------------------------------------------------------------
  // (begin, end) of the token's BEGIN_AND_END_BYTES annotation; (0, 0) without one, and
  // (0, 0) with an error log when it does not have two labels.
  static ByteOffsets GetByteOffsets(const Token& token);
  // (begin of the first token, end of the last), (0, 0) without tokens.
  static ByteOffsets GetByteOffsets(const Segment& segment);

  // --- Texts ---------------------------------------------------------------------------
  // Lists: raw texts are concatenated; tokenised and surface texts are joined with
  // kSegmentSeparator and cleaned with RemoveTokenSegmentSeparator and
  // RemoveExtraTokenSeparators. Views answer for their segment; a splittable segment
  // answers its GetText().
  static int NumTokens(const Segment& segment);
  static int NumTokens(const TokenizableSegment& segment);
  static int NumTokens(const AnnotatableSegment& segment);
  static int NumTokens(const std::vector<Segment>& segments);
  static int NumTokens(const std::vector<TokenizableSegment*>& segments);
  static int NumTokens(const std::vector<AnnotatableSegment*>& segments);

  // The text of the USER_INPUT annotation, "" without one (and with an error log when
  // it is malformed).
  static std::string GetRawText(const Segment& segment);
  static std::string GetRawText(const SplittableSegment& segment);
  static std::string GetRawText(const TokenizableSegment& segment);
  static std::string GetRawText(const AnnotatableSegment& segment);
  static std::string GetRawText(const std::vector<Segment>& segments);
  static std::string GetRawText(const std::vector<TokenizableSegment*>& segments);
  static std::string GetRawText(const std::vector<AnnotatableSegment*>& segments);
  // The token's bytes in `text`; "" with an error log when its range is not inside.
  static std::string GetRawText(std::string_view text, const Token& token);

  // The raw text without the byte ranges of SKIP tokens; "" with an error log for a range
  // outside the raw text.
  static std::string GetTrimmedRawText(const Segment& segment);
  static std::string GetTrimmedRawText(const SplittableSegment& segment);
  static std::string GetTrimmedRawText(const TokenizableSegment& segment);
  static std::string GetTrimmedRawText(const std::vector<Segment>& segments);
  static std::string GetTrimmedRawText(const std::vector<TokenizableSegment*>& segments);
  static std::string GetTrimmedRawText(const std::vector<AnnotatableSegment*>& segments);

  // The raw texts of the tokens, joined with blanks.
  static std::string GetTokenizedText(const Segment& segment);
  static std::string GetTokenizedText(const SplittableSegment& segment);
  static std::string GetTokenizedText(const TokenizableSegment& segment);
  static std::string GetTokenizedText(const AnnotatableSegment& segment);
  static std::string GetTokenizedText(const Token& token);
  static std::string GetTokenizedText(const std::vector<Segment>& segments);
  static std::string GetTokenizedText(const std::vector<TokenizableSegment*>& segments);
  static std::string GetTokenizedText(const std::vector<AnnotatableSegment*>& segments);

  // The surface words in REORDERING order, joined with blanks.
  static std::string GetSurfaceText(const Segment& segment);
  static std::string GetSurfaceText(const SplittableSegment& segment);
  static std::string GetSurfaceText(const TokenizableSegment& segment);
  static std::string GetSurfaceText(const AnnotatableSegment& segment);
  static std::string GetSurfaceText(const Token& token);
  static std::string GetSurfaceText(const std::vector<Segment>& segments);
  static std::string GetSurfaceText(const std::vector<TokenizableSegment*>& segments);
  static std::string GetSurfaceText(const std::vector<AnnotatableSegment*>& segments);

  // The surfaces of the tokens without SKIP, in token order, joined with blanks.
  static std::string GetTrimmedSurfaceText(const Segment& segment);
  static std::string GetTrimmedSurfaceText(const TokenizableSegment& segment);
  static std::string GetTrimmedSurfaceText(const AnnotatableSegment& segment);
  static std::string GetTrimmedSurfaceText(const Token& token);
  static std::string GetTrimmedSurfaceText(const std::vector<Segment>& segments);
  static std::string GetTrimmedSurfaceText(const std::vector<TokenizableSegment*>& segments);
  static std::string GetTrimmedSurfaceText(const std::vector<AnnotatableSegment*>& segments);

  // No tokens and an empty raw text; a list is empty when every member is.
  static bool IsEmpty(const Segment& segment);
  static bool IsEmpty(const SplittableSegment& segment);
  static bool IsEmpty(const TokenizableSegment& segment);
  static bool IsEmpty(const AnnotatableSegment& segment);
  static bool IsEmpty(const std::vector<Segment>& segments);

  // Whether the regular tokens lie in order, non-empty and inside the raw text (and a
  // segment with tokens has a USER_INPUT); for a splittable segment, whether its pieces
  // make up its text.
  static bool IsUserInputConsistent(const Segment& segment);
  static bool IsUserInputConsistent(const SplittableSegment& segment);
  static bool IsUserInputConsistent(const TokenizableSegment& segment);
  static bool IsUserInputConsistent(const std::vector<Segment>& segments);
  static bool IsUserInputConsistent(const std::vector<TokenizableSegment*>& segments);

  // The raw texts of the tokens; the views point into the segment and live as long as
  // it is unchanged.
  static std::vector<std::string_view> GetTokenVector(const Segment& segment);
  static std::vector<std::string_view> GetTokenVector(const TokenizableSegment& segment);
  static std::vector<std::string_view> GetTokenVector(const AnnotatableSegment& segment);
  // The surfaces, placed by REORDERING when `reorder` is true and split at blanks.
  static std::vector<std::string_view> GetSurfaceVector(const Segment& segment, bool reorder);
  static std::vector<std::string_view> GetSurfaceVector(const TokenizableSegment& segment,
                                                        bool reorder);
  static std::vector<std::string_view> GetSurfaceVector(const AnnotatableSegment& segment,
                                                        bool reorder);

  // Texts of tokens first .. last - 1. REQUIRES: 0 <= first, last <= number of tokens.
  static std::string GetRawTextForTokenRange(const Segment& segment, int first, int last);
  static std::string GetSurfaceTextForTokenRange(const Segment& segment, int first, int last);

  // " \t" then "\t " become "\t", each in one pass that does not rescan its output.
  static std::string RemoveTokenSegmentSeparator(std::string_view text);
  // Leading, trailing and repeated blanks go; tabs stay.
  static std::string RemoveExtraTokenSeparators(std::string_view text);

  // The token's text after replacement, annotation and insertion labels are applied.
  static std::string GetRearrangedSurface(const Token& token);
  // Two lines for debugging: "[raw]" items over "[surface]" items, padded to equal
  // character counts.
  static std::pair<std::string, std::string> GetBracketView(const Segment& segment);

  // --- Building segments ---------------------------------------------------------------
  // Tokens are the non-empty pieces between bytes of `token_delimiters`. Unless
  // `skip_user_input`, each gets its byte range and the (sanitised) text is recorded as
  // the user input. An empty text gives an empty segment.
  static Segment ConvertTextToSegment(std::string_view text, bool skip_user_input, bool sanitize,
                                      std::string_view token_delimiters);
  // REQUIRES: segment != nullptr (a check failure otherwise).
  static void ConvertTextToSegment(std::string_view text, Segment* segment, bool skip_user_input,
                                   bool sanitize, std::string_view token_delimiters);
  // One segment per piece between bytes of `segment_delimiters`, empty pieces included;
  // the whole text is one piece when `segment_delimiters` is empty.
  static std::vector<Segment> ConvertTextToSegments(std::string_view text, bool skip_user_input,
                                                    bool sanitize,
                                                    std::string_view token_delimiters,
                                                    std::string_view segment_delimiters);
  // The segments `segments` holds already are cleared and refilled, keeping the room
  // their tokens took. REQUIRES: segments != nullptr (a check failure otherwise).
  static void ConvertTextToSegments(std::string_view text, std::vector<Segment>* segments,
                                    bool skip_user_input, bool sanitize,
                                    std::string_view token_delimiters,
                                    std::string_view segment_delimiters);
  static std::vector<Segment> ConvertTextToSegments(const std::vector<std::string_view>& texts,
                                                    bool skip_user_input, bool sanitize,
                                                    std::string_view token_delimiters);

  // Ill-formed bytes become blanks, problematic characters go, the text is normalised for
  // display (plain text), and two Ethiopic wordspaces become one Ethiopic full stop.
  static std::string Sanitize(std::string_view text);
  // Appends a USER_INPUT annotation spanning the segment's tokens; an existing one is not
  // looked at. REQUIRES: segment != nullptr.
  static void SetUserInput(std::string_view text, Segment* segment);
  // One segment with the tokens of all, byte ranges shifted past the raw texts before
  // them, the concatenated raw texts as user input, and the PIECE_IDS and
  // HAS_PERIOD_TRICK annotations carried over.
  static absl::StatusOr<Segment> MergeSegments(const std::vector<Segment>& segments);

  // --- Languages and scripts ---------------------------------------------------------
  // The scripts a language is written in, ascending; empty for a language outside the
  // table. The references live as long as the process.
  static const std::set<UnicodeScript>& GetScriptsFromLanguage(i18n::languages::Language language);
  // The languages written in a script, ascending; empty for Common and other scripts
  // outside the table.
  static const std::set<i18n::languages::Language>& GetLanguagesFromScript(UnicodeScript script);
  // Adds the languages of a comma-separated list of codes or names (blanks around items
  // and empty items ignored) to *languages; INVALID_ARGUMENT "Unknown language '...'" at
  // the first item that is neither, after adding the items before it.
  static absl::Status GetLanguagesFromString(std::string_view text,
                                             std::set<i18n::languages::Language>* languages);
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_UTILITIES_H_
