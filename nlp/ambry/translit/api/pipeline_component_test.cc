/*
 * These tests take the pipeline from its compiled-in graphs, through single leaf functions made by
 * name, up to whole models from the factory. A leaf test builds its parameters and input, creates
 * and loads the function through one helper that passes on the failure of either step, and then
 * compares what Apply returns. Files that a test needs are mounted in memory and stay mounted for
 * the rest of the process, so tests that run in one process share them, and a check that a load
 * fails depends on what earlier tests mounted.
 */
#include "nlp/ambry/translit/api/pipeline_component.h"

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include <fst/fstlib.h>

#include "base/file.h"
#include "base/memfile.h"
#include "base/status.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ambry/translit/api/internal/fst_testing.h"
#include "nlp/ambry/translit/api/locale_tag.h"
#include "nlp/ambry/translit/api/translit_model_factory.h"
#include "nlp/spm/spm_isolation.h"
#include "nlp/spm/spm_testing.h"

namespace translit::api {
namespace {

using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using nlp_ambry::pipeline::FunctionInitParams;
using nlp_ambry::pipeline::IOMessage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The defaults describe a romanising request: no scripts, one result, and the service name
// "default", which the service-specific cache treats as no service.
FunctionInitParams Params(const std::string& language, const std::string& src_script = "",
                          const std::string& tgt_script = "", int top_k = 1,
                          const std::string& service = "default") {
  FunctionInitParams p;
  p.set_language(language);
  p.set_src_script(src_script);
  p.set_tgt_script(tgt_script);
  p.set_top_k(top_k);
  p.set_service(service);
  return p;
}

// No score is set, so it reads as 0 until a test sets one.
IOMessage Items(const std::vector<std::string>& texts) {
  IOMessage in;
  for (const auto& t : texts) in.add_items()->set_str(t);
  return in;
}

// Mounts files for the process under "/memfile/"; the bytes live as long as the process.
void Mount(const std::vector<std::pair<std::string, std::string>>& files) {
  // Held by a static pointer, so that the leak checker sees them reachable.
  static auto* kept_strings = new std::deque<std::string>;
  // A deque does not move its elements when it grows at the end, so the pointers and references
  // handed out by earlier calls stay valid. A vector would move short strings together with their
  // inline bytes.
  static auto* kept_tables = new std::deque<std::vector<lexora::FileToc>>;
  std::vector<lexora::FileToc>& toc = kept_tables->emplace_back();
  for (const auto& [name, bytes] : files) {
    const std::string& kept_name = kept_strings->emplace_back(name);
    const std::string& kept_bytes = kept_strings->emplace_back(bytes);
    // The pointers go to the kept copies, because the caller's `files` is a temporary that is gone
    // after the call.
    toc.push_back({kept_name.c_str(), kept_bytes.data(), kept_bytes.size(), {}});
  }
  // The table is passed on without a length, so an entry with a null name closes it. It goes in
  // last, and data() is taken only after it, since push_back may move the entries.
  toc.push_back({nullptr, nullptr, 0, {}});
  // ASSERT_TRUE needs a function returning void and leaves only Mount: after a failure the calling
  // test still runs on.
  ASSERT_TRUE(lexora::memfile::RegisterBuiltinFiles(toc.data(), "/"));
}

// Gives the bytes of the machine as a file would hold them, after conversion to the compact type.
// Convert returns a new object, which the unique_ptr owns.
std::string CompactBytes(const fst::StdVectorFst& machine) {
  std::unique_ptr<fst::Fst<fst::StdArc>> compact(
      fst::Convert(machine, testing::kFloat16CompactType));
  std::ostringstream out;
  // EXPECT rather than ASSERT, because this function returns a value.
  EXPECT_TRUE(compact->Write(out, fst::FstWriteOptions("test")));
  return out.str();
}

TEST(PipelineComponentTest, GraphsOfTheServices) {
  PipelineComponent component;
  LX_ASSERT_OK_AND_ASSIGN(const auto server, component.GetExecGraphDef("translate_server"));
  EXPECT_EQ(server.function_def_size(), 9);
  // An unknown service is not an error: it gets the default graph, told apart here by its 19
  // definitions against 9.
  LX_ASSERT_OK_AND_ASSIGN(const auto other, component.GetExecGraphDef("no_such_service"));
  EXPECT_EQ(other.function_def_size(), 19);
  EXPECT_EQ(other.function_def(0).name(0), "default");
  EXPECT_EQ(other.function_def(0).composer(), nlp_ambry::pipeline::FunctionDef::SWITCH_AT_LOAD);
  // One definition can carry several names, and their order is kept.
  EXPECT_THAT(other.function_def(12).name(), ElementsAre("mwr", "new"));
  // Both graphs as compiled in: 710 and 270 bytes.
  EXPECT_EQ(lexora::file::GetContents(std::string(kPipelineConfigDir) + "/default.binarypb")->size(),
            710u);
  EXPECT_EQ(
      lexora::file::GetContents(std::string(kPipelineConfigDir) + "/translate_server.binarypb")
          ->size(),
      270u);
}

// The key set must match exactly: a newly registered leaf has to be added here, and one that is
// not linked in makes the test fail.
TEST(PipelineComponentTest, ExactlyTheNineLeavesAreRegistered) {
  EXPECT_THAT(FunctionRegistry::Global().Keys(),
              ::testing::UnorderedElementsAre(
                  "TranslitModelFunction", "CacheFunction", "ServiceCacheFunction",
                  "RescoreFunction", "IcuRewriteFunction", "LowercaseFunction",
                  "SpelloutFunction", "IsDeromanizeFunction", "IsRomanizeFunction"));
  PipelineComponent component;
  EXPECT_EQ(PipelineComponent::RegistryName("translit_model"), "TranslitModelFunction");
  // The name is converted whether or not a function of that name is registered.
  EXPECT_EQ(PipelineComponent::RegistryName("hi_latn"), "HiLatnFunction");
  // The text starts with the quote that closes the function name in the message.
  const std::string hint =
      "'. Check if corresponding dependency is added and has 'alwayslink = 1'.";
  EXPECT_THAT(component.CreateBaseFunction("normalize", Params("hi")),
              StatusIs(absl::StatusCode::kNotFound,
                       "Failed to load registed function: 'NormalizeFunction" + hint));
  // Leading and doubled underscores vanish without a trace: "_a__b" gives "A" and "B", hence
  // "ABFunction".
  EXPECT_THAT(component.CreateBaseFunction("_a__b", Params("hi")),
              StatusIs(absl::StatusCode::kNotFound,
                       "Failed to load registed function: 'ABFunction" + hint));
  EXPECT_THAT(component.CreateBaseFunction("lowercase", Params("hi")), ::lexora::testing::IsOk());
}

TEST(PipelineComponentTest, ParametersFromLocaleNames) {
  PipelineComponent component;
  // Language, top_k and service all differ from what the name or the defaults would give, so a
  // field wrongly kept or lost shows up.
  const FunctionInitParams given = Params("ru", "", "", 3, "svc");
  const FunctionInitParams latn = component.UpdateInitParams("hi_latn", given);
  EXPECT_EQ(latn.language(), "hi");
  EXPECT_EQ(latn.src_script(), LocaleTagInfo::MinSrcScript("hi_latn", ""));
  EXPECT_EQ(latn.tgt_script(), LocaleTagInfo::MinTgtScript("hi_latn", "", ""));
  EXPECT_EQ(latn.src_script(), "Latn");
  EXPECT_EQ(latn.top_k(), 3);
  EXPECT_EQ(latn.service(), "svc");
  // "cache" is no locale tag, so the parameters come back unchanged. Comparing the serialized
  // bytes covers all fields at once.
  EXPECT_EQ(component.UpdateInitParams("cache", given).SerializeAsString(),
            given.SerializeAsString());
}

// Creates and loads a leaf. An unregistered name and a failed load both come back as a status, so
// a test that cares which one happened must check the code or message.
absl::StatusOr<std::unique_ptr<nlp_ambry::pipeline::Function>> Loaded(
    const std::string& name, const FunctionInitParams& params) {
  LX_ASSIGN_OR_RETURN(auto function, PipelineComponent().CreateBaseFunction(name, params));
  LX_RETURN_IF_ERROR(function->Load());
  return function;
}

// A failed status is recorded as a test failure and gives an empty list, so the caller can compare
// without touching a missing value.
std::vector<std::string> Texts(const absl::StatusOr<IOMessage>& out) {
  EXPECT_THAT(out, ::lexora::testing::IsOk());
  std::vector<std::string> texts;
  if (out.ok()) {
    for (const auto& item : out->items()) texts.push_back(item.str());
  }
  return texts;
}

TEST(PipelineComponentTest, ConditionsAndCaches) {
  // With no source script the request is a romanisation, with "Latn" a deromanisation. The
  // comparison minds case: "latn" does not count as Latin.
  struct Case {
    const char* name;
    FunctionInitParams params;
    bool flag;
  } cases[] = {
      {"is_romanize", Params("hi"), true},
      {"is_romanize", Params("hi", "Latn"), false},
      {"is_deromanize", Params("hi", "Latn"), true},
      {"is_deromanize", Params("hi", "latn"), false},
      {"is_deromanize", Params("hi"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.params.src_script());
    LX_ASSERT_OK_AND_ASSIGN(auto function, Loaded(c.name, c.params));
    // Two items go in and one comes out: the flag depends on the parameters, not on the input.
    LX_ASSERT_OK_AND_ASSIGN(const IOMessage out, function->Apply(Items({"ignored", "too"})));
    ASSERT_EQ(out.items_size(), 1);
    EXPECT_EQ(out.items(0).flag(), c.flag);
  }
  EXPECT_THAT(Loaded("service_cache", Params("hi", "Latn", "", 1, "default")),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Service not specified for service-specific cache."));
  // No engine serves the cache method.
  EXPECT_FALSE(Loaded("cache", Params("hi")).ok());
  EXPECT_FALSE(Loaded("service_cache", Params("hi", "Latn", "", 1, "svc")).ok());
}

TEST(PipelineComponentTest, ModelAndStringFunctions) {
  // Russian has a rule-based romaniser that reads no files.
  LX_ASSERT_OK_AND_ASSIGN(auto one, Loaded("translit_model", Params("ru")));
  LX_ASSERT_OK_AND_ASSIGN(const IOMessage out, one->Apply(Items({"дом", "кот"})));
  ASSERT_EQ(out.items_size(), 1);  // top_k 1: the first item only
  EXPECT_EQ(out.items(0).score(), 0.0f);
  // Only a change of the text is required, so another spelling from the romaniser does not break
  // the test.
  EXPECT_NE(out.items(0).str(), "дом");

  // More than lower-casing happens: the accent of "É" is dropped and "ß" becomes "ss". With top_k
  // 5 both items come back, and the score of 2.5 is carried over.
  LX_ASSERT_OK_AND_ASSIGN(auto lower, Loaded("lowercase", Params("hi", "", "", 5)));
  IOMessage scored = Items({"ÉCOLE", "Straße"});
  scored.mutable_items(0)->set_score(2.5f);
  LX_ASSERT_OK_AND_ASSIGN(const IOMessage folded, lower->Apply(scored));
  EXPECT_THAT(Texts(folded), ElementsAre("ecole", "strasse"));
  EXPECT_EQ(folded.items(0).score(), 2.5f);

  // No rule file is compiled in.
  EXPECT_FALSE(Loaded("icu_rewrite", Params("hi")).ok());
  // Within one process this has to run before RescoreFromTheModelDirectory, which mounts model
  // files for "hi" that make the same load succeed.
  EXPECT_FALSE(Loaded("rescore", Params("hi")).ok());
  // Asks for "mr", so the HI_DEVA file mounted by the SpellOut test has no bearing on it.
  EXPECT_FALSE(Loaded("spellout", Params("mr", "Latn")).ok());
}

TEST(PipelineComponentTest, SpellOut) {
  // Every letter spelled as its capital and a full stop.
  std::vector<testing::Mapping> letters;
  // In ASCII a capital lies 32 below its small letter: 'a' is 97 and 'A' is 65, so "a" maps to
  // "A.".
  for (char c = 'a'; c <= 'z'; ++c) letters.push_back({std::string(1, c), {char(c - 32), '.'}, 0});
  // The path is that of kSpelloutDir without "/memfile/", which mounting puts in front.
  Mount({{"third_party/varnaby/scripts/natural_translit/deromanization/HI_DEVA.fst",
          CompactBytes(testing::LoopMachine(letters))}});
  LX_ASSERT_OK_AND_ASSIGN(auto spellout, Loaded("spellout", Params("hi", "Latn", "", 5)));
  // Capitals mark an abbreviation only beside lower-case text: "USA visit" gives "U.S.A. visit",
  // while "USA VISIT" is merely lower-cased. "bcd", which has no vowel, is spelled out although it
  // is in small letters.
  EXPECT_THAT(Texts(spellout->Apply(Items({"USA visit", "USA VISIT", "Go to NYC", "bcd AB CDE"}))),
              ElementsAre("U.S.A. visit", "usa visit", "go to N.Y.C.", "B.C.D. A.B. C.D.E."));
}

TEST(PipelineComponentTest, RescoreFromTheModelDirectory) {
  std::string error;
  if (!lexora::spm::Available(&error)) GTEST_SKIP() << error;
  const std::string model = lexora::spm::testing::TrainModel(
      "unigram", 60, lexora::spm::testing::TestCorpus(), &error);
  ASSERT_FALSE(model.empty()) << error;
  // Every piece costs 1 and "<UNK>" 10: the text with fewer, known pieces wins.
  auto processor = lexora::spm::Processor::LoadFromSerialized(model, &error);
  ASSERT_NE(processor, nullptr) << error;
  fst::SymbolTable symbols;
  // Label 0 means epsilon in OpenFst, so it is taken first and no piece can receive it.
  symbols.AddSymbol("<eps>", 0);
  fst::StdVectorFst lm;
  // The single state, number 0, is both start and final. With the arcs looping on it, the machine
  // accepts any sequence of known pieces at the sum of their costs.
  lm.SetStart(lm.AddState());
  lm.SetFinal(0, 0);
  for (int id = 0; id < processor->GetPieceSize(); ++id) {
    const int64_t label = symbols.AddSymbol(processor->IdToPiece(id));
    lm.AddArc(0, fst::StdArc(label, label, 1.0f, 0));
  }
  const int64_t unknown = symbols.AddSymbol("<UNK>");
  lm.AddArc(0, fst::StdArc(unknown, unknown, 10.0f, 0));
  // The symbol table is written along with the machine, so that labels can be matched to pieces by
  // their text.
  lm.SetInputSymbols(&symbols);
  std::ostringstream lm_bytes;
  ASSERT_TRUE(lm.Write(lm_bytes, fst::FstWriteOptions("lm")));
  Mount({{"translit/nlp/ambry/translit/api/models/full/hi/sentence_piece_model.fst", model},
         {"translit/nlp/ambry/translit/api/models/full/hi/lm.fst", lm_bytes.str()}});

  LX_ASSERT_OK_AND_ASSIGN(auto rescore, Loaded("rescore", Params("hi", "", "", 1)));
  IOMessage in = Items({"the the the the", "the"});
  // Lower scores rank first, so -100 would keep this item in front if it counted.
  in.mutable_items(0)->set_score(-100);  // the input score has weight 0
  LX_ASSERT_OK_AND_ASSIGN(const IOMessage out, rescore->Apply(in));
  EXPECT_THAT(Texts(out), ElementsAre("the", "the the the the"));  // all items, top_k aside
  EXPECT_LT(out.items(0).score(), out.items(1).score());
}

TEST(CompositeModelTest, RomanizerAndDeromanizer) {
  lexora::testing::ScopedLogCapture capture;
  LX_ASSERT_OK_AND_ASSIGN(auto romanizer, TranslitModelFactory::Romanizer("hi", 5, "default"));
  // This text is also a prefix of the "hi_latn" message, so it is checked before the deromanizer
  // is built.
  EXPECT_THAT(capture.messages(), ::testing::Contains(HasSubstr("Building pipeline function: hi")));
  EXPECT_THAT(romanizer->Info(), ::testing::AllOf(HasSubstr("CompositeModel with FunctionInitParams=\n"),
                                                  HasSubstr("language: \"hi\""),
                                                  HasSubstr("top_k: 5")));
  LX_ASSERT_OK_AND_ASSIGN(auto deromanizer, TranslitModelFactory::Deromanizer("hi", 5, "default"));
  EXPECT_THAT(capture.messages(),
              ::testing::Contains(HasSubstr("Building pipeline function: hi_latn")));
  // No model, rule or language-model file is here: the Latin text is only lower-cased.
  EXPECT_EQ(deromanizer->GetTransliteration("GHAR"), "ghar");
  // Devanagari has no case, so here the text comes back as it went in.
  EXPECT_EQ(romanizer->GetTransliteration("घर"), "घर");
}

TEST(CompositeModelTest, AGraphWithoutItemsGivesTheTextBack) {
  nlp_ambry::pipeline::ExecGraphDef graph;
  auto* def = graph.add_function_def();
  // The definition bears the name of the requested model, and the service name "empty_test" picks
  // the mounted file.
  def->add_name("ru");
  def->set_composer(nlp_ambry::pipeline::FunctionDef::CASCADE);
  Mount({{"nlp/ambry/translit/api/pipeline/config/empty_test.binarypb", graph.SerializeAsString()}});
  LX_ASSERT_OK_AND_ASSIGN(auto model,
                          TranslitModelFactory::CompositeModel("ru", 3, "empty_test", "", ""));
  EXPECT_EQ(model->GetTransliteration("дом"), "дом");
  // Three results are allowed, but the fallback gives just the text itself, with score 1.
  EXPECT_THAT(model->GetTopKTransliterations("дом"),
              ElementsAre(::testing::Pair("дом", 1.0f)));
}

}  // namespace
}  // namespace translit::api
