#include "util/hash/crc.h"

#include <cstring>
#include <type_traits>

#include "absl/synchronization/mutex.h"
#include "base/logging.h"
#include "util/hash/internal/crc_internal.h"
#include "util/hash/internal/little_endian.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

using u128 = unsigned __int128;

struct DefaultPoly {
  int degree;
  uint64_t lo;
  uint64_t hi;
};

// Stored checksums and fingerprints depend on these. Other degrees have no default.
constexpr DefaultPoly kDefaultPolys[] = {
    {8, 0xaf, 0},
    {16, 0x9f18, 0},
    {32, 0xb9e50c1d, 0},
    {64, 0xab0547580daac74e, 0},
    {128, 0x21fe865c87bc0e61, 0xeca61dca77452c88},
};

// Added by Scramble before it rotates; any constant serves, nothing stored depends on it.
constexpr uint64_t kScrambleLo = 0x9e3779b97f4a7c15;
constexpr uint64_t kScrambleHi = 0xf39cc0605cedc834;

template <typename Word>
Word ToWord(uint64_t lo, uint64_t hi) {
  if constexpr (sizeof(Word) > 8) {
    return static_cast<Word>(lo) | (static_cast<Word>(hi) << 64);
  } else {
    (void)hi;
    return static_cast<Word>(lo);
  }
}

template <typename Word>
void FromWord(Word value, uint64_t* lo, uint64_t* hi) {
  *lo = static_cast<uint64_t>(value);
  if constexpr (sizeof(Word) > 8) {
    *hi = static_cast<uint64_t>(value >> 64);
  } else {
    *hi = 0;
  }
}

// The cache of shared engines: one list per degree, keyed by roll length.
struct EngineCache {
  absl::Mutex mutex;
  crc_internal::CRCImpl* lists[129] = {};
};

EngineCache& Cache() {
  static EngineCache* cache = new EngineCache;
  return *cache;
}

}  // namespace

CRC::~CRC() = default;

void CRC::Concat(uint64_t* lo_a, uint64_t* hi_a, uint64_t lo_b, uint64_t hi_b,
                 uint64_t length_b) const {
  uint64_t empty_lo = 0;
  uint64_t empty_hi = 0;
  Empty(&empty_lo, &empty_hi);
  *lo_a ^= empty_lo;
  *hi_a ^= empty_hi;
  ExtendByZeroes(lo_a, hi_a, static_cast<size_t>(length_b));
  *lo_a ^= lo_b;
  *hi_a ^= hi_b;
}

CRC* CRC::New(uint64_t poly_lo, uint64_t poly_hi, int degree, size_t roll_length) {
  LX_CHECK(8 <= degree && degree <= 128);
  const uint64_t lo = poly_lo;
  const uint64_t hi = poly_hi;
  LX_CHECK(lo != 0 || hi != 0);
  crc_internal::CRCImpl* engine;
  if (degree == 32 && poly_lo == CRC32AcceleratedX86ARMCombined::kCastagnoliPoly &&
      poly_hi == 0) {
    engine = new CRC32AcceleratedX86ARMCombined(roll_length);
  } else if (degree <= 32) {
    engine = new crc_internal::CRC32(poly_lo, poly_hi, degree, roll_length);
  } else if (degree <= 64) {
    engine = new crc_internal::CRC64(poly_lo, poly_hi, degree, roll_length);
  } else {
    engine = new crc_internal::CRC128(poly_lo, poly_hi, degree, roll_length);
  }
  engine->InitTables();
  return engine;
}

