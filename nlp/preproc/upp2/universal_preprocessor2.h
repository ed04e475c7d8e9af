// The engine of the universal preprocessor: a rule- and pattern-driven tokeniser that turns
// text into tokens with byte offsets into that text.
//
// A call names its steps in a todo string (short names or full specifications of the
// engine's step components, separated by ":"). Each input token is normalised character by
// character, cut at markup tags, spaces and changes of writing system; tokens that no step
// may touch (single characters, ASCII words, numbers, protected tokens, abbreviations,
// URLs, addresses, hashtags) are marked fixed; every other token goes through the steps
// until none splits it further; finally every token is mapped back to the bytes of the
// input it came from.
//
// A step name that resolves to no component is skipped (logged once per todo), since the
// todo comes from model data and must not stop the process.
//
// Thread safety: one engine per process, built on first use and never destroyed. The
// tokenising calls are const and may run on any number of threads. Once a thread has
// warmed up they take no lock and write nothing that another thread reads: the patterns
// are compiled once per thread, and each thread keeps its own copy of the todos it has
// resolved in front of the shared cache, which has a mutex of its own.
#ifndef LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROCESSOR2_H_
#define LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROCESSOR2_H_

#include <array>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/flags/declare.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/preproc/internal/universal_preprocessor_token.h"
#include "nlp/preproc/upp2/char_normalizer.h"
#include "nlp/preproc/upp2/universal_preproc_component.h"
#include "nlp/preproc/upp2/universal_token_matcher.h"
#include "nlp/preproc/upp2/re2_util.h"
#include "text/normalize/normalize_utf8.h"

ABSL_DECLARE_FLAG(std::string, universal_preproc_todo);

namespace nlp::universal_preprocessor {

// Bytes that end a text which is then taken for no URL or address: a URL written before
// punctuation is cut from it by the steps first.
inline constexpr char kSymbolsTrailingURL[] = ",.!?:;|\\\"'`()[]<>{}";

class UniversalPreprocessor2 {
 public:
  using Language = i18n::languages::Language;
  using Operations = std::vector<const UniversalPreprocComponent*>;

  UniversalPreprocessor2(const UniversalPreprocessor2&) = delete;
  UniversalPreprocessor2& operator=(const UniversalPreprocessor2&) = delete;

  // The process-wide engine; never null.
  static const UniversalPreprocessor2* GetSingleton();

  // Tokenises `input_text` (each token's offsets are kept as the base of its pieces) into
  // *tokenized_text (cleared first). UNKNOWN_LANGUAGE means: detect it from the text.
  // OUT_OF_RANGE or INTERNAL when a token cannot be mapped back to the input (the output
  // is then empty); never a token with a negative offset.
  absl::Status SafeTokenize(Language language_hint, std::string_view todo,
                            const std::list<Token>& input_text,
                            std::vector<Token>* tokenized_text) const;
  // One input token: the whole text at offset 0.
  absl::Status SafeTokenize(Language language_hint, std::string_view todo, std::string_view text,
                            std::vector<Token>* tokenized_text) const;
  // The todo of the flag universal_preproc_todo, read at each call.
  absl::Status SafeTokenize(Language language_hint, std::string_view text,
                            std::vector<Token>* tokenized_text) const;
  absl::Status SafeTokenize(std::string_view text, std::vector<Token>* tokenized_text) const;

  // The same; a failure is logged and leaves the output empty.
  void Tokenize(Language language_hint, std::string_view todo, const std::list<Token>& input_text,
                std::vector<Token>* tokenized_text) const;
  void Tokenize(Language language_hint, std::string_view todo, std::string_view text,
                std::vector<Token>* tokenized_text) const;
  void Tokenize(Language language_hint, std::string_view text,
                std::vector<Token>* tokenized_text) const;
  void Tokenize(std::string_view text, std::vector<Token>* tokenized_text) const;

  static std::string GetDefaultTodo();

  // The components the todo names, in order; unknown names are left out.
  Operations GetOperations(std::string_view todo) const;

  // CHINESE at the first Bopomofo, JAPANESE at the first kana, else UNKNOWN_LANGUAGE.
  Language DetectTextLanguage(std::string_view text) const;

