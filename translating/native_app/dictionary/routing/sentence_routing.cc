#include "translating/native_app/dictionary/routing/sentence_routing.h"

#include <algorithm>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "base/thread_pool.h"
#include "nlp/glossight/decoder/offline_decoder_base.h"
#include "nlp/nmt/data/public/language_util.h"
#include "translate/lib/sentence_splitter/sentence_splitter.h"
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"
#include "translating/native_app/dictionary/routing/internal/merged_dict_decoding.h"
#include "translating/native_app/dictionary/routing/internal/merged_dict_lexicon.h"
#include "translating/offline/caskhold/glossight_lang.h"
#include "translating/offline/rapid_response/fallback_to_pb.h"

namespace translating::native_app::mergeddict {

namespace service = ::translating::offline::service;

namespace {

constexpr int kToTraditional = 1;
constexpr int kToSimplified = 2;

// Per call: the worst thing that happened to any sentence.
class Outcome {
 public:
  void Note(const absl::Status& status) {
    if (status.ok()) return;
    if (absl::IsUnavailable(status)) {
      not_ready_ = true;
    } else {
      failed_ = true;
    }
  }
  void NotReady() { not_ready_ = true; }
  // A call where some sentences lacked an engine and others failed reports NOT_READY, not
  // CORRUPTED: the missing engine is the fault the caller can act on (by installing the
  // package's models), and it is the one that every later call would meet again.
  RouteResult result() const {
    if (not_ready_) return service::RESULT_ERROR_NOT_READY;
    if (failed_) return service::RESULT_ERROR_CORRUPTED;
    return service::RESULT_SUCCESS;
  }

 private:
  bool not_ready_ = false;
  bool failed_ = false;
};

absl::Status NotAvailable(std::string_view what) {
  return absl::UnavailableError(absl::StrCat(lexora::AsAbsl(what), " is not available"));
}

// A loaded package always has its chain (a chain that does not build fails the load), so
// a state without one is broken, not waiting for models.
absl::Status NoPreprocessor() {
  return absl::FailedPreconditionError("The package state has no pre-processor");
}

constexpr char kTraditionalChinese[] = "zh-Hant";
// The older decoder's pre-processing: its options carry no to-do list of their own, so it
// runs the universal pre-processor and the package's word-piece model.
constexpr char kLegacyNmtPreprocTodo[] = "upp:wpm";
constexpr uint16_t kDecoderOptionsVersion11 = 257;
// The tails of the warning of a call whose neural sentences the phrase-based decoder takes.
constexpr char kRefusedModelSentences[] = " sentences of the refused neural model: ";
constexpr char kUnbuiltModelSentences[] = " sentences of the neural model that failed to build: ";

std::vector<std::string> SplitAtSpaces(std::string_view text, const char* separators) {
  return absl::StrSplit(lexora::AsAbsl(text), absl::ByAnyChar(separators), absl::SkipEmpty());
}

class StateRoutes : public SentenceRoutes {
 public:
  explicit StateRoutes(const MergedDictState& state)
      : state_(state),
        splitting_(translate::sentence_splitter::SentenceSplitter::Resolve(state.src_language)) {}

  // The package's source language is resolved for the splitter once, not at every request.
  void SplitSentences(std::string_view text, i18n::languages::Language language,
                      std::vector<std::string_view>* sentences) const override {
    if (language != splitting_.language) {
      SentenceRoutes::SplitSentences(text, language, sentences);
      return;
    }
    translate::sentence_splitter::SentenceSplitter::BreakTextWithStringPiece(splitting_, text,
                                                                             sentences);
  }

  bool HasLegacyNeuralDecoder() const override { return state_.legacy_nmt_decoder != nullptr; }
  // Whether the package has a model is known at load, without creating its translator;
  // once its creation refused the model, the package is one without it.
  bool HasNeuralTranslator() const override {
    return state_.offline_translator != nullptr && state_.offline_translator->refusal().ok();
  }
  bool IsPbmtSupported() const override { return state_.is_pbmt_supported; }
  absl::Status NeuralModelRefusal() const override {
    if (state_.offline_translator == nullptr) return absl::OkStatus();
    return state_.offline_translator->refusal();
  }
  absl::Status BuildNeuralTranslator() const override {
    if (state_.offline_translator == nullptr) return absl::OkStatus();
    LX_ASSIGN_OR_RETURN(translating::offline::translator::Translator* const translator,
                        state_.offline_translator->Get());
    return translator->Build();
  }

