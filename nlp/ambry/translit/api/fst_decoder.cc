// Built as C++17 with OpenFst's headers: the project's logging is reached only through
// base/status.h's status builder, whose macros carry the LX_ prefix.
#include "nlp/ambry/translit/api/fst_decoder.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fst/fstlib.h>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/file.h"
#include "base/logging.h"
#include "base/memfile.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/utf8/char_properties.h"
#include "nlp/ambry/translit/api/internal/fst_decoder_internal.h"
#include "speech/portable/fst/compact/checked_read.h"

namespace translit::api {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using Weight = StdArc::Weight;

// Convergence tolerance for the distances computed by ShortestPath and RmEpsilon.
constexpr float kDelta = 1e-6f;

// Byte length of the UTF-8 character at the front of `text` (1 for a malformed one), and
// its code point (-1 when malformed).
size_t CharLength(std::string_view text, int32_t* code_point) {
  // The text must not be empty, since its first byte is read unconditionally. That byte fixes the
  // expected length and supplies the top bits of the code point.
  const auto b0 = static_cast<uint8_t>(text[0]);
  size_t n = 0;
  int32_t c = 0;
  if (b0 < 0x80) {
    *code_point = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    c = b0 & 0x07;
  } else {
    *code_point = -1;
    // A stray continuation byte or an impossible lead byte uses up just one byte, so that decoding
    // resumes at the next one.
    return 1;
  }
  // The character is cut off by the end of the text. Its lead byte counts as malformed alone, and
  // the remaining bytes are examined one at a time.
  if (text.size() < n) {
    *code_point = -1;
    return 1;
  }
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if ((b & 0xC0) != 0x80) {
      *code_point = -1;
      return 1;
    }
    // Each continuation byte adds six bits: for C3 A9, 0xC3 & 0x1F = 3, and 3 << 6 | 0x29 = 0xE9.
    c = (c << 6) | (b & 0x3F);
  }
  // The smallest code point that needs n bytes, indexed by n. It rejects overlong forms such as C0
  // 80, which decodes to 0 where two bytes need at least 0x80. Surrogates and values past 0x10FFFF
  // are rejected as well.
  static constexpr int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    *code_point = -1;
    return 1;
  }
  *code_point = c;
  return n;
}

// Labels past the last code point carry single bytes that are not UTF-8 (and NUL, whose
// code point is epsilon), so that text the cascade cannot read still passes unchanged.
constexpr int64_t kRawByteLabel = 0x110000;

// An output label as text: a raw byte, or a code point in UTF-8.
void AppendLabel(int64_t c, std::string* out) {
  // Undoes the labelling in CompileString: the stray byte 0xFF travels as label 0x1100FF and comes
  // out as 0xFF again.
  if (c >= kRawByteLabel) {
    out->push_back(static_cast<char>(c - kRawByteLabel));
  } else {
    lexora::AppendUtf8(static_cast<char32_t>(c), out);
  }
}

// The pieces of a token of `length` characters when it is longer than the run limit:
// k = ceil(n / limit) pieces of ceil(n / k) characters, the last one shorter.
std::vector<std::string_view> CutToken(std::string_view token, size_t length) {
  // Spreads the characters evenly instead of leaving a tiny rest: were the limit 10, 25 characters
  // would make 3 pieces of 9, 9 and 7, not 10, 10 and 5. The length must be the token's character
  // count as CharLength counts it, and at least 1, since zero pieces would mean dividing by zero.
  const size_t limit = FstDecoder::kMaxRunLength;
  const size_t pieces = (length + limit - 1) / limit;
  const size_t piece_length = (length + pieces - 1) / pieces;
  std::vector<std::string_view> out;
  size_t start = 0;
  size_t chars = 0;
  size_t pos = 0;
  while (pos < token.size()) {
    int32_t c;
    // Advancing by whole characters keeps a multi-byte character from being split between two
    // pieces.
    pos += CharLength(token.substr(pos), &c);
    if (++chars == piece_length) {
      out.push_back(token.substr(start, pos - start));
      start = pos;
      chars = 0;
    }
  }
  if (start < token.size()) out.push_back(token.substr(start));
  return out;
}

// A single state that is both start and final, which accepts only the empty string at no cost. It
// is the neutral starting point for Concat; a machine without states accepts nothing and would
// make every concatenation empty.
StdVectorFst EmptyStringAcceptor() {
  StdVectorFst f;
  f.SetStart(f.AddState());
  f.SetFinal(f.Start(), Weight::One());
  return f;
}

}  // namespace

