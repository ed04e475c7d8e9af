// libFuzzer target: bytes from outside, read as a split compact transducer stream, must be
// refused or give a transducer whose every arc and final weight can be read without
// touching memory outside the stream. Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <fst/fst.h>

#include "base/logging.h"
#include "speech/portable/fst/compact/checked_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  lexora::SetLogToStderr(false);
  auto checked = nlp_fst::ReadStdFst(
      std::string_view(reinterpret_cast<const char*>(data), size), "fuzz",
      {nlp_fst::kFloat16SplitCompactFstType, nlp_fst::kUnweightedSplitCompactFstType});
  if (!checked.ok()) return 0;
  std::unique_ptr<fst::Fst<fst::StdArc>> read = *std::move(checked);
  int64_t sink = 0;
  int visited = 0;
  for (fst::StateIterator<fst::Fst<fst::StdArc>> s(*read); !s.Done() && visited < 10000;
       s.Next(), ++visited) {
    sink += read->Final(s.Value()).Value() > 0;
    for (fst::ArcIterator<fst::Fst<fst::StdArc>> a(*read, s.Value()); !a.Done(); a.Next()) {
      sink += a.Value().ilabel + a.Value().olabel + a.Value().nextstate;
    }
  }
  return sink == 42 ? 0 : 0;
}
