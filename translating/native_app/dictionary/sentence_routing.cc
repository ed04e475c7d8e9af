/*
 * Turns text into translated text by choosing, sentence by sentence, between short-text answers, a
 * phrase-based decoder and a neural batch. A DoTranslate overload validates and, for a Chinese
 * source, simplifies the input, splits it if asked, hands the sentences to TranslateSentences and
 * joins the results with spaces. TranslateSentences sorts sentence indices into per-engine lists,
 * and the engines write into shared vectors by those indices, so results keep the input order
 * whichever engine ran first. Engine failures travel as absl::Status and are folded by Outcome
 * into one RouteResult per call. Engines are reached through SentenceRoutes; MakeStateRoutes
 * builds the implementation backed by a loaded dictionary state, which must outlive it.
 */
#include "translating/native_app/dictionary/sentence_routing.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/file.h"
#include "base/logging.h"
#include "base/strings.h"
#include "base/thread_pool.h"
#include "text/normalize/normalize_utf8.h"
#include "translate/lib/sentence_splitter/sentence_splitter.h"
#include "translating/native_app/dictionary/merged_dict_lexicon.h"
#include "translating/native_app/dictionary/merged_dict_lookup.h"
#include "translating/offline/caskhold/glossight_lang.h"
#include "translating/offline/rapid_response/fallback_to_pb.h"
#include "translating/offline/rapid_response/stt_rapid_response.h"

namespace translating::native_app::mergeddict {

namespace service = ::translating::offline::service;

namespace {

// Direction codes for the second argument of ConvertChinese: sources are simplified before
// splitting and lookup, and translations are made traditional after all engines have run.
constexpr int kToTraditional = 1;
constexpr int kToSimplified = 2;

// Per call: the worst thing that happened to any sentence.
class Outcome {
 public:
  // Sorts a status into one of two sticky flags, so a later success does not erase an earlier
  // failure. An Unavailable status, such as NotAvailable builds, means not ready; any other error
  // counts as corrupted.
  void Note(const absl::Status& status) {
    if (status.ok()) return;
    if (absl::IsUnavailable(status)) {
      not_ready_ = true;
    } else {
      failed_ = true;
    }
  }
  void NotReady() { not_ready_ = true; }
  // Not ready outranks corrupted regardless of order: if one sentence fails with an internal error
  // and another with Unavailable, the call reports RESULT_ERROR_NOT_READY. With nothing noted the
  // answer is success, which is also what an empty sentence list gets.
  RouteResult result() const {
    if (not_ready_) return service::RESULT_ERROR_NOT_READY;
    if (failed_) return service::RESULT_ERROR_CORRUPTED;
    return service::RESULT_SUCCESS;
  }

 private:
  bool not_ready_ = false;
  bool failed_ = false;
};

// The Unavailable code matters here: Outcome::Note maps it to RESULT_ERROR_NOT_READY, whereas
// another code would be reported as RESULT_ERROR_CORRUPTED.
absl::Status NotAvailable(std::string_view what) {
  return absl::UnavailableError(absl::StrCat(lexora::AsAbsl(what), " is not available"));
}

// Routes that answer from the dictionary state and its two optional rule files. Short texts and
// fallback matching work here; the engine calls return Unavailable and leave their output
// arguments untouched.
class StateRoutes : public SentenceRoutes {
 public:
  // Both rule files are read once, here, so later changes to the paths in the state have no effect
  // on this object. A failed load leaves a null pointer, not a failed construction.
  explicit StateRoutes(const MergedDictState& state) : state_(state) {
    stt_ = LoadRules<translating::offline::STTRapidResponse>(state.stt_rapid_response_rules_path);
    fallback_ = LoadRules<translating::offline::FallbackToPB>(state.fallback_to_pb_rules_path);
  }

