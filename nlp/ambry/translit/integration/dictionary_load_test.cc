// Transliteration's start-up as a dictionary load meets it: the compiled-in data appears
// under "/memfile/" only once the first load has asked for a romaniser. This executable
// links transliteration only through the dictionary service.
#include <string>

#include "base/file.h"
#include "base/logging.h"
#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;

constexpr char kOnDeviceConfig[] =
    "/memfile/nlp/ambry/translit/api/config/translate_ondevice.binarypb";

std::string PackageFileBytes() {
  dw::DictFileBuilder builder("de", "en");
  builder.AddEncoding(dw::OneByteEncoding({}));
  builder.AddWords(kSegSharedWordsLangA, 2, {"ja"});
  builder.AddWords(kSegSharedWordsLangB, 2, {"yes"});
  builder.AddEnd();
  return builder.Finish();
}

TEST(TranslitStartUpTest, FirstDictionaryLoadMountsTheConfiguration) {
  lexora::testing::TempDir tmp;
  for (const char* part : {"both", "from_de", "update"}) {
    tmp.WriteFile(std::string("de_en/merged_dict_de_en_25_") + part + ".bin", PackageFileBytes());
  }
  translating::offline::service::DictSpec spec;
  spec.set_source_language("de");
  spec.set_target_language("en");
  spec.set_dictionary_dir(tmp.Path("de_en"));

  EXPECT_FALSE(lexora::file::Exists(kOnDeviceConfig));

  lexora::SetVLogLevel("translit_model_factory", 1);
  lexora::testing::ScopedLogCapture capture;
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  EXPECT_TRUE(manager.FullyLoaded());

  auto config = lexora::file::GetContents(kOnDeviceConfig);
  ASSERT_TRUE(config.ok()) << config.status();
  EXPECT_EQ(config->size(), 42u);
  // Both sides were asked for, and neither got a romaniser.
  EXPECT_THAT(capture.messages(), ::testing::IsSupersetOf({
                                      ::testing::HasSubstr("No romaniser for de"),
                                      ::testing::HasSubstr("No romaniser for en"),
                                  }));
}

}  // namespace
}  // namespace translating::native_app::mergeddict
