/*
 * Runs FSTTranslitModel from loading to output, over model files, options files and an in-memory
 * file map. The fixture writes small transducers and options into a temporary directory and builds
 * models without loading them, so that each test can inspect the result of Load. The stored
 * machines turn Latin into capitals or digits and are read inverted, which is why the inputs here
 * are capitals or digits and the results Latin.
 */
#include "nlp/ambry/translit/api/fst_translit_model.h"

#include <fstream>
#include <string>
#include <vector>

#include <fst/fstlib.h>

#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ambry/translit/api/fst_model_options.pb.h"
#include "nlp/ambry/translit/api/internal/fst_testing.h"
#include "nlp/ambry/translit/api/translit_model_factory.h"
#include "nlp/ambry/translit/api/uniform_model.h"

namespace translit::api {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using testing::LoopMachine;
using testing::WriteCompact;
namespace embedded = ::quorrel::device::mt::embedded;

// Stored Latin -> native, as model files are; the model reads them inverted.
fst::StdVectorFst KaGa() { return LoopMachine({{"ka", "K", 0}, {"ga", "G", 0}}); }

class FstTranslitModelTest : public ::testing::Test {
 protected:
  // The model comes back unloaded. An empty path makes Load use the file map instead.
  std::unique_ptr<FSTTranslitModel> Model(const std::string& path, int top_k = 1,
                                          const embedded::ModelFileMap& files = {}) {
    return std::make_unique<FSTTranslitModel>("hi", TranslitModelConfig{path, files}, "", top_k,
                                              "default");
  }

  // Here dir is relative to the temporary directory, whereas Model takes the full path.
  void WriteOptions(const std::string& dir, const std::vector<std::string>& names,
                    bool space_after_digit = false) {
    FstTranslitModelOptions options;
    for (const std::string& name : names) options.add_model_filenames(name);
    options.set_space_after_digit(space_after_digit);
    tmp_.WriteFile(dir + "/" + kFstModelOptionsFile, options.SerializeAsString());
  }

