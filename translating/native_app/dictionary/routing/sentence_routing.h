// The translate path inside one loaded language-pair package: the text is split into
// sentences, every sentence is offered in a fixed order to the routes that can answer it
// (debug sentence, short-text answers, fallback rules to the phrase-based decoder, the
// neural models), each route runs once over all the sentences it took, and the
// translations are joined back together.
//
// Thread safety: the routines keep no state; they read the loaded state and the package's
// routes, which must not change during a call, and write only the caller's outputs (the
// one thing a call may make in the state is its neural translator, created once under a
// lock of its own).
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_SENTENCE_ROUTING_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_SENTENCE_ROUTING_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "base/thread_pool.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/glossight/decoder/glossight_decoder.h"
#include "translating/native_app/dictionary/state/merged_dict_state.h"
#include "translating/offline/service/service.pb.h"

namespace translating::native_app::mergeddict {

// The translation components of one loaded package as the router sees them. The package's
// neural translator, older neural decoder and phrase-based decoders are separate engines;
// this is where they meet the router, and where tests put fakes in their place.
//
// Thread safety: TranslateOneSentencePB may be called from several pool threads at once with
// different decoder numbers; everything else is called on the router's thread.
class SentenceRoutes {
 public:
  virtual ~SentenceRoutes() = default;

  virtual bool HasLegacyNeuralDecoder() const = 0;
  // The package has a neural translator that was not refused: answered without creating it.
  virtual bool HasNeuralTranslator() const = 0;
  virtual bool IsPbmtSupported() const = 0;
  bool HasNeuralModel() const { return HasLegacyNeuralDecoder() || HasNeuralTranslator(); }
  // Why the package's neural model was refused; OK when it was not, or not yet created.
  virtual absl::Status NeuralModelRefusal() const { return absl::OkStatus(); }
  // Creates and builds the neural translator, which a package does when a sentence first
  // needs it: the status (a refusal of the model, or the build's), the same at every later
  // call; OK for a package without one.
  virtual absl::Status BuildNeuralTranslator() const { return absl::OkStatus(); }

  // The sentences of text, as views into it. By default the sentence splitter's.
  virtual void SplitSentences(std::string_view text, i18n::languages::Language language,
                              std::vector<std::string_view>* sentences) const;
  // The text in the other Chinese script (direction 1: simplified to traditional, 2: the
  // reverse), or none when the package has no script converter.
  virtual std::optional<std::string> ConvertChinese(std::string_view text,
                                                    int direction) const = 0;

