/*
 * Reads approximate tables from a container stream and answers queries on 64-bit keys.
 * LoadApproxTable reads the stored type, creates the matching class and calls its Load, which
 * consumes the blocks in their stored order: the header first, then the array and hash functions
 * for the filters, then whatever the class adds. The filters' loads also compare the hash moduli
 * with the array's size, because the query code here makes no range check of its own. A table may
 * therefore be queried only after its Load has returned true.
 */
#include "nlp/approx_map/approx_table.h"

#include <algorithm>

#include "base/logging.h"

namespace nlp {
namespace {

constexpr uint64_t kHashSize = 24;
// Three 4-byte rates and two 8-byte counts make 28. The padding after the header is worked out
// from this sum, so a field added to LoadHeader must be added here too, or each later read starts
// at the wrong byte.
constexpr uint64_t kTableHeaderSize = 28;
// Subtypes 3 and 4 place the second and third slot up to this far above the first.
constexpr uint64_t kOneHashSpan = 0xFFFF;

// These numbers are stored in the images, so changing one makes existing tables load as another
// type or not at all.
constexpr uint32_t kBloomierFilterType = 0;
constexpr uint32_t kUnaryBloomFilterType = 2;
constexpr uint32_t kTestTableType = 4;

}  // namespace

bool UniversalHash<unsigned long long>::Load(approx_map::InputReader* reader,
                                             int padding_factor) {
  uint64_t p = 0;
  if (!approx_map::ReadValue(reader, &a_) || !approx_map::ReadValue(reader, &b_) ||
      !approx_map::ReadValue(reader, &p)) {
    return false;
  }
  // The modulus goes through set_range and not straight into p_, because Remainder relies on a
  // reciprocal that must match it.
  set_range(p);
  return approx_map::SkipPadding(reader, kHashSize, padding_factor);
}

bool ApproxTable::IncreaseFalsePositiveRate(int /*bits*/) { return false; }

bool ApproxTable::LoadHeader(approx_map::InputReader* reader, int padding_factor) {
  if (!approx_map::ReadValue(reader, &false_positive_rate_)) {
    LX_LOG(WARNING) << "Failed to read false_positive_rate.";
    return false;
  }
  if (!approx_map::ReadValue(reader, &false_negative_rate_)) {
    LX_LOG(WARNING) << "Failed to read false_negative_rate.";
    return false;
  }
  if (!approx_map::ReadValue(reader, &misassignment_rate_)) {
    LX_LOG(WARNING) << "Failed to read misassignment_rate.";
    return false;
  }
  if (!approx_map::ReadValue(reader, &num_keys_)) {
    LX_LOG(WARNING) << "Failed to read num_keys.";
    return false;
  }
  if (!approx_map::ReadValue(reader, &max_code_)) {
    LX_LOG(WARNING) << "Failed to read max_code.";
    return false;
  }
  return approx_map::SkipPadding(reader, kTableHeaderSize, padding_factor);
}

bool ApproxTable::LoadApproxArray(approx_map::InputReader* reader, int padding_factor) {
  array_.reset(ApproxArray::LoadApproxArray(reader, padding_factor));
  if (array_ == nullptr) {
    LX_LOG(WARNING) << "Failed to load ApproxArray..";
    return false;
  }
  return true;
}

bool ApproxTable::LoadHashFuncs(approx_map::InputReader* reader, int padding_factor) {
  uint32_t count = 0;
  if (!approx_map::ReadValue(reader, &count)) {
    LX_LOG(WARNING) << "Failed to read num_hash_functions.";
    return false;
  }
  if (!approx_map::SkipPadding(reader, 4, padding_factor)) return false;
  // The count is outside input: it must fit in the bytes left before the vector grows.
  const uint64_t each = kHashSize + approx_map::PaddingAfter(kHashSize, padding_factor);
  // When each is 24, 100 remaining bytes allow at most four functions, and a count of five is
  // refused before hashes_ is resized.
  if (count > reader->GetNumAvailableBytes() / each) {
    LX_LOG(WARNING) << "Not enough bytes: available " << reader->GetNumAvailableBytes()
                    << " < required " << uint64_t{count} * each << " for " << count
                    << " hash functions.";
    LX_LOG(WARNING) << "Failed to read num_hash_functions.";
    return false;
  }
  hashes_.assign(count, UniversalHash<unsigned long long>());
  for (uint32_t i = 0; i < count; ++i) {
    if (!hashes_[i].Load(reader, padding_factor)) {
      LX_LOG(WARNING) << "Failed to initialzied hashes[" << i << "]";
      return false;
    }
  }
  return true;
}

bool ApproxTable::CheckHashRanges(size_t count, uint64_t limit) const {
  // Extra stored functions are allowed and left unchecked, since the query uses only the first
  // count of them.
  if (hashes_.size() < count) {
    LX_LOG(WARNING) << "Table stores " << hashes_.size() << " hash functions; its query uses "
                    << count << ".";
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint64_t p = hashes_[i].p();
    // A modulus p yields 0 .. p - 1, so p may equal the limit: with limit 100, p = 100 reaches
    // slot 99 and passes, while 101 fails. A limit of 0 refuses any p.
    if (p == 0 || p > limit) {
      LX_LOG(WARNING) << "Hash function " << i << " has modulus " << p
                      << ", outside the array's range of " << limit << ".";
      return false;
    }
  }
  return true;
}

bool BoundedTable::BoundedQuery(const uint64_t& key, const uint64_t& bound,
                                uint64_t* code) const {
  // The code is written before it is compared with bound, so *code may have changed even when the
  // result is false.
  return Query(key, code) && *code <= bound;
}

// Bloomier filters.

bool BloomierFilter::Query(const uint64_t& key, uint64_t* code) const {
  return QuerySlots(key, SlotsOf(key), code);
}

// Shortening the mask leaves fewer bits to tell foreign keys apart: 0xFFFF with bits = 4 becomes
// 0xFFF. This writes members that queries read, without a lock, so it must not run while another
// thread queries the filter.
bool BloomierFilter::IncreaseFalsePositiveRate(int bits) {
  if (bits < 0 || false_positive_rate_ < bits) {
    LX_LOG(WARNING) << "Can't have a negative false positive rate.";
    return false;
  }
  // The flag permits one successful call. A refused call does not use it up, because increased_ is
  // set only at the end.
  if (increased_) {
    LX_LOG(WARNING) << "Can't call IncreaseFalsePositiveRate " << " more than once.";
    return false;
  }
  // bits lies in 0 .. false_positive_rate_ here; shifts of 64 or more clear the mask.
  fingerprint_mask_ = bits >= 64 ? 0 : fingerprint_mask_ >> bits;
  false_positive_rate_ = bits >= 32 ? 0 : false_positive_rate_ >> bits;
  increased_ = true;
  LX_LOG(INFO) << "reduced fingerprint_mask_ = " << fingerprint_mask_;
  return true;
}

bool BloomierFilter::CheckSlots() const {
  return CheckHashRanges(QueryHashCount(), array_->addresses());
}

bool BloomierFilter::Load(approx_map::InputReader* reader, int padding_factor) {
  if (!LoadHeader(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load header.";
    return false;
  }
  if (!LoadApproxArray(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load ApproxArray.";
    return false;
  }
  if (!LoadHashFuncs(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load hash functions.";
    return false;
  }
  // This hash needs no range check, because its result is masked into the code and never used as a
  // slot. Subtype 4 must read it as well to keep its place in the stream, although its query takes
  // the fingerprint from the key.
  if (!fingerprint_.Load(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load fingerprint parameters.";
    return false;
  }
  if (!approx_map::ReadValue(reader, &fingerprint_mask_) ||
      !approx_map::SkipPadding(reader, 8, padding_factor)) {
    LX_LOG(WARNING) << "Failed to read fingerprint_mask";
    return false;
  }
  // CheckSlots is virtual, so subtypes 3 and 4 get their own stricter check from this shared Load.
  return CheckSlots();
}

bool FastBloomierFilter::Load(approx_map::InputReader* reader, int padding_factor) {
  if (!BloomierFilter::Load(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load BloomierFilter.";
    return false;
  }
  if (array_ == nullptr) {
    LX_LOG(WARNING) << "Failed to cast to FastApproxVarWidthArray.";
    return false;
  }
  // Any array type reads the same elements; the fast one only reads them differently.
  fast_array_ = dynamic_cast<const FastApproxVarWidthArray*>(array_.get());
  return true;
}

void FastOneHashBloomierFilter::Slots(uint64_t key, uint64_t* s0, uint64_t* s1,
                                      uint64_t* s2) const {
  const UniversalHash<unsigned long long>& h = hashes_[0];
  // One hash supplies all three slots: the top 32 bits are reduced to s0, and bits 16 to 31 and 0
  // to 15 are the distances to s1 and s2. With p = 1000 and g = 0x0000000500020003 the slots are
  // 5, 7 and 8.
  const uint64_t g = h.a() * key + h.b();
  const uint64_t first = h.p() == 0 ? g >> 32 : h.Remainder(g >> 32);
  *s0 = first;
  *s1 = static_cast<uint32_t>(first + ((g >> 16) & kOneHashSpan));
  *s2 = static_cast<uint32_t>(first + (g & kOneHashSpan));
}

bool FastOneHashBloomierFilter::CheckSlots() const {
  // s0 < p and the other two at most 65535 above it (below 2^32 + 65535 either way).
  const uint64_t n = array_->addresses();
  // The highest slot is (p - 1) + 65535, so p may be at most n - 65535. With n = 70000 the limit
  // is 4465 and the highest slot 69999. An array of 65535 elements or fewer gives limit 0 and is
  // refused.
  return CheckHashRanges(1, n < kOneHashSpan ? 0 : n - kOneHashSpan);
}

bool FastOneHashBloomierFilter::Query(const uint64_t& key, uint64_t* code) const {
  uint64_t s0, s1, s2;
  Slots(key, &s0, &s1, &s2);
  *code = Combine(fingerprint_(key), s0, s1, s2);
  // This comparison is the membership test. A stored key's cells and fingerprint cancel to its
  // code, which is at most max_code_, while a foreign key gives more or less arbitrary bits. With
  // a 16-bit mask and max_code_ = 15, about 16 in 65536 foreign keys would pass.
  return *code <= max_code_;
}

bool FastOneHashUseHighBitsBloomierFilter::Query(const uint64_t& key, uint64_t* code) const {
  uint64_t s0, s1, s2;
  Slots(key, &s0, &s1, &s2);
  *code = Combine(key >> 10, s0, s1, s2);
  return *code <= max_code_;
}

bool FastOneHashUseHighBitsBloomierFilter::Load(approx_map::InputReader* reader,
                                                int padding_factor) {
  if (!FastOneHashBloomierFilter::Load(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load base class data.";
    return false;
  }
  // This field lies behind all the base class data, so it can be read only after the base Load has
  // moved the reader past them.
  if (!approx_map::ReadValue(reader, &max_table_index_bits_) ||
      !approx_map::SkipPadding(reader, 4, padding_factor)) {
    LX_LOG(WARNING) << "Failed to read max_table_index_bits_ from file.";
    return false;
  }
  return true;
}

// Test table.

bool TestTable::Query(const uint64_t& key, uint64_t* code) const {
  const auto it = entries_.find(key);
  // Unlike the Bloomier filters, a miss here leaves *code as it was.
  if (it == entries_.end()) return false;
  *code = it->second;
  return true;
}

bool TestTable::Load(approx_map::InputReader* reader, int padding_factor) {
  entries_.clear();
  if (!LoadHeader(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load header.";
    return false;
  }
  // An entry takes 16 bytes, 8 for the key and 8 for the code. Dividing the available bytes avoids
  // the overflow that multiplying a huge num_keys_ could cause, and once this check has passed, 16
  // * num_keys_ at the end cannot wrap either.
  if (num_keys_ > reader->GetNumAvailableBytes() / 16) {
    LX_LOG(WARNING) << "Not enough bytes: available " << reader->GetNumAvailableBytes()
                    << " for " << num_keys_ << " entries.";
    LX_LOG(WARNING) << "Failed to read key.";
    return false;
  }
  for (uint64_t i = 0; i < num_keys_; ++i) {
    uint64_t key = 0, code = 0;
    if (!approx_map::ReadValue(reader, &key)) {
      LX_LOG(WARNING) << "Failed to read key.";
      return false;
    }
    if (!approx_map::ReadValue(reader, &code)) {
      LX_LOG(WARNING) << "Failed to read code.";
      return false;
    }
    entries_[key] = code;  // a later entry for the same key wins
  }
  return approx_map::SkipPadding(reader, 16 * num_keys_, padding_factor);
}

// Unary Bloom filter.

uint32_t UnaryBloomFilter::LeadingHits(uint64_t key, uint64_t limit) const {
  // Counting stops at the first clear bit, so the order of hashes_ matters: bits 1, 1, 0, 1 give
  // two hits, not three. The limit only shortens the run and never reads past the stored
  // functions.
  const uint64_t n = std::min<uint64_t>(hashes_.size(), limit);
  uint32_t hits = 0;
  while (hits < n && bits_->GetBit(hashes_[hits](key))) ++hits;
  return hits;
}

// With F = 4 and D = 3, ten hits give (10 - 4) / 3 = 2. Eleven hits also give 2, so a stray extra
// hit or so need not change the code.
uint64_t UnaryBloomFilter::CodeOf(uint32_t hits) const {
  // A stored D of 0 would otherwise divide by zero.
  if (misassignment_rate_ == 0) return 0;
  // (hits - F) / D as 32-bit signed numbers, truncating toward zero; done in 64 bits so
  // that no stored rate can overflow the division.
  const int32_t excess = static_cast<int32_t>(hits - static_cast<uint32_t>(false_positive_rate_));
  const int32_t code = static_cast<int32_t>(int64_t{excess} / int64_t{misassignment_rate_});
  return static_cast<uint64_t>(int64_t{code});
}

bool UnaryBloomFilter::Query(const uint64_t& key, uint64_t* code) const {
  if (bits_ == nullptr) {
    LX_LOG(WARNING) << "Bloom filter was not initialized.";
    return false;
  }
  const uint32_t hits = LeadingHits(key, hashes_.size());
  // Fewer than F hits means the key is absent. The comparison is made in 64 bits to keep a
  // negative stored rate negative; converted to uint32_t, -1 would become 4294967295 and turn away
  // practically every key.
  if (static_cast<int64_t>(hits) < false_positive_rate_) return false;
  *code = CodeOf(hits);
  return true;
}

// Caps the code at the bound, where the base class version rejects a larger one. With F = 4, D = 3
// and bound = 2 the limit is 10, so a key of code 5, which has 19 set positions, is counted only
// to 10 and returned as code 2.
bool UnaryBloomFilter::BoundedQuery(const uint64_t& key, const uint64_t& bound,
                                    uint64_t* code) const {
  if (bits_ == nullptr) {
    LX_LOG(WARNING) << "Bloom filter was not initialized.";
    return false;
  }
  // limit = F + D * min(bound, max_code) in wrapping 32-bit signed arithmetic.
  const uint32_t least = static_cast<uint32_t>(std::min(bound, max_code_));
  const int32_t limit = static_cast<int32_t>(static_cast<uint32_t>(false_positive_rate_) +
                                             static_cast<uint32_t>(misassignment_rate_) * least);
  // A negative limit converted to uint64_t would become huge and lift the cap, so anything below 1
  // counts as no hits.
  const uint32_t hits = limit < 1 ? 0 : LeadingHits(key, static_cast<uint64_t>(limit));
  if (static_cast<int64_t>(hits) < false_positive_rate_) return false;
  *code = CodeOf(hits);
  return true;
}

bool UnaryBloomFilter::Load(approx_map::InputReader* reader, int padding_factor) {
  if (!LoadHeader(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load header.";
    return false;
  }
  if (!ApproxTable::LoadApproxArray(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load ApproxArray.";
    return false;
  }
  if (!LoadHashFuncs(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load hash functions.";
    return false;
  }
  // This is a second pointer to the array that array_ owns, so array_ must not be replaced while
  // bits_ is in use. The queries take a null bits_ as a filter not yet loaded.
  bits_ = array_.get();
  if (bits_ == nullptr) {
    LX_LOG(WARNING) << "ApproxArray was not initialized.";
    return false;
  }
  // Positions are bits of the cell stream, whatever the element width.
  return CheckHashRanges(hashes_.size(), 64 * bits_->cells());
}

// Dispatch from the stored type to the table class.

ApproxTable* ApproxTable::LoadApproxTable(approx_map::InputReader* reader, int padding_factor) {
  uint32_t table_type = 0, subtype = 0;
  if (!approx_map::ReadValue(reader, &table_type)) {
    LX_LOG(WARNING) << "Failed to read table_type.";
    return nullptr;
  }
  if (!approx_map::ReadValue(reader, &subtype)) {
    LX_LOG(WARNING) << "Failed to read subtype.";
    return nullptr;
  }
  // Type and subtype are padded together as one 8-byte item, not one by one.
  if (!approx_map::SkipPadding(reader, 8, padding_factor)) return nullptr;
  std::unique_ptr<ApproxTable> table;
  switch (table_type) {
    case kBloomierFilterType:
      // Only the Bloomier filters choose by subtype. For the other types it is read, to keep the
      // stream position, and then ignored.
      switch (subtype) {
        case 1:
          table = std::make_unique<BloomierFilter>();
          break;
        case 2:
          table = std::make_unique<FastBloomierFilter>();
          break;
        case 3:
          table = std::make_unique<FastOneHashBloomierFilter>();
          break;
        case 4:
          table = std::make_unique<FastOneHashUseHighBitsBloomierFilter>();
          break;
        default:
          LX_LOG(WARNING) << "Unrecognized Subtype of BloomierFilter.";
          LX_LOG(WARNING) << "Failed to initialize ApproxTable.";
          return nullptr;
      }
      break;
    case kUnaryBloomFilterType:
      table = std::make_unique<UnaryBloomFilter>();
      break;
    case kTestTableType:
      table = std::make_unique<TestTable>();
      break;
    default:
      LX_LOG(WARNING) << "Unknown ApproxTable implementation: " << table_type;
      return nullptr;
  }
  // A table whose load failed may hold unchecked hash ranges, so it must not reach the caller; the
  // unique_ptr frees it on return.
  if (!table->Load(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load data into ApproxTable.";
    return nullptr;
  }
  return table.release();
}

}  // namespace nlp
