/*
 * Walks the bytes of a serialized transducer in stream order and hands them to OpenFst only if the
 * walk finds no fault. A Cursor carries the position and the first fault through the helpers,
 * which return false to stop their callers; the message itself is taken from the cursor's status
 * at the end. Symbol, arc and const state counts are compared with the bytes left before their
 * loops start. The stream fixes the order of the steps: header, input symbols, output symbols,
 * body.
 */
#include "speech/portable/fst/compact/checked_read.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"

namespace nlp_fst {
namespace {

// Numbers OpenFst writes in front of a transducer and of a symbol table.
constexpr int32_t kFstMagicNumber = 2125659606;
constexpr int32_t kSymbolTableMagicNumber = 2125658996;
constexpr int32_t kKnownFlags = fst::FstHeader::HAS_ISYMBOLS | fst::FstHeader::HAS_OSYMBOLS |
                                fst::FstHeader::IS_ALIGNED;
// Type names are short words; anything longer is not a name this program registered.
constexpr int32_t kMaxTypeNameLength = 128;
// A const transducer of version 1 is aligned whatever its flags say.
constexpr int32_t kAlignedConstVersion = 1;
constexpr size_t kAlignment = 16;
// Stored sizes: a vector state is its final weight and arc count, a const state its final
// weight and four u32 counts; an arc is two labels, a weight and a destination.
constexpr size_t kVectorStateBytes = 4 + 8;
constexpr size_t kConstStateBytes = 4 + 4 * 4;
constexpr size_t kArcBytes = 4 + 4 + 4 + 4;
// A symbol is at least its length and its key.
constexpr size_t kMinSymbolBytes = 4 + 8;

class Cursor {
 public:
  // Neither the bytes nor the source name is copied, so both must outlive the cursor.
  Cursor(std::string_view bytes, const std::string& source) : bytes_(bytes), source_(source) {}

  size_t at() const { return at_; }
  // Cannot wrap below zero: each advance of at_ is first checked against this value.
  size_t remaining() const { return bytes_.size() - at_; }
  const absl::Status& status() const { return status_; }
  bool ok() const { return status_.ok(); }

  // Records the first fault; later reads fail quietly.
  bool Fail(const std::string& fault) {
    if (status_.ok()) {
      status_ = absl::DataLossError(
          absl::StrCat("Transducer ", source_, " is damaged at byte ", at_, ": ", fault));
    }
    // The constant false lets a caller record the fault and stop in one statement, as in "return
    // in.Fail(...)".
    return false;
  }

