#include "nlp/preproc/upp2/re2_util.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"
#include "util/hash/fingerprint2011.h"

namespace nlp::universal_preprocessor::re2_util {
namespace {

// The fingerprints (Fingerprint2011) of the patterns the pre-processor's steps compile,
// sorted. Each of those patterns is parsed by the test that keeps this list complete
// (UniversalPreprocessor2Test.EveryStepPatternIsListedAndParses, which prints the line a
// new pattern needs), so a load need not parse them again to know they are sound; any
// other pattern, one that changed included, is parsed at load as before.
constexpr uint64_t kSoundPatterns[] = {
#include "nlp/preproc/upp2/re2_util_sound_patterns.inc"
};

// The patterns given to Compile once recording is on, for that test.
std::atomic<bool> recording{false};
absl::Mutex compiled_mutex(absl::kConstInit);
std::set<std::string>* compiled = nullptr;

// The slots held by living threads.
class SlotTable {
 public:
  size_t Acquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t slot = 0; slot < used_.size(); ++slot) {
      if (!used_[slot]) {
        used_[slot] = true;
        return slot;
      }
    }
    used_.push_back(true);
    return used_.size() - 1;
  }

  void Release(size_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    used_[slot] = false;
  }

 private:
  std::mutex mutex_;
  std::vector<bool> used_;
};

// Never destroyed: threads may end after static destruction has begun.
SlotTable& Slots() {
  static SlotTable* const table = new SlotTable;
  return *table;
}

struct ThreadSlot {
  ThreadSlot() : index(Slots().Acquire()) {}
  ~ThreadSlot() { Slots().Release(index); }
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  const size_t index;
};

}  // namespace

size_t CurrentThreadSlot() {
  thread_local const ThreadSlot slot;
  return slot.index;
}

Pattern::Copies::~Copies() {
  for (std::atomic<const RE2*>& slot : slots) delete slot.load(std::memory_order_relaxed);
}

Pattern::Pattern() = default;
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

const std::string& Pattern::pattern() const {
  LX_CHECK(copies_ != nullptr);
  return copies_->pattern;
}

const RE2& Pattern::operator*() const {
  std::atomic<const RE2*>& slot = copies_->slots[CurrentThreadSlot() % kSlots];
  if (const RE2* re = slot.load(std::memory_order_acquire); re != nullptr) return *re;
  // Compiled here, so that the copy's memory comes from this thread's own heap arena.
  // The pattern parsed in Compile, so it compiles.
  auto fresh = std::make_unique<const RE2>(Piece(copies_->pattern), RE2::Quiet);
  const RE2* expected = nullptr;
  if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return *fresh.release();
  }
  return *expected;
}

bool IsListedAsSound(std::string_view pattern) {
  const uint64_t fingerprint = Fingerprint2011(pattern.data(), pattern.size());
  return std::binary_search(std::begin(kSoundPatterns), std::end(kSoundPatterns), fingerprint);
}

void RecordCompiledPatterns() {
  absl::MutexLock lock(&compiled_mutex);
  if (compiled == nullptr) compiled = new std::set<std::string>();
  recording.store(true, std::memory_order_release);
}

std::vector<std::string> CompiledPatterns() {
  absl::MutexLock lock(&compiled_mutex);
  if (compiled == nullptr) return {};
  return std::vector<std::string>(compiled->begin(), compiled->end());
}

absl::Status Compile(std::string_view pattern, Pattern* out) {
  if (recording.load(std::memory_order_acquire)) {
    absl::MutexLock lock(&compiled_mutex);
    compiled->emplace(pattern);
  }
  // Only parsed here, and only when not listed; each thread compiles its copy on its first
  // search. A package's load sets up every pattern of the pre-processor's steps, and most
  // never meet a text that reaches them: compiling them all took a fifth of a one-word
  // translation, and parsing them a tenth. A budget below one program (two thirds of
  // max_mem go to the forward program) stops RE2 right after its parse, with
  // ErrorPatternTooLarge, so any other error is the pattern's own.
  if (!IsListedAsSound(pattern)) {
    RE2::Options parse_only(RE2::Quiet);
    parse_only.set_max_mem(3);
    const RE2 parsed(Piece(pattern), parse_only);
    if (!parsed.ok() && parsed.error_code() != RE2::ErrorPatternTooLarge) {
      return absl::InternalError(
          absl::StrCat("Could not compile '", parsed.pattern(), "': ", parsed.error()));
    }
  }
  out->copies_ = std::make_unique<Pattern::Copies>(pattern);
  return absl::OkStatus();
}

}  // namespace nlp::universal_preprocessor::re2_util
