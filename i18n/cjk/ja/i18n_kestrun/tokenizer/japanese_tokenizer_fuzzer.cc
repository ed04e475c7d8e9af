// libFuzzer target: a data set image from outside ("model.data") must never make the
// tokenizer, its connector or its kanji-number tables read outside the image, whatever it
// parses. Build with -DLEXORA_BUILD_FUZZERS=ON and clang; seed with images of
// tools/ja_dictionary_writer (the synthetic set and the built model data).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/japanese_tokenizer.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/reverse_codec.h"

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
  i18n_kestrun::tokenizer::JapaneseTokenizer tokenizer(
      image.get(), size, std::make_unique<i18n_kestrun::tokenizer::ReverseDictionaryCodec>());
  std::vector<i18n_kestrun::tokenizer::Node> words;
  for (const char* text : {"東京都の本", "三百五十本", "カタカナ・ー", "abc 123"}) {
    auto it = tokenizer.ParseNBest(text, {});
    for (int i = 0; it != nullptr && !it->Done() && i < 4; ++i, it->Next()) it->Get(&words);
  }
  return 0;
}
