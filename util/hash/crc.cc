#include "util/hash/crc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <type_traits>

#include "absl/strings/match.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"
#include "base/strings.h"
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

// Published CRCs, with the parameters the public catalogues give them: polynomial and
// initial register in ordinary form, whether input and output are reflected, the final
// XOR. A second name is the one the algorithm is also widely known by.
struct StandardPoly {
  std::string_view name;
  std::string_view alias;
  int degree;
  uint64_t poly;
  uint64_t init;
  bool reflected;
  uint64_t xor_out;
};

constexpr uint64_t kOnes = ~uint64_t{0};
constexpr StandardPoly kStandardPolys[] = {
    {"CRC-8/SMBUS", "CRC-8", 8, 0x07, 0, false, 0},
    {"CRC-8/MAXIM-DOW", "DOW-CRC", 8, 0x31, 0, true, 0},
    {"CRC-8/AUTOSAR", "", 8, 0x2f, 0xff, false, 0xff},
    {"CRC-16/ARC", "CRC-16", 16, 0x8005, 0, true, 0},
    {"CRC-16/IBM-3740", "CRC-16/CCITT-FALSE", 16, 0x1021, 0xffff, false, 0},
    {"CRC-16/KERMIT", "CRC-CCITT", 16, 0x1021, 0, true, 0},
    {"CRC-16/XMODEM", "XMODEM", 16, 0x1021, 0, false, 0},
    {"CRC-16/MODBUS", "MODBUS", 16, 0x8005, 0xffff, true, 0},
    {"CRC-16/IBM-SDLC", "X-25", 16, 0x1021, 0xffff, true, 0xffff},
    {"CRC-24/OPENPGP", "CRC-24", 24, 0x864cfb, 0xb704ce, false, 0},
    {"CRC-32/ISO-HDLC", "CRC-32", 32, 0x04c11db7, 0xffffffff, true, 0xffffffff},
    {"CRC-32/ISCSI", "CRC-32C", 32, 0x1edc6f41, 0xffffffff, true, 0xffffffff},
    {"CRC-32/BZIP2", "CRC-32/AAL5", 32, 0x04c11db7, 0xffffffff, false, 0xffffffff},
    {"CRC-32/MPEG-2", "", 32, 0x04c11db7, 0xffffffff, false, 0},
    {"CRC-32/CKSUM", "CKSUM", 32, 0x04c11db7, 0, false, 0xffffffff},
    {"CRC-40/GSM", "", 40, 0x0004820009, 0, false, 0xffffffffff},
    {"CRC-64/ECMA-182", "CRC-64", 64, 0x42f0e1eba9ea3693, 0, false, 0},
    {"CRC-64/XZ", "CRC-64/GO-ECMA", 64, 0x42f0e1eba9ea3693, kOnes, true, kOnes},
    {"CRC-64/GO-ISO", "", 64, 0x1b, kOnes, true, kOnes},
};
constexpr int kStandardCount = static_cast<int>(std::size(kStandardPolys));

uint64_t ReflectBits(uint64_t value, int width) {
  uint64_t reflected = 0;
  for (int i = 0; i < width; ++i) {
    if ((value >> i) & 1) reflected |= uint64_t{1} << (width - 1 - i);
  }
  return reflected;
}

constexpr std::array<uint8_t, 256> kReversedBytes = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    int r = 0;
    for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
    table[b] = static_cast<uint8_t>(r);
  }
  return table;
}();

// A published CRC over an engine of the reflected polynomial. That engine's register runs
// reflected whatever the algorithm: an unreflected algorithm equals it over bit-reversed
// bytes with the register read backwards, so only the way between value and register,
// the initial register and the final XOR differ from one algorithm to the next.
class StandardCRC final : public crc_internal::CRCImpl {
 public:
  StandardCRC(const StandardPoly& params, size_t roll_length)
      : CRCImpl(ReflectBits(params.poly, params.degree), 0, params.degree, roll_length),
        params_(params),
        init_register_(ReflectBits(params.init, params.degree)),
        register_engine_(CRC::New(poly_lo_, 0, params.degree, roll_length)) {}

  void InitTables() override {
    // The register engine's roll assumes its register started from its polynomial; ours
    // starts elsewhere, which shifts every rolled window by the same amount.
    uint64_t start = init_register_ ^ poly_lo_, high = 0;
    register_engine_->ExtendByZeroes(&start, &high, roll_length_);
    uint64_t next = start;
    register_engine_->ExtendByZeroes(&next, &high, 1);
    roll_correction_ = start ^ next;
  }

  void Empty(uint64_t* lo, uint64_t* hi) const override {
    *lo = FromRegister(init_register_);
    *hi = 0;
  }

