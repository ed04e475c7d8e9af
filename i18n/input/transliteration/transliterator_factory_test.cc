// The input-engine transliterators over the engine itself: models enrolled from a
// directory or a content provider, the factory's choice of wrapper and model, and what an
// engine with no settings answers.
#include "i18n/input/transliteration/api/transliterator_factory.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder_base.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/input_normalizer_interface.h"
#include "i18n/input/engine/hmm/internal/storage/testing/registered_test_model.h"
#include "i18n/input/transliteration/api/content_provider_interface.h"
#include "i18n/input/transliteration/internal/hmm_decoder_wrapper.h"

namespace z18a_vuvir::transliteration {
namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;

using ::lexora::testing::IsOk;
using ::lexora::testing::ScopedLogCapture;
using ::lexora::testing::StatusIs;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A provider that stores what it is given.
class MapProvider : public ContentProviderInterface {
 public:
  // The view points into the stored string and holds until that entry is changed or erased;
  // inserting other names does not move it, as std::map nodes stay in place. An unknown name and
  // an empty file look the same to the caller.
  std::string_view GetContent(std::string_view name) const override {
    const auto it = files.find(std::string(name));
    return it == files.end() ? std::string_view() : std::string_view(it->second);
  }
  // Copies the bytes, so the caller's buffer may go away afterwards. A second call for the same
  // name replaces the first content, which ends earlier views of it.
  absl::Status SetContent(std::string_view name, std::string_view bytes) override {
    files[std::string(name)] = std::string(bytes);
    return absl::OkStatus();
  }
  // Public so that tests can fill it directly and compare the addresses of its strings with what
  // was enrolled.
  std::map<std::string, std::string> files;
};

// A provider that only serves, as the package's file map does.
class ServingProvider : public ContentProviderInterface {
 public:
  // SetContent is left to the base class, whose Unimplemented answer ContentProviderTest checks
  // through this type.
  std::string_view GetContent(std::string_view) const override { return {}; }
};

// Names the registered test model by its type name, so that the engine can build a model from the
// entry. The path serves both roads: relative to the model directory on disk, and as the file name
// asked of a provider.
hmm::proto::DataInfo TestEntry(const std::string& id, const std::string& path) {
  hmm::proto::DataInfo entry;
  entry.set_data_type(hmm::proto::SPECIFIED_TYPE_NAME);
  entry.set_type_name(hmm::testing::kTestModelKey);
  entry.set_data_id(id);
  entry.set_location_type(hmm::proto::RELATIVE_PATH_LOCATION);
  entry.set_data_path(path);
  return entry;
}

// The test model's image of a payload: u32 length, the bytes, zeros to a multiple of 8.
std::string PayloadImage(const std::string& payload) {
  std::string image(4, '\0');
  // Only the lowest byte of the little-endian length is filled in, so a payload must stay below
  // 256 bytes.
  image[0] = static_cast<char>(payload.size());
  image += payload;
  // Rounds up to a multiple of 8. "first" takes 4 + 5 = 9 bytes and becomes 16; an image of
  // exactly 8 bytes would stay at 8.
  image.resize((image.size() + 7) / 8 * 8, '\0');
  return image;
}

// Builds only the config; the files it names must come from WriteModel or a provider. An empty
// directory leaves model_dir unset, as the provider tests want it. The two format fields stay
// unset too, so their default "binary" applies.
proto::TransliteratorConfig Model(const std::string& source, const std::string& directory,
                                  bool with_data_scheme = true) {
  proto::TransliteratorConfig config;
  config.set_source_language(source);
  config.set_target_language("en");
  config.set_transliterator_type(proto::HMM_DECODER);
  proto::HmmDecoderOptions* options = config.mutable_hmm_decoder_options();
  if (!directory.empty()) options->set_model_dir(directory);
  if (with_data_scheme) options->set_data_scheme_file("data_scheme.jpg");
  options->set_setting_scheme_file("setting_scheme.jpg");
  return config;
}

proto::TransliteratorOptions Wanted(const std::string& source, proto::TransliteratorType type) {
  proto::TransliteratorOptions options;
  options.set_source_language(source);
  options.set_target_language("en");
  options.set_transliterator_type(type);
  return options;
}

// A model directory: a data scheme of one test entry and an empty setting scheme.
std::string WriteModel(const lexora::testing::TempDir& tmp, const std::string& name) {
  // The data id carries the model's name, "ko-blob" for "ko", while the path is the same in every
  // model and relies on the directory to tell them apart.
  hmm::proto::DataScheme scheme;
  *scheme.add_data_info() = TestEntry(name + "-blob", "blob.bin");
  tmp.WriteFile(name + "/data_scheme.jpg", scheme.SerializeAsString());
  tmp.WriteFile(name + "/blob.bin", PayloadImage("payload"));
  // The file has to exist even with nothing in it, because a setting scheme that is absent from
  // the directory fails the load.
  tmp.WriteFile(name + "/setting_scheme.jpg", "");
  return tmp.Path(name);
}

// Each case puts a loadable model in front of the unsupported one, so the error shows that a
// single such type fails the whole creation. Types 2 and 0 have no wrapper name at all, whereas
// DUAL_DECODER has a name with no wrapper registered under it.
TEST(TransliteratorFactoryTest, ATypeWithoutAWrapperFailsTheWholeFactory) {
  lexora::testing::TempDir tmp;
  const std::string good = WriteModel(tmp, "ko");
  struct Case {
    proto::TransliteratorType type;
    const char* message;
  };
  for (const Case& c : {Case{proto::FST_DECODER,
                             "Fail to find the decoder wrapper type name for the type: 2"},
                        Case{proto::UNKNOWN,
                             "Fail to find the decoder wrapper type name for the type: 0"},
                        Case{proto::DUAL_DECODER,
                             "There is no decoder wrapper registered with name : "
                             "DualDecoderWrapper."}}) {
    SCOPED_TRACE(c.message);
    proto::TransliteratorFactoryConfig config;
    *config.add_transliterator_config() = Model("ko", good);
    proto::TransliteratorConfig* other = config.add_transliterator_config();
    *other = Model("zh", good);
    // Overwrites the HMM_DECODER that Model set, which leaves the type as the one thing wrong with
    // this entry.
    other->set_transliterator_type(c.type);
    // Has to be in place before Create runs, since the log lines checked below are written during
    // that call.
    ScopedLogCapture logs;
    EXPECT_THAT(TransliteratorFactory::Create(config, nullptr),
                StatusIs(absl::StatusCode::kInvalidArgument, c.message));
    EXPECT_THAT(logs.messages(), Contains("Fail to load the models in the config."));
  }
}

// The order of the four models carries the test. The first ko model fails and leaves its pair
// open, the next ko model takes the pair, and the last one is skipped as a duplicate. The ja model
// has no successor, so its failure is what a request for ja gets to see.
TEST(TransliteratorFactoryTest, AFailedModelIsDroppedAndTheNextOneOfItsPairTried) {
  lexora::testing::TempDir tmp;
  const std::string good = WriteModel(tmp, "ko");
  proto::TransliteratorFactoryConfig config;
  proto::TransliteratorConfig* no_options = config.add_transliterator_config();
  *no_options = Model("ko", good);
  no_options->clear_hmm_decoder_options();
  *config.add_transliterator_config() = Model("ja", tmp.Path("nowhere"));
  *config.add_transliterator_config() = Model("ko", good);
  *config.add_transliterator_config() = Model("ko", tmp.Path("nowhere"));  // a duplicate
  ScopedLogCapture logs;
  absl::StatusOr<std::unique_ptr<TransliteratorFactory>> factory =
      TransliteratorFactory::Create(config, nullptr);
  ASSERT_THAT(factory.status(), IsOk());
  // Both parts must occur in one and the same message, which proves that the skipped model is the
  // one from "nowhere" and not the good one.
  EXPECT_THAT(logs.messages(),
              Contains(AllOf(HasSubstr("We already have the transliterator for the language "
                                       "pair: (ko,en), so skip this model: "),
                             HasSubstr("nowhere"))));
  EXPECT_THAT((*factory)->CreateTransliterator(Wanted("ko", proto::HMM_DECODER)).status(),
              IsOk());
  // Any type: the first one loaded.
  EXPECT_THAT((*factory)->CreateTransliterator(Wanted("ko", proto::UNKNOWN)).status(), IsOk());
  // The pair has a wrapper, only not of this type, so the message names the type as well as the
  // pair.
  EXPECT_THAT(
      (*factory)->CreateTransliterator(Wanted("ko", proto::FST_DECODER)).status(),
      StatusIs(absl::StatusCode::kNotFound,
               HasSubstr("Fail to find the decoder wrappers for the language pair: (ko,en) with "
                         "the transliterator type: 2")));
  // The pair whose only model failed says why.
  EXPECT_THAT(
      (*factory)->CreateTransliterator(Wanted("ja", proto::HMM_DECODER)).status(),
      StatusIs(absl::StatusCode::kNotFound,
               AllOf(HasSubstr("Fail to find the decoder wrappers for the language pair: (ja,en)"),
                     HasSubstr("Unable to load " + tmp.Path("nowhere/setting_scheme.jpg")))));
  // The message is compared in full here: no model was configured for zh, so no cause follows the
  // pair, unlike the ja answer above.
  EXPECT_THAT((*factory)->CreateTransliterator(Wanted("zh", proto::HMM_DECODER)).status(),
              StatusIs(absl::StatusCode::kNotFound,
                       "Fail to find the decoder wrappers for the language pair: (zh,en)"));
}

// Creation still succeeds, because a model that fails to load does not fail the factory. The error
// is kept for the pair and comes back with its own code, InvalidArgument, once the pair is asked
// for. No directory is needed, as the options are checked before any file is read.
TEST(TransliteratorFactoryTest, AModelWithoutHmmOptionsSaysSo) {
  proto::TransliteratorFactoryConfig config;
  *config.add_transliterator_config() = Model("ko", "");
  config.mutable_transliterator_config(0)->clear_hmm_decoder_options();
  auto factory = TransliteratorFactory::Create(config, nullptr);
  ASSERT_THAT(factory.status(), IsOk());
  EXPECT_THAT((*factory)->CreateTransliterator(Wanted("ko", proto::UNKNOWN)).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("Fail to load the hmm decoder model for the language pair: "
                                 "(ko,en), because it doesn't have hmm_decoder_options.")));
}

