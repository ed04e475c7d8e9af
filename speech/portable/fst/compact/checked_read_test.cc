/*
 * Tests ReadStdFst from both sides: streams written by OpenFst must come back with the same
 * content, and copies damaged in one place must be refused with a message that names the damage.
 * Machine and Bytes supply the base streams, so the offsets patched in the damage cases depend on
 * Machine's layout and on the lengths of the type names; a change to either can move them. The
 * last test uses a fixed stream that passes the walk and is turned down by OpenFst's reader
 * instead.
 */
#include "speech/portable/fst/compact/checked_read.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fst/fstlib.h>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nlp_fst {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using ::lexora::testing::StatusIs;
using ::testing::HasSubstr;

// States are added in the order a breadth-first walk from 0 meets them, and the weights are exact
// in half precision. Both matter to the round trip through the split compact types. State 0 must
// keep at least one arc, because a damage case patches the first arc's destination.
StdVectorFst Machine() {
  StdVectorFst f;
  for (int i = 0; i < 4; ++i) f.AddState();
  f.SetStart(0);
  f.AddArc(0, StdArc(1, 2, 0.5f, 1));
  f.AddArc(0, StdArc(0, 3, 1.0f, 2));
  f.AddArc(1, StdArc(2, 0, 0.25f, 3));
  f.AddArc(2, StdArc(3, 3, 0.0f, 3));
  f.AddArc(3, StdArc(1, 1, 2.0f, 0));
  f.SetFinal(3, 0.75f);
  return f;
}

// Serializes to memory from position 0, so an index into the string is also the offset that
// ReadStdFst reports. With align set, the const type pads its arrays to aligned offsets.
std::string Bytes(const fst::Fst<StdArc>& f, bool align = false) {
  std::ostringstream out;
  fst::FstWriteOptions options("test");
  options.align = align;
  EXPECT_TRUE(f.Write(out, options));
  return out.str();
}

