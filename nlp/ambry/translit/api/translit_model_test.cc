/*
 * These tests follow a request from text splitting up to the factory. A fake engine that records
 * its input shows which pieces reach ApplyModel and which the rules take. The UniformModel tests
 * mostly stop at Instance(), which resolves names and paths without reading model files, and use
 * Build() where a load or its error matters. The last group pins down, language by language, what
 * the service's configuration and the engines linked into this binary make available.
 */
#include "nlp/ambry/translit/api/translit_model.h"

#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ambry/translit/api/internal/fst_testing.h"
#include "nlp/ambry/translit/api/translit_model_factory.h"
#include "nlp/ambry/translit/api/uniform_model.h"

namespace translit::api {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Wire bytes of rapid-response rules, written by hand: field 1 holds {1: source, 2: target}.
std::string LengthDelimited(int field, const std::string& bytes) {
  // The first byte is the field number with wire type 2, so field 1 gives 0x0a and field 2 gives
  // 0x12. The length is written as a single byte, which is valid only for payloads under 128
  // bytes.
  return std::string(1, static_cast<char>(field << 3 | 2)) + static_cast<char>(bytes.size()) +
         bytes;
}
std::string OneRule(const std::string& source, const std::string& target) {
  // OneRule("b", "bee") wraps 3 bytes of source and 5 of target, so the outer message is 0x0a,
  // 0x08 and then those 8 bytes. Joining several results would give several rules, since field 1
  // repeats.
  return LengthDelimited(1, LengthDelimited(1, source) + LengthDelimited(2, target));
}

// Upper-cases ASCII and records every piece it is given.
class FakeEngine : public TranslitModelInterface {
 public:
  FakeEngine(std::string_view language, const TranslitModelConfig& config,
             std::string_view rules, int32_t top_k, std::string_view service, bool whole)
      : TranslitModelInterface(language, config, rules, top_k, service, whole) {}
  absl::Status Load() override {
    // The base has to parse the rules first; without this call has_rules() would stay false and
    // the rule cases below would never match.
    LX_RETURN_IF_ERROR(TranslitModelInterface::Load());
    if (language() == "fail") return absl::DataLossError("fake engine broke");
    return absl::OkStatus();
  }
  std::string ApplyModel(std::string_view text) const override {
    pieces.emplace_back(text);
    std::string out(text);
    // The cast to unsigned char matters because toupper is undefined for negative values, which
    // bytes above 0x7f become where char is signed.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }
  // Mutable because ApplyModel is const. The vector has no lock, so one engine belongs to one
  // thread.
  mutable std::vector<std::string> pieces;
};

// pieces lists what ApplyModel saw, so a piece answered by a rule is missing from it: "a b" with a
// rule for "b" records only "a". For " x" the empty piece before the space becomes "_", the space
// is kept, and "x" goes to the engine, giving "_ X".
TEST(TranslitModelInterfaceTest, SplitsIntoPiecesOnlyWhenNeeded) {
  struct Case {
    const char* name;
    bool whole;
    std::string rules;
    std::string text;
    std::string expected;
    std::vector<std::string> pieces;
  } cases[] = {
      {"whole text, no rules", true, "", "a b", "A B", {"a b"}},
      {"whole text with a rule", true, OneRule("b", "bee"), "a b", "A bee", {"a"}},
      {"per piece", false, "", "a  b\n", "A  B\n", {"a", "", "b", ""}},
      {"tab is no delimiter", false, "", "a\tb", "A\tB", {"a\tb"}},
      {"empty text", false, "", "", "", {""}},
      {"rule for the empty piece", false, OneRule("", "_"), " x", "_ X", {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case starts with an empty record, so pieces from one case cannot leak
    // into the next.
    FakeEngine engine("xx", {}, c.rules, 1, "s", c.whole);
    LX_ASSERT_OK(engine.Load());
    EXPECT_EQ(engine.GetTransliteration(c.text), c.expected);
    EXPECT_EQ(engine.pieces, c.pieces);
  }
}

TEST(TranslitModelInterfaceTest, TopKInfoAndBadRules) {
  FakeEngine engine("xx", {}, "", 3, "s", true);
  LX_ASSERT_OK(engine.Load());
  EXPECT_EQ(engine.GetTopKTransliterations("ab"),
            (std::vector<std::pair<std::string, float>>{{"AB", 0.0f}}));
  EXPECT_EQ(engine.Info(), "Model with top_k=3");

  // Both bytes have the continuation bit set, so the first field tag never ends and parsing must
  // fail.
  FakeEngine bad("xx", {}, "\xff\xff", 1, "s", true);
  EXPECT_THAT(bad.Load(), StatusIs(absl::StatusCode::kInternal,
                                   HasSubstr("Failed to parse rapid response rules proto")));
  // The failed Load returned before assigning the rule set.
  EXPECT_FALSE(bad.has_rules());
}

TEST(TranslitModelInterfaceTest, GetFilePathTakesAFileOrAFileInADirectory) {
  lexora::testing::TempDir dir;
  const std::string model = dir.WriteFile("m/model.fst", "x");
  FakeEngine engine("xx", {}, "", 1, "s", true);
  // When the path is itself a file it wins, and the file name asked for, which does not exist
  // here, is ignored.
  EXPECT_EQ(engine.GetFilePath(model, "other.fst").value_or(""), model);
  EXPECT_EQ(engine.GetFilePath(dir.Path("m"), "model.fst").value_or(""), model);
  const auto missing = engine.GetFilePath(dir.Path("m"), "lm.fst");
  EXPECT_FALSE(missing.ok());
  EXPECT_THAT(missing.status().message(),
              HasSubstr("Couldn't access model file from: '" + dir.Path("m") +
                        "'. This path should either be a model file or a directory containing "
                        "the file 'lm.fst'."));
  // A directory that is absent fails in the same way as a file missing from an existing one,
  // because only the joined path decides.
  EXPECT_FALSE(engine.GetFilePath(dir.Path("none"), "model.fst").ok());
}

TEST(UniformModelTest, BuildsAnEngineByNameAndForwardsToIt) {
  // The transducer engine over a one-letter model (stored "b" -> "a"; the engine inverts).
  lexora::testing::TempDir dir;
  // Inverted, the model turns "a" into "b" and has no entry for other letters, which pass through.
  // "ab c" therefore becomes "bb c": only the first letter changes.
  ASSERT_TRUE(testing::WriteCompact(testing::LoopMachine({{"b", "a", 0}}), dir.Path("model.fst")));
  // Only the directory is given, so this also checks that the engine finds model.fst inside it.
  auto model = TranslitModelFactory::FstModel(dir.path());
  LX_ASSERT_OK(model.status());
  EXPECT_EQ((*model)->GetTransliteration("ab c"), "bb c");
  EXPECT_EQ((*model)->GetTopKTransliterations("x").size(), 1u);
  // Info prints the path as it was requested, the directory, and not the file that was opened.
  EXPECT_EQ((*model)->Info(), "method='METHOD_FST' lang='' src_script='' tgt_script='' "
                              "service='' model_path='" + dir.path() + "'");
}

TEST(UniformModelTest, ResolvesLanguageScriptsStoreAndPath) {
  // The script suffix moves out of the language into src_script, and the target stays empty.
  auto hi_latn = ModelBuilder().SetLanguage("hi_latn").Instance();
  EXPECT_EQ(hi_latn->language(), "hi");
  EXPECT_EQ(hi_latn->src_script(), "Latn");
  EXPECT_EQ(hi_latn->tgt_script(), "");

  auto hi = ModelBuilder().SetLanguage("hi").SetModelStore("full").Instance();
  // These paths are only composed, never opened, so the models need not exist. An empty target
  // script adds no path component.
  EXPECT_EQ(hi->GetModelPath().value_or(""), "/memfile/translit/nlp/ambry/translit/api/models/full/hi");
  auto versioned = ModelBuilder().SetLanguage("hi").SetModelStore("full").SetVersion("3").Instance();
  EXPECT_EQ(versioned->GetModelPath().value_or(""),
            "/memfile/translit/nlp/ambry/translit/api/models/full/hi/version_3");

  // Only the map's being non-empty matters to path resolution, so a null handle is enough.
  quorrel::device::mt::embedded::ModelFileMap files;
  files["model.fst"] = nullptr;
  auto mapped = ModelBuilder().SetLanguage("hi").SetResourceToFileHandle(files).Instance();
  // The fallback "x" separates the two outcomes: an error would give "x", while a successful empty
  // path gives "".
  EXPECT_EQ(mapped->GetModelPath().value_or("x"), "");
  auto icu = ModelBuilder().SetLanguage("hi").SetMethodType(METHOD_ICU).Instance();
  EXPECT_EQ(icu->GetModelPath().value_or("x"), "");

  // An explicit method and path answer both questions before the configuration is consulted, so no
  // language is set.
  auto fst = ModelBuilder().SetMethodType(METHOD_FST).SetModelPath("/p").Instance();
  EXPECT_EQ(fst->GetEngineName().value_or(""), "FSTTranslitModel");
  EXPECT_EQ(fst->GetModelPath().value_or(""), "/p");
}

TEST(UniformModelTest, ErrorTexts) {
  // Each case stops at a different stage. For "en" no method is found, whereas for "km" the
  // configuration names an engine that is not registered.
  EXPECT_THAT(ModelBuilder().SetLanguage("en").SetService("translate_ondevice").Build().status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("Translit tag 'en' is not configured.")));
  EXPECT_THAT(ModelBuilder().SetLanguage("km").SetService("translate_ondevice").Build().status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("Transliteration model: 'DelegateTranslitModel' is not "
                                 "supported. Check if the library is linked in.")));
  // Instance() suffices, as the registry check belongs to name resolution and precedes any
  // loading.
  EXPECT_THAT(ModelBuilder().SetMethodType(METHOD_CACHE).Instance()->GetEngineName().status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("'CacheTranslitModel' is not supported")));
  // The cast makes a value with no entry in the engine table, so the message can only show its
  // number.
  EXPECT_THAT(ModelBuilder().SetMethodType(static_cast<MethodType>(42)).Build().status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("Engine name not found for: 42")));
  // Resolution succeeds here and the engine's own Load fails. The status keeps the engine's code
  // and message and gains the language and scripts, the latter both empty for "ru".
  const auto failed =
      ModelBuilder().SetLanguage("ru").SetMethodType(METHOD_FST).SetModelPath("/p").Build();
  EXPECT_THAT(failed.status(), StatusIs(absl::StatusCode::kInternal,
                                        HasSubstr("Could not read FST file: /p/model.fst")));
  EXPECT_THAT(std::string(failed.status().message()), HasSubstr("Load() failed for <ru, , >."));
}

