#include "nlp/spm/spm_testing.h"

#include <dlfcn.h>

#include "nlp/spm/internal/module_abi.h"
#include "nlp/spm/internal/open_module.h"

namespace lexora::spm::testing {
namespace {

void AppendBytes(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
}

}  // namespace

const std::vector<std::string>& TestCorpus() {
  static const auto* corpus = new std::vector<std::string>{
      "the colour of the sea is blue",
      "hello world",
      "the world is round and the sea is deep",
      "she travelled around the world",
      "we cancelled the meeting in the centre",
      "the theatre is near the centre of town",
      "a quick brown fox jumps over the lazy dog",
      "the dog sleeps in the sun",
      "hello again my old friend",
      "they organise a party every year",
      "the party was in the old town",
      "blue and green are colours",
      "the sun is bright today",
      "my friend has a brown dog",
      "we walk around the town every day",
      "the sea and the sun and the sand",
      "a round table in the old theatre",
      "every friend of mine is here",
      "the quick fox and the lazy dog",
      "deep blue sea under a bright sun",
  };
  return *corpus;
}

std::string TrainModel(std::string_view model_type, int vocab_size,
                       const std::vector<std::string>& corpus, std::string* error) {
  static void* handle = internal::OpenModule(LEXORA_SPM_TRAINER_MODULE_PATH);
  if (handle == nullptr) {
    *error = std::string("Could not open the trainer module: ") + dlerror();
    return "";
  }
  auto train = reinterpret_cast<LexoraSpmTrainFunction>(dlsym(handle, LEXORA_SPM_TRAIN_SYMBOL));
  if (train == nullptr) {
    *error = "The trainer module has no training function";
    return "";
  }
  const std::string args = "--model_type=" + std::string(model_type) +
                           " --vocab_size=" + std::to_string(vocab_size) +
                           " --hard_vocab_limit=false --num_threads=1"
                           " --character_coverage=1.0";
  std::vector<const char*> data;
  std::vector<size_t> sizes;
  for (const std::string& line : corpus) {
    data.push_back(line.data());
    sizes.push_back(line.size());
  }
  std::string model;
  error->clear();
  if (!train(args.c_str(), data.data(), sizes.data(), corpus.size(), AppendBytes, &model,
             AppendBytes, error)) {
    return "";
  }
  return model;
}

}  // namespace lexora::spm::testing
