// libFuzzer target: the neural model's specifications ("translation_model.pb" and
// "processor_spec.pb") as the package loader reads them. The first byte picks the file;
// the rest replaces it in a package written once with the project's own writers. A load
// that fails must have said so; one that succeeds must translate without failing the
// process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/file.h"
#include "base/logging.h"
#include "platform/zip/zip_extractor.h"
#include "tools/package_builder/neural_model.h"
#include "tools/package_builder/package.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"

namespace {

namespace mergeddict = ::translating::native_app::mergeddict;

struct Package {
  std::string model_dir;  // holds the two specifications
  std::string intact[2];
  translating::offline::service::DictSpec spec;
};

constexpr const char* kSpecFiles[2] = {"translation_model.pb", "processor_spec.pb"};

const Package& GetPackage() {
  static const Package* package = [] {
    auto* p = new Package;
    char pattern[] = "/tmp/lexora_specs_fuzz.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    const std::string root = pattern;
    auto neural = lexora::package_builder::NeuralModelFiles("de", "en",
                                                            {{"Guten", "Good"}, {"Tag", "day"}});
    if (!neural.ok()) std::abort();
    auto info = lexora::package_builder::WritePackage("de", "en", {{"Haus", "house"}}, {}, root, {},
                                                      *neural);
    if (!info.ok() || lexora::platform::zip::ExtractArchive(info->path, root + "/x") != nullptr) {
      std::abort();
    }
    p->model_dir = root + "/x/dict.de_en_25/translate_deen/";
    for (int i = 0; i < 2; ++i) {
      p->intact[i] = *lexora::file::GetContents(p->model_dir + kSpecFiles[i]);
    }
    p->spec.set_source_language("de");
    p->spec.set_target_language("en");
    p->spec.set_dictionary_version("25");
    p->spec.set_dictionary_dir(root + "/x/dict.de_en_25");
    return p;
  }();
  return *package;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Every refused variant logs its reason; thousands a second would drown the fuzzer's own
  // lines.
  static const bool quiet = [] {
    lexora::SetLogToStderr(false);
    return true;
  }();
  (void)quiet;
  const Package& package = GetPackage();
  const int damaged = data[0] & 1;
  for (int i = 0; i < 2; ++i) {
    const std::string bytes = i == damaged ? std::string(reinterpret_cast<const char*>(data) + 1,
                                                         size - 1)
                                           : package.intact[i];
    if (!lexora::file::SetContents(package.model_dir + kSpecFiles[i], bytes).ok()) std::abort();
  }
  mergeddict::DictionaryManager manager;
  if (manager.LoadDictionary(package.spec) != mergeddict::kDictOk) return 0;
  translating::offline::service::TranslateRequest request;
  request.set_text("Guten Tag");
  (void)manager.DoTranslate(request);
  return 0;
}