TEST(TransliteratorFactoryTest, TheConfigCanComeFromAFile) {
  lexora::testing::TempDir tmp;
  proto::TransliteratorFactoryConfig config;
  *config.add_transliterator_config() = Model("ko", WriteModel(tmp, "ko"));
  // WriteFile hands back the path it wrote, so the config goes through the Create overload that
  // takes a file.
  auto factory = TransliteratorFactory::Create(tmp.WriteFile("c.pb", config.SerializeAsString()));
  ASSERT_THAT(factory.status(), IsOk());
  EXPECT_THAT((*factory)->CreateTransliterator(Wanted("ko", proto::HMM_DECODER)).status(),
              IsOk());

  // Two different causes: a lone FF byte is a varint that never ends and cannot be parsed, and
  // none.pb was never written.
  for (const std::string& path : {tmp.WriteFile("bad.pb", "\xff"), tmp.Path("none.pb")}) {
    SCOPED_TRACE(path);
    ScopedLogCapture logs;
    // The code is left open, as the two causes need not share one; the log check likewise stops at
    // "because".
    EXPECT_FALSE(TransliteratorFactory::Create(path).ok());
    EXPECT_THAT(logs.messages(),
                Contains(HasSubstr("Fail to load the models from the config file: " + path +
                                   ", because ")));
  }
}