  std::optional<std::string> ConvertChinese(std::string_view text, int direction) const override {
    if (state_.c2c_converter == nullptr) return std::nullopt;
    std::string converted(text);
    if (!state_.c2c_converter->ConvertString(&converted, static_cast<C2CDirection>(direction))) {
      LX_LOG(ERROR) << "The Chinese script conversion failed.";
      return std::nullopt;
    }
    return converted;
  }

  std::optional<std::string> DebugSentenceAnswer() const override {
    if (state_.legacy_nmt_decoder != nullptr) return GetNmtDictTimestamp(state_);
    if (state_.offline_dictionary != nullptr) {
      absl::StatusOr<std::string> date = state_.offline_dictionary->GetBuildDate();
      if (date.ok()) return *std::move(date);
      LX_LOG(ERROR) << date.status();
    }
    return std::nullopt;
  }

  bool TranslateOneSentenceSTT(std::string_view sentence, std::string* before_postprocess,
                               std::string* after_postprocess) const override {
    return mergeddict::TranslateOneSentenceSTT(state_, sentence, before_postprocess,
                                               after_postprocess);
  }
  bool FallbackToPBMatch(std::string_view sentence) const override {
    return state_.fallback_to_pb != nullptr && state_.fallback_to_pb->Match(sentence);
  }
  absl::Status TranslateOneSentencePB(int decoder, std::string_view sentence,
                                      std::string* output) const override {
    if (!state_.phrase_route_refusal.ok()) return state_.phrase_route_refusal;
    if (!state_.is_pbmt_supported || decoder < 0 || decoder >= kNumPBMTDecoders ||
        state_.decoders[decoder] == nullptr) {
      return NotAvailable("the phrase-based decoder");
    }
    return mergeddict::TranslateOneSentencePB(state_, *state_.decoders[decoder], sentence, output);
  }
  std::string PostprocessPB(std::string_view sentence,
                            std::string_view translation) const override {
    return OfflineDecoderBase::Postprocess(state_.trg_language, translation, sentence);
  }
  absl::Status TranslateQNMTV1(std::span<const std::string_view> sentences,
                               lexora::ThreadPool* pool, std::vector<std::string>* before,
                               std::vector<std::string>* after) const override {
    const std::vector<int32_t> indices = AllIndices(sentences.size(), before, after);
    return TranslateSentencesQNMTV1(state_, pool, sentences, indices, before, after);
  }
  absl::Status TranslateQNMTV2(std::span<const std::string_view> sentences,
                               std::vector<std::string>* before,
                               std::vector<std::string>* after) const override {
    const std::vector<int32_t> indices = AllIndices(sentences.size(), before, after);
    return TranslateSentencesQNMTV2(state_, sentences, indices, before, after);
  }

 private:
  // 0 .. n-1, with both lists sized n.
  static std::vector<int32_t> AllIndices(size_t n, std::vector<std::string>* before,
                                         std::vector<std::string>* after) {
    before->assign(n, std::string());
    after->assign(n, std::string());
    std::vector<int32_t> indices(n);
    for (size_t i = 0; i < n; ++i) indices[i] = static_cast<int32_t>(i);
    return indices;
  }

