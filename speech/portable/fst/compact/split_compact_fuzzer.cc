// libFuzzer target: bytes from outside, read as a split compact transducer stream, must be
// refused or give a transducer whose every arc and final weight can be read without
// touching memory outside the stream. Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include <fst/fst.h>

#include "base/logging.h"

namespace {

// OpenFst's generic header reader trusts the string lengths it reads (a 2 GB type name is
// allocated and read byte by byte) and looks an unknown type up as a shared object named
// after it: neither is the split compact reader's code. Only streams whose header names one
// of the two registered types, with lengths inside the input, go to the reader.
bool HeaderNamesASplitCompactType(const uint8_t* data, size_t size) {
  size_t at = 4;  // magic number
  std::string names[2];
  for (std::string& name : names) {
    if (size - std::min(size, at) < 4) return false;
    int32_t length;
    std::memcpy(&length, data + at, 4);
    at += 4;
    if (length < 0 || static_cast<size_t>(length) > size - at) return false;
    name.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  return (names[0] == "split_compactor_standard_flt16_weight_comp_tropical" ||
          names[0] == "split_compactor_standard_unweight_comp_tropical") &&
         names[1] == "standard";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  lexora::SetLogToStderr(false);
  if (!HeaderNamesASplitCompactType(data, size)) return 0;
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
