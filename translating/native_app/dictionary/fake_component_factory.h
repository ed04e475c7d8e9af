// Test helper: a ComponentFactory that records what the package loader asks of it and
// answers with small fakes, so that loads can be tested without the neighbouring engines.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FAKE_COMPONENT_FACTORY_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FAKE_COMPONENT_FACTORY_H_

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "translating/native_app/dictionary/component_factory.h"

namespace translating::native_app::mergeddict::testing {

namespace embedded = ::quorrel::device::mt::embedded;

// Folds the parts into one stream with <<, so a recorded call can mix text and numbers:
// Line("RegisterTfliteDriver ", 4) gives "RegisterTfliteDriver 4".
template <typename... Parts>
std::string Line(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

// Stands in for a loaded translator. It accepts any language pair but fails each Translate call
// with an Unimplemented status, so a test can check that a load produced a translator, not what it
// translates.
class FakeTranslator : public translating::offline::translator::Translator {
 public:
  absl::StatusOr<std::vector<translating::offline::translator::base::TranslationResult>> Translate(
      std::string_view, std::string_view, std::span<const std::string_view>) override {
    return absl::UnimplementedError("fake");
  }
  bool IsLanguagePairSupported(std::string_view, std::string_view) const override { return true; }
};

class FakeDictionary : public translating::offline::dictionary::Dictionary {
 public:
  explicit FakeDictionary(std::string build_date) : build_date_(std::move(build_date)) {}
  absl::StatusOr<LookupResult> Lookup(std::string_view) const override { return LookupResult(); }
  // An empty build date stands for a dictionary that cannot tell its date. A test reaches this
  // error by clearing dictionary_build_date before the load.
  absl::StatusOr<std::string> GetBuildDate() const override {
    if (build_date_.empty()) return absl::InternalError("no date");
    return build_date_;
  }
  std::string_view GetSourceLanguage() const override { return "de"; }
  std::string_view GetTargetLanguage() const override { return "en"; }

 private:
  std::string build_date_;
};

// Returns text unchanged from both transliteration calls. Info() gives back the language code it
// was built with, which lets a test tell which romaniser ended up where.
class FakeRomanizer : public translit::api::TranslitModelInterface {
 public:
  explicit FakeRomanizer(std::string language) : language_(std::move(language)) {}
  absl::Status Load() override { return absl::OkStatus(); }
  std::string GetTransliteration(std::string_view text) const override { return std::string(text); }
  std::vector<std::pair<std::string, float>> GetTopKTransliterations(
      std::string_view) const override {
    return {};
  }
  std::string Info() const override { return language_; }
  std::string ApplyModel(std::string_view text) const override { return std::string(text); }

 private:
  std::string language_;
};

// Carries only a fingerprint name, taken from lm_fingerprint when the factory makes it. Changing
// that field before a load changes the name the loader sees.
class FakeLanguageModel : public OfflineLMApproxMap {
 public:
  explicit FakeLanguageModel(std::string name) : name_(std::move(name)) {}
  std::string GetVocabFingerprintingName() const override { return name_; }

 private:
  std::string name_;
};

class FakeLegacyDecoder : public ostrel_nmt::OfflineBatchDecoderEigen {};

class RecordingComponentFactory : public ComponentFactory {
 public:
  // What the fakes answer.
  absl::Status translator_status;
  // A default-constructed absl::Status is OK, so every status field here lets its component be
  // created until a test stores an error in it.
  absl::Status dictionary_status;
  std::string dictionary_build_date = "2023-10-15";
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
  // The recording fields are mutable because the factory's methods are const. These single values
  // hold the latest call only, while the vectors of romaniser arguments below grow with each call.
  mutable std::string translator_rules;
  mutable std::vector<std::string> translator_files;  // names of the URI-form file map
  mutable std::string preprocessor_spec;
  mutable ostrel_nmt::OfflineBatchDecoderSpec legacy_spec{nlp::NMTDecoderOptions()};
  mutable DecoderOptions decoder_options;
  // Grows in step with romanizer_files: element i of both belongs to the i-th CompactRomanizer
  // call, including calls that end in an error.
  mutable std::vector<std::string> romanizer_rules;
  mutable std::vector<std::vector<std::string>> romanizer_files;

  // The directory form. The call and its rules are recorded before the status is checked, so a
  // refused creation still shows up in the record. The two specs are ignored, and translator_files
  // keeps whatever an earlier file-map call left there.
  absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>> CreateTranslator(
      embedded::TranslationModelSpec, translating::offline::prepostprocessor::PrePostProcessorSpec,
      std::string_view model_dir, std::string_view rules, int32_t num_models) const override {
    calls.push_back(Line("CreateTranslator dir=", model_dir, " models=", num_models));
    translator_rules = std::string(rules);
    if (!translator_status.ok()) return translator_status;
    return std::make_unique<FakeTranslator>();
  }
  // The file-map form. Its line says "files=" and a count where the other overload says "dir=",
  // which is how a test sees the overload that was chosen.
  absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>> CreateTranslator(
      embedded::TranslationModelSpec, translating::offline::prepostprocessor::PrePostProcessorSpec,
      const embedded::ModelFileMap& files, std::string_view rules,
      int32_t num_models) const override {
    calls.push_back(Line("CreateTranslator files=", files.size(), " models=", num_models));
    translator_rules = std::string(rules);
    translator_files = Names(files);
    if (!translator_status.ok()) return translator_status;
    return std::make_unique<FakeTranslator>();
  }
  // Records the thread count and registers nothing.
  void RegisterTfliteDriver(int threads) const override {
    calls.push_back(Line("RegisterTfliteDriver ", threads));
  }
  absl::StatusOr<std::unique_ptr<translating::offline::dictionary::Dictionary>> CreateDictionary(
      std::string_view source, std::string_view target, std::string_view path) const override {
    calls.push_back(Line("CreateDictionary ", source, " ", target, " path=", path));
    if (!dictionary_status.ok()) return dictionary_status;
    return std::make_unique<FakeDictionary>(dictionary_build_date);
  }
  // The handle form puts the file's contents into the call line, so a test can check which file
  // was passed. The handle is dereferenced at once and must not be null.
  absl::StatusOr<std::unique_ptr<translating::offline::dictionary::Dictionary>> CreateDictionary(
      std::string_view source, std::string_view target,
      std::shared_ptr<const embedded::FileHandle> file) const override {
    calls.push_back(Line("CreateDictionary ", source, " ", target,
                                 " handle=", file->contents()));
    if (!dictionary_status.ok()) return dictionary_status;
    return std::make_unique<FakeDictionary>(dictionary_build_date);
  }
  // The spec is copied before the status check, so legacy_spec can be inspected after a failed
  // creation too.
  absl::StatusOr<std::unique_ptr<ostrel_nmt::OfflineBatchDecoderEigen>> CreateLegacyNmtDecoder(
      const ostrel_nmt::OfflineBatchDecoderSpec& spec) const override {
    calls.push_back("CreateLegacyNmtDecoder");
    legacy_spec = spec;
    if (!legacy_decoder_status.ok()) return legacy_decoder_status;
    return std::make_unique<FakeLegacyDecoder>();
  }
  // The image pointer is ignored and a model is returned even when *ok is set to false. The unread
  // count is capped at size so that the unsigned subtraction cannot wrap: size 100 with 8 unread
  // bytes reports 92 loaded, and with 200 unread bytes reports 0.
  std::unique_ptr<OfflineLMApproxMap> CreateLanguageModel(void*, uint64_t size, int padding_factor,
                                                          bool* ok,
                                                          uint64_t* bytes_loaded) const override {
    calls.push_back(Line("CreateLanguageModel padding=", padding_factor));
    *ok = lm_ok;
    *bytes_loaded = size - std::min(size, lm_unread_bytes);
    return std::make_unique<FakeLanguageModel>(lm_fingerprint);
  }
  // Builds an actual GlossightDecoder from the options instead of a fake, unless decoder_status
  // holds an error.
  absl::StatusOr<std::unique_ptr<GlossightDecoder>> CreateDecoder(
      const DecoderOptions& options) const override {
    calls.push_back("CreateDecoder");
    decoder_options = options;
    if (!decoder_status.ok()) return decoder_status;
    return std::make_unique<GlossightDecoder>(options);
  }
  // Records the spec, then hands over to the base class, so the loader gets the same preprocessor
  // that ComponentFactory itself would make.
  std::unique_ptr<nlp::ExtendedPreprocessor> CreatePreprocessor(
      std::string_view spec) const override {
    calls.push_back("CreatePreprocessor");
    preprocessor_spec = std::string(spec);
    return ComponentFactory::CreatePreprocessor(spec);
  }
  // Like CreatePreprocessor, this only adds a record around the base-class result.
  std::unique_ptr<C2CConverter> CreateC2CConverter() const override {
    calls.push_back("CreateC2CConverter");
    return ComponentFactory::CreateC2CConverter();
  }
  // The answer depends on the language code alone; the service is recorded but does not affect it.
  bool IsRomanizerSupported(std::string_view language, std::string_view service) const override {
    calls.push_back(Line("IsRomanizerSupported ", language, " ", service));
    return romanizer_languages.count(std::string(language)) > 0;
  }
  // Leaves no line in calls, so expectations on the call sequence must not include it.
  bool RomanizerNeedsModelFiles(std::string_view, std::string_view) const override {
    return romanizer_needs_files;
  }
  // Checks its outcomes in order: a status stored for the language, then a null result, then a
  // fake. A stored status therefore wins over romanizer_returns_null.
  absl::StatusOr<std::unique_ptr<translit::api::TranslitModelInterface>> CompactRomanizer(
      std::string_view language, std::string_view service, std::string_view rules,
      std::string_view model_path, const embedded::ModelFileMap& files) const override {
    calls.push_back(Line("CompactRomanizer ", language, " ", service, " path=", model_path));
    romanizer_rules.push_back(std::string(rules));
    romanizer_files.push_back(Names(files));
    if (auto it = romanizer_status.find(std::string(language)); it != romanizer_status.end()) {
      // Entries must be errors, because an absl::StatusOr cannot be built from an OK status. To
      // let a language succeed, leave it out of the map.
      return it->second;
    }
    // This is an OK result that holds a null pointer, a different case from an error status, and
    // lets a test exercise both.
    if (romanizer_returns_null) return std::unique_ptr<translit::api::TranslitModelInterface>();
    return std::make_unique<FakeRomanizer>(std::string(language));
  }

 private:
  // Sorting makes the recorded list independent of the map's iteration order, so tests can compare
  // it with a fixed list.
  static std::vector<std::string> Names(const embedded::ModelFileMap& files) {
    std::vector<std::string> names;
    for (const auto& [name, handle] : files) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace translating::native_app::mergeddict::testing

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FAKE_COMPONENT_FACTORY_H_
