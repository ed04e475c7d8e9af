/*
 * Turns a key into an id with one seeded hash, two reads of g_ and a rank in u_, and moves the
 * same state to and from a byte image. The constructor and Load both pass their parts through Fits
 * before they set loaded_, and the lookup, size and persist methods test that flag before they
 * touch either vector. Load, Persist and GetSerializedSizeInBytes must agree on one layout, a
 * 16-byte head and two padded images.
 */
#include "i18n/input/engine/hmm/internal/storage/minimal_perfect_hash.h"

#include <cstring>
#include <utility>

#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "util/hash/murmur.h"

namespace z18a_vuvir::engine::hmm {

MinimalPerfectHash::MinimalPerfectHash(uint64_t seed, uint32_t bucket_count,
                                       std::unique_ptr<BitVector> g,
                                       std::unique_ptr<BitVector> u)
    : seed_(seed), bucket_count_(bucket_count), g_(std::move(g)), u_(std::move(u)) {
  // The null tests have to come first, because the call to Fits dereferences both pointers.
  loaded_ = g_ != nullptr && u_ != nullptr && Fits(bucket_count_, *g_, *u_);
}

bool MinimalPerfectHash::Fits(uint32_t bucket_count, const BitVector& g, const BitVector& u) {
  // Widened to 64 bits because a 32-bit product could wrap: a count of 0x80000000 would need 0
  // bits and pass with vectors of any size.
  const uint64_t vertices = uint64_t{2} * bucket_count;
  if (g.size() < vertices || u.size() < vertices) return false;
  return bucket_count != 0 || u.num_1s() == 0;
}

size_t MinimalPerfectHash::Load(const MemoryChunk& chunk) {
  // Cleared up front, so a failed reload leaves the object unloaded; the members are replaced
  // further down, once every check has passed.
  loaded_ = false;
  const size_t size = static_cast<size_t>(chunk.GetSize());
  if (size < 16) return 0;
  const uint8_t* bytes = chunk.GetConstBasePointer();
  uint64_t seed = 0;
  uint32_t bucket_count = 0;
  std::memcpy(&seed, bytes, 8);
  std::memcpy(&bucket_count, bytes + 8, 4);
  size_t cursor = 16;
  auto g = std::make_unique<BitVector>();
  auto u = std::make_unique<BitVector>();
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &cursor, g.get()) == 0 ||
      storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &cursor, u.get()) == 0 ||
      !Fits(bucket_count, *g, *u)) {
    return 0;
  }
  seed_ = seed;
  bucket_count_ = bucket_count;
  g_ = std::move(g);
  u_ = std::move(u);
  loaded_ = true;
  return cursor;
}

bool MinimalPerfectHash::Persist(StoragePersisterInterface* persister) const {
  if (!loaded_ || persister == nullptr) return false;
  uint8_t head[16] = {};
  std::memcpy(head, &seed_, 8);
  std::memcpy(head + 8, &bucket_count_, 4);
  return persister->Append(head, sizeof(head)) &&
         storage_utils::PersistModelAligned(*g_, 8, persister) &&
         storage_utils::PersistModelAligned(*u_, 8, persister);
}

size_t MinimalPerfectHash::GetSerializedSizeInBytes() const {
  if (!loaded_) return 0;
  const size_t g = g_->GetSerializedSizeInBytes();
  const size_t u = u_->GetSerializedSizeInBytes();
  return 16 + g + buffer_utils::PaddingOf(g, 8) + u + buffer_utils::PaddingOf(u, 8);
}

size_t MinimalPerfectHash::Size() const { return loaded_ ? u_->num_1s() : 0; }

uint32_t MinimalPerfectHash::GetMinimalPerfectHash(const char* key, size_t length) const {
  if (!loaded_ || bucket_count_ == 0) return 0;
  const uint64_t h = Lexorx_util_hash::MurmurHash64WithSeed(key, length, seed_);
  const uint32_t p = static_cast<uint32_t>(h) % bucket_count_;
  // The low hash half picks p and the high half picks q. With n = 7 and hash 0x071717d2d36b6b11, p
  // is 2 and q is 7 + 5 = 12; equal bits in g_ choose 2, different bits choose 12.
  const uint64_t q = uint64_t{bucket_count_} + static_cast<uint32_t>(h >> 32) % bucket_count_;
  const uint64_t vertex = ((*g_)[p] != (*g_)[q]) ? q : p;
  return static_cast<uint32_t>(u_->rank1(vertex));
}

}  // namespace z18a_vuvir::engine::hmm
