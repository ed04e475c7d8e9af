/*
 * Loads the rule sets, offline dictionary, romanisers and neural translator of a small de to en
 * package and checks where their files are sought and what a bad or absent file leads to. A test
 * writes tiny files into a temporary directory, adjusts the state's locations or rule paths, runs
 * an initialiser, and then looks at the status, the state and the calls the fake factory recorded.
 * The rule sets are built from real serialised protos, while the translator, dictionary and
 * romanisers are fakes, so empty or one-letter files are enough for those.
 */
#include "translating/native_app/dictionary/state/internal/merged_dict_components.h"

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translating/native_app/dictionary/state/merged_dict_fakes_test_util.h"
#include "translating/offline/caskhold/file_handle.h"
#include "translating/offline/rapid_response/fallback_to_pb.pb.h"
#include "translating/offline/rapid_response/nmt_rapid_response.pb.h"
#include "translating/offline/rapid_response/stt_rapid_response.pb.h"

namespace translating::native_app::mergeddict {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::NotNull;

// Pairs are written in order and duplicates are kept, so a set with the same source twice can be
// serialised and then refused by the loader.
std::string SttRules(const std::vector<std::pair<std::string, std::string>>& pairs) {
  translating::offline::STTRapidResponseRules rules;
  for (const auto& [source, target] : pairs) {
    auto* rule = rules.add_rules();
    rule->set_source(source);
    rule->set_target(target);
  }
  return rules.SerializeAsString();
}

// Serialises up to two fallback rules, a pattern and a word limit. ("", 3) gives just the limit,
// ("x", 0) just the pattern, and ("", -2) a limit that is below 1.
std::string FallbackRules(std::string_view pattern, int max_src_words) {
  translating::offline::FallbackToPBRules rules;
  // With neither argument set, a rule with an empty pattern is still written. Otherwise ("", 0)
  // would serialise to no bytes, which the loader takes as no rules instead of bad ones.
  if (!pattern.empty() || max_src_words == 0) {
    rules.add_rules()->mutable_sub_str_match()->set_source_pattern(std::string(pattern));
  }
  if (max_src_words != 0) rules.add_rules()->set_max_src_words(max_src_words);
  return rules.SerializeAsString();
}

// One valid rule. The tests also compare these bytes with what the translator was given, so the
// loader has to pass the file's content on unchanged.
std::string NmtRules() {
  translating::offline::NMTRapidResponseRules rules;
  auto* rule = rules.add_rules();
  rule->set_source("haus");
  rule->set_bad_target("home");
  rule->set_good_target("house");
  rule->set_attention_threshold(0.5);
  return rules.SerializeAsString();
}

// Messages of one severity in the order they were logged. Verbose lines are dropped so that tests
// can count warnings exactly.
std::vector<std::string> Messages(const lexora::testing::ScopedLogCapture& logs,
                                  lexora::LogSeverity severity) {
  std::vector<std::string> out;
  for (const auto& line : logs.lines()) {
    if (line.severity == severity && line.verbose_level == 0) out.push_back(line.message);
  }
  return out;
}

class ComponentsTest : public ::testing::Test {
 protected:
  // A de -> en package in dir_ with no explicit rule paths.
  ComponentsTest() : scoped_(&factory_) {
    InitMergedDict("de", "en", "", "", "", "", "", dir_.path(), &state_);
  }

  // The neural translator from what the state names now.
  absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>> Translator() {
    return CreateOfflineTranslator(NeuralModelSourceOf(state_));
  }