// The steps share one directory and take files away as they go: first everything is there, then
// the data scheme is not named, then its file is deleted, and last the setting scheme. Moving a
// step changes what the later ones find on disk.
TEST(HmmDecoderWrapperTest, ModelsFromADirectory) {
  lexora::testing::TempDir tmp;
  const std::string dir = WriteModel(tmp, "ko");
  {
    HmmDecoderWrapper wrapper(nullptr);
    ScopedLogCapture logs;
    EXPECT_THAT(wrapper.AppendModel(Model("ko", dir)), IsOk());
    EXPECT_THAT(logs.messages(),
                Contains("Successfully enrolled hmm decoder transliterator for the language "
                         "pair: (ko,en)."));
    // The entry only says "blob.bin"; the enrolled path shows that the directory was joined to it.
    EXPECT_EQ(wrapper.engine_factory().GetDataManager()->GetDataInfo("ko-blob")->data_path,
              tmp.Path("ko/blob.bin"));
  }
  // Without a data scheme nothing is enrolled, and that is no error.
  {
    HmmDecoderWrapper wrapper(nullptr);
    EXPECT_THAT(wrapper.AppendModel(Model("ko", dir, /*with_data_scheme=*/false)), IsOk());
    // A fresh wrapper is needed for this check, since the one above has already enrolled "ko-blob"
    // in its own data manager.
    EXPECT_FALSE(wrapper.engine_factory().GetDataManager()->IsDataEnrolled("ko-blob"));
  }
  // Nor is a data scheme named that is not there; a setting scheme is required.
  std::filesystem::remove(tmp.Path("ko/data_scheme.jpg"));
  // Not in a block of its own, because the last two checks both use it.
  HmmDecoderWrapper wrapper(nullptr);
  EXPECT_THAT(wrapper.AppendModel(Model("ko", dir)), IsOk());
  // The same wrapper has just loaded this pair without error. The second load reads the setting
  // scheme again all the same, and fails now that the file is gone.
  std::filesystem::remove(tmp.Path("ko/setting_scheme.jpg"));
  ScopedLogCapture logs;
  EXPECT_THAT(wrapper.AppendModel(Model("ko", dir)),
              StatusIs(absl::StatusCode::kNotFound,
                       "Unable to load " + tmp.Path("ko/setting_scheme.jpg")));
  EXPECT_THAT(logs.messages(),
              Contains("Failed to enroll the hmm decoder for the language pair: (ko,en)."));
}

