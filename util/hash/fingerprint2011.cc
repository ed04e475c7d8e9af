/*
 * Hashes a byte string to 64 bits along one of three paths chosen by length: seeded Murmur up to
 * 32 bytes, Medium up to 64, and a seven-word state beyond that. The path's value then goes
 * through Finish with two more words, taken from the ends of the input or replaced by kK0 when it
 * is too short. Long inputs start from their last 64 bytes in LongSetup, run LongBlock from the
 * front and end in LongFinish. The cord overload drives the same steps, so both must keep the same
 * block count and order.
 */
#include "util/hash/fingerprint2011.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "util/hash/internal/little_endian.h"
#include "util/hash/murmur.h"

namespace {

using lexora::hash_internal::Load64;

constexpr uint64_t kK0 = 0xa5b85c5e198ed849ULL;
constexpr uint64_t kK1 = 0xc47b6e9e3a970ed3ULL;
constexpr uint64_t kK2 = 0x8d58ac26afe12e47ULL;
constexpr uint64_t kMul = 0x9ddfea08eb382d69ULL;
constexpr uint64_t kSeed = 0xec9b9ee68cf8f8ddULL;

// r must stay within 1 to 63, since shifting a 64-bit word by 64 is undefined; the callers here
// pass constants from 7 to 52.
inline uint64_t Ror(uint64_t x, int r) { return (x >> r) | (x << (64 - r)); }
inline uint64_t ShiftMix(uint64_t x) { return x ^ (x >> 47); }

// Not symmetric: v enters a second time through the xor, so the order of the arguments is part of
// the value.
inline uint64_t Pair(uint64_t u, uint64_t v) {
  const uint64_t t = (u + v) * kMul;
  const uint64_t r = (v ^ (t >> 46) ^ t) * kMul;
  return ShiftMix(r);
}

inline uint64_t Finish(uint64_t a, uint64_t b, uint64_t c) {
  const uint64_t f = Pair(c, a + b) * kMul;
  return f <= 1 ? f - 2 : f;
}

// 33 to 64 bytes.
uint64_t Medium(const unsigned char* s, size_t n) {
  // Reads the first 32 bytes and the last 32, which leave no gap while n is at most 64. At n = 33
  // they are bytes 0 to 31 and 1 to 32.
  auto L = [s](size_t o) { return Load64(s + o); };
  uint64_t z = L(24);
  uint64_t a = L(0) + (n + L(n - 16)) * kK0;
  uint64_t b = Ror(a + z, 52);
  uint64_t c = Ror(a, 37);
  a += L(8);
  c += Ror(a, 7);
  a += L(16);
  const uint64_t vf = a + z;
  const uint64_t vs = b + Ror(a, 31) + c;
  a = L(16) + L(n - 32);
  z = L(n - 8);
  b = Ror(a + z, 52);
  c = Ror(a, 37);
  a += L(n - 24);
  c += Ror(a, 7);
  a += L(n - 16);
  const uint64_t wf = a + z;
  const uint64_t ws = b + Ror(a, 31) + c;
  const uint64_t r = ShiftMix((vf + ws) * kK1 + (wf + vs) * kK0);
  return ShiftMix(r * kK0 + vs) * kK1;
}

// The state of inputs over 64 bytes: set up from the first word and the last 64 bytes,
// then advanced by the 64-byte blocks from the start.
struct LongState {
  uint64_t a, b, c, d, e, f, g;
};

LongState LongSetup(uint64_t first, const unsigned char* last64, size_t n) {
  auto T = [last64](size_t back) { return Load64(last64 + 64 - back); };  // L(n - back)
  LongState st;
  const uint64_t p = T(64) + n;
  const uint64_t q = T(16) ^ kK2;
  uint64_t t = p + T(56) + T(48);
  st.a = Ror(t, 23) + p + Ror(p + q + T(40), 51);
  st.b = t + T(40);
  const uint64_t r = n * kK2 + T(32);
  t = T(24) + T(16) + r;
  st.c = Ror(t, 23) + r + Ror(r + kK0 + T(8), 51);
  st.d = t + T(8);
  // The order matters here: e needs the finished a, and g needs the finished e.
  st.e = ShiftMix(st.a) * kK2 + (T(56) ^ kK0);
  st.g = Ror(st.e + first, 39) * kK2;
  st.f = Ror(q, 33) * kK2;
  return st;
}

void LongBlock(LongState& st, const unsigned char* block) {
  uint64_t w[8];
  for (int k = 0; k < 8; ++k) w[k] = Load64(block + 8 * k);
  // Every line down to the final assignment reads the old state, so no field may be stored early.
  // g1 is not kept; it reaches the new state only through x, which becomes e.
  const uint64_t g1 = Ror(st.f + st.g + st.b + w[2], 37);
  const uint64_t f1 = (Ror(st.a + st.f + w[6], 42) * kK2) ^ st.b;
  const uint64_t a1 = st.a * kK2 + w[0];
  const uint64_t x = (g1 * kK2) ^ st.c;
  const uint64_t g2 = Ror(st.d ^ st.e, 33);
  const uint64_t t = a1 + st.d + w[3] + x;
  const uint64_t u = w[1] + w[2] + a1;
  const uint64_t a_next = Ror(u, 23) + a1 + Ror(t, 51);
  const uint64_t b_next = u + w[3];
  const uint64_t c1 = g2 + st.c + w[4];
  const uint64_t t2 = c1 + w[7] + f1;
  const uint64_t u2 = w[5] + w[6] + c1;
  const uint64_t c_next = Ror(u2, 23) + c1 + Ror(t2, 51);
  const uint64_t d_next = u2 + w[7];
  st = LongState{a_next, b_next, c_next, d_next, x, f1, g2};
}

uint64_t LongFinish(const LongState& st) {
  const uint64_t y = Pair(st.d, st.b) * kMul + ShiftMix(st.f) * kK2 + st.e;
  return Pair(Pair(st.c, st.a) * kMul + st.g, y) * kMul;
}

// Leaves out the last 1 to 64 bytes, which LongSetup has already read: 65 and 128 give 1 block,
// 129 gives 2. n must not be 0, or n - 1 wraps.
inline size_t LongBlockCount(size_t n) { return (n - 1) / 64; }

}  // namespace