  bool HasLegacyNeuralDecoder() const override { return false; }
  bool HasNeuralTranslator() const override { return false; }
  bool IsPbmtSupported() const override { return state_.is_pbmt_supported; }
  // With no converter, both DoTranslate overloads end with RESULT_ERROR_NOT_READY for a Chinese
  // source that reaches conversion, or for a traditional-Chinese target once there are
  // translations to convert.
  std::optional<std::string> ConvertChinese(std::string_view, int) const override {
    return std::nullopt;
  }
  // Having no answer does not end the matter: TranslateSentences then sends the debug sentence to
  // the phrase-based list if that is supported, or else treats it like an ordinary sentence.
  std::optional<std::string> DebugSentenceAnswer() const override { return std::nullopt; }

  // Returns true when the sentence was answered as a short text, and both outputs are then set. On
  // false the caller goes on to choose an engine for the sentence.
  bool TranslateOneSentenceSTT(std::string_view sentence, std::string* before_postprocess,
                               std::string* after_postprocess) const override {
    LX_CHECK(before_postprocess != nullptr) << "translation_before_postprocess";
    LX_CHECK(after_postprocess != nullptr) << "translation_after_postprocess";
    // Rules and dictionary are both queried with this normalized key, not with the raw sentence,
    // so the two paths see the same form of the text.
    const std::string key = NormalizeUTF8::NormalizeForMatch(sentence);
    // A package with short-text rules answers short texts by its rules alone.
    if (stt_ != nullptr) {
      if (!stt_->ApplyRules(key, before_postprocess)) return false;
      LX_VLOG(1) << "STT rapid response before postprocess: " << sentence << " -> "
                 << *before_postprocess;
    } else {
      if (!GetSTT(state_, key, before_postprocess)) return false;
      LX_VLOG(1) << "STT before postprocess: " << sentence << " -> " << *before_postprocess;
    }
    // The decoder's target post-processing comes with the phrase-based decoder.
    *after_postprocess = *before_postprocess;
    return true;
  }
  // Without a loaded rule set nothing matches, so no sentence is diverted from the neural list by
  // this test. The raw sentence is matched here, unlike the normalized key used for short texts.
  bool FallbackToPBMatch(std::string_view sentence) const override {
    return fallback_ != nullptr && fallback_->Match(sentence);
  }
  // The support flag comes from the state while this call is always Unavailable, so a state that
  // claims support still ends in RESULT_ERROR_NOT_READY through Outcome.
  absl::Status TranslateOneSentencePB(int, std::string_view, std::string*) const override {
    return NotAvailable("the phrase-based decoder");
  }
  std::string PostprocessPB(std::string_view, std::string_view translation) const override {
    return std::string(translation);
  }
  absl::Status TranslateQNMTV1(std::span<const std::string_view>, std::vector<std::string>*,
                               std::vector<std::string>*) const override {
    return NotAvailable("the older neural decoder");
  }
  absl::Status TranslateQNMTV2(std::span<const std::string_view>, std::vector<std::string>*,
                               std::vector<std::string>*) const override {
    return NotAvailable("the neural translator");
  }

 private:
  // Rule files are outside input: a file that cannot be read or parsed leaves the package
  // without that rule set.
  template <typename Rules>
  static std::unique_ptr<Rules> LoadRules(const std::string& path) {
    // An unset path or an absent file is a normal case and gives null without a log entry; the
    // read and parse failures below are logged.
    if (path.empty() || !lexora::file::Exists(path)) return nullptr;
    absl::StatusOr<std::string> bytes = lexora::file::GetContents(path);
    if (!bytes.ok()) {
      LX_LOG(ERROR) << bytes.status();
      return nullptr;
    }
    absl::StatusOr<std::unique_ptr<Rules>> rules = Rules::Create(*bytes);
    if (!rules.ok()) {
      LX_LOG(ERROR) << path << ": " << rules.status();
      return nullptr;
    }
    return *std::move(rules);
  }

