#include "nlp/prodlm/offline_lm_approx_map.h"

#include "base/logging.h"

// The model reader is not part of this build yet: every image reads as unusable.
OfflineLMApproxMap::OfflineLMApproxMap(void* /*data*/, uint64_t /*size*/, int padding_factor,
                                       bool* ok, uint64_t* bytes_loaded) {
  LX_CHECK(padding_factor > 0) << "padding_factor > 0";
  LX_LOG_FIRST_N(ERROR, 1) << "The approximate language model is not available in this build.";
  *ok = false;
  *bytes_loaded = 0;
}

std::string OfflineLMApproxMap::GetVocabFingerprintingName() const { return ""; }
