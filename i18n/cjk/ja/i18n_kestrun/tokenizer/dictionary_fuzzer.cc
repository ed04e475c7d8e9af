// libFuzzer target: a data set image or a dictionary image from outside must never make
// the reader, the tries, the record array or the token decoder read outside it. Build
// with -DLEXORA_BUILD_FUZZERS=ON and clang; seed with images of
// tools/ja_dictionary_writer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/logging.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/dataset_reader.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/dictionary.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/reverse_codec.h"

namespace {

using i18n_kestrun::Token;
using i18n_kestrun::tokenizer::Dictionary;

class Sink : public Dictionary::Callback {
 public:
  ResultType OnToken(std::string_view key, const Token& token) override {
    total += key.size() + token.value.size() + token.lid + token.rid;
    return TRAVERSE_CONTINUE;
  }
  size_t total = 0;
};

void Exercise(const char* image, size_t size, std::string_view texts) {
  static const i18n_kestrun::tokenizer::ReverseDictionaryCodec codec;
  Dictionary dictionary;
  if (!dictionary.Init(&codec, image, static_cast<int>(size))) return;
  Sink sink;
  for (std::string_view text : {std::string_view("東京都"), std::string_view("あ"), texts}) {
    dictionary.LookupPrefix(text, &sink);
    dictionary.LookupExact(text, &sink);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static const bool quiet = [] {
    lexora::SetLogToStderr(false);
    return true;
  }();
  (void)quiet;
  // An exact-size heap copy: aligned for the reader, and a read past its end is caught.
  std::unique_ptr<char[]> image(new char[size == 0 ? 1 : size]);
  std::memcpy(image.get(), data, size);
  const std::string_view texts(image.get(), std::min<size_t>(size, 16));

  i18n_kestrun::tokenizer::AllocatedDataSet allocated;
  i18n_kestrun::tokenizer::EmbeddedDataSet data_set;
  if (i18n_kestrun::tokenizer::DeserializeEmbeddedDataSet(std::string_view(image.get(), size),
                                                          &allocated, &data_set)) {
    Exercise(data_set.dictionary.data(), data_set.dictionary.size(), texts);
  }
  Exercise(image.get(), size, texts);
  return 0;
}
