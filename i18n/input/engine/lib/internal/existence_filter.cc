/*
 * Sizes, fills, queries and stores a Bloom filter. Insert and Exists must derive the same bit
 * positions from a key, or inserted keys would be reported absent. Initialize and Load prepare the
 * new bits in a local handle and assign the fields last, so a failure leaves the earlier filter in
 * use.
 */
#include "i18n/input/engine/lib/internal/existence_filter.h"

#include <bit>
#include <cmath>
#include <limits>

#include "base/logging.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine {
namespace {

constexpr size_t kAlignment = 8;
constexpr int kMaxOptimalHashes = 7;
// Far above any list of words a filter is built for.
constexpr double kMaxOptimalBytes = double{1ULL << 40};

// Rotating a 64-bit key by 8 bits leaves its remainders by 3, 5 and 17 unchanged, because 256 is 1
// modulo 255. If the bit count shared such a factor, all probes of a key would fall in one residue
// class and coincide more often.
bool DivisibleBy17Or5Or3(uint64_t n) { return n % 17 == 0 || n % 5 == 0 || n % 3 == 0; }

}  // namespace

bool ExistenceFilter::Initialize(int num_hashes, size_t num_bytes) {
  MemoryChunk bits;
  if (num_bytes > 0 && !bits.Resize(num_bytes)) return false;
  initialized_ = true;
  num_hashes_ = num_hashes;
  num_bits_ = uint64_t{8} * num_bytes;
  bits_ = bits;
  return true;
}

bool ExistenceFilter::InitializeWithOptimalParameters(int expected_count,
                                                      double false_positive_rate) {
  if (expected_count < 0 || !(false_positive_rate > 0.0 && false_positive_rate < 1.0)) {
    return false;
  }
  if (expected_count == 0) return Initialize(1, 1);
  int best_hashes = 1;
  double best_bits = std::numeric_limits<double>::infinity();
  for (int k = 1; k <= kMaxOptimalHashes; ++k) {
    // Solves rate = (1 - e^(-k * count / bits))^k for bits. For 1000 keys at 0.01, k = 7 needs the
    // fewest, about 9593, hence 1200 bytes.
    const double bits = -k * static_cast<double>(expected_count) /
                        std::log(1.0 - std::pow(false_positive_rate, 1.0 / k));
    if (bits < best_bits) {
      best_bits = bits;
      best_hashes = k;
    }
  }
  const double bytes_needed = std::ceil(best_bits / 8);
  if (!(bytes_needed <= kMaxOptimalBytes)) return false;
  uint64_t bytes = static_cast<uint64_t>(bytes_needed);
  // Rounds up to a multiple of 255 and adds 1, which leaves remainder 1 for all three divisors:
  // 1200 becomes 1276.
  if (DivisibleBy17Or5Or3(bytes)) bytes = (bytes + 254) / 255 * 255 + 1;
  // A power of two would make each probe a plain slice of the key's bits, overlapping its
  // neighbours. A size of 200 becomes 256 above, then passes 260 and 264 to stop at 268.
  if (std::has_single_bit(bytes)) {
    do {
      bytes += 4;
    } while (std::has_single_bit(bytes) || DivisibleBy17Or5Or3(bytes));
  }
  return Initialize(best_hashes, static_cast<size_t>(bytes));
}

void ExistenceFilter::Insert(uint64_t key) {
  if (num_bits_ == 0) return;
  uint8_t* bits = bits_.GetBasePointer();
  if (bits == nullptr) return;
  for (int i = 0; i < num_hashes_; ++i) {
    // With 10208 bits, key 10221 gives bit 13, which is mask 0x20 in byte 1.
    const uint64_t bit = key % num_bits_;
    bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    key = std::rotr(key, 8);
  }
}

bool ExistenceFilter::Exists(uint64_t key) const {
  // Tested before the bit count, so a default-constructed filter, with neither hashes nor bits,
  // reports every key present.
  if (num_hashes_ < 1) return true;
  if (num_bits_ == 0) return false;
  const uint8_t* bits = bits_.GetConstBasePointer();
  for (int i = 0; i < num_hashes_; ++i) {
    const uint64_t bit = key % num_bits_;
    if ((bits[bit / 8] & (1u << (bit % 8))) == 0) return false;
    key = std::rotr(key, 8);
  }
  return true;
}

size_t ExistenceFilter::Load(const MemoryChunk& chunk) {
  const uint8_t* base = chunk.GetConstBasePointer();
  const size_t size = static_cast<size_t>(chunk.GetSize());
  size_t cursor = 0;
  uint64_t stored_hashes = 0;
  if (!buffer_utils::ReadFromPtr(base, size, 8, &cursor, &stored_hashes)) {
    LX_LOG(ERROR) << "Failed to read num_hashes";
    return 0;
  }
  uint64_t num_bits = 0;
  if (!buffer_utils::ReadFromPtr(base, size, 8, &cursor, &num_bits)) {
    LX_LOG(ERROR) << "Failed to read bit vector length";
    return 0;
  }
  MemoryChunk bits;
  // The array's padding must be there too: the reader stops at the padded end.
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, kAlignment, &cursor, &bits) ||
      cursor > size) {
    LX_LOG(ERROR) << "Failed to load bit vector chunk";
    return 0;
  }
  // Probes index the bits by num_bits and loop num_hashes times: both come from the file.
  const uint32_t num_hashes = static_cast<uint32_t>(stored_hashes);
  if (num_hashes > kMaxHashes) {
    LX_LOG(ERROR) << "Bloom filter asks for " << num_hashes << " probes per key, more than "
                  << kMaxHashes;
    return 0;
  }
  // Compares in whole bytes, as multiplying the size by 8 could overflow. Ten bits over one byte
  // are refused, since 10 / 8 = 1 leaves 2 bits over.
  if (num_bits / 8 > bits.GetSize() || (num_bits / 8 == bits.GetSize() && num_bits % 8 != 0)) {
    LX_LOG(ERROR) << "Bloom filter of " << num_bits << " bits holds only " << bits.GetSize()
                  << " bytes";
    return 0;
  }
  initialized_ = true;
  num_hashes_ = static_cast<int32_t>(num_hashes);
  num_bits_ = num_bits;
  bits_ = bits;
  return cursor;
}

bool ExistenceFilter::Persist(StoragePersisterInterface* persister) const {
  const uint64_t header[2] = {static_cast<uint32_t>(num_hashes_), num_bits_};
  return persister->Append(header, sizeof(header)) &&
         buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(bits_, kAlignment,
                                                                       persister);
}

// Three 8-byte words, the bits and their padding, as Persist writes them: 5 bytes of bits give 24
// + 5 + 3 = 32.
size_t ExistenceFilter::GetSerializedSizeInBytes() const {
  const size_t length = static_cast<size_t>(bits_.GetSize());
  return 24 + length + buffer_utils::PaddingOf(length, kAlignment);
}

}  // namespace z18a_vuvir::engine
