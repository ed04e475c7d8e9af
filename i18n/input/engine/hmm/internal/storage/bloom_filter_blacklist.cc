/*
 * Classifies words with four bloom filters and stores the set as a magic number, a version and the
 * filters in slot order, each aligned to kAlignment. The filters come either from
 * LoadFromMemoryChunk or from InitializeWithFilters. GetSensitiveFlag then hashes a word once and
 * combines the answers of the four filters into a small bit set.
 */
#include "i18n/input/engine/hmm/internal/storage/bloom_filter_blacklist.h"

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "util/hash/fingerprint2011.h"

namespace z18a_vuvir::engine::hmm {
namespace {}  // namespace

absl::StatusOr<size_t> BloomFilterBlacklist::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& /*load_option*/) {
  const uint8_t* base = chunk.GetConstBasePointer();
  const size_t size = static_cast<size_t>(chunk.GetSize());
  size_t cursor = 0;
  uint32_t magic = 0;
  if (!buffer_utils::ReadFromPtrAligned(base, size, 4, kAlignment, &cursor, &magic) ||
      magic != kMagic) {
    return absl::InvalidArgumentError(
        "Failed to read and verify magic number from given memory chunk.");
  }
  uint32_t version = 0;
  if (!buffer_utils::ReadFromPtrAligned(base, size, 4, kAlignment, &cursor, &version) ||
      version != kVersion) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Unsupported file version: %d.", static_cast<int32_t>(version)));
  }
  // The format stores no filter count or names, so the slots are filled in the same order in which
  // Persist writes them.
  for (std::unique_ptr<ExistenceFilter>& filter : filters_) {
    auto loaded = std::make_unique<ExistenceFilter>();
    if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kAlignment, &cursor, loaded.get()) ==
        0) {
      return absl::InvalidArgumentError("Failed to load bloom filter.");
    }
    filter = std::move(loaded);
  }
  return cursor;
}

bool BloomFilterBlacklist::Persist(StoragePersisterInterface* persister) const {
  const uint32_t magic = kMagic;
  const uint32_t version = kVersion;
  if (!buffer_utils::PersistAligned(&magic, sizeof(magic), kAlignment, persister) ||
      !buffer_utils::PersistAligned(&version, sizeof(version), kAlignment, persister)) {
    return false;
  }
  for (const std::unique_ptr<ExistenceFilter>& filter : filters_) {
    // A missing filter aborts here instead of returning false, so all four slots must be filled
    // before persisting.
    LX_CHECK(filter != nullptr);
    if (!storage_utils::PersistModelAligned(*filter, kAlignment, persister)) return false;
  }
  return true;
}

size_t BloomFilterBlacklist::GetSerializedSizeInBytes() const {
  size_t size = 16;
  for (const std::unique_ptr<ExistenceFilter>& filter : filters_) {
    // Empty slots add nothing, so the size can be asked for before the filters are set, unlike
    // Persist.
    if (filter != nullptr) size += filter->GetSerializedSizeInBytes();
  }
  return size;
}

void BloomFilterBlacklist::InitializeWithFilters(std::unique_ptr<ExistenceFilter> filter0,
                                                 std::unique_ptr<ExistenceFilter> filter1,
                                                 std::unique_ptr<ExistenceFilter> filter2,
                                                 std::unique_ptr<ExistenceFilter> filter3) {
  // Ownership passes to this object. The position decides the meaning, as GetSensitiveFlag treats
  // each slot differently.
  filters_ = {std::move(filter0), std::move(filter1), std::move(filter2), std::move(filter3)};
}

int32_t BloomFilterBlacklist::GetSensitiveFlag(std::string_view word) const {
  // With any slot empty, no word is flagged.
  for (const std::unique_ptr<ExistenceFilter>& filter : filters_) {
    if (filter == nullptr) return 0;
  }
  const uint64_t key = Fingerprint2011(word.data(), word.size());
  // Filter 0 is a gate: a word it lacks gets 0 whatever the others hold. A bloom filter can report
  // a key that was not added but does not miss one that was, so the gate drops no word added to
  // it.
  if (!filters_[0]->Exists(key)) return 0;
  int32_t flags = 0;
  // Filter 2 takes precedence over filter 1, so values 1 and 2 are never combined, while 4 is
  // added independently. A word found in all four filters gets 2 | 4 = 6; one found only in filter
  // 0 gets 0.
  if (filters_[2]->Exists(key)) {
    flags = 2;
  } else if (filters_[1]->Exists(key)) {
    flags = 1;
  }
  if (filters_[3]->Exists(key)) flags |= 4;
  return flags;
}

LX_REGISTER_DATA_MODEL(BloomFilterBlacklist, "BloomFilterBlacklist", "PostprocesseTable")

}  // namespace z18a_vuvir::engine::hmm
