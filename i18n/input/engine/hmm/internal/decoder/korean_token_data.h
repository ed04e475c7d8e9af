// The Korean syllable being composed as input arrives one piece per input vertex (a
// precomposed syllable, a compatibility letter or a conjoining jamo), and the Korean
// token ids and encoded strings it stands for.
//
// Token 0 is the syllable being composed; token 1 a syllable that may start with its
// last consonant (the "second lead"), taken over when a vowel follows. A standalone
// archaic jamo ("single") replaces both. Token id (64 bits): bit 0 single; bits 1-16 the
// single's index (code point - U+10FF), or bits 1-5, 6-10, 11-15 tail, vowel and lead;
// bit 21 for every id that is not a complete syllable, bit 23 for one that is; bits
// 29-31 the category.
//
// Each input's lattice record is kept with the token it belongs to, so that a token's
// path, range and weight can be given back.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_TOKEN_DATA_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_TOKEN_DATA_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/korean_data_utils.h"
#include "i18n/input/engine/hmm/internal/decoder/korean_jamo_combiner.h"
#include "i18n/input/engine/hmm/internal/decoder/token_edge.h"
#include "i18n/input/engine/hmm/internal/storage/token_value.h"
#include "i18n/input/engine/hmm/lib/lattice/edge_stub.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

class KoreanTokenData {
 public:
  static constexpr std::string_view kTokenSeparator = " ";
  static constexpr int kTokenSeparatorSize = 1;
  static constexpr uint16_t kEmptyJamoIndex = 0;
  static constexpr uint16_t kSpecialLeadJamo = 12;    // the silent lead U+110B
  static constexpr uint16_t kSpecialVowelIndex = 19;  // U+1173
  static constexpr int kSingleBits = 1;
  static constexpr int kTailIndexOffset = 1;
  static constexpr int kVowelIndexOffset = 6;
  static constexpr int kLeadIndexOffset = 11;
  static constexpr int kTailIndexBits = 5;
  static constexpr int kVowelIndexBits = 5;
  static constexpr int kLeadIndexBits = 5;
  static constexpr uint64_t kTailIndexMast = 31;
  static constexpr uint64_t kVowelIndexMast = 31;
  static constexpr uint64_t kLeadIndexMast = 31;

  // The lattice record of one pushed input.
  struct InputRecord {
    int32_t from = 0;
    int32_t to = 0;
    float score = 0.0f;
    int32_t input_edge_index = 0;
  };

  // The records of one token's inputs, oldest first. The iterator copies a vertex's data
  // into the next vertex's at every input: a syllable takes at most six inputs, so the
  // first few records lie in the object itself and a copy is one fixed-size move with no
  // library call. Inputs that no syllable takes keep being added to the token, and past
  // the inline room the records go to a vector.
  class InputRecords {
   public:
    static constexpr uint32_t kInline = 7;

    InputRecords() = default;
    InputRecords(const InputRecords& other) { *this = other; }
    InputRecords& operator=(const InputRecords& other) {
      inline_ = other.inline_;
      size_ = other.size_;
      if (size_ > kInline) spill_ = other.spill_;
      return *this;
    }

    void push_back(const InputRecord& record) {
      if (size_ < kInline) {
        inline_[size_++] = record;
        return;
      }
      if (size_ == kInline) spill_.assign(inline_.begin(), inline_.end());
      spill_.push_back(record);
      ++size_;
    }
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const InputRecord& operator[](size_t i) const { return data()[i]; }
    const InputRecord& front() const { return data()[0]; }
    const InputRecord& back() const { return data()[size_ - 1]; }
    const InputRecord* data() const { return size_ <= kInline ? inline_.data() : spill_.data(); }

   private:
    std::array<InputRecord, kInline> inline_{};
    uint32_t size_ = 0;
    std::vector<InputRecord> spill_;  // all the records once there are more than kInline
  };

  // Combiners are borrowed and may be null (no combination); input mode 1 (romaja) gives
  // a syllable without a lead the silent lead.
  KoreanTokenData(const KoreanJamoCombiner* lead_combiner,
                  const KoreanJamoCombiner* vowel_combiner,
                  const KoreanJamoCombiner* tail_combiner, int category, int input_mode);
  explicit KoreanTokenData(int category);
  KoreanTokenData(int category, uint16_t lead, uint16_t vowel, uint16_t tail,
                  uint16_t second_lead, uint16_t single);

