// Test helpers: recording stand-ins for the neighbouring engines a loaded state holds, and a
// ComponentFactory that makes them, so that loads and the routes over a state can be tested
// without the real engines. Each fake records what it was given and answers in a
// recognisable form; the factory records what the package loader asks of it.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_MERGED_DICT_FAKES_TEST_UTIL_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_MERGED_DICT_FAKES_TEST_UTIL_H_

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/cjk/c2c/base/c2c_converter.h"
#include "nlp/ambry/translit/api/translit_model.h"
#include "nlp/glossight/decoder/glossight_decoder.h"
#include "nlp/glossight/nmt_decoder/offline_batch_decoder_eigen.h"
#include "nlp/prodlm/offline_lm_approx_map.h"
#include "translating/native_app/dictionary/state/component_factory.h"
#include "translating/offline/dictionary/dictionary.h"
#include "translating/offline/translator/api/translator.h"

namespace translating::native_app::mergeddict::testing {

namespace embedded = ::quorrel::device::mt::embedded;

// Simplified script is lower case, traditional upper case: direction 1 upper-cases,
// direction 2 lower-cases ASCII letters.
class RecordingC2C : public C2CConverter {
 public:
  bool ConvertString(std::string* text, C2CDirection direction) const override {
    ++calls;
    for (char& c : *text) {
      c = static_cast<char>(direction == kSimplifiedToTraditional ? std::toupper(c)
                                                                  : std::tolower(c));
    }
    return true;
  }
  mutable int calls = 0;
};

// Romanises a token as "<token>" and records the tokens; Info() names its language.
class RecordingRomaniser : public translit::api::TranslitModel {
 public:
  explicit RecordingRomaniser(std::string language = "fake") : language_(std::move(language)) {}
  absl::Status Load() override { return absl::OkStatus(); }
  std::string GetTransliteration(std::string_view text) const override {
    tokens.emplace_back(text);
    return "<" + std::string(text) + ">";
  }
  std::vector<std::pair<std::string, float>> GetTopKTransliterations(
      std::string_view) const override {
    return {};
  }
  std::string Info() const override { return language_; }
  mutable std::vector<std::string> tokens;

 private:
  std::string language_;
};

// Answers lookups from a table; the key "fail" (in either script) fails. Records the keys.
// Its build date is `build_date`, which may be an error.
class RecordingDictionary : public translating::offline::dictionary::Dictionary {
 public:
  explicit RecordingDictionary(std::string source = "de", std::string target = "en")
      : source_(std::move(source)), target_(std::move(target)) {}
  absl::StatusOr<LookupResult> Lookup(std::string_view key) const override {
    keys.emplace_back(key);
    if (key == "fail" || key == "FAIL")
      return absl::InvalidArgumentError("Source encoding: 7 is not valid.");
    const auto it = entries.find(std::string(key));
    return it == entries.end() ? LookupResult() : it->second;
  }
  absl::StatusOr<std::string> GetBuildDate() const override { return build_date; }
  std::string_view GetSourceLanguage() const override { return source_; }
  std::string_view GetTargetLanguage() const override { return target_; }

  std::map<std::string, LookupResult> entries;
  absl::StatusOr<std::string> build_date = std::string("2023-10-15");
  mutable std::vector<std::string> keys;

