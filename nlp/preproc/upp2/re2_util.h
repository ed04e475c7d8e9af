// The one place where the steps' texts meet RE2, whose interface in this build takes its
// own string-piece type rather than std::string_view.
#ifndef LEXORA_NLP_PREPROC_UPP2_RE2_UTIL_H_
#define LEXORA_NLP_PREPROC_UPP2_RE2_UTIL_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "re2/re2.h"

namespace nlp::universal_preprocessor::re2_util {

inline re2::StringPiece Piece(std::string_view text) { return {text.data(), text.size()}; }

// A compiled pattern that gives every thread its own RE2. One RE2 may serve many threads,
// but each of its searches takes a read lock on the object's match cache, and with the
// many short searches of a step list the threads sharing it spend their time handing that
// lock's cache line from core to core. A thread therefore searches a copy of its own,
// compiled on its first search; threads beyond kSlots alive at once share copies, which
// only costs that contention again.
//
// Thread safety: operator* may run on any number of threads at once.
class Pattern {
 public:
  static constexpr size_t kSlots = 16;

  // Not compiled: operator bool is false and operator* must not be called.
  Pattern();
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;

  // The calling thread's copy. REQUIRES: compiled.
  const RE2& operator*() const;
  const RE2* operator->() const { return &**this; }
  explicit operator bool() const { return copies_ != nullptr; }

  const std::string& pattern() const;

 private:
  friend absl::Status Compile(std::string_view pattern, Pattern* out);

  struct Copies {
    explicit Copies(std::string_view pattern) : pattern(pattern) {}
    ~Copies();
    const std::string pattern;
    std::array<std::atomic<const RE2*>, kSlots> slots{};
  };

  std::unique_ptr<Copies> copies_;
};

// The slot of the calling thread: the lowest one no other living thread holds, taken on
// the thread's first call and given back when it ends, so that threads that come and go
// keep finding the copies their predecessors compiled.
size_t CurrentThreadSlot();

// The pattern, to be compiled with RE2's default options (UTF-8, case-sensitive) by each
// thread on its first search; INTERNAL when it does not parse (the patterns are fixed in
// code, so that is a build fault). A pattern listed as sound is not parsed here.
absl::Status Compile(std::string_view pattern, Pattern* out);

// Whether the pattern is one of the steps' patterns a test parsed (re2_util.cc).
bool IsListedAsSound(std::string_view pattern);

// From now on Compile records each distinct pattern it is given, for the test that keeps
// the list of sound patterns complete. Off by default: a service that loads packages again
// and again would otherwise keep a copy of every pattern of every load.
void RecordCompiledPatterns();

// The distinct patterns Compile was given since RecordCompiledPatterns, sorted.
std::vector<std::string> CompiledPatterns();

// Rewrites the first match in *text; "\1".."\9" in `rewrite` stand for groups.
inline bool Replace(std::string* text, const RE2& re, std::string_view rewrite) {
  return RE2::Replace(text, re, Piece(rewrite));
}

// Rewrites every non-overlapping match; returns their number.
inline int GlobalReplace(std::string* text, const RE2& re, std::string_view rewrite) {
  return RE2::GlobalReplace(text, re, Piece(rewrite));
}

inline bool FullMatch(std::string_view text, const RE2& re) {
  return RE2::FullMatch(Piece(text), re);
}

// Whether some part of `text` matches; *group1 receives the first group.
inline bool PartialMatch(std::string_view text, const RE2& re, std::string* group1) {
  return RE2::PartialMatch(Piece(text), re, group1);
}

inline std::string QuoteMeta(std::string_view text) { return RE2::QuoteMeta(Piece(text)); }

}  // namespace nlp::universal_preprocessor::re2_util

#endif  // LEXORA_NLP_PREPROC_UPP2_RE2_UTIL_H_