// The acceptable entry stands first in the scheme. That it is not enrolled afterwards shows that
// one refused path keeps the whole scheme out, while on the provider road the entries that did
// enroll stay after a failure.
TEST(HmmDecoderWrapperTest, AnEntryOutsideTheModelDirectoryIsRefused) {
  lexora::testing::TempDir tmp;
  const std::string dir = WriteModel(tmp, "ko");
  // The file really exists, so the refusal can only come from where it lies, not from a failed
  // read.
  tmp.WriteFile("secret.bin", PayloadImage("secret"));
  hmm::proto::DataScheme scheme;
  *scheme.add_data_info() = TestEntry("inside", "blob.bin");
  *scheme.add_data_info() = TestEntry("outside", "../secret.bin");
  tmp.WriteFile("ko/data_scheme.jpg", scheme.SerializeAsString());
  HmmDecoderWrapper wrapper(nullptr);
  EXPECT_THAT(wrapper.AppendModel(Model("ko", dir)),
              StatusIs(absl::StatusCode::kPermissionDenied, HasSubstr("outside")));
  EXPECT_FALSE(wrapper.engine_factory().GetDataManager()->IsDataEnrolled("inside"));
}

// Follows two entries from the provider into the data manager, and one of them on into a model,
// comparing addresses rather than contents on the way.
TEST(HmmDecoderWrapperTest, ModelsFromAProviderViewItsBytes) {
  MapProvider provider;
  hmm::proto::DataScheme scheme;
  *scheme.add_data_info() = TestEntry("a", "a.bin");
  hmm::proto::DataInfo with_option = TestEntry("b", "b.bin");
  // Any value set here makes the serialized option non-empty, which tells entry b from entry a,
  // whose option is unset.
  with_option.mutable_load_option()->set_token_category(7);
  *scheme.add_data_info() = with_option;
  // The setting scheme is seven bytes: 0A for field 1 with a length, 05 for that length, and
  // "ko-en".
  provider.files = {{"data_scheme.jpg", scheme.SerializeAsString()},
                    {"a.bin", PayloadImage("first")},
                    {"b.bin", PayloadImage("second")},
                    {"setting_scheme.jpg", std::string("\x0a\x05ko-en", 7)}};
  HmmDecoderWrapper wrapper(&provider);
  ASSERT_THAT(wrapper.AppendModel(Model("ko", "")), IsOk());

  hmm::DataManager* data = wrapper.engine_factory().GetDataManager();
  const std::optional<hmm::DataInfo> a = data->GetDataInfo("a");
  ASSERT_TRUE(a.has_value());
  // Pointers are compared because a copy would hold equal bytes and pass a comparison by content.
  EXPECT_EQ(a->memory_chunk.GetConstBasePointer(),
            reinterpret_cast<const uint8_t*>(provider.files["a.bin"].data()));
  EXPECT_EQ(a->memory_chunk.GetSize(), provider.files["a.bin"].size());
  EXPECT_EQ(a->type_name, hmm::testing::kTestModelKey);
  EXPECT_EQ(data->GetDataInfo("b")->load_option, with_option.load_option().SerializeAsString());
  // The model made from the entry reads the provider's bytes and the entry's option.
  hmm::DataModelHandle model(data->RefAndGetDataModel("b"));
  ASSERT_TRUE(model);
  // The cast is unchecked and holds because TestEntry gives each entry the type name of this very
  // test model.
  const auto* payload = static_cast<const hmm::testing::PayloadModel*>(model->get());
  // The payload starts behind the four length bytes that PayloadImage puts in front, hence the 4.
  EXPECT_EQ(payload->payload().GetConstBasePointer(),
            reinterpret_cast<const uint8_t*>(provider.files["b.bin"].data()) + 4);
  EXPECT_EQ(payload->load_option(), with_option.load_option().SerializeAsString());
}

