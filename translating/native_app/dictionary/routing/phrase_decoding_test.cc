// A package with decoder options answers sentences through the phrase-based decoder, as the
// service runs it: pre-processing, the dictionary's phrases, the search and post-processing.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/temp_dir.h"
#include "base/thread_pool.h"
#include "gtest/gtest.h"
#include "nlp/glossight/decoder/glossight_decoder.pb.h"
#include "tools/merged_dict_writer/word_pairs.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"
#include "translating/native_app/dictionary/state/component_factory.h"
#include "translating/native_app/dictionary/state/merged_dict_fakes_test_util.h"
#include "translating/offline/rapid_response/fallback_to_pb.pb.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;
namespace service = ::translating::offline::service;

// The serialized options that give the test packages a phrase-based decoder for German to English.
// There is a single TEXT mode, and its to-do list "upp" is what TranslateOneSentencePB passes to
// the pre-processor.
std::string DecoderOptionsMessage() {
  glossight::DecoderOptions options;
  options.set_src_lang(i18n::languages::GERMAN);
  options.set_trg_lang(i18n::languages::ENGLISH);
  glossight::DecoderModeOptions* mode = options.add_mode_options();
  mode->set_mode(glossight::TEXT);
  mode->set_pt_weight(1.0f);
  mode->set_jump_width(0);
  mode->set_preproc_todo("upp");
  return options.SerializeAsString();
}

// Writes a small de -> en package to a temporary directory and loads it through a real
// DictionaryManager, so each test starts with its own loaded dictionary.
class PhraseDecodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names must match those MergedDictionary builds from the language pair, version and
    // suffix; under another name a file counts as missing and the load fails.
    const std::string stem = "de_en/merged_dict_de_en_25";
    // Ordinary costs for the words the decoder combines, the whole-input cost for "Haus".
    const std::vector<dw::WordPair> de_en = {
        {"guten", "good", 0}, {"tag", "day", 0}, {"haus", "house", dw::kWholeInputCost}};
    // Only the "_both" file carries the decoder options; the other two files are written without
    // them.
    dw::PhraseBasedParts parts;
    parts.decoder_options = DecoderOptionsMessage();
    tmp_.WriteFile(stem + "_both.bin", dw::WriteWordPairFile("de", "en", de_en, {}, parts));
    // The spec has no package 5, so no file is optional. These two hold one filler pair just to
    // exist and pass the checks.
    for (const char* suffix : {"_from_de.bin", "_update.bin"}) {
      tmp_.WriteFile(stem + suffix, dw::WriteWordPairFile("de", "en", {{"ja", "yes", 0}}));
    }
    service::DictSpec spec;
    spec.set_source_language("de");
    spec.set_target_language("en");
    spec.set_dictionary_dir(tmp_.Path("de_en"));
    // A fatal failure here makes gtest skip the test body, so no test runs against an unloaded
    // manager.
    ASSERT_EQ(manager_.LoadDictionary(spec), kDictOk);
  }

  service::TranslateResponse Translate(const std::string& text) {
    service::TranslateRequest request;
    request.set_text(text);
    return manager_.DoTranslate(request);
  }

  // Declared before manager_, so the manager is destroyed first and the directory is still there
  // while it lets go of the files.
  lexora::testing::TempDir tmp_;
  DictionaryManager manager_;
};

// The package has no neural model, so a sentence the whole-input lookup does not answer goes to
// the decoder with source SOURCE_PBMT_PRIMARY.
TEST_F(PhraseDecodingTest, SentencesGoThroughTheDecoder) {
  struct Case {
    std::string text, translation;
    service::Source source;
  };
  // "Haus" has an entry with the whole-input cost and so is answered by the lookup, with source
  // SOURCE_STT. "Guten Tag" has only single-word entries: the decoder combines "good" and "day",
  // and post-processing supplies the capital. An unknown word such as "Xyzzy" passes through
  // unchanged.
  const Case cases[] = {
      {"Guten Tag", "Good day", service::SOURCE_PBMT_PRIMARY},
      {"Haus", "House", service::SOURCE_STT},
      {"Guten Xyzzy", "Good Xyzzy", service::SOURCE_PBMT_PRIMARY},
      // The stand-in does not split punctuation off; the real chain does.
      {"Guten Tag .", "Good day.", service::SOURCE_PBMT_PRIMARY},
      {"Guten Tag!", "Good day!", service::SOURCE_PBMT_PRIMARY},
  };
  for (const Case& c : cases) {
    const service::TranslateResponse r = Translate(c.text);
    EXPECT_EQ(r.result(), service::RESULT_SUCCESS) << c.text;
    EXPECT_EQ(r.translation(), c.translation) << c.text;
    EXPECT_EQ(r.execution_info().source(), c.source) << c.text;
  }
}