TEST(TranslitModelFactoryTest, SupportTableOfTheServiceLanguages) {
  constexpr char kService[] = "translate_ondevice";
  // needs_files is false in every unsupported row too, because RomanizerNeedsModelFiles requires a
  // resolved engine name. Only the two columns together tell "rule-based" from "not available".
  struct Case {
    const char* language;
    bool supported;
    bool needs_files;
  } cases[] = {
      // Latin-script languages have nothing to romanise.
      {"en", false, false}, {"fr", false, false}, {"de", false, false}, {"es", false, false},
      {"pt", false, false},
      // The Japanese converter reads its data set, the input engine its schemes.
      {"ja", true, true}, {"ko", true, true}, {"zh", true, true},
      // Engines that are not in this build.
      {"km", false, false}, {"lo", false, false}, {"my", false, false}, {"yi", false, false},
      // The transducer engine.
      {"hi", true, true}, {"ar", true, true}, {"el", true, true}, {"iw", true, true},
      {"th", true, true},
      // The rule-based engine: configured, or an unconfigured romanisation.
      {"ne", true, false}, {"si", true, false}, {"yue", true, false}, {"ru", true, false},
      {"uk", true, false}, {"bg", true, false}, {"cs", true, false}, {"", true, false},
      {"sr", true, false}, {"ka", true, false},
  };
  // Both calls resolve the name afresh and load no engine, so the table can be checked without
  // model files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(TranslitModelFactory::IsRomanizerSupported(c.language, kService), c.supported);
    EXPECT_EQ(TranslitModelFactory::RomanizerNeedsModelFiles(c.language, kService),
              c.needs_files);
  }
  // The service's configuration is what names the Japanese converter.
  EXPECT_FALSE(TranslitModelFactory::IsRomanizerSupported("ja", "default"));
}

TEST(TranslitModelFactoryTest, CompactRomanizerFailsOnBadRulesAndDescribesItsInputs) {
  const quorrel::device::mt::embedded::ModelFileMap none;
  // The bytes announce a field 1 of five bytes and then end, so the rules are cut short and the
  // error has to come back through Build().
  EXPECT_FALSE(
      TranslitModelFactory::CompactRomanizer("ru", "translate_ondevice", "\x0a\x05", "", none)
          .ok());
  // "/pkg" need not exist, since the rule-based engine chosen for "ru" reads no files.
  auto ru = TranslitModelFactory::CompactRomanizer("ru", "translate_ondevice", "", "/pkg", none);
  LX_ASSERT_OK(ru.status());
  // The method shows as unspecified although an engine was resolved, because Info reports the
  // request. The Latin target was dropped when the scripts were reduced.
  EXPECT_EQ((*ru)->Info(), "method='METHOD_UNSPECIFIED' lang='ru' src_script='' "
                           "tgt_script='' service='translate_ondevice' model_path='/pkg'");
}

}  // namespace
}  // namespace translit::api