  void Extend(uint64_t* lo, uint64_t* hi, const void* bytes, size_t length) const override {
    uint64_t reg = ToRegister(*lo), high = 0;
    if (params_.reflected) {
      register_engine_->Extend(&reg, &high, bytes, length);
    } else {
      const auto* p = static_cast<const uint8_t*>(bytes);
      uint8_t reversed[256];
      while (length != 0) {
        const size_t n = std::min(length, sizeof(reversed));
        for (size_t i = 0; i < n; ++i) reversed[i] = kReversedBytes[p[i]];
        register_engine_->Extend(&reg, &high, reversed, n);
        p += n;
        length -= n;
      }
    }
    *lo = FromRegister(reg);
    *hi = 0;
  }

  void ExtendByZeroes(uint64_t* lo, uint64_t* hi, size_t length) const override {
    uint64_t reg = ToRegister(*lo), high = 0;
    register_engine_->ExtendByZeroes(&reg, &high, length);
    *lo = FromRegister(reg);
    *hi = 0;
  }

  // The base rule assumes no final XOR and a register that starts from the empty value.
  void Concat(uint64_t* lo_a, uint64_t* hi_a, uint64_t lo_b, uint64_t /*hi_b*/,
              uint64_t length_b) const override {
    uint64_t reg = ToRegister(*lo_a) ^ init_register_, high = 0;
    register_engine_->ExtendByZeroes(&reg, &high, static_cast<size_t>(length_b));
    *lo_a = FromRegister(reg ^ ToRegister(lo_b));
    *hi_a = 0;
  }

  void Scramble(uint64_t* lo, uint64_t* hi) const override {
    register_engine_->Scramble(lo, hi);
  }
  void Unscramble(uint64_t* lo, uint64_t* hi) const override {
    register_engine_->Unscramble(lo, hi);
  }

  void Roll(uint64_t* lo, uint64_t* hi, uint8_t byte_out, uint8_t byte_in) const override {
    uint64_t reg = ToRegister(*lo), high = 0;
    if (!params_.reflected) {
      byte_out = kReversedBytes[byte_out];
      byte_in = kReversedBytes[byte_in];
    }
    register_engine_->Roll(&reg, &high, byte_out, byte_in);
    *lo = FromRegister(reg ^ roll_correction_);
    *hi = 0;
  }

 private:
  uint64_t ToRegister(uint64_t value) const {
    value ^= params_.xor_out;
    return params_.reflected ? value : ReflectBits(value, degree_);
  }
  uint64_t FromRegister(uint64_t reg) const {
    return (params_.reflected ? reg : ReflectBits(reg, degree_)) ^ params_.xor_out;
  }

  const StandardPoly& params_;
  const uint64_t init_register_;
  const std::unique_ptr<CRC> register_engine_;
  uint64_t roll_correction_ = 0;
};

// The cache of shared engines: one list per degree, then one per published CRC, each
// keyed by roll length.
struct EngineCache {
  absl::Mutex mutex;
  crc_internal::CRCImpl* lists[129 + kStandardCount] = {};
};

EngineCache& Cache() {
  static EngineCache* cache = new EngineCache;
  return *cache;
}

}  // namespace

namespace crc_internal {

// The shared engine of list `key` and the roll length; `build` makes it when absent.
template <typename Build>
CRC* SharedEngines::Get(int key, size_t roll_length, Build build) {
  EngineCache& cache = Cache();
  auto find = [&]() -> CRC* {
    for (crc_internal::CRCImpl* e = cache.lists[key]; e != nullptr; e = e->next_) {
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
  crc_internal::CRCImpl* engine = build();
  engine->is_default_ = true;
  engine->next_ = cache.lists[key];
  cache.lists[key] = engine;
  return engine;
}

}  // namespace crc_internal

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
  return crc_internal::SharedEngines::Get(degree, roll_length, [&] {
    const DefaultPoly* poly = nullptr;
    for (const DefaultPoly& p : kDefaultPolys) {
      if (p.degree == degree) poly = &p;
    }
    if (poly == nullptr) LX_LOG(FATAL) << "No default CRC polynomial of degree " << degree;
    return static_cast<crc_internal::CRCImpl*>(New(poly->lo, poly->hi, degree, roll_length));
  });
}

CRC* CRC::Standard(std::string_view name, size_t roll_length) {
  int index = 0;
  while (index < kStandardCount &&
         !absl::EqualsIgnoreCase(lexora::AsAbsl(name), lexora::AsAbsl(kStandardPolys[index].name)) &&
         (kStandardPolys[index].alias.empty() ||
          !absl::EqualsIgnoreCase(lexora::AsAbsl(name),
                                  lexora::AsAbsl(kStandardPolys[index].alias)))) {
    ++index;
  }
  if (index == kStandardCount) {
    LX_LOG(FATAL) << "CRC implementation doesn't know CRC name: " << name;
  }
  return crc_internal::SharedEngines::Get(129 + index, roll_length, [&] {
    auto* engine = new StandardCRC(kStandardPolys[index], roll_length);
    engine->InitTables();
    return engine;
  });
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