  lexora::testing::TempDir tmp_;
};

TEST_F(FstTranslitModelTest, ModelPathLayouts) {
  // WriteFile is called for the path it returns; WriteCompact then puts the transducer there.
  ASSERT_TRUE(WriteCompact(KaGa(), tmp_.WriteFile("file/any.name", "")));
  ASSERT_TRUE(WriteCompact(KaGa(), tmp_.WriteFile("plain/model.fst", "")));
  // In turn: a file whose name does not matter, a directory without options, and the path of
  // "model.fst" itself.
  for (const std::string& path : std::vector<std::string>{
           tmp_.Path("file/any.name"), tmp_.Path("plain"), tmp_.Path("plain/model.fst")}) {
    SCOPED_TRACE(path);
    auto model = Model(path);
    LX_ASSERT_OK(model->Load());
    EXPECT_EQ(model->GetTransliteration("KG x"), "kaga x");
  }
  // A missing directory: its "model.fst" is asked for.
  auto missing = Model(tmp_.Path("none"));
  // The message must carry both the decoder's reason with the full path and the text the model
  // adds to it.
  EXPECT_THAT(missing->Load(),
              StatusIs(absl::StatusCode::kInternal,
                       ::testing::AllOf(HasSubstr("Could not read FST file: " +
                                                  tmp_.Path("none/model.fst")),
                                        HasSubstr("Failed to load FST decoder"))));
  // The failed load left no decoder, so the text passes through.
  EXPECT_EQ(missing->GetTransliteration("KG"), "KG");
}

TEST_F(FstTranslitModelTest, OptionsNameTheCascadeInsideTheDirectory) {
  // a.fst: Latin -> capitals; b.fst: capitals -> digits. Inverted, digits read back.
  ASSERT_TRUE(WriteCompact(KaGa(), tmp_.WriteFile("dir/a.fst", "")));
  ASSERT_TRUE(WriteCompact(LoopMachine({{"K", "1", 0}, {"G", "2", 0}}),
                           tmp_.WriteFile("dir/sub/b.fst", "")));
  // Names are listed in stored order, and one lies in a subdirectory, which is allowed. Inverted,
  // "1" becomes "K" and then "ka".
  WriteOptions("dir", {"a.fst", "sub/b.fst"}, /*space_after_digit=*/true);
  auto model = Model(tmp_.Path("dir"));
  LX_ASSERT_OK(model->Load());
  ASSERT_NE(model->decoder(), nullptr);
  EXPECT_EQ(model->decoder()->cascade_size(), 2u);
  EXPECT_TRUE(model->decoder()->space_after_digit());
  // Spacing is on, yet no extra space appears: the digits are read by the cascade and turn into
  // letters, so no digit is left in front of a piece.
  EXPECT_EQ(model->GetTransliteration("12 21"), "kaga gaka");
}

TEST_F(FstTranslitModelTest, SpaceAfterDigitFromOptions) {
  ASSERT_TRUE(WriteCompact(KaGa(), tmp_.WriteFile("dir/model.fst", "")));
  WriteOptions("dir", {"model.fst"}, /*space_after_digit=*/true);
  auto model = Model(tmp_.Path("dir"));
  LX_ASSERT_OK(model->Load());
  // "2024" is on no input arc and is copied, so the piece "kaga" follows a digit and gets its
  // space.
  EXPECT_EQ(model->GetTransliteration("2024KG"), "2024 kaga");
}

TEST_F(FstTranslitModelTest, OptionsThatFailTheLoad) {
  ASSERT_TRUE(WriteCompact(KaGa(), tmp_.WriteFile("x.fst", "")));
  ASSERT_TRUE(WriteCompact(KaGa(), tmp_.WriteFile("dir/model.fst", "")));
  // Each bad name comes after a good one, so a single bad name has to fail the whole load. The
  // first two point to a transducer that exists and can be read, which shows that the name itself
  // is refused. The length 10 covers the nine characters of "model.fst" and the NUL after them.
  for (const std::string& name : std::vector<std::string>{
           "../x.fst", tmp_.Path("x.fst"), std::string("./model.fst"),
                                 std::string("a//model.fst"), std::string("a\\model.fst"),
                                 std::string("model.fst\0", 10), std::string("")}) {
    SCOPED_TRACE(name);
    WriteOptions("dir", {"model.fst", name});
    EXPECT_THAT(Model(tmp_.Path("dir"))->Load(), StatusIs(absl::StatusCode::kInvalidArgument));
  }
  // The directory still holds a valid "model.fst", so this also shows that an empty options list
  // does not fall back to it.
  WriteOptions("dir", {});
  EXPECT_THAT(Model(tmp_.Path("dir"))->Load(),
              StatusIs(absl::StatusCode::kUnavailable, "No FST models found in options!"));
  tmp_.WriteFile(std::string("dir/") + kFstModelOptionsFile, "\x0a\x7f");
  // The failure alone is checked, with no particular status code expected.
  EXPECT_FALSE(Model(tmp_.Path("dir"))->Load().ok());
  // An empty transducer file and one that is not a transducer.
  tmp_.WriteFile("dir/model.fst", "");
  WriteOptions("dir", {"model.fst"});
  EXPECT_THAT(Model(tmp_.Path("dir"))->Load(),
              StatusIs(absl::StatusCode::kInternal, HasSubstr("Failed to load FST decoder")));
  // Unlike the zero-byte file before it, this one has a valid header and no states, so it is read
  // and then refused for being empty.
  ASSERT_TRUE(fst::StdVectorFst().Write(tmp_.Path("dir/model.fst")));
  EXPECT_THAT(Model(tmp_.Path("dir"))->Load(),
              StatusIs(absl::StatusCode::kInternal, HasSubstr("Could not load empty FST.")));
}

TEST_F(FstTranslitModelTest, TopKIsBoundedByTheModelsTopK) {
  // Three Latin spellings share the output "K", so the inverted machine offers three alternatives
  // for it, with the costs 0.5, 1 and 2.
  ASSERT_TRUE(WriteCompact(LoopMachine({{"ka", "K", 0.5f}, {"kha", "K", 1.0f}, {"qa", "K", 2.0f}}),
                           tmp_.WriteFile("dir/model.fst", "")));
  auto two = Model(tmp_.Path("dir"), 2);
  LX_ASSERT_OK(two->Load());
  // The limit of 2 drops "qa", the most expensive one.
  EXPECT_THAT(two->GetTopKTransliterations("K"), ElementsAre(Pair("ka", 0.5f), Pair("kha", 1.0f)));
  auto five = Model(tmp_.Path("dir"), 5);
  LX_ASSERT_OK(five->Load());
  // A limit above the number of alternatives is not padded: 5 allowed, 3 returned.
  EXPECT_EQ(five->GetTopKTransliterations("K").size(), 3u);
  EXPECT_EQ(five->GetTransliteration("K"), "ka");
}

TEST_F(FstTranslitModelTest, FileHandleMap) {
  ASSERT_TRUE(WriteCompact(KaGa(), tmp_.Path("model.fst")));
  // Binary mode keeps the bytes as they were written on platforms that translate line ends.
  std::ifstream in(tmp_.Path("model.fst"), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  embedded::ModelFileMap files;
  files["model.fst"] = embedded::InMemoryFileHandle::Create(bytes);
  // The empty path is what sends Load to the file map.
  auto model = Model("", 1, files);
  LX_ASSERT_OK(model->Load());
  EXPECT_EQ(model->GetTransliteration("GK"), "gaka");

  EXPECT_THAT(Model("", 1, {})->Load(),
              StatusIs(absl::StatusCode::kInternal,
                       ::testing::AllOf(HasSubstr("file_handle_ptr != nullptr"),
                                        HasSubstr("Failed to find resource: model.fst"))));
  // The handle is found this time, so the error comes from the decoder and carries the wording of
  // the stream route.
  files["model.fst"] = embedded::InMemoryFileHandle::Create("garbage");
  EXPECT_THAT(Model("", 1, files)->Load(),
              StatusIs(absl::StatusCode::kInternal,
                       HasSubstr("Failed to load FST decoder from the given input stream")));
}

TEST_F(FstTranslitModelTest, RegisteredForTheTransducerMethod) {
  // Holds without any setup in this test, because registration happens during static
  // initialization.
  EXPECT_TRUE(TranslitModelRegistry::Global().IsRegistered("FSTTranslitModel"));
  ASSERT_TRUE(WriteCompact(KaGa(), tmp_.WriteFile("dir/model.fst", "")));
  // No Load call follows, so the factory has to return a model that is already loaded; an unloaded
  // one would give back "KG".
  LX_ASSERT_OK_AND_ASSIGN(auto model, TranslitModelFactory::FstModel(tmp_.Path("dir")));
  EXPECT_EQ(model->GetTransliteration("KG"), "kaga");
}

}  // namespace
}  // namespace translit::api