uint64_t Fingerprint2011(const char* data, size_t n) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
  if (n <= 32) {
    const uint64_t a = Lexorx_util_hash::MurmurHash64WithSeed(data, n, kSeed);
    // Under 8 bytes there is no whole word to load, so kK0 fills both places; at exactly 8 the
    // first and last words coincide and kK0 replaces the last.
    if (n < 8) return Finish(a, kK0, kK0);
    if (n == 8) return Finish(a, kK0, Load64(s));
    return Finish(a, Load64(s + n - 8), Load64(s));
  }
  const uint64_t b = Load64(s + n - 8);
  const uint64_t c = Load64(s);
  if (n <= 64) return Finish(Medium(s, n), b, c);
  LongState st = LongSetup(c, s + n - 64, n);
  const size_t blocks = LongBlockCount(n);
  for (size_t i = 0; i < blocks; ++i) LongBlock(st, s + 64 * i);
  return Finish(LongFinish(st), b, c);
}

uint64_t Fingerprint2011(const absl::Cord& cord) {
  const size_t n = cord.size();
  if (n <= 64) {
    if (auto flat = cord.TryFlat()) return Fingerprint2011(flat->data(), flat->size());
    std::string copy(cord);
    return Fingerprint2011(copy.data(), copy.size());
  }
  unsigned char first[8];
  unsigned char last[64];
  {
    // Either end may straddle chunks, hence the copies; n is over 64 here, so both buffers are
    // filled completely.
    std::string head(cord.Subcord(0, 8));
    std::memcpy(first, head.data(), 8);
    std::string tail(cord.Subcord(n - 64, 64));
    std::memcpy(last, tail.data(), 64);
  }
  LongState st = LongSetup(Load64(first), last, n);
  size_t blocks = LongBlockCount(n);
  unsigned char block[64];
  size_t filled = 0;
  for (absl::string_view chunk : cord.Chunks()) {
    while (!chunk.empty() && blocks != 0) {
      // Mixing straight from the chunk needs an empty buffer, or these bytes would overtake those
      // waiting in block.
      if (filled == 0 && chunk.size() >= 64) {
        LongBlock(st, reinterpret_cast<const unsigned char*>(chunk.data()));
        chunk.remove_prefix(64);
        --blocks;
        continue;
      }
      // With 13-byte chunks the fifth finds 52 bytes buffered, gives 12 to complete the block and
      // leaves 1 for the next.
      const size_t take = std::min(chunk.size(), 64 - filled);
      std::memcpy(block + filled, chunk.data(), take);
      filled += take;
      chunk.remove_prefix(take);
      if (filled == 64) {
        LongBlock(st, block);
        filled = 0;
        --blocks;
      }
    }
    // The unread rest is already in last: for n = 200 three blocks take 192 bytes, and the final 8
    // went in through LongSetup.
    if (blocks == 0) break;
  }
  return Finish(LongFinish(st), Load64(last + 56), Load64(first));
}

uint64_t FingerprintCat2011(uint64_t fp1, uint64_t fp2) {
  const uint64_t t = fp1 * 0xc6a4a7935bd1e995ULL + fp2 * 0x0228876a7198b743ULL;
  return t + ((~t) >> 47);
}