  const MergedDictState& state_;
  const translate::sentence_splitter::SentenceSplitter::Resolved splitting_;
};

// A route's two translation lists must be given.
void CheckTranslationLists(const std::vector<std::string>* translations_before_postprocess,
                           const std::vector<std::string>* translations_after_postprocess) {
  LX_CHECK(translations_before_postprocess != nullptr) << "translations_before_postprocess";
  LX_CHECK(translations_after_postprocess != nullptr) << "translations_after_postprocess";
}

// The indexed sentences, in the order of indices.
std::vector<std::string_view> IndexedSentences(std::span<const std::string_view> sentences,
                                               std::span<const int32_t> indices) {
  std::vector<std::string_view> batch;
  batch.reserve(indices.size());
  for (const int32_t i : indices) batch.push_back(sentences[i]);
  return batch;
}

void SetSource(service::Source source, std::span<const int32_t> indices,
               std::vector<service::ExecutionInfo>* infos) {
  for (const int32_t i : indices) (*infos)[i].set_source(source);
}

// One decoder over the indexed sentences, in order; the first failure is the block's.
absl::Status TranslateSentencesPBOneDecoder(const SentenceRoutes& routes, int decoder,
                                            std::span<const std::string_view> sentences,
                                            std::span<const int32_t> indices,
                                            std::vector<std::string>* before) {
  absl::Status first;
  for (const int32_t i : indices) {
    LX_VLOG(1) << "Sentence #" << i << ": " << sentences[i];
    absl::Status s = routes.TranslateOneSentencePB(decoder, sentences[i], &(*before)[i]);
    if (!s.ok()) {
      (*before)[i].clear();
      if (first.ok()) first = std::move(s);
      continue;
    }
    LX_VLOG(1) << "PBMT trans: " << (*before)[i];
  }
  return first;
}

absl::Status TranslateSentencesPBMultDecoders(const SentenceRoutes& routes,
                                              const DecoderWorkerOption& option,
                                              std::span<const std::string_view> sentences,
                                              std::span<const int32_t> indices,
                                              std::vector<std::string>* before) {
  const int32_t k = option.GetNumPBMTDecoders(static_cast<int32_t>(indices.size()));
  LX_CHECK(k > 1) << "num_pbmt_decoders > 1";
  const std::vector<size_t> bounds = PBMTBlockBounds(indices.size(), k);
  std::vector<absl::Status> statuses(k);
  lexora::BlockingCounter counter(k);
  for (int32_t j = 0; j < k; ++j) {
    const std::span<const int32_t> block = indices.subspan(bounds[j], bounds[j + 1] - bounds[j]);
    option.pool()->Schedule([&, j, block] {
      statuses[j] = TranslateSentencesPBOneDecoder(routes, j, sentences, block, before);
      counter.DecrementCount();
    });
  }
  counter.Wait();
  for (absl::Status& s : statuses) {
    if (!s.ok()) return std::move(s);
  }
  return absl::OkStatus();
}

// The neural batch: one call over all its sentences, the results spread to their slots.
absl::Status TranslateSentencesQNMT(const SentenceRoutes& routes, bool legacy,
                                    lexora::ThreadPool* pool,
                                    std::span<const std::string_view> sentences,
                                    std::span<const int32_t> indices,
                                    std::vector<std::string>* before,
                                    std::vector<std::string>* after) {
  const std::vector<std::string_view> batch = IndexedSentences(sentences, indices);
  std::vector<std::string> batch_before;
  std::vector<std::string> batch_after;
  absl::Status status = legacy ? routes.TranslateQNMTV1(batch, pool, &batch_before, &batch_after)
                               : routes.TranslateQNMTV2(batch, &batch_before, &batch_after);
  const bool sized = batch_before.size() == batch.size() && batch_after.size() == batch.size();
  if (status.ok() && !sized) {
    status = absl::InternalError("the neural batch gave a wrong number of translations");
  }
  if (!status.ok()) LX_LOG(ERROR) << status;
  // A route that failed some sentences leaves those empty and still answers the others.
  if (sized) {
    for (size_t j = 0; j < indices.size(); ++j) {
      (*before)[indices[j]] = std::move(batch_before[j]);
      (*after)[indices[j]] = std::move(batch_after[j]);
    }
  }
  return status;
}

}  // namespace

void SentenceRoutes::SplitSentences(std::string_view text, i18n::languages::Language language,
                                    std::vector<std::string_view>* sentences) const {
  translate::sentence_splitter::SentenceSplitter::BreakTextWithStringPiece(text, language,
                                                                           sentences);
}

absl::Status TranslateOneSentencePB(const MergedDictState& state, const GlossightDecoder& decoder,
                                    std::string_view sentence, std::string* output) {
  LX_CHECK(output != nullptr) << "output";
  if (state.preprocessor == nullptr) return NoPreprocessor();
  const std::string code = glossight::GetDLCNameForGlossightLang(state.src_lang);
  const bool unsegmented = state.decoder_options_version == kDecoderOptionsVersion11
                               ? glossight::IsUnsegmentedNoSegmenterLanguageCode(code)
                               : glossight::IsUnsegmentedLanguageCode(code);
  const std::string text =
      unsegmented ? MakePhraseCharPerWord(sentence) : std::string(sentence);
  const std::string preprocessed =
      OfflineDecoderBase::Preprocess(state.preprocessor.get(), decoder.GetOptions().src_lang,
                                     decoder.GetModeOptions().preproc_todo, text);
  LX_VLOG(1) << "PBMT preproc: " << preprocessed;
  const std::vector<std::string> tokens = SplitAtSpaces(preprocessed, " \t");
  // The search's cost grows faster than a sentence's length, and its entries hold 16-bit
  // source positions: a sentence longer than a piece is decoded piece by piece, so that
  // it costs what its length costs and no word of it is cut off.
  const std::span<const std::string> words(tokens);
  output->clear();
  for (size_t start = 0; start < words.size(); start += kMaxPhraseBasedPieceWords) {
    const std::string piece = DoTranslateStringVec(
        state, decoder, words.subspan(start, std::min(kMaxPhraseBasedPieceWords,
                                                      words.size() - start)));
    if (piece.empty()) continue;
    if (!output->empty()) output->push_back(' ');
    output->append(piece);
  }
  return absl::OkStatus();
}

absl::Status TranslateSentencesQNMTV1(const MergedDictState& state, lexora::ThreadPool* pool,
                                      std::span<const std::string_view> sentences,
                                      std::span<const int32_t> indices,
                                      std::vector<std::string>* translations_before_postprocess,
                                      std::vector<std::string>* translations_after_postprocess) {
  CheckTranslationLists(translations_before_postprocess, translations_after_postprocess);
  if (indices.empty()) return absl::OkStatus();
  if (state.legacy_nmt_decoder == nullptr) return NotAvailable("the older neural decoder");
  if (state.preprocessor == nullptr) return NoPreprocessor();
  std::vector<std::string> processed_inputs;
  processed_inputs.reserve(indices.size());
  for (const int32_t i : indices) {
    processed_inputs.push_back(OfflineDecoderBase::Preprocess(
        state.preprocessor.get(), state.src_language, kLegacyNmtPreprocTodo, sentences[i]));
  }
  std::vector<std::unique_ptr<translating::offline::DecodeOut>> decode_outs;
  state.legacy_nmt_decoder->Decode(processed_inputs, pool, &decode_outs);
  LX_CHECK(decode_outs.size() == processed_inputs.size());
  absl::Status first_failure;
  for (size_t k = 0; k < indices.size(); ++k) {
    const int32_t i = indices[k];
    const std::string& processed = processed_inputs[k];
    LX_VLOG(1) << "Sentence #" << i << ": " << sentences[i];
    LX_VLOG(1) << "NMT preproc: " << processed;
    const std::vector<std::string> pieces = SplitAtSpaces(processed, " ");
    std::vector<std::string> source_words;
    translating::offline::DecodeOut words;
    if (decode_outs[k] != nullptr) {
      OfflineDecoderBase::UndoWPMSegmentWithAlign(pieces, *decode_outs[k], &source_words, &words);
    }
    if (LX_VLOG_IS_ON(1)) {
      LX_VLOG(1) << "NMT decoder output: " << absl::StrJoin(words.tokens, "\t");
      for (const std::vector<float>& row : words.alignment_prob) {
        LX_VLOG(1) << absl::StrJoin(row, "\t");
      }
    }
    if (state.nmt_rapid_response != nullptr &&
        state.nmt_rapid_response->ApplyRules(source_words, &words)) {
      LX_VLOG(1) << "NMT rapid response applied: " << absl::StrJoin(words.tokens, " ");
    }
    std::string& before = (*translations_before_postprocess)[i];
    before = absl::StrJoin(words.tokens, " ");
    if (before.empty()) {
      // A copy of the source is no translation: the sentence fails like any other route
      // that gives nothing, and the rest of the batch keeps its translations.
      (*translations_after_postprocess)[i].clear();
      if (first_failure.ok()) {
        first_failure = absl::InternalError(
            absl::StrCat("The older neural decoder gave no words for sentence #", i, "."));
      }
      continue;
    }
    LX_VLOG(1) << "NMT trans before postprocess: " << before;
    (*translations_after_postprocess)[i] =
        OfflineDecoderBase::Postprocess(state.trg_language, before, sentences[i]);
    LX_VLOG(1) << "NMT trans after postprocess: " << (*translations_after_postprocess)[i];
  }
  return first_failure;
}

absl::Status TranslateSentencesQNMTV2(const MergedDictState& state,
                                      std::span<const std::string_view> sentences,
                                      std::span<const int32_t> indices,
                                      std::vector<std::string>* translations_before_postprocess,
                                      std::vector<std::string>* translations_after_postprocess) {
  CheckTranslationLists(translations_before_postprocess, translations_after_postprocess);
  if (indices.empty()) return absl::OkStatus();
  if (state.offline_translator == nullptr) return NotAvailable("the neural translator");
  LX_ASSIGN_OR_RETURN(translating::offline::translator::Translator* const created,
                      state.offline_translator->Get());
  translating::offline::translator::Translator& translator = *created;
  const std::vector<std::string_view> batch = IndexedSentences(sentences, indices);
  std::string source = nlp::nmt::data::NormalizeLanguageCode(state.src_lang);
  std::string target = nlp::nmt::data::NormalizeLanguageCode(state.trg_lang);
  // A model that knows only one Chinese script is asked for the plain code.
  if ((source == kTraditionalChinese || target == kTraditionalChinese) &&
      !translator.IsLanguagePairSupported(source, target)) {
    if (source == kTraditionalChinese) source = "zh";
    if (target == kTraditionalChinese) target = "zh";
  }
  absl::StatusOr<std::vector<translating::offline::translator::base::TranslationResult>> results =
      translator.Translate(source, target, batch);
  if (!results.ok()) return results.status();
  if (results->size() != indices.size()) {
    return absl::InternalError(absl::StrCat("The neural translator gave ", results->size(),
                                            " results for ", indices.size(), " sentences."));
  }
  absl::Status first_failure;
  for (size_t j = 0; j < indices.size(); ++j) {
    const int32_t i = indices[j];
    const auto& result = (*results)[j];
    std::string& before = (*translations_before_postprocess)[i];
    before.clear();
    if (result.failed) {
      // What the failed result's instances hold is the source, not a translation: the
      // sentence fails like any other route that gives nothing, the others keep theirs.
      (*translations_after_postprocess)[i].clear();
      if (first_failure.ok()) {
        first_failure = absl::InternalError(
            absl::StrCat("The neural translator gave no translation for sentence #", i,
                         result.failure.empty() ? "" : ": ", result.failure, "."));
      }
      continue;
    }
    for (const auto& instance : result.instances) {
      if (!before.empty()) before.push_back(' ');
      before += instance.translation;
    }
    (*translations_after_postprocess)[i] = result.full_translation;
    LX_VLOG(1) << "Sentence #" << i << ": " << sentences[i];
    if (LX_VLOG_IS_ON(1)) LX_VLOG(1) << result.DebugString();
  }
  return first_failure;
}

std::unique_ptr<SentenceRoutes> MakeStateRoutes(const MergedDictState& state) {
  return std::make_unique<StateRoutes>(state);
}

std::vector<size_t> PBMTBlockBounds(size_t m, int32_t k) {
  LX_CHECK(k > 1) << "num_pbmt_decoders > 1";
  const size_t b = m / static_cast<size_t>(k);
  LX_CHECK(b >= 1) << "batch_size >= 1";
  const size_t r = m - b * static_cast<size_t>(k);
  std::vector<size_t> bounds = {0};
  for (int32_t j = 0; j < k; ++j) {
    const size_t end_idx = bounds.back() + b + (static_cast<size_t>(j) < r ? 1 : 0);
    if (j + 1 < k) {
      LX_CHECK(end_idx < m) << "end_idx < indices.size()";
    } else {
      LX_CHECK(end_idx == m) << "end_idx == indices.size()";
    }
    bounds.push_back(end_idx);
  }
  return bounds;
}

absl::Status TranslateSentencesPB(const SentenceRoutes& routes, const DecoderWorkerOption& option,
                                  std::span<const std::string_view> sentences,
                                  std::span<const int32_t> indices,
                                  std::vector<std::string>* translations_before_postprocess,
                                  std::vector<std::string>* translations_after_postprocess) {
  CheckTranslationLists(translations_before_postprocess, translations_after_postprocess);
  if (indices.empty()) return absl::OkStatus();
  const int32_t k = option.GetNumPBMTDecoders(static_cast<int32_t>(indices.size()));
  const absl::Status status =
      k == 1 ? TranslateSentencesPBOneDecoder(routes, 0, sentences, indices,
                                              translations_before_postprocess)
             : TranslateSentencesPBMultDecoders(routes, option, sentences, indices,
                                                translations_before_postprocess);
  for (const int32_t i : indices) {
    (*translations_after_postprocess)[i] =
        routes.PostprocessPB(sentences[i], (*translations_before_postprocess)[i]);
  }
  return status;
}

RouteResult TranslateSentences(const MergedDictState& /*state*/, const SentenceRoutes& routes,
                               const DecoderWorkerOption& option,
                               std::span<const std::string_view> sentences,
                               std::vector<std::string>* translations_before_postprocess,
                               std::vector<std::string>* translations_after_postprocess,
                               std::vector<service::ExecutionInfo>* execution_infos) {
  CheckTranslationLists(translations_before_postprocess, translations_after_postprocess);
  LX_CHECK(execution_infos != nullptr) << "execution_infos";
  auto& before = *translations_before_postprocess;
  auto& after = *translations_after_postprocess;
  before.clear();
  after.clear();
  execution_infos->clear();
  Outcome outcome;
  if (sentences.empty()) return outcome.result();
  const size_t n = sentences.size();
  before.resize(n);
  after.resize(n);
  service::ExecutionInfo fresh;
  fresh.set_source(service::SOURCE_DEFAULT);
  execution_infos->assign(n, fresh);

  std::vector<int32_t> pb_list;
  std::vector<int32_t> nmt_list;
  const bool has_nmt = routes.HasNeuralModel();
  service::Source pb_source = service::SOURCE_PBMT_FALLBACK;
  if (has_nmt) {
    LX_VLOG(1) << "The current system has NMT.";
    for (size_t i = 0; i < n; ++i) {
      const auto index = static_cast<int32_t>(i);
      if (sentences[i] == kDictDebugSentence) {
        if (std::optional<std::string> answer = routes.DebugSentenceAnswer()) {
          before[i] = *answer;
          after[i] = *std::move(answer);
          continue;
        }
        if (routes.IsPbmtSupported()) {
          LX_VLOG(1) << "Time stamp (fallback to PB).";
          pb_list.push_back(index);
          continue;
        }
      }
      if (routes.TranslateOneSentenceSTT(sentences[i], &before[i], &after[i])) {
        (*execution_infos)[i].set_source(service::SOURCE_STT);
        continue;
      }
      if (routes.FallbackToPBMatch(sentences[i])) {
        LX_VLOG(1) << "To fallback to PB.";
        pb_list.push_back(index);
        continue;
      }
      LX_VLOG(1) << "To be translated by NMT.";
      nmt_list.push_back(index);
    }
    // Only now, with sentences for it, is the neural translator created and built. A model
    // that is refused, or fails to build, leaves its sentences to the road that falls back
    // for it, and each call that takes that road says so: the error line was logged once,
    // when the model was refused or built.
    if (!nmt_list.empty() && !routes.HasLegacyNeuralDecoder()) {
      if (const absl::Status built = routes.BuildNeuralTranslator(); !built.ok()) {
        if (routes.IsPbmtSupported()) {
          LX_LOG(WARNING) << "The phrase-based decoder translates " << nmt_list.size()
                          << (routes.NeuralModelRefusal().ok() ? kUnbuiltModelSentences
                                                               : kRefusedModelSentences)
                          << built;
          pb_list.insert(pb_list.end(), nmt_list.begin(), nmt_list.end());
          std::sort(pb_list.begin(), pb_list.end());
        } else {
          LX_LOG(ERROR) << built;
          outcome.Note(built);
        }
        nmt_list.clear();
      }
    }
  } else {
    LX_VLOG(1) << "The current system does not have NMT.";
    pb_source = service::SOURCE_PBMT_PRIMARY;
    for (size_t i = 0; i < n; ++i) {
      if (routes.TranslateOneSentenceSTT(sentences[i], &before[i], &after[i])) {
        (*execution_infos)[i].set_source(service::SOURCE_STT);
        continue;
      }
      LX_VLOG(1) << "To be translated by PBMT.";
      pb_list.push_back(static_cast<int32_t>(i));
    }
    // A package whose neural model was refused still answers, by the road that falls back
    // for the model, and says so at each call that takes it: the refusal's error line was
    // logged once, when the model's first sentence found it.
    if (const absl::Status refusal = routes.NeuralModelRefusal();
        !refusal.ok() && routes.IsPbmtSupported() && !pb_list.empty()) {
      LX_LOG(WARNING) << "The phrase-based decoder translates " << pb_list.size()
                      << kRefusedModelSentences << refusal;
      pb_source = service::SOURCE_PBMT_FALLBACK;
    }
  }
  if (!pb_list.empty()) {
    // Fallback rules can send sentences here on a package without a phrase-based decoder,
    // and a package may carry no engine at all: those sentences are not ready, which is
    // the package's shape and no reason to stop the process; the outcome reports it.
    // Either way the call fails, and its error line is the cause the caller reports.
    if (!routes.IsPbmtSupported()) {
      // Without a decoder these sentences were the neural model's: when it was refused,
      // its refusal is their answer.
      if (const absl::Status refusal = routes.NeuralModelRefusal(); !refusal.ok()) {
        LX_LOG(ERROR) << refusal;
        outcome.Note(refusal);
      } else {
        LX_LOG(ERROR) << "No phrase-based decoder for " << pb_list.size() << " sentences.";
        outcome.NotReady();
      }
    } else {
      const absl::Status pb =
          TranslateSentencesPB(routes, option, sentences, pb_list, &before, &after);
      if (!pb.ok()) LX_LOG(ERROR) << pb;
      outcome.Note(pb);
    }
    SetSource(pb_source, pb_list, execution_infos);
  }
  if (!nmt_list.empty()) {
    const bool legacy = routes.HasLegacyNeuralDecoder();
    const absl::Status nmt = TranslateSentencesQNMT(routes, legacy, option.pool(), sentences,
                                                    nmt_list, &before, &after);
    SetSource(legacy ? service::SOURCE_ORVID : service::SOURCE_TARLIN, nmt_list, execution_infos);
    // A trained model can end a sentence before writing a word of it, or write a piece it
    // cannot spell, and a batch can fail whole: where the package has a phrase-based
    // decoder, it answers every sentence the model left without a translation, with a
    // warning that names why. (The older decoder copies its source itself, so its failures
    // stay reported.)
    std::vector<int32_t> unanswered;
    if (!legacy && routes.IsPbmtSupported()) {
      for (const int32_t i : nmt_list) {
        const absl::string_view text = lexora::AsAbsl(sentences[i]);
        if (after[i].empty() && !absl::StripAsciiWhitespace(text).empty()) unanswered.push_back(i);
      }
    }
    if (unanswered.empty()) {
      outcome.Note(nmt);
    } else {
      if (!nmt.ok()) {
        LX_LOG(WARNING) << "The phrase-based decoder translates " << unanswered.size()
                        << " sentences the neural model did not: " << nmt;
      }
      LX_VLOG(1) << unanswered.size() << " sentences the neural model left empty, to PB.";
      const absl::Status pb =
          TranslateSentencesPB(routes, option, sentences, unanswered, &before, &after);
      if (!pb.ok()) LX_LOG(ERROR) << pb;
      outcome.Note(pb);
      SetSource(service::SOURCE_PBMT_FALLBACK, unanswered, execution_infos);
    }
  }
  return outcome.result();
}

namespace {

// The inputs of one routing call on their way through the routes.
struct RoutedInputs {
  std::vector<std::string> simplified;           // the converted inputs of a Chinese source
  std::vector<std::string_view> texts;           // each input as the routes read it
  std::vector<std::string_view> sentences;       // every input's sentences, in input order
  std::vector<std::pair<size_t, size_t>> spans;  // each input's [first, end) sentences
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::vector<service::ExecutionInfo> infos;
};

// The path both forms of DoTranslate share: every input must be UTF-8; a Chinese source is
// converted to simplified script; each input is split into sentences (or kept whole); and
// all the sentences are routed in one TranslateSentences call, so that every route sees
// them as one batch. Nothing is routed when no sentence comes out.
RouteResult RouteInputs(const MergedDictState& state, const SentenceRoutes& routes,
                        const DecoderWorkerOption& option, std::string_view source, bool split,
                        std::span<const std::string_view> inputs, RoutedInputs* routed) {
  for (const std::string_view input : inputs) {
    if (!lexora::IsStructurallyValidUtf8(input)) {
      LX_LOG(ERROR) << "The text to translate is not valid UTF-8.";
      return service::RESULT_ERROR_INVALID_ARGUMENT;
    }
  }
  routed->texts.assign(inputs.begin(), inputs.end());
  if (glossight::IsChinese(source)) {
    routed->simplified.reserve(inputs.size());
    for (const std::string_view input : inputs) {
      std::optional<std::string> converted = routes.ConvertChinese(input, kToSimplified);
      if (!converted.has_value()) {
        LX_LOG(ERROR) << "No Chinese script converter for a Chinese source.";
        return service::RESULT_ERROR_NOT_READY;
      }
      routed->simplified.push_back(*std::move(converted));
    }
    routed->texts.assign(routed->simplified.begin(), routed->simplified.end());
  }
  for (const std::string_view text : routed->texts) {
    const size_t first = routed->sentences.size();
    if (split) {
      std::vector<std::string_view> pieces;
      routes.SplitSentences(text, state.src_language, &pieces);
      if (pieces.size() > 1) {
        LX_VLOG(1) << "The original query is split into " << pieces.size() << " sentences.";
      }
      routed->sentences.insert(routed->sentences.end(), pieces.begin(), pieces.end());
    } else {
      routed->sentences.push_back(text);
    }
    routed->spans.emplace_back(first, routed->sentences.size());
  }
  if (routed->sentences.empty()) return service::RESULT_SUCCESS;
  return TranslateSentences(state, routes, option, routed->sentences, &routed->before,
                            &routed->after, &routed->infos);
}

// The translations after post-processing, in traditional script for a "zh-Hant" target.
bool ConvertForTarget(const SentenceRoutes& routes, std::string_view target,
                      std::vector<std::string>* after) {
  if (!glossight::IsChineseTraditional(target)) return true;
  for (std::string& t : *after) {
    std::optional<std::string> converted = routes.ConvertChinese(t, kToTraditional);
    if (!converted.has_value()) {
      LX_LOG(ERROR) << "No Chinese script converter for a traditional-Chinese target.";
      return false;
    }
    t = *std::move(converted);
  }
  return true;
}

// Input i's translation: its sentences' translations joined by one space.
std::string JoinedTranslation(const RoutedInputs& routed, size_t i) {
  const auto [first, end] = routed.spans[i];
  return absl::StrJoin(routed.after.begin() + static_cast<ptrdiff_t>(first),
                       routed.after.begin() + static_cast<ptrdiff_t>(end), " ");
}

}  // namespace

RouteResult DoTranslate(const MergedDictState& state, const SentenceRoutes& routes,
                        std::string_view source, std::string_view target, std::string_view text,
                        bool split, std::string* source_transliteration, std::string* translation,
                        std::string* translation_transliteration,
                        service::ExecutionInfo* execution_info,
                        std::multimap<std::string, std::string>* lexicon) {
  if (translation == nullptr) return service::RESULT_SUCCESS;
  LX_CHECK(execution_info != nullptr) << "execution_infos";
  translation->clear();
  if (source_transliteration != nullptr) source_transliteration->clear();
  if (translation_transliteration != nullptr) translation_transliteration->clear();
  if (lexicon != nullptr) lexicon->clear();
  if (!IsValidDictionary(state)) {
    *translation = std::string(text);
    return service::RESULT_SUCCESS;
  }
  if (text.empty()) return service::RESULT_SUCCESS;
  RoutedInputs routed;
  const RouteResult result = RouteInputs(state, routes, DecoderWorkerOption(nullptr, 1), source,
                                         split, std::span(&text, 1), &routed);
  if (routed.sentences.empty()) return result;  // refused, not ready, or nothing to route
  execution_info->set_source(routed.sentences.size() == 1 ? routed.infos[0].source()
                                                          : service::SOURCE_MULTIPLE_SENTENCES);
  // The text's own route says only that it held several sentences: each one's is told here.
  if (routed.sentences.size() > 1) {
    std::vector<std::string> names;
    for (const service::ExecutionInfo& info : routed.infos) {
      names.push_back(service::Source_Name(info.source()));
    }
    LX_LOG(INFO) << "The routes of the " << names.size()
                 << " sentences: " << absl::StrJoin(names, ", ");
  }
  if (source_transliteration != nullptr && state.src_translit_model != nullptr) {
    *source_transliteration = PreprocessAndTransliterateWithTranslitModel(
        state, text, state.src_language, source, *state.src_translit_model);
  }
  // Made before a traditional target is converted: the romanisers read simplified script.
  if (translation_transliteration != nullptr) {
    if (state.trg_translit_model != nullptr) {
      *translation_transliteration = PreprocessAndTransliterateWithTranslitModel(
          state, absl::StrJoin(routed.after, " "), state.trg_language, target,
          *state.trg_translit_model);
    } else {
      TransliterateWithPhrases(state, text, routed.before, translation_transliteration);
    }
  }
  if (!ConvertForTarget(routes, target, &routed.after)) return service::RESULT_ERROR_NOT_READY;
  *translation = JoinedTranslation(routed, 0);
  // A lexicon describes one word; a text with a space gets none.
  if (lexicon != nullptr && text.find(' ') == std::string_view::npos) {
    if (state.offline_dictionary != nullptr) {
      *lexicon = GetLexiconFromOfflineDictionary(text, state);
    } else {
      GetLexicon(state, routed.texts[0], target, lexicon);
    }
  }
  return result;
}

RouteResult DoTranslate(const MergedDictState& state, const SentenceRoutes& routes,
                        const DecoderWorkerOption& option, std::string_view source,
                        std::string_view target, bool split,
                        std::span<const std::string_view> inputs,
                        std::vector<std::string>* outputs) {
  LX_CHECK(outputs != nullptr) << "outputs";
  outputs->clear();
  if (inputs.empty()) return service::RESULT_SUCCESS;
  RoutedInputs routed;
  const RouteResult result = RouteInputs(state, routes, option, source, split, inputs, &routed);
  if (routed.spans.size() != inputs.size()) return result;  // stopped before splitting
  if (!ConvertForTarget(routes, target, &routed.after)) return service::RESULT_ERROR_NOT_READY;
  for (size_t i = 0; i < inputs.size(); ++i) outputs->push_back(JoinedTranslation(routed, i));
  LX_CHECK(outputs->size() == inputs.size()) << "outputs->size() == inputs.size()";
  return result;
}

}  // namespace translating::native_app::mergeddict