// The entry without bytes sits in the middle, between two that can be enrolled, so that the checks
// further down can tell whether loading stops at it or goes on.
TEST(HmmDecoderWrapperTest, WhatAProviderRoadRefuses) {
  hmm::proto::DataScheme scheme;
  *scheme.add_data_info() = TestEntry("a", "a.bin");
  *scheme.add_data_info() = TestEntry("gone", "gone.bin");
  *scheme.add_data_info() = TestEntry("c", "c.bin");
  // Both altered copies still list gone.bin, which the provider lacks. Their own error codes
  // therefore also prove the order of the checks: if entries were read before the version and the
  // library name, NotFound would come back instead.
  hmm::proto::DataScheme version_3 = scheme;
  version_3.set_format_version(3);
  hmm::proto::DataScheme library = scheme;
  library.set_bundle_library_file("libmodels.so");
  struct Case {
    const char* name;
    std::string data_scheme;
    std::string setting_scheme;
    absl::StatusCode code;
    std::string message;
  };
  const std::string settings = "\x0a\x05ko-en";
  const Case cases[] = {
      {"missing entry", scheme.SerializeAsString(), settings, absl::StatusCode::kNotFound,
       "Unable to load build-in data at: gone.bin'."},
      {"version 3", version_3.SerializeAsString(), settings, absl::StatusCode::kInvalidArgument,
       "The format version of the model(3) is incompatible with the hmm engine(2)."},
      {"library", library.SerializeAsString(), settings, absl::StatusCode::kPermissionDenied,
       "The data scheme data_scheme.jpg names a library to load: libmodels.so"},
  };
  // Provider and wrapper are made anew for each case, so nothing enrolled by one can affect the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapProvider provider;
    provider.files = {{"data_scheme.jpg", c.data_scheme},
                      {"a.bin", PayloadImage("first")},
                      {"c.bin", PayloadImage("third")},
                      {"setting_scheme.jpg", c.setting_scheme}};
    HmmDecoderWrapper wrapper(&provider);
    EXPECT_THAT(wrapper.AppendModel(Model("ko", "")), StatusIs(c.code, c.message));
  }
  // One missing entry fails the model, though the others were enrolled.
  MapProvider provider;
  provider.files = {{"data_scheme.jpg", scheme.SerializeAsString()},
                    {"a.bin", PayloadImage("first")},
                    {"c.bin", PayloadImage("third")},
                    {"setting_scheme.jpg", settings}};
  HmmDecoderWrapper wrapper(&provider);
  EXPECT_FALSE(wrapper.AppendModel(Model("ko", "")).ok());
  EXPECT_TRUE(wrapper.engine_factory().GetDataManager()->IsDataEnrolled("a"));
  // c comes after the failing entry, so this is the line that shows the loop going on past it.
  EXPECT_TRUE(wrapper.engine_factory().GetDataManager()->IsDataEnrolled("c"));
  // A scheme without a version is fine.
  provider.files["gone.bin"] = PayloadImage("second");
  // A new wrapper over the completed provider, so the success owes nothing to entries left from
  // the failed load. None of the schemes built from the first one states a version except
  // version_3.
  EXPECT_THAT(HmmDecoderWrapper(&provider).AppendModel(Model("ko", "")), IsOk());
}

