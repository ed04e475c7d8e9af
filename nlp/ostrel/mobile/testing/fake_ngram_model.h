// A small n-gram model in memory that answers like the package's model: the longest stored
// n-gram ending at the last id, and every look-up recorded.
#ifndef LEXORA_NLP_OSTREL_MOBILE_TESTING_FAKE_NGRAM_MODEL_H_
#define LEXORA_NLP_OSTREL_MOBILE_TESTING_FAKE_NGRAM_MODEL_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nlp/prodlm/fingerprint_vocab_info.pb.h"
#include "nlp/prodlm/offline_lm_approx_map.h"

namespace ostrel_mobile_testing {

class FakeNgramModel : public OfflineLMApproxMap {
 public:
  explicit FakeNgramModel(int max_order, int bits = 31) {
    mutable_metadata()->set_maxorder(max_order);
    mutable_metadata()->set_valuetype(ProdLMMetaData::Quantized);
    nlp::FingerprintVocabInfoProtocol info;
    info.set_fingerprint_bits(bits);
    info.set_fingerprinting_function("Thumbprint");
    mutable_metadata()->set_fingerprint_vocabinfo(info.SerializeAsString());
  }

  void set_no_vocab() { mutable_metadata()->clear_fingerprint_vocabinfo(); }

  void Add(const std::vector<uint32_t>& ngram, float score) { scores_[ngram] = score; }

  using OfflineLMApproxMap::LookupWithBackoff;
  bool LookupWithBackoff(const uint32_t* ids, int n, int* nfound, float* score) const override {
    calls_.emplace_back(ids, ids + n);
    for (int k = n; k >= 1; --k) {
      const auto it = scores_.find(std::vector<uint32_t>(ids + n - k, ids + n));
      if (it != scores_.end()) {
        *nfound = k;
        *score = it->second;
        return true;
      }
    }
    *nfound = 0;
    return false;
  }

  // 0, or the lowest score added when one is negative.
  float LeastScore() const override {
    float least = 0;
    for (const auto& [ngram, score] : scores_) least = std::min(least, score);
    return least;
  }

  std::vector<std::vector<uint32_t>>& calls() const { return calls_; }

 private:
  std::map<std::vector<uint32_t>, float> scores_;
  mutable std::vector<std::vector<uint32_t>> calls_;
};

}  // namespace ostrel_mobile_testing

#endif  // LEXORA_NLP_OSTREL_MOBILE_TESTING_FAKE_NGRAM_MODEL_H_
