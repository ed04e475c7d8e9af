/*
 * Writes a small Korean or Chinese scheme to a temporary directory, reads its files back into
 * memory, and romanises a few words with one of those files swapped for given bytes. The schemes
 * are built once and then only read, so each run starts from the same files and touches no disk
 * for them. A run passes from the in-memory provider to a factory, then to a transliterator, and a
 * failure at either step ends it with no answers.
 */
#include "tools/input_scheme_writer/input_scheme_fuzzing.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>

#include "base/logging.h"
#include "i18n/input/transliteration/api/content_provider_interface.h"
#include "i18n/input/transliteration/api/transliterator_factory.h"
#include "tools/input_scheme_writer/input_scheme_writer.h"
#include "tools/input_scheme_writer/map_content_provider.h"

namespace lexora::tools::input_scheme_writer::fuzzing {
namespace {

namespace tl = ::z18a_vuvir::transliteration;

Scheme Write(bool chinese) {
  // The process id and the language suffix keep concurrent processes, and the two schemes of one
  // process, out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("input_scheme_fuzzing." + std::to_string(getpid()) +
                                     (chinese ? ".zh" : ".ko"));
  std::filesystem::create_directories(dir);
  Scheme scheme;
  absl::StatusOr<WrittenScheme> written;
  if (chinese) {
    scheme.source = "zh";
    scheme.words = {"中国", "中x", "國"};
    written = WriteChineseScheme(
        {{"中国", "zhong_ guo_", 10}, {"中", "zhong_", 3}, {"国", "guo_", 3}, {"國", "guo_", 2}},
        {}, dir.string());
  } else {
    scheme.source = "ko";
    // 먹어 and 값 are not among the listed words, so the paths for unlisted text run too.
    scheme.words = {"안녕", "먹어", "값"};
    written = WriteKoreanScheme({{"안녕", "an_ nyeong_", 30}, {"먹다", "meok_ da_", 5},
                                 {"안", "an_", 2}, {"나", "na_", 3}},
                                {}, dir.string());
  }
  LX_CHECK(written.ok()) << written.status();
  // The writer's order is kept, since callers pick a file by index: 0 and 1 are the schemes, 2 the
  // tokens, 3 the words.
  for (const std::string& name : written->files) {
    std::ifstream in(dir / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    scheme.files.emplace_back(name, bytes.str());
  }
  std::filesystem::remove_all(dir);
  return scheme;
}

}  // namespace

const Scheme& SmallScheme(bool chinese) {
  // Either call builds both schemes. They are never deleted, so the returned references stay valid
  // until the process ends.
  static const Scheme* korean = new Scheme(Write(false));
  static const Scheme* han = new Scheme(Write(true));
  return chinese ? *han : *korean;
}

std::vector<std::string> RomaniseThroughProvider(const Scheme& scheme, size_t replaced,
                                                 std::string bytes) {
  auto provider = std::make_unique<MapContentProvider>();
  for (size_t i = 0; i < scheme.files.size(); ++i) {
    // With the Korean scheme and `replaced` 2, ko_tokens.bin gets `bytes` and the other three stay
    // as written; an index past the end replaces nothing.
    provider->files[scheme.files[i].first] = i == replaced ? bytes : scheme.files[i].second;
  }
  tl::proto::TransliteratorFactoryConfig config;
  tl::proto::TransliteratorConfig* model = config.add_transliterator_config();
  model->set_source_language(scheme.source);
  model->set_target_language("en");
  model->set_transliterator_type(tl::proto::HMM_DECODER);
  model->mutable_hmm_decoder_options()->set_data_scheme_file(kDataSchemeFile);
  model->mutable_hmm_decoder_options()->set_setting_scheme_file(kSettingSchemeFile);
  absl::StatusOr<std::unique_ptr<tl::TransliteratorFactory>> factory =
      tl::TransliteratorFactory::Create(config, std::move(provider));
  if (!factory.ok()) return {};
  tl::proto::TransliteratorOptions wanted;
  wanted.set_source_language(scheme.source);
  wanted.set_target_language("en");
  wanted.set_transliterator_type(tl::proto::HMM_DECODER);
  absl::StatusOr<std::unique_ptr<tl::TransliteratorInterface>> transliterator =
      (*factory)->CreateTransliterator(wanted);
  if (!transliterator.ok()) return {};
  std::vector<std::string> answers;
  for (const std::string& word : scheme.words) {
    // Answers of all words go into one flat list, so a caller cannot tell which word gave which.
    for (const tl::Result& result : (*transliterator)->Transliterate(word, 3)) {
      answers.push_back(result.text);
    }
  }
  return answers;
}

}  // namespace lexora::tools::input_scheme_writer::fuzzing
