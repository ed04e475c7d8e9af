// The input record of every neural model back end.
#ifndef LEXORA_QUORREL_DEVICE_MT_EMBEDDED_BATCH_H_
#define LEXORA_QUORREL_DEVICE_MT_EMBEDDED_BATCH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace quorrel::device::mt::embedded {

// Up to `batch_size_ub()` source sentences, each as its token strings and token ids, with the
// ids laid out as a dense `sequence_length_ub()` x `batch_size_ub()` matrix, a padding mask
// and per-sentence lengths, ready to be copied into model tensors.
//
// Layout: the element of sentence b at position t lies at t * batch_size_ub() + b when
// time_major(), and at b * sequence_length_ub() + t otherwise. The arrays always have their
// full bound size. A batch is filled once and never cleared; it owns its storage and is
// movable. Not thread-safe while being filled; read-only afterwards.
class Batch {
 public:
  // For bounds that come from outside (model files): INVALID_ARGUMENT when a bound is not
  // above 0, instead of the constructor's check failure.
  static absl::StatusOr<Batch> Create(int32_t sequence_length_ub, int32_t batch_size_ub,
                                      bool reverse_ids, bool time_major);

  // REQUIRES: both bounds above 0 (check failure otherwise).
  Batch(int32_t sequence_length_ub, int32_t batch_size_ub, bool reverse_ids, bool time_major);

  Batch(Batch&&) = default;
  Batch& operator=(Batch&&) = default;

  // Stores the next sentence. Returns false and changes nothing (arguments included) when
  // the batch is full or either list is empty. Ids longer than the length bound are cut to
  // it, the last id taking the last kept place; with reverse_ids() all ids but the last are
  // stored in reverse order.
  bool AddSequence(std::vector<std::string>& tokens, std::vector<int32_t>& ids);
  bool AddSequence(std::vector<std::string>&& tokens, std::vector<int32_t>&& ids) {
    return AddSequence(tokens, ids);
  }

  // Adds one sentence per non-empty line "tokens<TAB>ids" (both blank-separated). Stops with
  // false at the first malformed line or refused sentence; the sentences added before stay.
  bool AddSequencesFromText(std::string_view text);

  // Index of (sentence b, position t) in ids(), padding().
  int32_t Index(int32_t b, int32_t t) const {
    return time_major_ ? t * batch_size_ub_ + b : b * sequence_length_ub_ + t;
  }

  int32_t sequence_length_ub() const { return sequence_length_ub_; }
  int32_t batch_size_ub() const { return batch_size_ub_; }
  bool reverse_ids() const { return reverse_ids_; }
  bool time_major() const { return time_major_; }
  // Length of the longest sequence stored; 0 when empty.
  int32_t max_sequence_length() const { return max_sequence_length_; }
  // Sentences stored.
  int32_t batch_size() const { return batch_size_; }
  // batch_size_ub() entries; those of empty slots are empty.
  const std::vector<std::vector<std::string>>& tokens() const { return tokens_; }
  // Token ids; 0 where nothing was stored.
  const std::vector<int32_t>& ids() const { return ids_; }
  // 0.0 at stored positions, 1.0 everywhere else.
  const std::vector<float>& padding() const { return padding_; }
  // Stored length per slot; 0 for empty slots.
  const std::vector<int32_t>& sequence_lengths() const { return sequence_lengths_; }

 private:
  int32_t sequence_length_ub_;
  int32_t batch_size_ub_;
  bool reverse_ids_;
  bool time_major_;
  int32_t max_sequence_length_ = 0;
  int32_t batch_size_ = 0;
  std::vector<std::vector<std::string>> tokens_;
  std::vector<int32_t> ids_;
  std::vector<float> padding_;
  std::vector<int32_t> sequence_lengths_;
};

}  // namespace quorrel::device::mt::embedded

#endif  // LEXORA_QUORREL_DEVICE_MT_EMBEDDED_BATCH_H_