// The provider's bytes for the setting scheme are enrolled whatever they are, none at all
// as an empty scheme; bytes a directory holds give the same answer there.
TEST(HmmDecoderWrapperTest, TheProvidersSettingSchemeBytesAreEnrolledAsTheyAre) {
  // The scheme calls itself "zh-en" while the config is for ko and en. The lookup below asks for
  // "ko-en", so it succeeds only if the id passed by AppendModel wins over the one inside the
  // scheme.
  hmm::proto::SettingScheme named;
  named.set_engine_id("zh-en");
  // Gives the scheme a decoder setting, which is what IsSettingEnrolled looks for afterwards.
  named.mutable_decoder_setting()->set_beam_width(10);
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: the provider has no such file
    const char* format;
    absl::StatusCode code;
    std::string message;
    bool decoder_setting;  // enrolled under the pair's engine id
  };
  const Case cases[] = {
      {"no bytes", std::nullopt, "", absl::StatusCode::kOk, "", false},
      {"empty", "", "", absl::StatusCode::kOk, "", false},
      {"empty, binary", "", "binary", absl::StatusCode::kOk, "", false},
      {"a scheme", named.SerializeAsString(), "", absl::StatusCode::kOk, "", true},
      {"damaged", "\xff", "", absl::StatusCode::kInvalidArgument,
       "Failed to parse binary setting scheme file: ", false},
      {"text", named.SerializeAsString(), "text", absl::StatusCode::kUnimplemented,
       "Text format is not supported.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Names no data scheme, so the outcome of each case depends on the setting scheme alone.
    proto::TransliteratorConfig config = Model("ko", "", /*with_data_scheme=*/false);
    config.mutable_hmm_decoder_options()->set_setting_scheme_file_format(c.format);
    MapProvider provider;
    // With no bytes the name is left out of the map altogether, which keeps that case apart from a
    // stored empty file.
    if (c.bytes) provider.files["setting_scheme.jpg"] = *c.bytes;
    HmmDecoderWrapper wrapper(&provider);
    EXPECT_THAT(wrapper.AppendModel(config), StatusIs(c.code, HasSubstr(c.message)));
    // Checked after failures too: a damaged scheme or one in text format must leave no decoder
    // setting behind.
    EXPECT_EQ(wrapper.engine_factory().GetSettingManager()->IsSettingEnrolled(
                  "ko-en", "default_user_id", hmm::proto::DECODER_SETTING),
              c.decoder_setting);
    // The two roads part here. An absent file is accepted from a provider but fails on disk, so
    // only cases with bytes are repeated from a directory.
    if (!c.bytes) continue;
    lexora::testing::TempDir tmp;
    tmp.WriteFile("ko/setting_scheme.jpg", *c.bytes);
    // The same config is used again with a directory added; the null provider below is what makes
    // the wrapper read from it.
    config.mutable_hmm_decoder_options()->set_model_dir(tmp.Path("ko"));
    HmmDecoderWrapper on_disk(nullptr);
    EXPECT_THAT(on_disk.AppendModel(config), StatusIs(c.code, HasSubstr(c.message)));
  }
}