  // The answer to the debug sentence on packages with a neural model (the older decoder's
  // timestamp or the offline dictionary's build date), or none.
  virtual std::optional<std::string> DebugSentenceAnswer() const = 0;
  // The short-text answers: rapid-response rules, single-term entries, sentence table.
  virtual bool TranslateOneSentenceSTT(std::string_view sentence, std::string* before_postprocess,
                                       std::string* after_postprocess) const = 0;
  // The fallback rules send this sentence to the phrase-based decoder.
  virtual bool FallbackToPBMatch(std::string_view sentence) const = 0;
  // One sentence through phrase-based decoder `decoder` (0 to 3), before post-processing.
  virtual absl::Status TranslateOneSentencePB(int decoder, std::string_view sentence,
                                              std::string* output) const = 0;
  virtual std::string PostprocessPB(std::string_view sentence,
                                    std::string_view translation) const = 0;
  // One batch through the older neural decoder or the neural translator; both outputs are
  // sized like sentences on success.
  // The older decoder may spread its work over pool (null on the request path).
  virtual absl::Status TranslateQNMTV1(std::span<const std::string_view> sentences,
                                       lexora::ThreadPool* pool,
                                       std::vector<std::string>* before_postprocess,
                                       std::vector<std::string>* after_postprocess) const = 0;
  virtual absl::Status TranslateQNMTV2(std::span<const std::string_view> sentences,
                                       std::vector<std::string>* before_postprocess,
                                       std::vector<std::string>* after_postprocess) const = 0;
};

// The routes of a loaded state, over its components: the short-text answers, the fallback
// rules, the phrase-based decoders, the older neural decoder and the neural translator, the
// Chinese script converter. A route whose component the package lacks answers UNAVAILABLE,
// which the router reports as RESULT_ERROR_NOT_READY.
std::unique_ptr<SentenceRoutes> MakeStateRoutes(const MergedDictState& state);

// The routes over a state, one call each. A component the route needs and the state lacks
// gives UNAVAILABLE and leaves the slots alone.
//
// The most words the phrase-based decoder searches at once; a longer sentence is decoded
// in pieces of this many words.
inline constexpr size_t kMaxPhraseBasedPieceWords = 1024;

// One sentence through a phrase-based decoder: unsegmented scripts one word per character,
// pre-processed with the decoder's options, then decoded (in pieces when it is longer than
// kMaxPhraseBasedPieceWords). REQUIRES: output != nullptr.
absl::Status TranslateOneSentencePB(const MergedDictState& state, const GlossightDecoder& decoder,
                                    std::string_view sentence, std::string* output);
// The indexed sentences through the older neural decoder in one batch, with the neural
// rapid-response rules on its word-level output. A sentence the decoder gives no words for
// is left empty and makes the call return INTERNAL; the other sentences are translated.
absl::Status TranslateSentencesQNMTV1(const MergedDictState& state, lexora::ThreadPool* pool,
                                      std::span<const std::string_view> sentences,
                                      std::span<const int32_t> indices,
                                      std::vector<std::string>* translations_before_postprocess,
                                      std::vector<std::string>* translations_after_postprocess);
// The indexed sentences through the neural translator in one call; on its failure the
// status comes back and the slots stay as they were.
absl::Status TranslateSentencesQNMTV2(const MergedDictState& state,
                                      std::span<const std::string_view> sentences,
                                      std::span<const int32_t> indices,
                                      std::vector<std::string>* translations_before_postprocess,
                                      std::vector<std::string>* translations_after_postprocess);

// What a routing call came to, as the response's result: RESULT_SUCCESS,
// RESULT_ERROR_INVALID_ARGUMENT (text that is not UTF-8), RESULT_ERROR_CORRUPTED (a route
// failed for some sentence), RESULT_ERROR_NOT_READY (a sentence needed an engine the
// package lacks).
using RouteResult = translating::offline::service::Result;

// Single-text form. Nothing happens without a translation output; execution_info is
// required with it. The optional outputs are cleared when given.
RouteResult DoTranslate(const MergedDictState& state, const SentenceRoutes& routes,
                        std::string_view source, std::string_view target, std::string_view text,
                        bool split, std::string* source_transliteration, std::string* translation,
                        std::string* translation_transliteration,
                        translating::offline::service::ExecutionInfo* execution_info,
                        std::multimap<std::string, std::string>* lexicon);

// List form: one translation per input in outputs (REQUIRES: outputs given). The
// phrase-based batch spreads over option's pool.
RouteResult DoTranslate(const MergedDictState& state, const SentenceRoutes& routes,
                        const DecoderWorkerOption& option, std::string_view source,
                        std::string_view target, bool split,
                        std::span<const std::string_view> inputs,
                        std::vector<std::string>* outputs);

// Routes every sentence and fills the three index-aligned lists (REQUIRES: all given).
RouteResult TranslateSentences(const MergedDictState& state, const SentenceRoutes& routes,
                               const DecoderWorkerOption& option,
                               std::span<const std::string_view> sentences,
                               std::vector<std::string>* translations_before_postprocess,
                               std::vector<std::string>* translations_after_postprocess,
                               std::vector<translating::offline::service::ExecutionInfo>*
                                   execution_infos);

// Phrase-based translation of the indexed sentences, over min(requested, indices, 4)
// decoders when the option has a pool; blocks of consecutive indices differ in size by at
// most one, the first ones being longer.
absl::Status TranslateSentencesPB(const SentenceRoutes& routes, const DecoderWorkerOption& option,
                                  std::span<const std::string_view> sentences,
                                  std::span<const int32_t> indices,
                                  std::vector<std::string>* translations_before_postprocess,
                                  std::vector<std::string>* translations_after_postprocess);

// The block boundaries of a fan-out of m indices over k decoders: k + 1 offsets from 0 to m.
// REQUIRES: k > 1, m >= k.
std::vector<size_t> PBMTBlockBounds(size_t m, int32_t k);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_SENTENCE_ROUTING_H_
