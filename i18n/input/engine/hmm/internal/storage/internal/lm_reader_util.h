// What the bigram, array-bigram, class, double-level and composed readers share: the
// floor score, load errors that name the reader, and little-endian reads of their
// sections (which need not be aligned for the value's width).
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_INTERNAL_LM_READER_UTIL_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_INTERNAL_LM_READER_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace z18a_vuvir::engine::hmm::lm_internal {

// What a reader answers for input it cannot score (an order it lacks, no words, ids of
// the wrong kind): far below any stored score, never the certain 0.
inline constexpr float kFloorScore = -100.0f;

// The internal error "[<reader>] <message>".
inline absl::Status LoadError(std::string_view reader, std::string_view message) {
  return absl::InternalError(absl::StrCat("[", std::string(reader), "] ", std::string(message)));
}

// Bounds the sub-models loaded under one outermost load of a model that nests others
// (composed, double-level) on this thread: hostile blobs could otherwise nest models in
// overlapping ranges and make one load take exponential time. One guard per nesting load.
class SubModelBudget {
 public:
  static constexpr int kMaxSubModels = 256;

  SubModelBudget() {
    if (Depth()++ == 0) Used() = 0;
  }
  ~SubModelBudget() { --Depth(); }
  SubModelBudget(const SubModelBudget&) = delete;
  SubModelBudget& operator=(const SubModelBudget&) = delete;

  // False once the outermost load has loaded kMaxSubModels sub-models.
  bool Take() { return ++Used() <= kMaxSubModels; }

 private:
  static int& Depth() {
    thread_local int depth = 0;
    return depth;
  }
  static int& Used() {
    thread_local int used = 0;
    return used;
  }
};

inline uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace z18a_vuvir::engine::hmm::lm_internal

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_INTERNAL_LM_READER_UTIL_H_