  // The order of these members matters: scoped_ takes the address of factory_, and destruction
  // runs in reverse, so state_ and the components it holds go before the factory and the
  // directory.
  lexora::testing::TempDir dir_;
  testing::RecordingComponentFactory factory_;
  ScopedComponentFactory scoped_;
  MergedDictState state_;
};

TEST_F(ComponentsTest, ReadRapidResponseDataFindsTheFile) {
  // One different letter per file tells which of the three places the bytes came from.
  const std::string explicit_file = dir_.WriteFile("explicit.pb.bin", "E");
  const std::string in_dir = dir_.WriteFile("d/rules.pb.bin", "D");
  const std::string by_uri = dir_.WriteFile("u/any_name", "U");
  // The same name is both in the directory and in the URI map, so reading "D" proves that the
  // directory is tried first.
  const PackageFileInfo directory{dir_.Path("d"), {{"rules.pb.bin", by_uri}}};
  const PackageFileInfo empty_directory{dir_.Path("none"), {}};
  // The entry is found by its key, not by the name of the file behind it, and it may carry a
  // "file:" prefix.
  const PackageFileInfo uris{"", {{"rules.pb.bin", "file:" + by_uri}}};
  struct Case {
    const char* name;
    std::string explicit_path;
    PackageFileInfo location;
    const char* bytes;
  } cases[] = {
      {"explicit first", explicit_file, directory, "E"},
      {"directory before URIs", "", directory, "D"},
      {"absent from the directory", "", empty_directory, ""},
      {"URI entry", "", uris, "U"},
      {"no URI entry", "", PackageFileInfo{"", {{"other", by_uri}}}, ""},
      {"no location", "", PackageFileInfo{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Finding no rule file is an OK result with empty bytes, which callers must tell apart from a
    // failed read.
    EXPECT_THAT(ReadRapidResponseData(c.explicit_path, c.location, "rules.pb.bin"),
                IsOkAndHolds(std::string(c.bytes)));
  }
  // An explicit path is read without an existence test.
  EXPECT_THAT(ReadRapidResponseData(dir_.Path("missing"), directory, "rules.pb.bin"),
              Not(IsOk()));
}

TEST_F(ComponentsTest, DefaultRuleFilesOfADirectoryPackage) {
  dir_.WriteFile("fallback_to_pb_de_en.pb.bin", FallbackRules("", 3));
  dir_.WriteFile("stt_rapid_response_de_en.pb.bin", SttRules({{"hallo", "hello"}}));
  // The neural files belong in the translate_deen subdirectory, while the fallback and short-text
  // rules sit at the package root.
  dir_.WriteFile("translate_deen/nmt_rapid_response_de_en.pb.bin", NmtRules());
  // Zero bytes parse as a message with default fields, so empty files serve as valid specs.
  dir_.WriteFile("translate_deen/translation_model.pb", "");
  dir_.WriteFile("translate_deen/processor_spec.pb", "");

  LX_ASSERT_OK(InitializeFallbacktoPb(&state_));
  ASSERT_NE(state_.fallback_to_pb, nullptr);
  // Three words against a limit of 3 match, so the limit is inclusive.
  EXPECT_TRUE(state_.fallback_to_pb->Match("ein zwei drei"));
  LX_ASSERT_OK(InitializeSTTRapidResponse(&state_));
  ASSERT_NE(state_.stt_rapid_response, nullptr);
  std::string answer;
  EXPECT_TRUE(state_.stt_rapid_response->ApplyRules("hallo", &answer));
  EXPECT_EQ(answer, "hello");
  LX_ASSERT_OK(InitializeNMTRapidResponse(&state_));
  EXPECT_NE(state_.nmt_rapid_response, nullptr);

  EXPECT_THAT(Translator(), IsOkAndHolds(NotNull()));
  // The list is exact: building the three rule sets asks nothing of the factory, and the TFLite
  // driver is registered before the translator is created.
  EXPECT_THAT(factory_.calls,
              ElementsAre("RegisterTfliteDriver 1",
                          "CreateTranslator dir=" + dir_.Path("translate_deen") + " models=1"));
  EXPECT_EQ(factory_.translator_rules, NmtRules());
}

// The table pairs a bad file with the initialiser that reads it and a test for whether its rule
// set is in the state. Some rows hold bytes that do not parse, others parse but break a rule of
// the set itself.
TEST_F(ComponentsTest, RuleFilesThatMakeNoRuleSetAreLeftOut) {
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    absl::Status (*init)(MergedDictState*);
    bool (*built)(const MergedDictState&);
  } cases[] = {
      {"unparsable short-text rules", "stt_rapid_response_de_en.pb.bin", "\xff\xff\xff",
       InitializeSTTRapidResponse,
       [](const MergedDictState& s) { return s.stt_rapid_response != nullptr; }},
      {"duplicate short-text source", "stt_rapid_response_de_en.pb.bin",
       SttRules({{"ja", "yes"}, {"ja", "yeah"}}), InitializeSTTRapidResponse,
       [](const MergedDictState& s) { return s.stt_rapid_response != nullptr; }},
      {"empty fallback pattern", "fallback_to_pb_de_en.pb.bin", FallbackRules("", 0),
       InitializeFallbacktoPb, [](const MergedDictState& s) { return s.fallback_to_pb != nullptr; }},
      {"fallback word limit below 1", "fallback_to_pb_de_en.pb.bin", FallbackRules("", -2),
       InitializeFallbacktoPb, [](const MergedDictState& s) { return s.fallback_to_pb != nullptr; }},
      {"unparsable neural rules", "translate_deen/nmt_rapid_response_de_en.pb.bin", "\xff\xff",
       InitializeNMTRapidResponse,
       [](const MergedDictState& s) { return s.nmt_rapid_response != nullptr; }},
  };
  // Cases share state_ and dir_, and some reuse a file name, so each one first writes a good file
  // and loads it. That also makes the later null mean that the old set was dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good rule set from an earlier load does not outlive a bad file.
    const std::string good = std::string(c.file).find("stt") != std::string::npos
                                 ? SttRules({{"a", "b"}})
                             : std::string(c.file).find("fallback") != std::string::npos
                                 ? FallbackRules("x", 0)
                                 : NmtRules();
    dir_.WriteFile(c.file, good);
    LX_ASSERT_OK(c.init(&state_));
    ASSERT_TRUE(c.built(state_));
    dir_.WriteFile(c.file, c.bytes);
    // Capturing starts after the good load, so the count below covers the bad file alone.
    lexora::testing::ScopedLogCapture logs;
    LX_EXPECT_OK(c.init(&state_));
    EXPECT_FALSE(c.built(state_));
    // Fatal on a wrong count because the next check indexes the first message.
    ASSERT_EQ(Messages(logs, lexora::LogSeverity::kWarning).size(), 1u);
    // The warning has to name the file without its directory. For a name with no slash, rfind
    // gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    const std::string file = c.file;
    EXPECT_THAT(Messages(logs, lexora::LogSeverity::kWarning)[0],
                HasSubstr(file.substr(file.rfind('/') + 1)));
  }
  // An empty rule file builds nothing and is not an error.
  dir_.WriteFile("stt_rapid_response_de_en.pb.bin", "");
  // Cleared first so that the null below shows that an empty file built nothing, whatever the loop
  // left behind.
  state_.stt_rapid_response.reset();
  LX_EXPECT_OK(InitializeSTTRapidResponse(&state_));
  EXPECT_EQ(state_.stt_rapid_response, nullptr);
}

// Once the offline dictionary has a location of its own, the short-text rules are read from there.
// Reading the root copy would give an OK status and a null rule set, so the pointer is what tells
// the two apart.
TEST_F(ComponentsTest, ShortTextRulesFollowTheOfflineDictionaryLocation) {
  dir_.WriteFile("stt_rapid_response_de_en.pb.bin", "\xff");  // would be refused
  dir_.WriteFile("offline/stt_rapid_response_de_en.pb.bin", SttRules({{"ja", "yes"}}));
  state_.offline_dict_location = PackageFileInfo{dir_.Path("offline"), {}};
  LX_ASSERT_OK(InitializeSTTRapidResponse(&state_));
  EXPECT_NE(state_.stt_rapid_response, nullptr);
}

TEST_F(ComponentsTest, NeuralRulesPathAndBadNeuralRules) {
  dir_.WriteFile("translate_deen/translation_model.pb", "");
  dir_.WriteFile("translate_deen/processor_spec.pb", "");
  // No package copy of the rules: the translator gets none.
  LX_ASSERT_OK(Translator());
  EXPECT_EQ(factory_.translator_rules, "");
  // Rules that make no rule set are kept from the translator.
  dir_.WriteFile("translate_deen/nmt_rapid_response_de_en.pb.bin", "\xff\xff");
  // Bad rules do not stop the translator from being made; it is created with empty rules instead.
  LX_ASSERT_OK(Translator());
  EXPECT_EQ(factory_.translator_rules, "");
  // An explicit path to a missing file fails.
  state_.nmt_rapid_response_rules_path = dir_.Path("refreshed/nmt_rapid_response_de_en.pb.bin");
  // The package directory still holds a file of this name, but it does not stand in for a missing
  // explicit path. Both the translator and the older decoder's rule set report the error.
  EXPECT_THAT(Translator(), Not(IsOk()));
  EXPECT_THAT(InitializeNMTRapidResponse(&state_), Not(IsOk()));
}

TEST_F(ComponentsTest, TranslatorSpecsAndFactoryErrors) {
  dir_.WriteFile("translate_deen/translation_model.pb", "\xff\xff");
  dir_.WriteFile("translate_deen/processor_spec.pb", "");
  EXPECT_THAT(Translator(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Failed to parse pb: " + dir_.Path("translate_deen/translation_model.pb")));
  // The model spec is mended before the processor spec is broken, so each error can have just one
  // cause, and its message gives the full path of the file at fault.
  dir_.WriteFile("translate_deen/translation_model.pb", "");
  dir_.WriteFile("translate_deen/processor_spec.pb", "\x0a");
  EXPECT_THAT(Translator(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Failed to parse pb: " + dir_.Path("translate_deen/processor_spec.pb")));
  EXPECT_THAT(factory_.calls, IsEmpty());  // nothing registered before the specs parse
  dir_.WriteFile("translate_deen/processor_spec.pb", "");
  // Both specs parse by now, so this error comes from the factory. Its code is kept and its
  // message gains a prefix naming the two spec files.
  factory_.translator_status = absl::ResourceExhaustedError("no memory");
  EXPECT_THAT(Translator(),
              StatusIs(absl::StatusCode::kResourceExhausted,
                       "Neural model of translation_model.pb and processor_spec.pb: no memory"));
}

TEST_F(ComponentsTest, TranslatorFromUris) {
  const std::string model = dir_.WriteFile("m/translation_model.pb", "");
  const std::string processor = dir_.WriteFile("m/processor_spec.pb", "");
  const std::string rules = dir_.WriteFile("m/rules", NmtRules());
  const std::string weights = dir_.WriteFile("m/weights", "w");
  // Five entries, of which the loader reads the two specs and the rules itself. The other two go
  // to the factory as model files, hence files=2. Paths are accepted with or without the "file:"
  // prefix.
  state_.nmt_location = PackageFileInfo{"",
                                        {{"translation_model.pb", "file:" + model},
                                         {"processor_spec.pb", processor},
                                         {"nmt_rapid_response_de_en.pb.bin", rules},
                                         {"model.tflite", weights},
                                         {"vocab.spm", weights}}};
  LX_ASSERT_OK(Translator());
  EXPECT_THAT(factory_.calls, Contains("CreateTranslator files=2 models=1"));
  // The fake sorts the names it records, so this order does not depend on how the map iterates.
  EXPECT_THAT(factory_.translator_files, ElementsAre("model.tflite", "vocab.spm"));
  EXPECT_EQ(factory_.translator_rules, NmtRules());

  // Without a processor spec entry the empty name is opened, which fails.
  state_.nmt_location.uri_map.erase("processor_spec.pb");
  // The expected error is taken from opening an empty name directly, so the test does not fix the
  // wording of the message.
  const absl::Status empty_name = translating::offline::caskhold::FileHandle::Create("").status();
  ASSERT_FALSE(empty_name.ok());
  EXPECT_THAT(Translator(),
              StatusIs(empty_name.code(), std::string(empty_name.message())));
  // A model file that cannot be opened fails too.
  state_.nmt_location.uri_map["processor_spec.pb"] = processor;
  // With the spec entry back, the missing weights are the sole cause. The fake factory opens no
  // files, so the failure has to come from the loader opening them beforehand.
  state_.nmt_location.uri_map["model.tflite"] = dir_.Path("m/missing");
  EXPECT_THAT(Translator(), Not(IsOk()));
}

TEST_F(ComponentsTest, OfflineDictionaryLocations) {
  // The test does not create this directory: for a directory location the initialiser just joins
  // the path and leaves opening the file to the factory. For a URI entry, as below, it opens the
  // file and passes a handle.
  state_.offline_dict_location = PackageFileInfo{"/offline", {}};
  LX_ASSERT_OK(InitializeOfflineDictionary(&state_));
  EXPECT_NE(state_.offline_dictionary, nullptr);
  const std::string file = dir_.WriteFile("dictionary.bin", "DICT");
  state_.offline_dict_location = PackageFileInfo{"", {{"dictionary.bin", file}}};
  LX_ASSERT_OK(InitializeOfflineDictionary(&state_));
  EXPECT_THAT(factory_.calls, ElementsAre("CreateDictionary de en path=/offline/dictionary.bin",
                                          "CreateDictionary de en handle=DICT"));

  // A location that has entries but none for dictionary.bin fails too, separately from the wholly
  // empty location after it.
  state_.offline_dict_location = PackageFileInfo{"", {{"other.bin", file}}};
  EXPECT_THAT(InitializeOfflineDictionary(&state_), Not(IsOk()));
  state_.offline_dict_location = PackageFileInfo{};
  EXPECT_THAT(InitializeOfflineDictionary(&state_),
              StatusIs(absl::StatusCode::kInternal, "Nothing to load in STT and lexicon dictionary."));
  state_.offline_dict_location = PackageFileInfo{"/offline", {}};
  // The factory's error comes back word for word, without the prefix that the neural translator
  // adds.
  factory_.dictionary_status = absl::DataLossError("Source encoding: 9 is not valid.");
  EXPECT_THAT(InitializeOfflineDictionary(&state_),
              StatusIs(absl::StatusCode::kDataLoss, "Source encoding: 9 is not valid."));
}

// The factory is asked about "sr", whereas the rule file is looked up under the package form
// "sr-Cyrl". A missing model location is logged as a warning and still returns OK.
TEST_F(ComponentsTest, RomaniserLocations) {
  const std::string rules_dir = dir_.Path("translit_sr");
  dir_.WriteFile("translit_sr/translit_rapid_response_sr-Cyrl.pb.bin", "R");
  const std::string file = dir_.WriteFile("translit_sr/model", "m");
  struct Case {
    const char* name;
    PackageFileInfo location;
    // Decides whether the location's directory is passed to the factory; a purely rule-based
    // romaniser gets an empty path even when there is a directory.
    bool needs_files;
    bool returns_null;
    const char* call;  // the factory call, or null
    const char* rules;
    std::vector<std::string> files;
    std::vector<std::string> warnings;
  } cases[] = {
      {"rule-based", {rules_dir, {}}, false, false, "CompactRomanizer sr translate_ondevice path=",
       "R", {}, {}},
      {"model directory", {rules_dir, {}}, true, false,
       "CompactRomanizer sr translate_ondevice path=", "R", {}, {}},
      {"missing directory", {dir_.Path("nothing"), {}}, true, false, nullptr, "", {},
       {"Transliteration model directory does not exist."}},
      {"no location", {}, true, false, nullptr, "", {},
       {"not able to create transliteration model due to empty package dir and caskhold file "
        "uri map",
        "Transliterator is not created."}},
      {"URI map", {"", {{"model", file}, {"translit_rapid_response_sr-Cyrl.pb.bin", file}}}, true,
       false, "CompactRomanizer sr translate_ondevice path=", "m", {"model"}, {}},
      {"factory gives none", {rules_dir, {}}, false, true,
       "CompactRomanizer sr translate_ondevice path=", "R", {}, {"Transliterator is not created."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh factory per case, in force for this scope in place of the fixture's, so that its
    // records start empty and index 0 below belongs to this case.
    testing::RecordingComponentFactory factory;
    factory.romanizer_languages = {"sr"};
    factory.romanizer_needs_files = c.needs_files;
    factory.romanizer_returns_null = c.returns_null;
    ScopedComponentFactory scoped(&factory);
    lexora::testing::ScopedLogCapture logs;
    std::unique_ptr<translit::api::TranslitModel> model;
    LX_ASSERT_OK(InitializeTranslitModel("sr-Cyrl", "", c.location, &model));
    EXPECT_EQ(Messages(logs, lexora::LogSeverity::kWarning), c.warnings);
    // One call means that just the support question was asked; two mean that the romaniser was
    // also requested.
    ASSERT_EQ(factory.calls.size(), c.call == nullptr ? 1u : 2u);
    EXPECT_EQ(factory.calls[0], "IsRomanizerSupported sr translate_ondevice");
    EXPECT_EQ(model != nullptr, c.call != nullptr && !c.returns_null);
    // Without a second call nothing was recorded in romanizer_rules or romanizer_files, and
    // indexing them would be out of bounds.
    if (c.call == nullptr) continue;
    std::string call = c.call;
    // For the "model directory" case the expected line ends in the path of translit_sr. In the URI
    // case it ends at "path=", since the files travel in the map.
    if (c.needs_files && !c.location.file_path.empty()) call += c.location.file_path;
    EXPECT_EQ(factory.calls[1], call);
    EXPECT_EQ(factory.romanizer_rules[0], c.rules);
    // The rule file is kept out of the model files: the URI case maps two names, and "model" alone
    // arrives.
    EXPECT_EQ(factory.romanizer_files[0], c.files);
  }
}

TEST_F(ComponentsTest, RomanisersOfBothLanguages) {
  // No romaniser for either language: nothing built, nothing said.
  LX_ASSERT_OK(InitializeTranslitModels(&state_));
  EXPECT_THAT(factory_.calls, ElementsAre("IsRomanizerSupported de translate_ondevice",
                                          "IsRomanizerSupported en translate_ondevice"));
  factory_.calls.clear();
  factory_.romanizer_languages = {"de", "en"};
  // The package has no romaniser model files, so both romanisers have to be buildable without
  // them.
  factory_.romanizer_needs_files = false;
  LX_ASSERT_OK(InitializeTranslitModels(&state_));
  EXPECT_NE(state_.src_translit_model, nullptr);
  EXPECT_NE(state_.trg_translit_model, nullptr);

  // A source failure stops before the target is tried.
  factory_.calls.clear();
  // The language stays supported but building fails. Unlike an unsupported language, that is an
  // error, returned unchanged.
  factory_.romanizer_status["de"] = absl::UnavailableError("no romaniser");
  EXPECT_THAT(InitializeTranslitModels(&state_),
              StatusIs(absl::StatusCode::kUnavailable, "no romaniser"));
  // The exact list ends with the source's calls, which shows that "en" was not even asked about.
  EXPECT_THAT(factory_.calls, ElementsAre("IsRomanizerSupported de translate_ondevice",
                                          "CompactRomanizer de translate_ondevice path="));
}

}  // namespace
}  // namespace translating::native_app::mergeddict
