// Word ids for the phrase decoder's language model, computed from a fingerprint of the word
// instead of a stored vocabulary. Ids 0 and 1 stand for the sentence start and end, 2 to 4
// are reserved, and every word maps into 5 .. 2^bits - 1.
#ifndef LEXORA_NLP_COMMON_INTERNAL_WORD_ID_SIMPLE_FINGERPRINT_MAP_H_
#define LEXORA_NLP_COMMON_INTERNAL_WORD_ID_SIMPLE_FINGERPRINT_MAP_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace nlp {

class WordIdMapBase {
 public:
  virtual ~WordIdMapBase() = default;
  virtual bool Initialize(const std::string& spec) = 0;
  virtual uint32_t WordToId(const std::string& word) = 0;
  virtual bool IdToWord(uint32_t /*id*/, std::string* /*word*/) { return false; }
  virtual bool HasIdToWord() const { return false; }
};

inline constexpr uint32_t kSentenceStartId = 0;
inline constexpr uint32_t kSentenceEndId = 1;
inline constexpr uint32_t kFirstWordId = 5;

// Immutable after construction; WordToId may run on any number of threads.
class WordIdSimpleFingerprintMap : public WordIdMapBase {
 public:
  WordIdSimpleFingerprintMap() = default;
  // REQUIRES: Initialize(spec) succeeds.
  explicit WordIdSimpleFingerprintMap(const std::string& spec);

  // spec: a serialised nlp.FingerprintVocabInfoProtocol naming "Thumbprint", 3 to 32 bits.
  // False, with an error log, otherwise.
  bool Initialize(const std::string& spec) override;
  uint32_t WordToId(const std::string& word) override;
  uint32_t WordToId(std::string_view word) const;

  // With two or more ASCII digits, every digit becomes "#"; otherwise the text unchanged.
  std::string MapDigits(std::string_view text) const;

  int32_t num_bits() const { return num_bits_; }
  uint32_t max_id() const { return max_id_; }

 private:
  bool map_digits_ = true;
  int32_t num_bits_ = 31;
  uint32_t max_id_ = 0x7fffffffu;
};

}  // namespace nlp

#endif  // LEXORA_NLP_COMMON_INTERNAL_WORD_ID_SIMPLE_FINGERPRINT_MAP_H_