// The setting scheme WriteModel writes holds no settings, so an engine can be made but finds
// nothing. Both overloads then answer with an empty result instead of an error, whatever number of
// results is asked for.
TEST(HmmDecoderTransliteratorTest, AnEngineWithoutSettingsHasNoCandidates) {
  lexora::testing::TempDir tmp;
  proto::TransliteratorFactoryConfig config;
  *config.add_transliterator_config() = Model("ko", WriteModel(tmp, "ko"));
  auto factory = TransliteratorFactory::Create(config, nullptr);
  ASSERT_THAT(factory.status(), IsOk());
  auto transliterator = (*factory)->CreateTransliterator(Wanted("ko", proto::HMM_DECODER));
  ASSERT_THAT(transliterator.status(), IsOk());
  EXPECT_EQ((*transliterator)->Transliterate("안녕"), "");
  EXPECT_THAT((*transliterator)->Transliterate("안녕", 3), IsEmpty());
  EXPECT_THAT((*transliterator)->Transliterate("안녕", 0), IsEmpty());
}

// Schemes name the engine's classes, which register themselves: the transliterators link
// them all, or a package's engine would come up without its dictionaries.
TEST(HmmDecoderTransliteratorTest, TheClassesSchemesNameAreLinked) {
  // Schemes refer to these classes by string, so the compiler cannot notice one that is not linked
  // in. The name is streamed out to tell which one failed.
  for (const char* name : {"TokenDictionary", "ForwardTokenDictionary", "DirectTokenDictionary",
                           "SingleTrieStaticDictionary", "Louds16NgramModelReader"}) {
    EXPECT_TRUE(hmm::DataModelInterfaceRegisterer::Global().IsRegistered(name)) << name;
  }
  // Normalizers and token decoders have registries of their own, so a name found in one says
  // nothing about the others.
  EXPECT_TRUE(hmm::InputNormalizerInterfaceRegisterer::Global().IsRegistered(
      "KoreanPronunciationGenerator"));
  EXPECT_TRUE(hmm::TokenDecoderBaseRegisterer::Global().IsRegistered("BFSTokenDecoder"));
}

// SetHmmDecoderData reads a model directory and stores its files in a provider. The first part
// checks what is stored and that the base class's refusal to store is passed on, the second that
// an entry pointing out of the directory is refused.
TEST(ContentProviderTest, HmmModelFilesAreReadFromTheirDirectory) {
  lexora::testing::TempDir tmp;
  const std::string dir = WriteModel(tmp, "ko");
  // Has to be a copy: the config Model returns is a temporary, and a reference to its options
  // would dangle after this statement.
  proto::HmmDecoderOptions options = Model("ko", dir).hmm_decoder_options();
  MapProvider provider;
  EXPECT_THAT(provider.SetHmmDecoderData(options), IsOk());
  // The data scheme, its single blob and the setting scheme, each stored under the name the config
  // or the entry uses, without the directory.
  EXPECT_EQ(provider.files.size(), 3u);
  EXPECT_EQ(provider.files["blob.bin"], PayloadImage("payload"));
  EXPECT_THAT(ServingProvider().SetHmmDecoderData(options),
              StatusIs(absl::StatusCode::kUnimplemented, "SetContent is not implemented yet"));

  hmm::proto::DataScheme scheme;
  *scheme.add_data_info() = TestEntry("up", "../secret.bin");
  tmp.WriteFile("secret.bin", "x");
  // Replaces the scheme WriteModel wrote, so the entry with the outside path is now the only one.
  // Its target was written just before, which rules out an unreadable file as the cause.
  tmp.WriteFile("ko/data_scheme.jpg", scheme.SerializeAsString());
  EXPECT_THAT(MapProvider().SetHmmDecoderData(options),
              StatusIs(absl::StatusCode::kPermissionDenied, HasSubstr("../secret.bin")));
}

}  // namespace
}  // namespace z18a_vuvir::transliteration