 private:
  std::string source_;
  std::string target_;
};

// Translates a sentence s as "v2:" + s (one instance per word, each "w:" + word); a batch
// holding "FAIL" fails. Records the codes and batches; answers the pair support question
// from `supported`.
class RecordingTranslator : public translating::offline::translator::Translator {
 public:
  absl::StatusOr<std::vector<translating::offline::translator::base::TranslationResult>> Translate(
      std::string_view source, std::string_view target,
      std::span<const std::string_view> texts) override {
    codes.emplace_back(source, target);
    std::vector<translating::offline::translator::base::TranslationResult> results;
    for (const std::string_view text : texts) {
      if (text.find("FAIL") != std::string_view::npos) return absl::InternalError("model failed");
      auto& r = results.emplace_back();
      r.source_language = std::string(source);
      r.target_language = std::string(target);
      if (text.find("EMPTY") != std::string_view::npos) {
        // The model finished no hypothesis: the instance holds the source in its place.
        r.failed = true;
        r.instances.emplace_back().translation = std::string(text);
        continue;
      }
      r.full_translation = "v2:" + std::string(text);
      size_t start = 0;
      while (start <= text.size()) {
        const size_t end = std::min(text.find(' ', start), text.size());
        r.instances.emplace_back().translation =
            "w:" + std::string(text.substr(start, end - start));
        start = end + 1;
      }
    }
    return results;
  }
  bool IsLanguagePairSupported(std::string_view, std::string_view) const override {
    return supported;
  }
  bool supported = true;
  std::vector<std::pair<std::string, std::string>> codes;
};

// The older neural decoder: each word piece p of an input becomes the word-initial piece
// "\u2581n:" + p, with a one-hot alignment; an input "EMPTY" gives no output. Records the
// inputs and the pool.
class RecordingLegacyDecoder : public ostrel_nmt::OfflineBatchDecoderEigen {
 public:
  void Decode(
      const std::vector<std::string>& inputs, lexora::ThreadPool* pool,
      std::vector<std::unique_ptr<translating::offline::DecodeOut>>* outputs) const override {
    seen = inputs;
    seen_pool = pool;
    outputs->clear();
    for (const std::string& input : inputs) {
      auto out = std::make_unique<translating::offline::DecodeOut>();
      std::vector<std::string> pieces;
      for (size_t start = 0; start < input.size();) {
        const size_t end = std::min(input.find(' ', start), input.size());
        if (end > start) pieces.push_back(input.substr(start, end - start));
        start = end + 1;
      }
      const bool empty = input == "EMPTY";
      for (size_t i = 0; i < pieces.size(); ++i) {
        if (!empty) out->tokens.push_back("\xE2\x96\x81n:" + pieces[i]);
        out->alignment_prob.emplace_back(empty ? 0 : pieces.size(), 0.0f);
        if (!empty) out->alignment_prob.back()[i] = 1.0f;
      }
      outputs->push_back(std::move(out));
    }
  }
  mutable std::vector<std::string> seen;
  mutable lexora::ThreadPool* seen_pool = nullptr;
};

// Options with a TEXT mode whose pre-processing to-do list is todo.
inline DecoderOptions RecordingDecoderOptions(std::string todo = "upp") {
  DecoderOptions options;
  options.src_lang = i18n::languages::GERMAN;
  options.mode_options[glossight::TEXT].preproc_todo = std::move(todo);
  return options;
}

// The language model: only its vocabulary fingerprint, which the loader checks.
class FakeLanguageModel : public OfflineLMApproxMap {
 public:
  explicit FakeLanguageModel(std::string name) : name_(std::move(name)) {}
  std::string GetVocabFingerprintingName() const override { return name_; }

 private:
  std::string name_;
};

// The phrase-based decoder: each word becomes one entry, its phrase map's first target when
// the word has one, else "?" + word. Records the words, the phrase map and the flag.
class RecordingGlossightDecoder : public GlossightDecoder {
 public:
  explicit RecordingGlossightDecoder(const DecoderOptions& options = RecordingDecoderOptions())
      : GlossightDecoder(options) {}
  std::vector<TranslationEntry> Decode2(const std::vector<std::pair<int, std::string_view>>& words,
                                        const DecoderPhraseMap& phrases,
                                        bool passthrough) const override {
    seen_words.clear();
    for (const auto& [i, w] : words) seen_words.emplace_back(i, std::string(w));
    seen_phrases = phrases;
    seen_flag = passthrough;
    std::vector<TranslationEntry> entries;
    for (const auto& [i, w] : words) {
      const auto it = phrases.find(std::string(w));
      const std::string text = it != phrases.end() && !it->second.empty()
                                   ? it->second.begin()->target
                                   : "?" + std::string(w);
      entries.emplace_back(static_cast<int16_t>(i), 1, text);
    }
    return entries;
  }
  mutable std::vector<std::pair<int, std::string>> seen_words;
  mutable DecoderPhraseMap seen_phrases;
  mutable bool seen_flag = true;
};

// Makes the fakes above and records what the package loader asks of it.
class RecordingComponentFactory : public ComponentFactory {
 public:
  // What the fakes answer.
  absl::Status translator_status;
  absl::Status dictionary_status;
  absl::StatusOr<std::string> dictionary_build_date = std::string("2023-10-15");
  absl::Status legacy_decoder_status;
  absl::Status decoder_status;
  bool lm_ok = true;
  uint64_t lm_unread_bytes = 0;  // bytes of the image the model leaves unread
  std::string lm_fingerprint = "Thumbprint";
  std::set<std::string> romanizer_languages;  // file-name codes with a romaniser
  bool romanizer_needs_files = true;
  std::map<std::string, absl::Status> romanizer_status;  // by code; OK when absent
  bool romanizer_returns_null = false;

  // What was asked, in order: one line per call.
  mutable std::vector<std::string> calls;
  mutable std::string translator_rules;
  mutable std::vector<std::string> translator_files;  // names of the URI-form file map
  mutable std::string preprocessor_spec;
  mutable ostrel_nmt::OfflineBatchDecoderSpec legacy_spec{nlp::NMTDecoderOptions()};
  mutable DecoderOptions decoder_options;
  mutable std::vector<std::string> romanizer_rules;
  mutable std::vector<std::vector<std::string>> romanizer_files;

  absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>> CreateTranslator(
      embedded::TranslationModelSpec, translating::offline::prepostprocessor::PrePostProcessorSpec,
      std::string_view model_dir, std::string_view rules, int32_t num_models) const override {
    calls.push_back(Line("CreateTranslator dir=", model_dir, " models=", num_models));
    translator_rules = std::string(rules);
    if (!translator_status.ok()) return translator_status;
    return std::make_unique<RecordingTranslator>();
  }
  absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>> CreateTranslator(
      embedded::TranslationModelSpec, translating::offline::prepostprocessor::PrePostProcessorSpec,
      const embedded::ModelFileMap& files, std::string_view rules,
      int32_t num_models) const override {
    calls.push_back(Line("CreateTranslator files=", files.size(), " models=", num_models));
    translator_rules = std::string(rules);
    translator_files = Names(files);
    if (!translator_status.ok()) return translator_status;
    return std::make_unique<RecordingTranslator>();
  }
  void RegisterTfliteDriver(int threads) const override {
    calls.push_back(Line("RegisterTfliteDriver ", threads));
  }
  absl::StatusOr<std::unique_ptr<translating::offline::dictionary::Dictionary>> CreateDictionary(
      std::string_view source, std::string_view target, std::string_view path) const override {
    calls.push_back(Line("CreateDictionary ", source, " ", target, " path=", path));
    if (!dictionary_status.ok()) return dictionary_status;
    return MakeDictionary(source, target);
  }
  absl::StatusOr<std::unique_ptr<translating::offline::dictionary::Dictionary>> CreateDictionary(
      std::string_view source, std::string_view target,
      std::shared_ptr<const embedded::FileHandle> file) const override {
    calls.push_back(Line("CreateDictionary ", source, " ", target, " handle=", file->contents()));
    if (!dictionary_status.ok()) return dictionary_status;
    return MakeDictionary(source, target);
  }
  absl::StatusOr<std::unique_ptr<ostrel_nmt::OfflineBatchDecoderEigen>> CreateLegacyNmtDecoder(
      const ostrel_nmt::OfflineBatchDecoderSpec& spec) const override {
    calls.push_back("CreateLegacyNmtDecoder");
    legacy_spec = spec;
    if (!legacy_decoder_status.ok()) return legacy_decoder_status;
    return std::make_unique<RecordingLegacyDecoder>();
  }
  std::unique_ptr<OfflineLMApproxMap> CreateLanguageModel(void*, uint64_t size, int padding_factor,
                                                          bool* ok,
                                                          uint64_t* bytes_loaded) const override {
    calls.push_back(Line("CreateLanguageModel padding=", padding_factor));
    *ok = lm_ok;
    *bytes_loaded = size - std::min(size, lm_unread_bytes);
    return std::make_unique<FakeLanguageModel>(lm_fingerprint);
  }
  absl::StatusOr<std::unique_ptr<GlossightDecoder>> CreateDecoder(
      const DecoderOptions& options) const override {
    calls.push_back("CreateDecoder");
    decoder_options = options;
    if (!decoder_status.ok()) return decoder_status;
    return std::make_unique<RecordingGlossightDecoder>(options);
  }
  absl::StatusOr<std::unique_ptr<nlp::ExtendedPreprocessor>> CreatePreprocessor(
      std::string_view spec) const override {
    calls.push_back("CreatePreprocessor");
    preprocessor_spec = std::string(spec);
    return ComponentFactory::CreatePreprocessor(spec);
  }
  std::unique_ptr<C2CConverter> CreateC2CConverter() const override {
    calls.push_back("CreateC2CConverter");
    return ComponentFactory::CreateC2CConverter();
  }
  bool IsRomanizerSupported(std::string_view language, std::string_view service) const override {
    calls.push_back(Line("IsRomanizerSupported ", language, " ", service));
    return romanizer_languages.count(std::string(language)) > 0;
  }
  bool RomanizerNeedsModelFiles(std::string_view, std::string_view) const override {
    return romanizer_needs_files;
  }
  absl::StatusOr<std::unique_ptr<translit::api::TranslitModel>> CompactRomanizer(
      std::string_view language, std::string_view service, std::string_view rules,
      std::string_view model_path, const embedded::ModelFileMap& files) const override {
    calls.push_back(Line("CompactRomanizer ", language, " ", service, " path=", model_path));
    romanizer_rules.push_back(std::string(rules));
    romanizer_files.push_back(Names(files));
    if (auto it = romanizer_status.find(std::string(language)); it != romanizer_status.end()) {
      return it->second;
    }
    if (romanizer_returns_null) return std::unique_ptr<translit::api::TranslitModel>();
    return std::make_unique<RecordingRomaniser>(std::string(language));
  }

 private:
  template <typename... Parts>
  static std::string Line(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
  }
  std::unique_ptr<translating::offline::dictionary::Dictionary> MakeDictionary(
      std::string_view source, std::string_view target) const {
    auto dictionary = std::make_unique<RecordingDictionary>(std::string(source),
                                                            std::string(target));
    dictionary->build_date = dictionary_build_date;
    return dictionary;
  }
  static std::vector<std::string> Names(const embedded::ModelFileMap& files) {
    std::vector<std::string> names;
    for (const auto& [name, handle] : files) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace translating::native_app::mergeddict::testing

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_MERGED_DICT_FAKES_TEST_UTIL_H_