namespace internal {

// Builds a chain with one arc per character, each reading and writing the same label at no cost.
// "a" followed by the byte 0xFF becomes three states joined by the labels 97 and 0x1100FF. Earlier
// contents of the output machine are dropped.
bool CompileString(std::string_view text, StdVectorFst* out) {
  out->DeleteStates();
  StdArc::StateId state = out->AddState();
  out->SetStart(state);
  for (size_t pos = 0; pos < text.size();) {
    int32_t c;
    const size_t n = CharLength(text.substr(pos), &c);
    // The test is for c > 0 because NUL decodes to 0, the epsilon label, and would otherwise
    // vanish from the text. The lead byte read here is the whole character, as CharLength returns
    // 1 both for NUL and for malformed input.
    const int64_t label = c > 0 ? c : kRawByteLabel + static_cast<uint8_t>(text[pos]);
    pos += n;
    const StdArc::StateId next = out->AddState();
    out->AddArc(state, StdArc(label, label, Weight::One(), next));
    state = next;
  }
  // For empty text this is the start state, so the machine accepts the empty string.
  out->SetFinal(state, Weight::One());
  return true;
}

// Follows the first arc out of each state and collects the output labels, so it expects a machine
// with a single path, such as the result of a 1-best search. A machine without states prints as an
// empty string.
std::string PrintOutput(const StdVectorFst& path) {
  std::string out;
  StdArc::StateId s = path.Start();
  // A single path has no cycle; the bound guards against a machine that is not one.
  for (StdArc::StateId steps = 0; s != fst::kNoStateId && steps <= path.NumStates(); ++steps) {
    fst::ArcIterator<StdVectorFst> arcs(path, s);
    if (arcs.Done()) break;
    const StdArc& arc = arcs.Value();
    if (arc.olabel != 0) AppendLabel(arc.olabel, &out);
    s = arc.nextstate;
  }
  return out;
}

std::vector<std::pair<std::string, float>> GetTopUniqPathStrings(const StdVectorFst& lattice,
                                                                 int k) {
  std::vector<std::pair<std::string, float>> results;
  if (k < 1) return results;
  StdVectorFst nbest;
  // The search returns paths, and several paths can spell the same string. It therefore asks for
  // 150 paths per wanted string, 450 for k = 3, and the duplicates are dropped below. For k = 1
  // the best path already gives the best string.
  const int n = k < 2 ? 1 : 150 * k;
  fst::ShortestPath(lattice, &nbest, n, /*unique=*/false, /*first_path=*/false, Weight::Zero(),
                    fst::kNoStateId, kDelta);
  // No start state means that the lattice has no accepting path.
  if (nbest.Start() == fst::kNoStateId) return results;
  // The n-best machine is acyclic: walk every path from the start state.
  struct Frame {
    StdArc::StateId state;
    std::string output;
    float cost;
  };
  std::vector<std::pair<std::string, float>> paths;
  std::vector<Frame> stack = {{nbest.Start(), std::string(), 0.0f}};
  while (!stack.empty()) {
    // Each frame carries its own output and cost, so paths that share states do not disturb each
    // other.
    Frame frame = std::move(stack.back());
    stack.pop_back();
    const Weight final_weight = nbest.Final(frame.state);
    // Weight::Zero() is infinite cost, the mark of a state that is not final. A final state may
    // still have outgoing arcs, so the walk goes on after a path is recorded.
    if (final_weight != Weight::Zero()) {
      paths.emplace_back(frame.output, frame.cost + final_weight.Value());
    }
    for (fst::ArcIterator<StdVectorFst> arcs(nbest, frame.state); !arcs.Done(); arcs.Next()) {
      const StdArc& arc = arcs.Value();
      // Costs in the tropical semiring add up along a path, and lower is better.
      Frame next{arc.nextstate, frame.output, frame.cost + arc.weight.Value()};
      if (arc.olabel != 0) AppendLabel(arc.olabel, &next.output);
      stack.push_back(std::move(next));
    }
  }
  // Best first, so that every string keeps the cost of its best path.
  std::stable_sort(paths.begin(), paths.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  absl::flat_hash_set<std::string> seen;
  for (auto& [output, cost] : paths) {
    // The paths are sorted by now, so a repeated string can only bring an equal or higher cost.
    if (!seen.insert(output).second) continue;
    results.emplace_back(std::move(output), cost);
    // Fewer than k results come back when the paths found hold fewer distinct strings;
    // TransduceTopK relies on that to decide on a second attempt.
    if (static_cast<int>(results.size()) == k) break;
  }
  return results;
}

}  // namespace internal

void FstLatticeDeleter::operator()(FstLattice* lattice) const { delete lattice; }

struct FstDecoder::Impl {
  // The stages in the order they are applied. Each successful Load appends to them, and the output
  // of one stage is the input of the next.
  std::vector<std::unique_ptr<const fst::Fst<StdArc>>> cascade;
  // Transducers read but not yet taken into the cascade by LoadImpl.
  std::vector<std::unique_ptr<fst::Fst<StdArc>>> pending;
  // The characters, as UTF-8 strings, that label input arcs of the first stage. LoadImpl rebuilds
  // the set and IsReadable consults it.
  absl::flat_hash_set<std::string> input_alphabet;
};

FstDecoder::FstDecoder() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl type.
FstDecoder::~FstDecoder() = default;

absl::Status FstDecoder::Load(const std::string& path, bool invert) {
  return Load(std::vector<std::string>{path}, invert);
}

absl::Status FstDecoder::Load(std::istream& stream, bool invert) {
  const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  absl::StatusOr<std::unique_ptr<fst::Fst<StdArc>>> read =
      nlp_fst::ReadStdFst(bytes, "<unspecified>", nlp_fst::KnownStdFstTypes());
  std::unique_ptr<fst::Fst<StdArc>> fst = read.ok() ? *std::move(read) : nullptr;
  LX_RET_CHECK(fst != nullptr) << "Could not read FST input stream. " << read.status().message();
  impl_->pending.push_back(std::move(fst));
  return LoadImpl(invert);
}

absl::Status FstDecoder::Load(const std::vector<std::string>& paths, bool invert) {
  if (paths.empty()) return absl::InvalidArgumentError("No FST files given.");
  for (const std::string& path : paths) {
    // OpenFst reads the bytes (from disk or compiled in) only once their header and body
    // are checked: its own reader trusts both.
    std::unique_ptr<fst::Fst<StdArc>> fst;
    absl::Status why;
    if (absl::StatusOr<std::string> bytes = lexora::file::GetContents(path); !bytes.ok()) {
      why = bytes.status();
    } else if (absl::StatusOr<std::unique_ptr<fst::Fst<StdArc>>> read =
                   nlp_fst::ReadStdFst(*bytes, path, nlp_fst::KnownStdFstTypes());
               !read.ok()) {
      why = read.status();
    } else {
      fst = *std::move(read);
    }
    // Drops the transducers already read from earlier paths, so that a later Load does not pick up
    // half of a failed one.
    if (fst == nullptr) impl_->pending.clear();
    LX_RET_CHECK(fst != nullptr) << "Could not read FST file: " << path << " " << why.message();
    impl_->pending.push_back(std::move(fst));
  }
  return LoadImpl(invert);
}

// Moves the pending transducers into the cascade. They are prepared in a local list and appended
// only at the end, so an error on the way leaves the existing cascade as it was.
absl::Status FstDecoder::LoadImpl(bool invert) {
  std::vector<std::unique_ptr<fst::Fst<StdArc>>> pending = std::move(impl_->pending);
  impl_->pending.clear();
  std::vector<std::unique_ptr<const fst::Fst<StdArc>>> loaded;
  for (size_t i = 0; i < pending.size(); ++i) {
    std::unique_ptr<const fst::Fst<StdArc>> stage;
    // A transducer that is already sorted and not inverted is kept in the form it was read in. The
    // others are copied into a mutable machine, since inverting and sorting change the arcs.
    if (invert || pending[i]->Properties(fst::kILabelSorted, true) != fst::kILabelSorted) {
      // Composition needs the right-hand machine sorted on input labels.
      auto mutable_fst = std::make_unique<StdVectorFst>(*pending[i]);
      // Releases the original as soon as it has been copied, so that both are not held during the
      // sort.
      pending[i].reset();
      if (invert) {
        LX_RET_CHECK(mutable_fst->NumStates() >= 1) << "Could not load empty FST.";
        fst::Invert(mutable_fst.get());
      }
      // Has to follow the inversion, which swaps input and output labels and so decides what the
      // arcs are sorted by.
      fst::ArcSort(mutable_fst.get(), fst::ILabelCompare<StdArc>());
      stage = std::move(mutable_fst);
    } else {
      stage = std::move(pending[i]);
    }
    LX_LOG(INFO) << "Loaded FST #" << i << " with " << fst::CountStates(*stage)
                 << " states (inverted: " << (invert ? "true" : "false") << ").";
    loaded.push_back(std::move(stage));
  }
  // The inverse of A followed by B is the inverse of B followed by the inverse of A. Only the
  // stages of this call are reversed, not those loaded before.
  if (invert) std::reverse(loaded.begin(), loaded.end());
  for (auto& stage : loaded) impl_->cascade.push_back(std::move(stage));
  impl_->input_alphabet.clear();
  if (!impl_->cascade.empty()) {
    // Only the first stage reads the original characters; later stages see the output of the one
    // before them.
    const fst::Fst<StdArc>& first = *impl_->cascade.front();
    for (fst::StateIterator<fst::Fst<StdArc>> states(first); !states.Done(); states.Next()) {
      for (fst::ArcIterator<fst::Fst<StdArc>> arcs(first, states.Value()); !arcs.Done();
           arcs.Next()) {
        const int64_t label = arcs.Value().ilabel;
        // Leaves out epsilon and labels beyond Unicode, so raw bytes do not enter the alphabet.
        if (label <= 0 || label > 0x10FFFF) continue;
        std::string text;
        AppendLabel(label, &text);
        impl_->input_alphabet.insert(std::move(text));
      }
    }
  }
  return absl::OkStatus();
}

size_t FstDecoder::cascade_size() const { return impl_->cascade.size(); }

// Expects exactly one UTF-8 character; a longer string is not found, because the set holds single
// characters.
bool FstDecoder::IsReadable(std::string_view character) const {
  return impl_->input_alphabet.contains(absl::string_view(character.data(), character.size()));
}

// Applies the stages one by one and keeps only the best path after each. This keeps the machines
// small, but the choice is made stage by stage: a reading that is second best early on is lost
// even if later stages would favour it. TransduceTokenToFst keeps all the alternatives instead.
std::string FstDecoder::TransduceToken(std::string_view token) const {
  if (token.empty()) return std::string();
  StdVectorFst current;
  internal::CompileString(token, &current);
  for (const auto& stage : impl_->cascade) {
    StdVectorFst composed;
    fst::Compose(current, *stage, &composed, fst::ComposeOptions(/*connect=*/true));
    StdVectorFst best;
    fst::ShortestPath(composed, &best, 1, /*unique=*/false, /*first_path=*/false, Weight::Zero(),
                      fst::kNoStateId, kDelta);
    // When a stage accepts none of its input, the original token is returned, and the work of the
    // earlier stages is discarded with it.
    if (best.Start() == fst::kNoStateId) return std::string(token);
    current = std::move(best);
  }
  return internal::PrintOutput(current);
}

// Pieces of an overlong token are transduced independently, so context does not reach across a
// cut, and a piece that the cascade rejects passes unchanged while its neighbours are converted.
std::string FstDecoder::TransduceToken(std::string_view token, size_t length) const {
  if (length <= kMaxRunLength) return TransduceToken(token);
  std::string out;
  for (std::string_view piece : CutToken(token, length)) out += TransduceToken(piece);
  return out;
}

FstLatticePtr FstDecoder::TransduceTokenToFst(std::string_view token, bool skip) const {
  FstLatticePtr acceptor(new FstLattice);
  internal::CompileString(token, &acceptor->fst);
  // The acceptor maps the token to itself at no cost. It serves as the result for empty or skipped
  // tokens and as the fallback when a stage rejects the input.
  if (token.empty() || skip) return acceptor;
  StdVectorFst current = acceptor->fst;
  for (const auto& stage : impl_->cascade) {
    StdVectorFst composed;
    fst::Compose(current, *stage, &composed, fst::ComposeOptions(/*connect=*/true));
    // Composition with connect removes states that lie on no complete path, so an empty machine
    // means that this stage has no reading for the token.
    if (composed.NumStates() == 0) return acceptor;
    current = std::move(composed);
  }
  FstLatticePtr out(new FstLattice);
  out->fst = std::move(current);
  return out;
}

FstLatticePtr FstDecoder::TransduceTokenToFst(std::string_view token, bool skip,
                                              size_t length) const {
  // A skipped token is not composed with anything, so its length does not matter and it need not
  // be cut.
  if (length <= kMaxRunLength || skip) return TransduceTokenToFst(token, skip);
  FstLatticePtr out(new FstLattice);
  out->fst = EmptyStringAcceptor();
  for (std::string_view piece : CutToken(token, length)) {
    // Concatenation lets each alternative of one piece combine with each alternative of the next,
    // adding their costs.
    fst::Concat(&out->fst, TransduceTokenToFst(piece, false)->fst);
  }
  return out;
}

namespace {

// Appends a piece, first adding a space if the flag is set and the output ends in an ASCII digit.
// After "12", the piece "abc" gives "12 abc", while a piece that starts with a space or that
// is_punctuation accepts is joined directly. An empty piece changes nothing, so it does not leave
// a trailing space.
void StrAppendWithWhitespace(bool space_after_digit, std::string_view piece, std::string* out) {
  if (piece.empty()) return;
  if (!space_after_digit || out->empty() || out->back() < '0' || out->back() > '9' ||
      piece.front() == ' ' ||
      i18n::utf8::is_punctuation(piece.data(), static_cast<int>(piece.size()))) {
    out->append(piece);
    return;
  }
  out->push_back(' ');
  out->append(piece);
}

// Calls close(run, length, readable) for every maximal run of readable or unreadable
// characters, in order.
template <typename Close>
void ForEachRun(std::string_view text, const FstDecoder& decoder, Close close) {
  size_t run_start = 0;
  size_t run_length = 0;
  // Starting as readable means that text beginning with an unreadable character first closes an
  // empty run; callers have to skip empty runs. With a, b and c readable, "ab!c" gives "ab", "!"
  // and "c".
  bool run_readable = true;
  size_t pos = 0;
  while (pos < text.size()) {
    int32_t c;
    const size_t n = CharLength(text.substr(pos), &c);
    // Malformed bytes and NUL count as unreadable, so they break a run and are passed through
    // unchanged.
    const bool readable = c > 0 && decoder.IsReadable(text.substr(pos, n));
    if (readable != run_readable) {
      close(text.substr(run_start, pos - run_start), run_length, run_readable);
      run_start = pos;
      run_length = 0;
      run_readable = readable;
    }
    ++run_length;
    pos += n;
  }
  // The last run has no change of kind after it to close it. For empty text this reports one empty
  // run.
  close(text.substr(run_start), run_length, run_readable);
}

}  // namespace

std::string FstDecoder::Transduce(std::string_view text) const {
  std::string out;
  ForEachRun(text, *this, [&](std::string_view run, size_t length, bool readable) {
    if (run.empty()) return;
    // The converted run is a temporary string seen through a view. It lives until this call ends,
    // by which time its text has been copied to the output.
    StrAppendWithWhitespace(space_after_digit_, readable ? TransduceToken(run, length) : run,
                            &out);
  });
  return out;
}

// Joins the lattices of all runs into one and takes the best strings for the whole text, so that
// alternatives in different runs compete by total cost. Unreadable runs enter as plain acceptors
// and appear unchanged in each result.
std::vector<std::pair<std::string, float>> FstDecoder::TransduceTopK(std::string_view text,
                                                                     int k) const {
  StdVectorFst lattice = EmptyStringAcceptor();
  ForEachRun(text, *this, [&](std::string_view run, size_t length, bool readable) {
    if (run.empty()) return;
    fst::Concat(&lattice, TransduceTokenToFst(run, /*skip=*/!readable, length)->fst);
  });
  std::vector<std::pair<std::string, float>> results = internal::GetTopUniqPathStrings(lattice, k);
  if (static_cast<int>(results.size()) == k) return results;
  // Concatenation and deleting rules leave epsilon arcs, and paths that differ only in those can
  // use up the search's quota with copies of the same string. Removing arcs with epsilon on both
  // sides merges such paths, so a second search may find more distinct strings. It runs only when
  // the first search fell short, which saves the cost otherwise.
  fst::RmEpsilon(&lattice, /*connect=*/true, Weight::Zero(), fst::kNoStateId, kDelta);
  return internal::GetTopUniqPathStrings(lattice, k);
}

}  // namespace translit::api
