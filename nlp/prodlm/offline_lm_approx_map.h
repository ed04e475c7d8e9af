// The target-language n-gram model of the phrase-based decoder, read in place from the
// language-model segment of a language-pair package:
//
//   "SANDOM00", u64 subtype 0x100000000, u64 metadata size m, m bytes of ProdLMMetaData,
//   u32 maximum order N, padding on 28 + m, then an approximate container holding a
//   prefix-constrained structured map from n-grams of word ids to quantized scores
//   (the low 32 bits of a value are the code, decoded by the bins of its order).
//
// Immutable after construction; lookups may run on any number of threads.
#ifndef LEXORA_NLP_PRODLM_OFFLINE_LM_APPROX_MAP_H_
#define LEXORA_NLP_PRODLM_OFFLINE_LM_APPROX_MAP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nlp/approx_map/input_reader.h"
#include "nlp/approx_map/structured_map.h"
#include "nlp/common/quantizer.h"
#include "nlp/prodlm/prodlm_metadata.pb.h"

inline constexpr uint64_t kApproxMapLMFileCode = 0x30304d4f444e4153ULL;  // "SANDOM00"
inline constexpr uint64_t kDefaultSubTypeCode = 0x100000000ULL;

class OfflineLMApproxMap {
 public:
  // Reads the model from data (which must outlive it, and is not copied). *ok tells whether
  // the model is usable, *bytes_loaded how many bytes it took. REQUIRES: padding_factor > 0.
  OfflineLMApproxMap(void* data, uint64_t size, int padding_factor, bool* ok,
                     uint64_t* bytes_loaded);
  virtual ~OfflineLMApproxMap();
  OfflineLMApproxMap(const OfflineLMApproxMap&) = delete;
  OfflineLMApproxMap& operator=(const OfflineLMApproxMap&) = delete;

  // The vocabulary fingerprint function the model was built with, or "" when unknown.
  virtual std::string GetVocabFingerprintingName() const;

  // The exact n-gram.
  bool Lookup(const uint32_t* ids, int n, uint64_t* code) const;
  bool Lookup(const uint32_t* ids, int n, float* score) const;
  // The longest stored n-gram in the map's visiting order (for a reverse model and ids in
  // text order: the longest one ending at the last id); *nfound is its length. No back-off
  // weight is added.
  bool LookupWithBackoff(const uint32_t* ids, int n, int* nfound, uint64_t* code) const;
  // The same with the score decoded. A length whose code does not decode counts as not
  // stored, so the answer is the longest stored length whose code decodes: true with
  // *nfound >= 1, or false with *nfound = 0. An order the model cannot hold (n < 1, or above
  // its order) is refused with *nfound untouched.
  // Virtual, with metadata(), so that a stand-in model can answer the decoder's look-ups.
  virtual bool LookupWithBackoff(const uint32_t* ids, int n, int* nfound, float* score) const;

  virtual const ProdLMMetaData& metadata() const { return metadata_; }
  // No score LookupWithBackoff gives is lower: the lowest level of the quantizers. The
  // lowest float for a model without them, which says nothing.
  virtual float LeastScore() const;

 protected:
  // For models that stand in for this one.
  OfflineLMApproxMap() = default;
  ProdLMMetaData* mutable_metadata() { return &metadata_; }

 private:
  bool Load(nlp::approx_map::InputReader* reader, int padding_factor);
  bool DecodeScore(int order, uint64_t value, float* score) const;
  // The slow path of LookupWithBackoff when the longest held length does not decode.
  bool BackOffPastUndecodable(const uint32_t* ids, int n, int* nfound, float* score) const;

  ProdLMMetaData metadata_;
  uint32_t max_order_ = 0;
  std::unique_ptr<nlp::StructuredMap> map_;
  std::vector<std::unique_ptr<nlp::EqualSizeBinQuantizer>> quantizers_;
};

#endif  // LEXORA_NLP_PRODLM_OFFLINE_LM_APPROX_MAP_H_
