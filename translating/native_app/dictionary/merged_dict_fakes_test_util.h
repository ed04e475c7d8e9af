// Recording stand-ins for the engines a loaded state holds, for tests of the routes over a
// state: each records what it was given and answers in a recognisable form.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_MERGED_DICT_FAKES_TEST_UTIL_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_MERGED_DICT_FAKES_TEST_UTIL_H_

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <span>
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
#include "translating/offline/dictionary/dictionary.h"
#include "translating/offline/translator/api/translator.h"

namespace translating::native_app::mergeddict::testing {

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

// Romanises a token as "<token>" and records the tokens.
class RecordingRomaniser : public translit::api::TranslitModelInterface {
 public:
  absl::Status Load() override { return absl::OkStatus(); }
  std::string GetTransliteration(std::string_view text) const override {
    tokens.emplace_back(text);
    return "<" + std::string(text) + ">";
  }
  std::vector<std::pair<std::string, float>> GetTopKTransliterations(
      std::string_view) const override {
    return {};
  }
  std::string Info() const override { return "fake"; }
  std::string ApplyModel(std::string_view text) const override { return std::string(text); }
  mutable std::vector<std::string> tokens;
};

// Answers lookups from a table; the key "fail" (in either script) fails. Records the keys.
class RecordingDictionary : public translating::offline::dictionary::Dictionary {
 public:
  explicit RecordingDictionary(std::string source = "de") : source_(std::move(source)) {}
  absl::StatusOr<LookupResult> Lookup(std::string_view key) const override {
    keys.emplace_back(key);
    if (key == "fail" || key == "FAIL")
      return absl::InvalidArgumentError("Source encoding: 7 is not valid.");
    const auto it = entries.find(std::string(key));
    return it == entries.end() ? LookupResult() : it->second;
  }
  absl::StatusOr<std::string> GetBuildDate() const override { return build_date; }
  std::string_view GetSourceLanguage() const override { return source_; }
  std::string_view GetTargetLanguage() const override { return "en"; }

  std::map<std::string, LookupResult> entries;
  std::string build_date = "2023-10-15";
  mutable std::vector<std::string> keys;

 private:
  std::string source_;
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

// The older neural decoder: each word piece p of an input becomes "n:" + p, with a
// one-hot alignment; an input "EMPTY" gives no output. Records the inputs and the pool.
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
        if (!empty) out->tokens.push_back("n:" + pieces[i]);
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

// The phrase-based decoder: each word becomes one entry, its phrase map's first target when
// the word has one, else "?" + word. Records the words, the phrase map and the flag.
class RecordingGlossightDecoder : public GlossightDecoder {
 public:
  RecordingGlossightDecoder() : GlossightDecoder(RecordingDecoderOptions()) {}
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

}  // namespace translating::native_app::mergeddict::testing

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_MERGED_DICT_FAKES_TEST_UTIL_H_
