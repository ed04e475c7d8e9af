/*
 * Converts text in one left-to-right pass, trying a two-character dictionary entry before a
 * one-character one and copying whatever neither holds. Construction sorts the named dictionaries
 * into four tables and stops the program unless all are present with the expected widths.
 * Conversion then picks two of them by direction and relies on those widths to read and write
 * without further checks.
 */
#include "i18n/cjk/c2c/char_bigram/c2c_021606_production/c2c-converter.h"

#include <cstring>
#include <string_view>

#include "i18n/cjk/c2c/char_bigram/c2c_021606_production/c2c_assert.h"

namespace c2c_021606_production {

namespace {

constexpr std::string_view kSc2tcUnigram = "Z_C2C.dic.sc2tc_unigram";
constexpr std::string_view kSc2tcBigram = "Z_C2C.dic.sc2tc_bigram";
constexpr std::string_view kTc2scUnigram = "Z_C2C.dic.tc2sc_unigram";
constexpr std::string_view kTc2scBigram = "Z_C2C.dic.tc2sc_bigram";

// Lead byte plus the continuation bytes after it.
int CharLength(const unsigned char* p, const unsigned char* end) {
  // Only continuation bytes are counted; the lead byte is not examined. The bound keeps a
  // character cut off at the end from being read past it: E4 B8 alone gives 2.
  int n = 1;
  while (p + n < end && (p[n] & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

C2CConverter021606::C2CConverter021606(const char* /*unused*/) { Load(c2c_dictionary_create()); }

C2CConverter021606::C2CConverter021606(const lexora::FileToc* toc) { Load(toc); }

C2CConverter021606::~C2CConverter021606() = default;

void C2CConverter021606::Load(const lexora::FileToc* toc) {
  bool sc2tc_unigram_loaded = false, sc2tc_bigram_loaded = false;
  bool tc2sc_unigram_loaded = false, tc2sc_bigram_loaded = false;
  for (const lexora::FileToc* f = toc; f->name != nullptr; ++f) {
    const std::string_view name = f->name;
    std::unique_ptr<SortedArrayBT> table(
        SortedArrayBT::CreateSortedArray(f->data, static_cast<size_t>(f->size)));
    if (name == kSc2tcUnigram) {
      sc2tc_unigram_ = std::move(table);
      sc2tc_unigram_loaded = true;
    } else if (name == kSc2tcBigram) {
      sc2tc_bigram_ = std::move(table);
      sc2tc_bigram_loaded = true;
    } else if (name == kTc2scUnigram) {
      tc2sc_unigram_ = std::move(table);
      tc2sc_unigram_loaded = true;
    } else if (name == kTc2scBigram) {
      tc2sc_bigram_ = std::move(table);
      tc2sc_bigram_loaded = true;
    } else {
      C2C_ASSERT(false);
    }
  }
  // Must come before the width checks, which dereference all four pointers.
  C2C_ASSERT(sc2tc_unigram_loaded && sc2tc_bigram_loaded && tc2sc_unigram_loaded &&
             tc2sc_bigram_loaded);
  // The lookups below read keys and values of these fixed widths.
  C2C_ASSERT(sc2tc_unigram_->key_bytes() == 3 && sc2tc_unigram_->value_bytes() == 3);
  C2C_ASSERT(tc2sc_unigram_->key_bytes() == 3 && tc2sc_unigram_->value_bytes() == 3);
  // A pair is two three-byte characters, so a match moves input and output on by the same 6 bytes.
  C2C_ASSERT(sc2tc_bigram_->key_bytes() == 6 && sc2tc_bigram_->value_bytes() == 6);
  C2C_ASSERT(tc2sc_bigram_->key_bytes() == 6 && tc2sc_bigram_->value_bytes() == 6);
}

bool C2CConverter021606::Convert(const char* in, int in_len, char* out, int* out_len,
                                 C2CDirection direction) const {
  if (*out_len < in_len) return false;
  *out_len = in_len;
  // A direction other than this one, even a value outside the enum, uses the
  // traditional-to-simplified tables.
  const bool to_traditional = direction == kSimplifiedToTraditional;
  const SortedArrayBT& unigram = to_traditional ? *sc2tc_unigram_ : *tc2sc_unigram_;
  const SortedArrayBT& bigram = to_traditional ? *sc2tc_bigram_ : *tc2sc_bigram_;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  const auto* end = p + in_len;
  char* o = out;
  while (p < end) {
    const int n = CharLength(p, end);
    if (n == 3) {
      // Both length tests must pass first, because the lookup reads six key bytes. A miss writes
      // nothing, so the unigram can still use the same output position.
      if (p + 3 < end && CharLength(p + 3, end) == 3 &&
          bigram.GetValueByteAligned(reinterpret_cast<const char*>(p), o)) {
        // The second character is not reconsidered as the start of another pair: if 万丑 is an
        // entry, 万丑丑 is split as 万丑 and 丑.
        p += 6;
        o += 6;
        continue;
      }
      if (!unigram.GetValueByteAligned(reinterpret_cast<const char*>(p), o)) {
        std::memcpy(o, p, 3);
      }
    } else {
      std::memcpy(o, p, static_cast<size_t>(n));
    }
    p += n;
    o += n;
  }
  return true;
}

}  // namespace c2c_021606_production