  // Held by reference, not copied: the state has to stay alive for as long as these routes are
  // used.
  const MergedDictState& state_;
  // Null means the package has no usable short-text rules, and TranslateOneSentenceSTT then looks
  // in the dictionary with GetSTT instead.
  std::unique_ptr<translating::offline::STTRapidResponse> stt_;
  std::unique_ptr<translating::offline::FallbackToPB> fallback_;
};

// Records which engine a sentence was routed to, not whether it succeeded; callers apply it after
// failures too. The infos vector must already cover every index.
void SetSource(service::Source source, std::span<const int32_t> indices,
               std::vector<service::ExecutionInfo>* infos) {
  for (const int32_t i : indices) (*infos)[i].set_source(source);
}

// One decoder over the indexed sentences, in order; the first failure is the block's.
absl::Status TranslateSentencesPBOneDecoder(const SentenceRoutes& routes, int decoder,
                                            std::span<const std::string_view> sentences,
                                            std::span<const int32_t> indices,
                                            std::vector<std::string>* before) {
  // Keeps the earliest error in index order. Later errors are dropped, but their sentences are
  // still attempted, so one bad sentence does not cost the rest of the block their translations.
  absl::Status first;
  for (const int32_t i : indices) {
    LX_VLOG(1) << "Sentence #" << i << ": " << sentences[i];
    absl::Status s = routes.TranslateOneSentencePB(decoder, sentences[i], &(*before)[i]);
    // On failure the slot is cleared, so a partly written translation cannot reach post-processing
    // or the joined output.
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
  // Must give the same number that made TranslateSentencesPB choose this path; a count of one
  // belongs to the single-decoder branch and trips the check below.
  const int32_t k = option.GetNumPBMTDecoders(static_cast<int32_t>(indices.size()));
  LX_CHECK(k > 1) << "num_pbmt_decoders > 1";
  const std::vector<size_t> bounds = PBMTBlockBounds(indices.size(), k);
  // One status slot per block, sized before any work is scheduled, lets the workers report without
  // a lock. The translation slots are likewise disjoint, provided indices holds no duplicates.
  std::vector<absl::Status> statuses(k);
  lexora::BlockingCounter counter(k);
  for (int32_t j = 0; j < k; ++j) {
    const std::span<const int32_t> block = indices.subspan(bounds[j], bounds[j + 1] - bounds[j]);
    // The loop variables j and block are captured by value because they change or go out of scope
    // before the task may run. The rest is captured by reference, which holds only because this
    // function waits for all tasks before returning.
    option.pool()->Schedule([&, j, block] {
      // The block number doubles as the decoder number, so no two blocks of this call use the same
      // decoder at once.
      statuses[j] = TranslateSentencesPBOneDecoder(routes, j, sentences, block, before);
      counter.DecrementCount();
    });
  }
  // Has to come before the statuses are read and before any return: the tasks still refer to this
  // frame's locals until the count reaches zero.
  counter.Wait();
  // Picks the error of the lowest-numbered failing block, not the one that failed first in time,
  // so the reported error does not depend on thread scheduling.
  for (absl::Status& s : statuses) {
    if (!s.ok()) return std::move(s);
  }
  return absl::OkStatus();
}

// The neural batch: one call over all its sentences, the results spread to their slots.
absl::Status TranslateSentencesQNMT(const SentenceRoutes& routes, bool legacy,
                                    std::span<const std::string_view> sentences,
                                    std::span<const int32_t> indices,
                                    std::vector<std::string>* before,
                                    std::vector<std::string>* after) {
  // Position j in the batch stands for sentence indices[j]. With indices {2, 5}, batch result 0
  // goes to slot 2 and result 1 to slot 5.
  std::vector<std::string_view> batch;
  batch.reserve(indices.size());
  for (const int32_t i : indices) batch.push_back(sentences[i]);
  std::vector<std::string> batch_before;
  std::vector<std::string> batch_after;
  absl::Status status = legacy ? routes.TranslateQNMTV1(batch, &batch_before, &batch_after)
                               : routes.TranslateQNMTV2(batch, &batch_before, &batch_after);
  // The copy loop below indexes both result vectors by batch position, so a short one would be
  // read past its end. A wrong count is turned into an internal error, which the caller reports as
  // corrupted.
  if (status.ok() && (batch_before.size() != batch.size() || batch_after.size() != batch.size())) {
    status = absl::InternalError("the neural batch gave a wrong number of translations");
  }
  // The batch succeeds or fails as a whole: on an error no slot is written, and all its sentences
  // keep their empty strings.
  if (!status.ok()) {
    LX_LOG(ERROR) << status;
    return status;
  }
  for (size_t j = 0; j < indices.size(); ++j) {
    (*before)[indices[j]] = std::move(batch_before[j]);
    (*after)[indices[j]] = std::move(batch_after[j]);
  }
  return absl::OkStatus();
}

}  // namespace

void SentenceRoutes::SplitSentences(std::string_view text, i18n::languages::Language language,
                                    std::vector<std::string_view>* sentences) const {
  translate::sentence_splitter::SentenceSplitter::BreakTextWithStringPiece(text, language,
                                                                           sentences);
}

// The returned object keeps a reference to the state, so the caller must destroy it, or stop using
// it, before the state goes away.
std::unique_ptr<SentenceRoutes> MakeStateRoutes(const MergedDictState& state) {
  return std::make_unique<StateRoutes>(state);
}

// Cuts m items into k contiguous blocks whose sizes differ by at most one, and returns k + 1
// bounds, block j being [bounds[j], bounds[j + 1]). For m = 10 and k = 3, b is 3 and r is 1, so
// the first block takes the extra item and the bounds are 0, 4, 7, 10.
std::vector<size_t> PBMTBlockBounds(size_t m, int32_t k) {
  LX_CHECK(k > 1) << "num_pbmt_decoders > 1";
  const size_t b = m / static_cast<size_t>(k);
  // Requires at least as many items as blocks. With m = 2 and k = 3 the division gives 0 and the
  // process stops here instead of producing empty blocks.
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

// Translates the sentences named by indices and writes both forms into the caller's vectors, which
// must already be long enough for every index. Slots not named are left alone.
absl::Status TranslateSentencesPB(const SentenceRoutes& routes, const DecoderWorkerOption& option,
                                  std::span<const std::string_view> sentences,
                                  std::span<const int32_t> indices,
                                  std::vector<std::string>* translations_before_postprocess,
                                  std::vector<std::string>* translations_after_postprocess) {
  LX_CHECK(translations_before_postprocess != nullptr) << "translations_before_postprocess";
  LX_CHECK(translations_after_postprocess != nullptr) << "translations_after_postprocess";
  if (indices.empty()) return absl::OkStatus();
  // The decoder count depends on how many sentences go to this engine, not on how many the whole
  // request has.
  const int32_t k = option.GetNumPBMTDecoders(static_cast<int32_t>(indices.size()));
  const absl::Status status =
      k == 1 ? TranslateSentencesPBOneDecoder(routes, 0, sentences, indices,
                                              translations_before_postprocess)
             : TranslateSentencesPBMultDecoders(routes, option, sentences, indices,
                                                translations_before_postprocess);
  // Runs even when the status is an error, because the other sentences may have succeeded. A
  // failed sentence reaches PostprocessPB with an empty translation.
  for (const int32_t i : indices) {
    (*translations_after_postprocess)[i] =
        routes.PostprocessPB(sentences[i], (*translations_before_postprocess)[i]);
  }
  return status;
}

// Routes every sentence to one answer source and fills three vectors parallel to the input. The
// outputs are replaced, not appended to. An error result does not empty them: sentences that were
// answered keep their text, so callers can still use partial output.
RouteResult TranslateSentences(const MergedDictState& /*state*/, const SentenceRoutes& routes,
                               const DecoderWorkerOption& option,
                               std::span<const std::string_view> sentences,
                               std::vector<std::string>* translations_before_postprocess,
                               std::vector<std::string>* translations_after_postprocess,
                               std::vector<service::ExecutionInfo>* execution_infos) {
  LX_CHECK(translations_before_postprocess != nullptr) << "translations_before_postprocess";
  LX_CHECK(translations_after_postprocess != nullptr) << "translations_after_postprocess";
  LX_CHECK(execution_infos != nullptr) << "execution_infos";
  auto& before = *translations_before_postprocess;
  auto& after = *translations_after_postprocess;
  before.clear();
  after.clear();
  execution_infos->clear();
  Outcome outcome;
  if (sentences.empty()) return outcome.result();
  const size_t n = sentences.size();
  // Both vectors get their full size before any routing, since the engines write by index,
  // possibly from several threads, and a later resize would invalidate the element pointers they
  // were given.
  before.resize(n);
  after.resize(n);
  // Sentences answered by DebugSentenceAnswer keep this default source; the other routes overwrite
  // it.
  service::ExecutionInfo fresh;
  fresh.set_source(service::SOURCE_DEFAULT);
  execution_infos->assign(n, fresh);

  // Indices are collected first so that each engine gets its sentences together. If sentence 0 is
  // a short-text hit, 1 matches a fallback rule and 2 and 3 match nothing, pb_list is {1} and
  // nmt_list is {2, 3}.
  std::vector<int32_t> pb_list;
  std::vector<int32_t> nmt_list;
  const bool has_nmt = routes.HasNeuralModel();
  service::Source pb_source = service::SOURCE_PBMT_FALLBACK;
  if (has_nmt) {
    LX_VLOG(1) << "The current system has NMT.";
    for (size_t i = 0; i < n; ++i) {
      const auto index = static_cast<int32_t>(i);
      // Tested before the short-text lookup, so no rule can capture the debug sentence. If there
      // is neither an answer nor phrase-based support, it falls through to the ordinary steps
      // below.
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
      // Order sets the priority: a short-text answer wins over a fallback rule, and the neural
      // model gets what neither one claims.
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
  } else {
    LX_VLOG(1) << "The current system does not have NMT.";
    // The phrase-based decoder is the main engine here, so its sentences carry a different source
    // than those diverted from a neural model. Fallback rules and the debug sentence get no
    // special handling in this branch.
    pb_source = service::SOURCE_PBMT_PRIMARY;
    for (size_t i = 0; i < n; ++i) {
      if (routes.TranslateOneSentenceSTT(sentences[i], &before[i], &after[i])) {
        (*execution_infos)[i].set_source(service::SOURCE_STT);
        continue;
      }
      LX_VLOG(1) << "To be translated by PBMT.";
      pb_list.push_back(static_cast<int32_t>(i));
    }
  }
  if (!pb_list.empty()) {
    // Fallback rules can send sentences here on a package without a phrase-based decoder,
    // and a package may carry no engine at all: those sentences are not ready, which is
    // the package's fault and no reason to stop the process.
    if (!routes.IsPbmtSupported()) {
      LX_LOG(ERROR) << "No phrase-based decoder for " << pb_list.size() << " sentences.";
      outcome.NotReady();
    } else {
      outcome.Note(
          TranslateSentencesPB(routes, option, sentences, pb_list, &before, &after));
    }
    // Set even when the sentences were not translated, so the info still shows where they were
    // routed.
    SetSource(pb_source, pb_list, execution_infos);
  }
  if (!nmt_list.empty()) {
    // One flag selects both the neural call and the source recorded for it, which keeps the two in
    // agreement.
    const bool legacy = routes.HasLegacyNeuralDecoder();
    outcome.Note(TranslateSentencesQNMT(routes, legacy, sentences, nmt_list, &before, &after));
    SetSource(legacy ? service::SOURCE_ORVID : service::SOURCE_TARLIN, nmt_list, execution_infos);
  }
  return outcome.result();
}

// Translates one text. Success can leave the translation empty, for an empty text or one that
// splits into no sentences, and those returns do not set execution_info. The optional outputs may
// be null.
RouteResult DoTranslate(const MergedDictState& state, const SentenceRoutes& routes,
                        std::string_view source, std::string_view target, std::string_view text,
                        bool split, std::string* source_transliteration, std::string* translation,
                        std::string* translation_transliteration,
                        service::ExecutionInfo* execution_info,
                        std::multimap<std::string, std::string>* lexicon) {
  // A caller that wants no translation gets success at once, before execution_info is checked or
  // any other output is cleared.
  if (translation == nullptr) return service::RESULT_SUCCESS;
  LX_CHECK(execution_info != nullptr) << "execution_infos";
  // Outputs are cleared before the first check that can fail, so early returns do not leave
  // results from a previous call in them.
  translation->clear();
  if (source_transliteration != nullptr) source_transliteration->clear();
  if (translation_transliteration != nullptr) translation_transliteration->clear();
  if (lexicon != nullptr) lexicon->clear();
  // Without a valid dictionary the text is echoed back unchanged as a success. This comes before
  // the UTF-8 check, so such text is returned as is, even when malformed.
  if (!IsValidDictionary(state)) {
    *translation = std::string(text);
    return service::RESULT_SUCCESS;
  }
  if (text.empty()) return service::RESULT_SUCCESS;
  if (!lexora::IsStructurallyValidUtf8(text)) {
    LX_LOG(ERROR) << "The text to translate is not valid UTF-8.";
    return service::RESULT_ERROR_INVALID_ARGUMENT;
  }
  // Declared outside the branch because working, and the sentence views made from it, may point
  // into this string until the end of the function.
  std::string simplified;
  std::string_view working = text;
  if (glossight::IsChinese(source)) {
    std::optional<std::string> converted = routes.ConvertChinese(text, kToSimplified);
    if (!converted.has_value()) {
      LX_LOG(ERROR) << "No Chinese script converter for a Chinese source.";
      return service::RESULT_ERROR_NOT_READY;
    }
    simplified = *std::move(converted);
    working = simplified;
  }
  std::vector<std::string_view> sentences;
  if (split) {
    routes.SplitSentences(working, state.src_language, &sentences);
  } else {
    sentences.push_back(working);
  }
  if (sentences.empty()) return service::RESULT_SUCCESS;
  if (sentences.size() > 1) {
    LX_VLOG(1) << "The original query is split into " << sentences.size() << " sentences.";
  }
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::vector<service::ExecutionInfo> infos;
  // The option carries no thread pool, so it must lead to a single decoder; the multi-decoder path
  // would schedule its work on that pool.
  const RouteResult result = TranslateSentences(state, routes, DecoderWorkerOption(nullptr, 1),
                                                sentences, &before, &after, &infos);
  // Only a lone sentence can name its engine; two or more report SOURCE_MULTIPLE_SENTENCES even if
  // one engine handled them all. The result was not checked first, so this is set on failure too.
  execution_info->set_source(sentences.size() == 1 ? infos[0].source()
                                                   : service::SOURCE_MULTIPLE_SENTENCES);
  // Uses the original text and the translations before post-processing, so the script conversion
  // below does not affect it.
  if (translation_transliteration != nullptr) {
    TransliterateWithPhrases(state, text, before, translation_transliteration);
  }
  // Converts only the post-processed strings. If a conversion fails, the function returns with the
  // translation still empty, because the join comes afterwards.
  if (glossight::IsChineseTraditional(target)) {
    for (std::string& t : after) {
      std::optional<std::string> converted = routes.ConvertChinese(t, kToTraditional);
      if (!converted.has_value()) {
        LX_LOG(ERROR) << "No Chinese script converter for a traditional-Chinese target.";
        return service::RESULT_ERROR_NOT_READY;
      }
      t = *std::move(converted);
    }
  }
  *translation = absl::StrJoin(after, " ");
  // A lexicon describes one word; a text with a space gets none.
  if (lexicon != nullptr && text.find(' ') == std::string_view::npos) {
    // The lookup takes the simplified form for a Chinese source, while the test for a space is
    // made on the original text.
    GetLexicon(state, working, target, lexicon);
  }
  // May be an error although the translation was filled. If the second of three sentences failed,
  // its empty string is still joined, leaving two spaces between the first and third.
  return result;
}

// Translates many inputs in one pass, so sentences from different inputs share engine batches and
// decoders. On an early error return outputs is empty; otherwise it has one string per input, in
// order.
RouteResult DoTranslate(const MergedDictState& state, const SentenceRoutes& routes,
                        const DecoderWorkerOption& option, std::string_view source,
                        std::string_view target, bool split,
                        std::span<const std::string_view> inputs,
                        std::vector<std::string>* outputs) {
  LX_CHECK(outputs != nullptr) << "outputs";
  outputs->clear();
  if (inputs.empty()) return service::RESULT_SUCCESS;
  for (const std::string_view input : inputs) {
    // One malformed input refuses the whole request before any translation starts.
    if (!lexora::IsStructurallyValidUtf8(input)) return service::RESULT_ERROR_INVALID_ARGUMENT;
  }
  std::vector<std::string> simplified;
  std::vector<std::string_view> texts(inputs.begin(), inputs.end());
  if (glossight::IsChinese(source)) {
    simplified.reserve(inputs.size());
    for (const std::string_view input : inputs) {
      std::optional<std::string> converted = routes.ConvertChinese(input, kToSimplified);
      if (!converted.has_value()) return service::RESULT_ERROR_NOT_READY;
      simplified.push_back(*std::move(converted));
    }
    // The views are taken only after every conversion is stored, so growth of the vector cannot
    // leave them dangling. The vector must then stay unchanged while texts and sentences are in
    // use.
    texts.assign(simplified.begin(), simplified.end());
  }
  std::vector<std::string_view> sentences;
  std::vector<std::pair<size_t, size_t>> spans;  // each input's [first, end) sentences
  for (const std::string_view t : texts) {
    const size_t first = sentences.size();
    if (split) {
      std::vector<std::string_view> pieces;
      routes.SplitSentences(t, state.src_language, &pieces);
      sentences.insert(sentences.end(), pieces.begin(), pieces.end());
    } else {
      sentences.push_back(t);
    }
    // Records an empty range when an input yields no sentences, which keeps inputs and outputs
    // aligned. Inputs that split into 2, 0 and 1 sentences give [0, 2), [2, 2) and [2, 3), and the
    // second output is an empty string.
    spans.emplace_back(first, sentences.size());
  }
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::vector<service::ExecutionInfo> infos;
  const RouteResult result =
      TranslateSentences(state, routes, option, sentences, &before, &after, &infos);
  if (glossight::IsChineseTraditional(target)) {
    for (std::string& t : after) {
      std::optional<std::string> converted = routes.ConvertChinese(t, kToTraditional);
      if (!converted.has_value()) return service::RESULT_ERROR_NOT_READY;
      t = *std::move(converted);
    }
  }
  // Relies on TranslateSentences returning exactly one entry per sentence, in order, since the
  // ranges index straight into its result.
  for (const auto& [first, end] : spans) {
    outputs->push_back(absl::StrJoin(after.begin() + static_cast<ptrdiff_t>(first),
                                     after.begin() + static_cast<ptrdiff_t>(end), " "));
  }
  LX_CHECK(outputs->size() == inputs.size()) << "outputs->size() == inputs.size()";
  return result;
}

}  // namespace translating::native_app::mergeddict