  template <typename T>
  bool Get(T* value) {
    if (!ok()) return false;
    if (remaining() < sizeof(T)) return Fail("it ends early");
    // Fields can sit at odd offsets (after the type name "vector" the version starts at byte 26),
    // so they are copied out, in the host's byte order, instead of being read through a cast
    // pointer.
    std::memcpy(value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }

  bool Skip(uint64_t n) {
    if (!ok()) return false;
    if (n > remaining()) return Fail("it ends early");
    at_ += static_cast<size_t>(n);
    return true;
  }

  // A string as OpenFst writes it: i32 length, the bytes.
  bool String(int32_t max_length, std::string* out) {
    int32_t length = 0;
    if (!Get(&length)) return false;
    if (length < 0 || length > max_length || static_cast<size_t>(length) > remaining()) {
      return Fail(absl::StrCat("a string of ", length, " bytes"));
    }
    // With a null out the string is only stepped over, which is how SymbolTable passes names of
    // any length without allocating.
    if (out != nullptr) out->assign(bytes_.data() + at_, static_cast<size_t>(length));
    at_ += static_cast<size_t>(length);
    return true;
  }

  // Offsets count from the start of the bytes. At 66 this skips 16 - 2 = 14 bytes to reach 80; at
  // 64 the outer modulo turns 16 into 0, so an aligned position stays put.
  bool Align() { return Skip((kAlignment - at_ % kAlignment) % kAlignment); }

 private:
  std::string_view bytes_;
  const std::string& source_;
  size_t at_ = 0;
  absl::Status status_;
};

// Steps over one table and keeps nothing of it: magic number, name, next free key, symbol count,
// then a string and a key for each symbol. The INT32_MAX limit leaves the remaining bytes as the
// only bound on a string.
bool SymbolTable(Cursor& in) {
  int32_t magic = 0;
  if (!in.Get(&magic)) return false;
  if (magic != kSymbolTableMagicNumber) return in.Fail("no symbol table where one is announced");
  int64_t available_key = 0;
  int64_t size = 0;
  if (!in.String(INT32_MAX, nullptr) || !in.Get(&available_key) || !in.Get(&size)) return false;
  // Dividing the bytes left avoids multiplying a stored count, which could overflow. With 120
  // bytes left, 10 symbols pass and 11 are refused before the loop begins.
  if (size < 0 || static_cast<uint64_t>(size) > in.remaining() / kMinSymbolBytes) {
    return in.Fail(absl::StrCat("a symbol table of ", size, " symbols"));
  }
  for (int64_t i = 0; i < size; ++i) {
    int64_t key = 0;
    if (!in.String(INT32_MAX, nullptr) || !in.Get(&key)) return false;
  }
  return true;
}

// Reads one arc and checks its destination. A negative num_states means the count is not known
// yet: then only negative destinations are refused here, and the caller compares max_next with the
// count once it has it.
bool Arc(Cursor& in, int64_t num_states, int64_t* max_next) {
  int32_t labels[2] = {};
  float weight = 0;
  int32_t next = 0;
  if (!in.Get(&labels[0]) || !in.Get(&labels[1]) || !in.Get(&weight) || !in.Get(&next)) {
    return false;
  }
  if (next < 0 || (num_states >= 0 && next >= num_states)) {
    return in.Fail(absl::StrCat("an arc to state ", next));
  }
  *max_next = std::max<int64_t>(*max_next, next);
  return true;
}

// States one after another until the count (or, when it is unknown, the end): each its
// final weight, an i64 arc count and the arcs.
bool VectorBody(Cursor& in, int64_t num_states, int64_t start) {
  int64_t states = 0;
  int64_t max_next = -1;
  // A huge count needs no check up front, since each state uses up at least 12 bytes and the reads
  // fail as soon as the bytes run out.
  while (num_states < 0 ? in.remaining() > 0 : states < num_states) {
    float final_weight = 0;
    int64_t num_arcs = 0;
    if (!in.Get(&final_weight) || !in.Get(&num_arcs)) return false;
    // Multiplying instead would let 2^60 arcs of 16 bytes wrap to 0 in 64 bits and pass.
    if (num_arcs < 0 || static_cast<uint64_t>(num_arcs) > in.remaining() / kArcBytes) {
      return in.Fail(absl::StrCat("state ", states, " with ", num_arcs, " arcs"));
    }
    for (int64_t a = 0; a < num_arcs; ++a) {
      if (!Arc(in, num_states, &max_next)) return false;
    }
    ++states;
  }
  // Decides only when the header left the count unknown; with a known count, Arc and the header
  // check have already refused such states. An empty body passes with start -1, as max_next is
  // then -1 too.
  if (max_next >= states || start >= states) return in.Fail("a state past the last");
  return true;
}

// The states' array, then the arcs' array, each aligned in aligned files.
bool ConstBody(Cursor& in, int64_t num_states, int64_t num_arcs, int64_t start, bool aligned) {
  if (num_states < 0 || num_arcs < 0 || start >= num_states) {
    return in.Fail(absl::StrCat(num_states, " states and ", num_arcs, " arcs"));
  }
  if (aligned && !in.Align()) return false;
  if (static_cast<uint64_t>(num_states) > in.remaining() / kConstStateBytes) {
    return in.Fail(absl::StrCat(num_states, " states"));
  }
  for (int64_t s = 0; s < num_states; ++s) {
    float final_weight = 0;
    uint32_t pos = 0, arcs = 0, input_epsilons = 0, output_epsilons = 0;
    if (!in.Get(&final_weight) || !in.Get(&pos) || !in.Get(&arcs) || !in.Get(&input_epsilons) ||
        !in.Get(&output_epsilons)) {
      return false;
    }
    // The sum is taken in 64 bits: in 32 bits, pos 0xFFFFFFFF with 1 arc would wrap to 0 and look
    // valid.
    if (uint64_t{pos} + arcs > static_cast<uint64_t>(num_arcs) || input_epsilons > arcs ||
        output_epsilons > arcs) {
      return in.Fail(absl::StrCat("state ", s, " names arcs it does not have"));
    }
  }
  if (aligned && !in.Align()) return false;
  if (static_cast<uint64_t>(num_arcs) > in.remaining() / kArcBytes) {
    return in.Fail(absl::StrCat(num_arcs, " arcs"));
  }
  // Needed only as Arc's output. num_states is known to be at least 0 here, so Arc itself refuses
  // each bad destination.
  int64_t max_next = -1;
  for (int64_t a = 0; a < num_arcs; ++a) {
    if (!Arc(in, num_states, &max_next)) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& KnownStdFstTypes() {
  // Never deleted, so the returned reference stays valid even while other static objects are
  // destroyed at exit.
  static const auto* const kTypes = new std::vector<std::string>{
      kVectorFstType, kConstFstType, kFloat16SplitCompactFstType, kUnweightedSplitCompactFstType};
  return *kTypes;
}

absl::Status CheckStdFst(std::string_view bytes, const std::string& source,
                         const std::vector<std::string>& types) {
  Cursor in(bytes, source);
  int32_t magic = 0;
  if (!in.Get(&magic)) return in.status();
  if (magic != kFstMagicNumber) {
    in.Fail("no transducer header");
    return in.status();
  }
  std::string type;
  if (!in.String(kMaxTypeNameLength, &type)) return in.status();
  if (std::find(types.begin(), types.end(), type) == types.end()) {
    // Escaped because the name comes straight from the stream and may hold unprintable bytes.
    in.Fail(absl::StrCat("type \"", absl::CHexEscape(type), "\" is not one read here"));
    return in.status();
  }
  std::string arc_type;
  if (!in.String(kMaxTypeNameLength, &arc_type)) return in.status();
  if (arc_type != fst::StdArc::Type()) {
    in.Fail(absl::StrCat("arc type \"", absl::CHexEscape(arc_type), "\" is not \"",
                         fst::StdArc::Type(), "\""));
    return in.status();
  }
  int32_t version = 0;
  int32_t flags = 0;
  uint64_t properties = 0;
  int64_t start = 0;
  int64_t num_states = 0;
  int64_t num_arcs = 0;
  if (!in.Get(&version) || !in.Get(&flags) || !in.Get(&properties) || !in.Get(&start) ||
      !in.Get(&num_states) || !in.Get(&num_arcs)) {
    return in.status();
  }
  // The value -1 is allowed in all three: no start state, or a count not given. If num_states is
  // -1, start cannot be judged yet and is left to the body check.
  if ((flags & ~kKnownFlags) != 0 || start < fst::kNoStateId || num_states < fst::kNoStateId ||
      num_arcs < -1 || (num_states >= 0 && start >= num_states)) {
    in.Fail(absl::StrCat("flags ", flags, ", start ", start, ", ", num_states, " states"));
    return in.status();
  }
  if ((flags & fst::FstHeader::HAS_ISYMBOLS) != 0 && !SymbolTable(in)) return in.status();
  if ((flags & fst::FstHeader::HAS_OSYMBOLS) != 0 && !SymbolTable(in)) return in.status();
  // The body checks' results can be dropped because a fault stays in the cursor, whose status is
  // returned below.
  if (type == kVectorFstType) {
    VectorBody(in, num_states, start);
  } else if (type == kConstFstType) {
    ConstBody(in, num_states, num_arcs, start,
              (flags & fst::FstHeader::IS_ALIGNED) != 0 || version == kAlignedConstVersion);
  }
  return in.status();
}

absl::StatusOr<std::unique_ptr<fst::Fst<fst::StdArc>>> ReadStdFst(
    std::string_view bytes, const std::string& source, const std::vector<std::string>& types) {
  if (absl::Status status = CheckStdFst(bytes, source, types); !status.ok()) return status;
  // The stream begins at position 0, as the cursor did, so padding that depends on the offset
  // falls in the same places for both.
  std::istringstream stream{std::string(bytes)};
  std::unique_ptr<fst::Fst<fst::StdArc>> read(
      fst::Fst<fst::StdArc>::Read(stream, fst::FstReadOptions(source)));
  if (read == nullptr) {
    return absl::DataLossError(absl::StrCat("Transducer ", source, " could not be read"));
  }
  return read;
}

}  // namespace nlp_fst