  // Places the input's text in the syllable and keeps its record with the tokens it
  // belongs to; false when the text cannot be placed even in a fresh syllable.
  bool PushInput(std::string_view text, const InputRecord& input);

  // For k = 0 or 1; 0, "" or false for any other k.
  uint64_t GetTokenID(int k) const;
  std::string GetEncodedString(int k) const;
  // The same, written over *out, whose room is reused.
  void SetEncodedString(int k, std::string* out) const;
  std::string GetInternalEncodedString(int k) const;
  bool GetHangulString(int k, std::string* out) const;
  bool GetReversedLatticeEdgePath(int k, std::vector<lib::lattice::EdgeStub>* path) const;
  bool GetPathRange(int k, lib::lattice::Range* range) const;
  // Adds the token's input scores to *weight.
  bool GetPathWeight(int k, float* weight) const;

  void ResetState();
  void Reset();
  void Reset2ndToken();

  static KoreanTokenData GetTokenDataFromTokenID(uint64_t id);
  static std::string GetEncodedString(uint16_t lead, uint16_t vowel, uint16_t tail);
  static void AppendEncodedString(uint16_t lead, uint16_t vowel, uint16_t tail,
                                  std::string* out);
  static std::string GetEncodedStringFromTokenID(uint64_t id);
  // The text shown for a token: a syllable, a jamo cluster or compatibility letters.
  static std::string GetTokenStringFromTokenID(uint64_t id);
  static bool IsLeadJamo(uint64_t id);
  static bool IsHangul(uint64_t id);
  // Gives the token the vowel U+1173 (romaja input of a lone consonant).
  static bool AddSpecialVowel(TokenValue* value);
  // Whether the edge's encoded string is its original value's with U+1173 behind it.
  static bool HasSpecialVowel(const TokenEdge& edge);
  // Takes the vowel U+1173 back out of an edge that has it; answers HasSpecialVowel.
  static bool DeleteSpecialVowel(TokenEdge* edge);

  uint16_t lead() const { return lead_; }
  uint16_t vowel() const { return vowel_; }
  uint16_t tail() const { return tail_; }
  uint16_t second_lead() const { return second_lead_; }
  uint16_t single() const { return single_; }
  int last_jamo_type() const { return last_jamo_type_; }

 private:
  using JamoType = KoreanDataUtils::JamoType;

  void AppendInternalEncodedString(int k, std::string* out) const;
  // The input is taken as its code point, decoded once: -1 for text that is not one
  // character, which no step places.
  bool PushInputCodePoint(int c);
  bool PushInputHangul(int c);
  bool PushInputJamo(int c);
  bool PushJamoCodePoint(int c, JamoType type);
  bool PushJamo(uint16_t index, JamoType type);
  bool PushInputCompatConsonantJamo(int c, bool* keep_second);
  bool PushInputLeadJamo(int c);
  bool PushInputTailJamo(int c);
  bool PushInputVowelJamo(int c);
  bool CombineTailJamoWithPreviousSingleJamo(int c);
  bool SetSingleJamo(int c, bool keep);
  void MoveToken2ToToken1();
  static bool Combine(const KoreanJamoCombiner* combiner, uint16_t first, uint16_t second,
                      uint16_t* combined);
  // The inputs of token k from the first that belongs to its path; null for k >= 2.
  const InputRecords* InputsOf(int k, size_t* start) const;

  uint16_t lead_ = kEmptyJamoIndex;
  uint16_t vowel_ = kEmptyJamoIndex;
  uint16_t tail_ = kEmptyJamoIndex;
  uint16_t second_lead_ = kEmptyJamoIndex;
  uint16_t single_ = kEmptyJamoIndex;
  uint8_t single_from_tail_ = 0;
  InputRecords first_inputs_;
  InputRecords second_inputs_;
  const KoreanJamoCombiner* lead_combiner_ = nullptr;
  const KoreanJamoCombiner* vowel_combiner_ = nullptr;
  const KoreanJamoCombiner* tail_combiner_ = nullptr;
  int category_ = 0;
  int input_mode_ = 0;
  int last_jamo_type_ = KoreanDataUtils::NOT_JAMO;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_TOKEN_DATA_H_
