// libFuzzer target: bytes from outside, read as a split compact transducer stream, must be
// refused or give a transducer whose every arc and final weight can be read without
// touching memory outside the stream. Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <fst/fst.h>

#include "base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  lexora::SetLogToStderr(false);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<fst::Fst<fst::StdArc>> read(
      fst::Fst<fst::StdArc>::Read(in, fst::FstReadOptions("fuzz")));
  if (read == nullptr) return 0;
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