// Overwrites a field in place. The whole value must lie inside the string, as nothing checks it
// here; memcpy is used because the header fields after the type name are not aligned.
template <typename T>
void Put(std::string& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

TEST(CheckedReadTest, ReadsWhatOpenFstWrites) {
  StdVectorFst with_symbols = Machine();
  fst::SymbolTable symbols("letters");
  for (const char* s : {"<eps>", "a", "b", "c"}) symbols.AddSymbol(s);
  with_symbols.SetInputSymbols(&symbols);
  with_symbols.SetOutputSymbols(&symbols);
  const StdVectorFst machine = Machine();
  // Convert finds the type by its registered name and returns null for a name that is not
  // registered, hence the assertions before the results are dereferenced.
  std::unique_ptr<fst::Fst<StdArc>> float16(fst::Convert(machine, kFloat16SplitCompactFstType));
  std::unique_ptr<fst::Fst<StdArc>> unweighted(
      fst::Convert(machine, kUnweightedSplitCompactFstType));
  ASSERT_NE(float16, nullptr);
  ASSERT_NE(unweighted, nullptr);
  const struct {
    const char* name;
    std::string bytes;
    const char* type;
    int states;
    // False for the type that drops weights, whose result cannot equal the weighted machine and is
    // checked by type and state count alone.
    bool weighted = true;
  } cases[] = {
      {"vector", Bytes(machine), kVectorFstType, 4},
      {"vector with symbol tables", Bytes(with_symbols), kVectorFstType, 4},
      {"empty vector", Bytes(StdVectorFst()), kVectorFstType, 0},
      {"const", Bytes(fst::StdConstFst(machine)), kConstFstType, 4},
      {"aligned const", Bytes(fst::StdConstFst(with_symbols), true), kConstFstType, 4},
      {"half-precision split compact", Bytes(*float16), kFloat16SplitCompactFstType, 4},
      {"unweighted split compact", Bytes(*unweighted), kUnweightedSplitCompactFstType, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LX_ASSERT_OK_AND_ASSIGN(std::unique_ptr<fst::Fst<StdArc>> read,
                            ReadStdFst(c.bytes, c.name, KnownStdFstTypes()));
    EXPECT_EQ(read->Type(), c.type);
    EXPECT_EQ(fst::CountStates(*read), c.states);
    // Equal compares state by state under the same numbers. That works for the split compact types
    // because their breadth-first numbering leaves this machine's states as they are. The empty
    // case has nothing to compare with the machine.
    if (c.states > 0 && c.weighted) {
      EXPECT_TRUE(fst::Equal(StdVectorFst(*read), machine, 1e-3f));
    }
  }
  // A caller that reads only vector transducers refuses the others.
  EXPECT_THAT(ReadStdFst(Bytes(fst::StdConstFst(machine)), "c.fst", {kVectorFstType}),
              StatusIs(absl::StatusCode::kDataLoss,
                       HasSubstr("Transducer c.fst is damaged at byte 13: type \"const\" is not "
                                 "one read here")));
}

TEST(CheckedReadTest, RefusesWhatOpenFstWouldTrust) {
  // Header: magic (0), "vector" (4), "standard" (14), version (26), flags (30),
  // properties (34), start (42), states (50), arcs (58); the body follows at 66.
  const std::string vector = Bytes(Machine());
  // Guards the offsets below: if the type name moved or changed length, the cases would damage
  // other fields than the ones they name.
  ASSERT_EQ(vector.substr(8, 6), "vector");
  constexpr size_t kBody = 66;
  // The table follows the header at 66: magic number, name length at 70, the two letters "ab",
  // next free key at 76, symbol count at 84. The offsets in the symbol cases include those two
  // letters, so the name must stay two bytes long.
  const std::string with_symbols = [] {
    StdVectorFst f = Machine();
    fst::SymbolTable symbols("ab");
    symbols.AddSymbol("<eps>");
    f.SetInputSymbols(&symbols);
    return Bytes(f);
  }();
  // The type name "const" is one letter shorter than "vector", so each later field sits one byte
  // earlier: the state count at 49 and the body at 65. Written without alignment, the first state
  // starts right at 65, with its arc count 8 bytes in.
  const std::string constant = Bytes(fst::StdConstFst(Machine()));
  struct Case {
    const char* name;
    std::string base;
    std::function<void(std::string&)> damage;
    const char* message;
  };
  // Text replacements have the length of what they overwrite ("/tmp/x" for "vector", "log64arc"
  // for "standard"), so the later fields stay in place and only the intended check can fail. The
  // two cases of 2^40 states expect different messages: the vector walk runs through the 4 real
  // states and then out of bytes, while the const check refuses the count before reading a state.
  const Case cases[] = {
      {"no header", vector, [](std::string& s) { s[0] = 'x'; }, "no transducer header"},
      {"cut inside the header", vector, [](std::string& s) { s.resize(40); }, "it ends early"},
      {"a type name of 2 GB", vector, [](std::string& s) { Put<int32_t>(s, 4, 0x7FFFFFF0); },
       "a string of 2147483632 bytes"},
      {"a negative type name length", vector, [](std::string& s) { Put<int32_t>(s, 4, -1); },
       "a string of -1 bytes"},
      // OpenFst would look these up as "vectox-fst.so" and "/tmp/x-fst.so".
      {"an unregistered type", vector, [](std::string& s) { s[13] = 'x'; },
       "type \"vectox\" is not one read here"},
      {"a type naming a path", vector, [](std::string& s) { s.replace(8, 6, "/tmp/x"); },
       "type \"/tmp/x\" is not one read here"},
      {"another arc type", vector, [](std::string& s) { s.replace(18, 8, "log64arc"); },
       "arc type \"log64arc\""},
      {"unknown flags", vector, [](std::string& s) { Put<int32_t>(s, 30, 0x10); }, "flags 16"},
      {"a start state past the last", vector, [](std::string& s) { Put<int64_t>(s, 42, 9); },
       "start 9"},
      {"a symbol table name of 1 GB", with_symbols,
       [](std::string& s) { Put<int32_t>(s, kBody + 4, 1 << 30); }, "a string of 1073741824"},
      {"a symbol table of 2^40 symbols", with_symbols,
       [](std::string& s) { Put<int64_t>(s, kBody + 4 + 4 + 2 + 8, int64_t{1} << 40); },
       "a symbol table of 1099511627776 symbols"},
      {"2^40 states", vector, [](std::string& s) { Put<int64_t>(s, 50, int64_t{1} << 40); },
       "it ends early"},
      {"a state with 2^40 arcs", vector,
       [](std::string& s) { Put<int64_t>(s, kBody + 4, int64_t{1} << 40); },
       "state 0 with 1099511627776 arcs"},
      {"an arc to a state past the last", vector,
       [](std::string& s) { Put<int32_t>(s, kBody + 12 + 12, 7); }, "an arc to state 7"},
      {"a const transducer of 2^40 states", constant,
       [](std::string& s) { Put<int64_t>(s, 49, int64_t{1} << 40); }, "1099511627776 states"},
      {"a const state with arcs past the last", constant,
       [](std::string& s) { Put<uint32_t>(s, 65 + 8, 1000); }, "state 0 names arcs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so the damage does not add up.
    std::string damaged = c.base;
    c.damage(damaged);
    EXPECT_THAT(ReadStdFst(damaged, "t.fst", KnownStdFstTypes()),
                StatusIs(absl::StatusCode::kDataLoss, HasSubstr(c.message)));
  }
}

// A half-precision split compact stream (found by the fuzzer) whose final-state list is out
// of order: the final weight lookup, built while the stream is read, was sized by the last
// state, not the largest, and written past its end. The stream is refused for its other
// damage; the sanitizer build sees any write outside the lookup.
TEST(CheckedReadTest, ReadsAnOutOfOrderFinalStateListWithinBounds) {
  // The length is passed explicitly because the data holds zero bytes, at which a string built
  // from the pointer alone would end. It must be updated together with the bytes.
  const std::string bytes(
      "\xd6\xfd\xb2\x7e\x33\x00\x00\x00\x73\x70\x6c\x69\x74\x5f\x63\x6f\x6d\x70\x61\x63\x74\x6f"
      "\x72\x5f\x73\x74\x61\x6e\x64\x61\x72\x64\x5f\x66\x6c\x74\x31\x36\x5f\x77\x65\x69\x67\x68"
      "\x74\x5f\x63\x6f\x6d\x70\x5f\x74\x72\x6f\x70\x69\x63\x61\x6c\x08\x00\x00\x00\x73\x74\x61"
      "\x6e\x64\x61\x72\x64\x02\x00\x00\x00\x00\x00\x00\x00\x01\x00\x96\x66\x15\x45\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00"
      "\x00\x8f\x30\x0d\x8b\xb7\xb2\x96\x47\x01\x99\x36\xee\x02\xf5\x57\xd5\x16\x01\x0e\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x06\x06\x00\xc1\x1d\x00\x00\x00"
      "\x00\x00\x00\x00\xb9\x8f\x64\xc6\xf1\x8d\x5b\x9e\x01\x9d\x92\xaf\x7e\x01\x00\x00\x00\x08"
      "\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0b\x79\x00\x00\x00\x00\x00\x01\x9d\x92\xaf"
      "\x7e\x01\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x2c\x6c\x02\x00\x00\x00\x00\x00"
      "\x01\x9d\x92\xaf\x7e\x01\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x0b\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x38\x00\x1f"
      "\x00\x0d\x00\x08\x00\x00\xe0\x01\x00\x00\x00\x00\x00\x59\x9d\xca\x47\x5b\x86\x8f\x4d\x01"
      "\x06\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x27\x00\x00\x00\x00\x00"
      "\x00\x00\x9d\x92\xaf\x7e\x01\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x56\x00"
      "\x00\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00\xc4\x57\x66\xb7\x51\x14\xe8\x98\x01\x99"
      "\x36\xee\x02\xf5\x57\xd5\x16\x01\x0e\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x03\x01\x02\x23\x04\x00\x1a\x01\x00\x00\x00\x81\xe6\x00"
      "\x00\xba\x00\x00\x00\x00\x00\x00",
      470);
  absl::StatusOr<std::unique_ptr<fst::Fst<StdArc>>> read =
      ReadStdFst(bytes, "finals.fst", KnownStdFstTypes());
  // This message comes from ReadStdFst after OpenFst's reader returned null. One of the form "is
  // damaged at byte" would mean that CheckStdFst stopped the stream first and the reader under
  // test never ran.
  EXPECT_THAT(read, StatusIs(absl::StatusCode::kDataLoss,
                             HasSubstr("Transducer finals.fst could not be read")));
}

}  // namespace
}  // namespace nlp_fst
