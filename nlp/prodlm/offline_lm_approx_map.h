// The target-language n-gram model of the phrase-based decoder, read in place from the
// language-model segment of a language-pair package.
#ifndef LEXORA_NLP_PRODLM_OFFLINE_LM_APPROX_MAP_H_
#define LEXORA_NLP_PRODLM_OFFLINE_LM_APPROX_MAP_H_

#include <cstdint>
#include <string>

class OfflineLMApproxMap {
 public:
  // Reads the model from data (which must outlive it, and is not copied). *ok tells whether
  // the model is usable, *bytes_loaded how many bytes it took. REQUIRES: padding_factor > 0.
  OfflineLMApproxMap(void* data, uint64_t size, int padding_factor, bool* ok,
                     uint64_t* bytes_loaded);
  virtual ~OfflineLMApproxMap() = default;
  OfflineLMApproxMap(const OfflineLMApproxMap&) = delete;
  OfflineLMApproxMap& operator=(const OfflineLMApproxMap&) = delete;

  // The vocabulary fingerprint function the model was built with, or "" when unknown.
  virtual std::string GetVocabFingerprintingName() const;

 protected:
  // For models that stand in for this one.
  OfflineLMApproxMap() = default;
};

#endif  // LEXORA_NLP_PRODLM_OFFLINE_LM_APPROX_MAP_H_