// Decoding in blocks on several threads must give the same translations in the same order as
// single calls. If all six inputs are shared among four decoders, PBMTBlockBounds cuts blocks of
// 2, 2, 1 and 1. The repeated "Guten Tag" lands in different blocks and must still come out the
// same.
TEST_F(PhraseDecodingTest, ListOnAPoolEqualsOneAtATime) {
  const std::vector<std::string_view> inputs = {"Guten Tag", "Tag", "Guten Xyzzy", "Tag Tag",
                                                "Guten Tag", "Guten"};
  std::vector<std::string> one_by_one;
  for (const std::string_view input : inputs) {
    std::vector<std::string> out;
    const std::vector<std::string_view> single = {input};
    // No pool and one worker: the sequential result that the pooled run is measured against.
    ASSERT_TRUE(manager_.DoTranslate(single, nullptr, 1, &out));
    ASSERT_EQ(out.size(), 1u);
    one_by_one.push_back(out[0]);
  }
  // Pins one known translation, so that two lists that are equally wrong cannot pass the
  // comparison below.
  EXPECT_EQ(one_by_one[0], "Good day");
  lexora::ThreadPool pool("decode", 4);
  std::vector<std::string> pooled;
  ASSERT_TRUE(manager_.DoTranslate(inputs, &pool, 4, &pooled));
  EXPECT_EQ(pooled, one_by_one);
}

// The real engines, but a recording neural translator in place of the network.
class NeuralStandIn : public ComponentFactory {
 public:
  // Ignores the model and processor specs, which is why the model files of the test below can be
  // empty.
  absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>> CreateTranslator(
      quorrel::device::mt::embedded::TranslationModelSpec,
      translating::offline::prepostprocessor::PrePostProcessorSpec, std::string_view,
      std::string_view, int32_t) const override {
    return std::make_unique<testing::RecordingTranslator>();
  }
  // Does nothing, since no network is run here.
  void RegisterTfliteDriver(int) const override {}
};

// With both engines present, a fallback rule decides per sentence: a match goes to the
// phrase-based decoder, anything else to the neural translator.
TEST(PhraseDecodingFallbackTest, SentencesTheRulesMatchGoToTheDecoderDespiteANeuralModel) {
  lexora::testing::TempDir tmp;
  const std::string stem = "de_en/merged_dict_de_en_25";
  dw::PhraseBasedParts parts;
  parts.decoder_options = DecoderOptionsMessage();
  tmp.WriteFile(stem + "_both.bin",
                dw::WriteWordPairFile("de", "en", {{"guten", "good", 0}, {"tag", "day", 0}}, {},
                                      parts));
  for (const char* suffix : {"_from_de.bin", "_update.bin"}) {
    tmp.WriteFile(stem + suffix, dw::WriteWordPairFile("de", "en", {{"ja", "yes", 0}}));
  }
  tmp.WriteFile("de_en/translate_deen/translation_model.pb", "");
  tmp.WriteFile("de_en/translate_deen/processor_spec.pb", "");
  translating::offline::FallbackToPBRules rules;
  // The pattern is lower case while the sentence is "Guten Tag", so the expected route also needs
  // matching to disregard case.
  rules.add_rules()->mutable_sub_str_match()->set_source_pattern("guten");
  tmp.WriteFile("de_en/fallback_to_pb_de_en.pb.bin", rules.SerializeAsString());

  // The order matters: the factory must outlive the scope that installs it, and it must be
  // installed before LoadDictionary, which builds the components.
  NeuralStandIn factory;
  ScopedComponentFactory scoped(&factory);
  DictionaryManager manager;
  service::DictSpec spec;
  spec.set_source_language("de");
  spec.set_target_language("en");
  spec.set_dictionary_dir(tmp.Path("de_en"));
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  struct Case {
    std::string text, translation;
    service::Source source;
  };
  // "Guten Tag" contains the pattern and is decoded from the word pairs, marked as a fallback.
  // "Tag" matches no rule and reaches the recording translator, whose "v2:" prefix shows which
  // engine answered.
  const Case cases[] = {
      {"Guten Tag", "Good day", service::SOURCE_PBMT_FALLBACK},
      {"Tag", "v2:Tag", service::SOURCE_TARLIN},
  };
  for (const Case& c : cases) {
    service::TranslateRequest request;
    request.set_text(c.text);
    const service::TranslateResponse r = manager.DoTranslate(request);
    EXPECT_EQ(r.result(), service::RESULT_SUCCESS) << c.text;
    EXPECT_EQ(r.translation(), c.translation) << c.text;
    EXPECT_EQ(r.execution_info().source(), c.source) << c.text;
  }
}

}  // namespace
}  // namespace translating::native_app::mergeddict