CRC* CRC::Default(int degree, size_t roll_length) {
  LX_CHECK(8 <= degree && degree <= 128);
  EngineCache& cache = Cache();
  auto find = [&]() -> CRC* {
    for (crc_internal::CRCImpl* e = cache.lists[degree]; e != nullptr; e = e->next_) {
      if (e->roll_length_ == roll_length) return e;
    }
    return nullptr;
  };
  {
    absl::ReaderMutexLock lock(&cache.mutex);
    if (CRC* found = find()) return found;
  }
  absl::WriterMutexLock lock(&cache.mutex);
  if (CRC* found = find()) return found;
  const DefaultPoly* poly = nullptr;
  for (const DefaultPoly& p : kDefaultPolys) {
    if (p.degree == degree) poly = &p;
  }
  if (poly == nullptr) LX_LOG(FATAL) << "No default CRC polynomial of degree " << degree;
  auto* engine = static_cast<crc_internal::CRCImpl*>(New(poly->lo, poly->hi, degree, roll_length));
  engine->is_default_ = true;
  engine->next_ = cache.lists[degree];
  cache.lists[degree] = engine;
  return engine;
}

namespace crc_internal {

CRCImpl::CRCImpl(uint64_t poly_lo, uint64_t poly_hi, int degree, size_t roll_length)
    : roll_length_(roll_length),
      degree_(degree),
      rotate_(degree / 2 + 1),
      poly_lo_(poly_lo),
      poly_hi_(poly_hi) {}

CRCImpl::~CRCImpl() { LX_CHECK(!this->is_default_); }

void CRCImpl::Empty(uint64_t* lo, uint64_t* hi) const {
  *lo = poly_lo_;
  *hi = poly_hi_;
}

template <typename Word>
Word CRCWordImpl<Word>::Poly() const {
  return ToWord<Word>(poly_lo_, poly_hi_);
}

template <typename Word>
Word CRCWordImpl<Word>::Mask() const {
  return degree_ == static_cast<int>(8 * sizeof(Word)) ? ~Word{0}
                                                        : (Word{1} << degree_) - 1;
}

template <typename Word>
Word CRCWordImpl<Word>::Multiply(Word a, Word b) const {
  const Word poly = Poly();
  Word product = 0;
  // Bit degree-1 is the coefficient of x^0; each step multiplies b by x.
  for (Word m = Word{1} << (degree_ - 1); m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ poly : b >> 1;
  }
  return product;
}

template <typename Word>
Word CRCWordImpl<Word>::ZeroBytes(Word crc, size_t n) const {
  for (; n != 0; --n) crc = table_[0][crc & 0xff] ^ (crc >> 8);
  return crc;
}

template <typename Word>
void CRCWordImpl<Word>::InitTables() {
  const Word poly = Poly();
  for (int b = 0; b < 256; ++b) {
    Word c = static_cast<Word>(b);
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
    table_[0][b] = c;
  }
  for (int k = 1; k < kWordTables; ++k) {
    for (int b = 0; b < 256; ++b) {
      const Word prev = table_[k - 1][b];
      table_[k][b] = table_[0][prev & 0xff] ^ (prev >> 8);
    }
  }
  const Word one = Word{1} << (degree_ - 1);
  Word unit = ZeroBytes(one, 256);  // x^(8 * 256)
  for (int j = 0; j < kZeroDigits; ++j) {
    zeroes_[j][0] = unit;
    for (int d = 1; d < 15; ++d) zeroes_[j][d] = Multiply(zeroes_[j][d - 1], unit);
    unit = Multiply(zeroes_[j][14], unit);
  }
  // Dropping byte b at the front of a window of L bytes: its contribution after L more
  // bytes, plus the initial register's change from L + 1 to L shifts.
  uint64_t lo = 0, hi = 0;
  FromWord(poly, &lo, &hi);
  ExtendByZeroes(&lo, &hi, roll_length_);
  const Word init_l = ToWord<Word>(lo, hi);
  const Word init_l1 = ZeroBytes(init_l, 1);
  for (int b = 0; b < 256; ++b) {
    FromWord(table_[0][b], &lo, &hi);
    ExtendByZeroes(&lo, &hi, roll_length_);
    roll_[b] = ToWord<Word>(lo, hi) ^ init_l ^ init_l1;
  }
}

template <typename Word>
Word CRCWordImpl<Word>::Step16(Word crc, const uint8_t* p) const {
  // The register meets the next sixteen bytes, and every resulting byte is carried through
  // as many zero bytes as follow it. Only the first eight lookups wait for the register.
  const uint64_t v = static_cast<uint64_t>(crc) ^ lexora::hash_internal::Load64(p);
  uint64_t w = lexora::hash_internal::Load64(p + 8);
  if constexpr (sizeof(Word) > 8) w ^= static_cast<uint64_t>(crc >> 64);
  return table_[15][v & 0xff] ^ table_[14][(v >> 8) & 0xff] ^ table_[13][(v >> 16) & 0xff] ^
         table_[12][(v >> 24) & 0xff] ^ table_[11][(v >> 32) & 0xff] ^
         table_[10][(v >> 40) & 0xff] ^ table_[9][(v >> 48) & 0xff] ^ table_[8][v >> 56] ^
         table_[7][w & 0xff] ^ table_[6][(w >> 8) & 0xff] ^ table_[5][(w >> 16) & 0xff] ^
         table_[4][(w >> 24) & 0xff] ^ table_[3][(w >> 32) & 0xff] ^
         table_[2][(w >> 40) & 0xff] ^ table_[1][(w >> 48) & 0xff] ^ table_[0][w >> 56];
}

template <typename Word>
Word CRCWordImpl<Word>::ExtendWord(Word crc, const uint8_t* p, size_t length) const {
  while (length != 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = table_[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
    --length;
  }
  // Long inputs run as three independent chains over consecutive parts, the later ones
  // from a zero register; since the CRC is linear, the chains join by carrying each
  // earlier one through the zero bytes of the parts after it.
  if (length >= kParallelMinBytes) {
    const size_t part = length / 3 / 256 * 256;
    Word a = crc, b = 0, c = 0;
    for (size_t i = 0; i < part; i += 16) {
      __builtin_prefetch(p + i + 512);
      __builtin_prefetch(p + part + i + 512);
      __builtin_prefetch(p + 2 * part + i + 512);
      a = Step16(a, p + i);
      b = Step16(b, p + part + i);
      c = Step16(c, p + 2 * part + i);
    }
    crc = ShiftByZeroes(ShiftByZeroes(a, part) ^ b, part) ^ c;
    p += 3 * part;
    length -= 3 * part;
  }
  for (; length >= 16; p += 16, length -= 16) {
    __builtin_prefetch(p + 256);
    crc = Step16(crc, p);
  }
  for (; length != 0; --length) crc = table_[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
  return crc;
}

template <typename Word>
void CRCWordImpl<Word>::Extend(uint64_t* lo, uint64_t* hi, const void* bytes,
                               size_t length) const {
  const Word crc = ExtendWord(ToWord<Word>(*lo, *hi), static_cast<const uint8_t*>(bytes), length);
  FromWord(crc, lo, hi);
}

template <typename Word>
Word CRCWordImpl<Word>::ShiftByZeroes(Word crc, size_t length) const {
  crc = ZeroBytes(crc, length % 256);
  size_t units = length / 256;
  for (int j = 0; units != 0; ++j, units >>= 4) {
    const size_t digit = units & 15;
    if (digit != 0) crc = Multiply(crc, zeroes_[j][digit - 1]);
  }
  return crc;
}

template <typename Word>
void CRCWordImpl<Word>::ExtendByZeroes(uint64_t* lo, uint64_t* hi, size_t length) const {
  FromWord(ShiftByZeroes(ToWord<Word>(*lo, *hi), length), lo, hi);
}

template <typename Word>
void CRCWordImpl<Word>::Scramble(uint64_t* lo, uint64_t* hi) const {
  const Word mask = Mask();
  Word v = (ToWord<Word>(*lo, *hi) + ToWord<Word>(kScrambleLo, kScrambleHi)) & mask;
  v = ((v << rotate_) | (v >> (degree_ - rotate_))) & mask;
  FromWord(v, lo, hi);
}

template <typename Word>
void CRCWordImpl<Word>::Unscramble(uint64_t* lo, uint64_t* hi) const {
  const Word mask = Mask();
  Word v = ToWord<Word>(*lo, *hi);
  v = ((v >> rotate_) | (v << (degree_ - rotate_))) & mask;
  v = (v - ToWord<Word>(kScrambleLo, kScrambleHi)) & mask;
  FromWord(v, lo, hi);
}

template <typename Word>
void CRCWordImpl<Word>::Roll(uint64_t* lo, uint64_t* hi, uint8_t byte_out,
                             uint8_t byte_in) const {
  const Word crc = ToWord<Word>(*lo, *hi);
  FromWord(table_[0][(crc ^ byte_in) & 0xff] ^ (crc >> 8) ^ roll_[byte_out], lo, hi);
}

template class CRCWordImpl<uint32_t>;
template class CRCWordImpl<uint64_t>;
template class CRCWordImpl<u128>;

}  // namespace crc_internal

namespace {

#if defined(__x86_64__)
// Inputs from this length on run as three interleaved chains of the instruction, whose
// latency is three times its throughput.
constexpr size_t kInterleavedMinBytes = 16384;

// The CRC32 instruction is the reflected CRC-32C register update itself: no inversion on
// the way in or out. Long inputs run as three chains over consecutive parts, the later
// ones from a zero register; `join(crc, n)` carries a value through n zero bytes.
template <typename Join>
__attribute__((target("sse4.2"))) uint32_t ExtendCastagnoliSse42(uint32_t crc,
                                                                const uint8_t* p,
                                                                size_t length, Join join) {
  while (length != 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = _mm_crc32_u8(crc, *p++);
    --length;
  }
  auto load = [](const uint8_t* q) {
    uint64_t word;
    std::memcpy(&word, q, sizeof(word));
    return word;
  };
  if (length >= kInterleavedMinBytes) {
    const size_t part = length / 3 / 256 * 256;
    uint64_t a = crc, b = 0, c = 0;
    for (size_t i = 0; i < part; i += 8) {
      a = _mm_crc32_u64(a, load(p + i));
      b = _mm_crc32_u64(b, load(p + part + i));
      c = _mm_crc32_u64(c, load(p + 2 * part + i));
    }
    crc = join(join(static_cast<uint32_t>(a), part) ^ static_cast<uint32_t>(b), part) ^
          static_cast<uint32_t>(c);
    p += 3 * part;
    length -= 3 * part;
  }
  uint64_t wide = crc;
  for (; length >= 8; p += 8, length -= 8) wide = _mm_crc32_u64(wide, load(p));
  crc = static_cast<uint32_t>(wide);
  for (; length != 0; --length) crc = _mm_crc32_u8(crc, *p++);
  return crc;
}
#endif

}  // namespace

bool CRC32AcceleratedX86ARMCombined::UsesHardware() {
#if defined(__x86_64__)
  static const bool has_sse42 = __builtin_cpu_supports("sse4.2");
  return has_sse42;
#else
  return false;
#endif
}

void CRC32AcceleratedX86ARMCombined::Extend(uint64_t* lo, uint64_t* hi, const void* bytes,
                                             size_t length) const {
#if defined(__x86_64__)
  if (UsesHardware()) {
    auto join = [this](uint32_t crc, size_t n) {
      uint64_t value = crc, high = 0;
      ExtendByZeroes(&value, &high, n);
      return static_cast<uint32_t>(value);
    };
    *lo = ExtendCastagnoliSse42(static_cast<uint32_t>(*lo), static_cast<const uint8_t*>(bytes),
                                length, join);
    *hi = 0;
    return;
  }
#endif
  CRC32::Extend(lo, hi, bytes, length);
}
