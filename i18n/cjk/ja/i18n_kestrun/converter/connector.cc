/*
 * Checks a connection cost image once and then answers lookups straight from its bytes. Create
 * makes the object and runs Init, which walks the rows in order, checks that each lies inside the
 * image and builds a Row of pointers into it. LookupCost asks the Row for a stored value and falls
 * back to the row's default cost. GetTransitionCost puts the cache in front of that; the rows do
 * not change after Init, so the mutex is there for the cache arrays.
 */
#include "i18n/cjk/ja/i18n_kestrun/converter/connector.h"

#include <cstring>

#include "base/logging.h"

namespace i18n_kestrun {
namespace {

constexpr uint32_t kEmptyKey = 0xFFFFFFFF;
constexpr uint16_t kOneByteMax = 255;
constexpr uint16_t kOneByteMaxCost = 30000;

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

Connector::Row::Row() : chunk_bits_index_(4), compact_bits_index_(4) {}

bool Connector::Row::Init(const uint8_t* chunk_bits, size_t chunk_bits_size,
                          const uint8_t* compact_bits, size_t compact_bits_size,
                          const uint8_t* values, size_t values_size, bool use_1byte_value) {
  values_ = values;
  values_size_ = values_size;
  use_1byte_value_ = use_1byte_value;
  return chunk_bits_index_.Init(chunk_bits, static_cast<int>(chunk_bits_size), 0, 0) &&
         compact_bits_index_.Init(compact_bits, static_cast<int>(compact_bits_size), 0, 0);
}

// Two ranks turn a column into a value index. The first counts the set chunks before this one, as
// only those have compact bits; the second counts the stored columns before this one. With compact
// bits 0x06, column 2 has one stored column before it, so it reads value 1, at bytes 2 and 3 when
// values are two bytes wide.
bool Connector::Row::GetValue(uint16_t lid, uint16_t* value) const {
  const int chunk = lid / 8;
  if (chunk >= chunk_bits_index_.bits() || !chunk_bits_index_.Get(chunk)) return false;
  const int p = 8 * chunk_bits_index_.Rank1(chunk) + lid % 8;
  if (p >= compact_bits_index_.bits() || !compact_bits_index_.Get(p)) return false;
  const size_t i = static_cast<size_t>(compact_bits_index_.Rank1(p));
  if (use_1byte_value_) {
    if (i >= values_size_) return false;
    *value = values_[i] == kOneByteMax ? kOneByteMaxCost : values_[i];
  } else {
    if (i >= values_size_ / 2) return false;
    *value = ReadU16(values_ + 2 * i);
  }
  return true;
}

Connector::Connector(int cache_size)
    : cache_size_(cache_size), cache_mask_(static_cast<uint32_t>(cache_size - 1)) {
  cache_key_ = std::make_unique<uint32_t[]>(static_cast<size_t>(cache_size));
  cache_value_ = std::make_unique<int[]>(static_cast<size_t>(cache_size));
}

Connector::~Connector() = default;

std::unique_ptr<Connector> Connector::Create(const char* image, size_t size, int cache_size) {
  // The slot is picked with a mask of cache_size - 1, which reaches every slot only when the size
  // is a power of two.
  LX_CHECK(cache_size > 0 && (cache_size & (cache_size - 1)) == 0) << cache_size;
  std::unique_ptr<Connector> connector(new Connector(cache_size));
  if (!connector->Init(image, size)) return nullptr;
  return connector;
}

bool Connector::Init(const char* image, size_t size) {
  const uint8_t* base = reinterpret_cast<const uint8_t*>(image);
  if (image == nullptr || size < 8) {
    LX_LOG(ERROR) << "Check failed: connector image of " << size << " bytes has no header";
    return false;
  }
  if (ReadU16(base) != kConnectorMagicNumber) {
    LX_LOG(ERROR) << "Check failed: kConnectorMagicNumber == ptr[0]";
    return false;
  }
  resolution_ = ReadU16(base + 2);
  const size_t rsize = ReadU16(base + 4);
  const size_t lsize = ReadU16(base + 6);
  if (rsize != lsize) {
    LX_LOG(ERROR) << "Check failed: rsize == lsize The connector matrix should be square.";
    return false;
  }
  const size_t n = rsize;
  // For n = 3 this is 8 + 2 * 4 = 16, with one padding word, so the first row starts on a multiple
  // of 4. The row checks below keep that alignment.
  size_t offset = 8 + 2 * (n + n % 2);
  if (offset > size) {
    LX_LOG(ERROR) << "Check failed: the default costs of " << n << " rows end past the image ("
                  << size << " bytes)";
    return false;
  }
  default_cost_ = base + 8;
  // One bit per chunk of 8 columns, rounded up to whole 32-bit words: n = 256 has 32 chunks and
  // takes 4 bytes, n = 257 has 33 and takes 8.
  const size_t chunk_bits_size = 4 * (((n + 7) / 8 + 31) / 32);
  const bool use_1byte_value = resolution_ != 1;
  rows_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The subtraction cannot wrap, since offset never passes size: it was checked above and grows
    // only by row sizes that fit. This check must come before the two row sizes are read.
    if (size - offset < 4 + chunk_bits_size) {
      LX_LOG(ERROR) << "Check failed: row " << i << " at offset " << offset
                    << " ends past the image (" << size << " bytes)";
      return false;
    }
    const size_t compact_bits_size = ReadU16(base + offset);
    const size_t values_size = ReadU16(base + offset + 2);
    if (compact_bits_size % 4 != 0) {
      LX_LOG(ERROR) << "Check failed: compact_bits_size % 4 == 0 (row " << i << ")";
      return false;
    }
    if (values_size % 4 != 0) {
      LX_LOG(ERROR) << "Check failed: values_size % 4 == 0 (row " << i << ")";
      return false;
    }
    const size_t row_size = 4 + chunk_bits_size + compact_bits_size + values_size;
    if (size - offset < row_size) {
      LX_LOG(ERROR) << "Check failed: row " << i << " at offset " << offset
                    << " ends past the image (" << size << " bytes)";
      return false;
    }
    const uint8_t* chunk_bits = base + offset + 4;
    const uint8_t* compact_bits = chunk_bits + chunk_bits_size;
    const uint8_t* values = compact_bits + compact_bits_size;
    auto row = std::make_unique<Row>();
    if (!row->Init(chunk_bits, chunk_bits_size, compact_bits, compact_bits_size, values,
                   values_size, use_1byte_value)) {
      LX_LOG(ERROR) << "Check failed: row " << i << " cannot be indexed";
      return false;
    }
    rows_.push_back(std::move(row));
    offset += row_size;
  }
  // The key array starts zeroed, and 0 is the key of the pair (0, 0). Without this call the first
  // lookup of that pair would hit and return the zeroed value.
  ClearCache();
  return true;
}

int Connector::LookupCost(uint16_t rid, uint16_t lid) const {
  if (rid >= rows_.size() || lid >= rows_.size()) return kInvalidCost;
  uint16_t value = 0;
  // The default cost is returned as stored; the resolution multiplies stored values only.
  if (!rows_[rid]->GetValue(lid, &value)) return ReadU16(default_cost_ + 2 * rid);
  return resolution_ * value;
}

int Connector::GetTransitionCost(uint16_t rid, uint16_t lid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Different pairs can share a slot: with 4 slots, (0, 1) and (1, 2) both land in slot 1. The
  // full pair in the key tells them apart, and a miss overwrites the slot.
  const uint32_t slot = (3u * rid + lid) & cache_mask_;
  const uint32_t key = static_cast<uint32_t>(lid) | static_cast<uint32_t>(rid) << 16;
  if (cache_key_[slot] == key) return cache_value_[slot];
  const int cost = LookupCost(rid, lid);
  cache_key_[slot] = key;
  cache_value_[slot] = cost;
  return cost;
}

void Connector::ClearCache() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < cache_size_; ++i) cache_key_[static_cast<size_t>(i)] = kEmptyKey;
}

}  // namespace i18n_kestrun