  std::pair<std::string, std::vector<int>> NormalizeCharacters(Language language,
                                                               std::string_view text) const;

  // Rewrite the working list in place; fixed tokens are left as they are.
  void GetTagSeparatedTokens(std::list<Token>* tokens) const;
  void GetWhitespaceSeparatedTokens(std::list<Token>* tokens) const;
  void GetScriptSeparatedTokens(std::list<Token>* tokens) const;

  // Marks `*token` fixed when a fixed-token rule holds for it.
  void GetFixedTokenAnnotation(const std::list<Token>& tokens,
                               std::list<Token>::iterator token) const;

  // Replaces `*token` by the splice (texts trimmed of ASCII white space, offsets counted
  // from token's begin). Returns the first inserted token, or with `return_next` the one
  // after the inserted ones.
  std::list<Token>::iterator SplitToken(const std::vector<Token>& splice, std::list<Token>* tokens,
                                        std::list<Token>::iterator token, bool return_next) const;

  absl::StatusOr<std::vector<Token>> UnNormalizeCharacters(const std::string& input_text,
                                                           const std::vector<int>& offsets,
                                                           int base_offset,
                                                           const std::list<Token>& tokens) const;

  // Only a and br tags (any letter case, opening, closing, self-closing, with attributes).
  bool IsTag(const std::string& text) const;
  bool IsUrlOrEmail(const std::string& text) const;
  bool IsTwitterLink(std::string_view text) const;
  bool IsGenericAbbreviation(std::string_view text) const;
  static bool EndsWithTrailingSymbol(std::string_view text);

  // The token texts joined by single spaces.
  static std::string GetText(const std::vector<Token>& tokens);
  // Normalize, then Tokenize with the flag's todo and language detection, then GetText.
  static std::string GetTokenizedText(std::string_view text);

  // Ill-formed UTF-8 becomes spaces (one per byte, so byte positions stay), then display
  // normalisation, then for MALAYALAM (or with force_chillu) the atomic chillu letters.
  // UNIMPLEMENTED for BURMESE and HAWAIIAN: the text then holds only the first rewrite.
  static absl::Status NormalizeWithStatus(Language language, std::string* text,
                                          OffsetMap* offset_map, bool force_chillu);
  // The same with the refusal only logged; false when the language was refused.
  static bool Normalize(Language language, std::string* text, OffsetMap* offset_map,
                        bool force_chillu);
  static bool Normalize(std::string* text);

  const UniversalTokenMatcher& token_matcher() const { return token_matcher_; }

 private:
  UniversalPreprocessor2();

  // GetOperations through a cache of the calling thread; valid until the thread's next call.
  const Operations& ThreadOperations(std::string_view todo) const;

  // One input token's tokens, appended to *tokenized_text. REQUIRES: `text` is not empty.
  absl::Status TokenizeOne(Language language, const Operations& ops, std::string_view text,
                           bool is_fixed, int32_t begin,
                           std::vector<Token>* tokenized_text) const;

  UniversalTokenMatcher token_matcher_;
  re2_util::Pattern number_re_;
  re2_util::Pattern ordinal_re_;
  re2_util::Pattern fraction_re_;
  re2_util::Pattern time_re_;
  re2_util::Pattern phone_re_;
  re2_util::Pattern abbreviation_re_;
  re2_util::Pattern social_re_;
  re2_util::Pattern tag_re_;
  std::set<std::string> tag_names_;
  // GetUnicodeScript of each ASCII character, looked up for nearly every character.
  std::array<int, 0x80> ascii_scripts_{};
  CharNormalizer char_normalizer_;
  std::unique_ptr<UniversalPreprocComponentFactory> factory_;

  // Every todo resolved so far (a todo comes from a short fixed list: model settings and
  // the adapters' own), so that alternating todos neither resolve nor log again.
  mutable absl::Mutex operations_mutex_;
  mutable absl::flat_hash_map<std::string, Operations> operations_
      ABSL_GUARDED_BY(operations_mutex_);
};

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROCESSOR2_H_
