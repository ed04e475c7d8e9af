// A pool that hands out elements in runs from fixed-size chunks and takes them back all at
// once. Elements are default-constructed when their chunk is made and reused as they are:
// the caller clears what it takes. Not thread-safe.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_CONVERTER_FREE_LIST_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_CONVERTER_FREE_LIST_H_

#include <cstddef>
#include <memory>
#include <vector>

namespace i18n_kestrun {

template <typename T>
class FreeList {
 public:
  explicit FreeList(size_t chunk_size) : chunk_size_(chunk_size) {}
  FreeList(const FreeList&) = delete;
  FreeList& operator=(const FreeList&) = delete;

  // `n` consecutive elements. A run that would reach the end of the current chunk starts a
  // new one, so single requests use chunk_size - 1 elements of each chunk.
  // REQUIRES: n < chunk size.
  T* Alloc(size_t n = 1) {
    if (chunk_index_ == chunks_.size() || next_free_ + n >= chunk_size_) {
      if (chunk_index_ < chunks_.size()) ++chunk_index_;
      next_free_ = 0;
      if (chunk_index_ == chunks_.size()) chunks_.push_back(std::make_unique<T[]>(chunk_size_));
    }
    T* run = chunks_[chunk_index_].get() + next_free_;
    next_free_ += n;
    return run;
  }

  // Releases every chunk but the first.
  void Free() {
    if (chunks_.size() > 1) chunks_.resize(1);
    chunk_index_ = 0;
    next_free_ = 0;
  }

  size_t chunk_size() const { return chunk_size_; }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t chunk_index_ = 0;
  size_t next_free_ = 0;
  const size_t chunk_size_;
};

}  // namespace i18n_kestrun

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_CONVERTER_FREE_LIST_H_
