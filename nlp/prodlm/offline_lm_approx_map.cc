#include "nlp/prodlm/offline_lm_approx_map.h"

#include <algorithm>
#include <limits>

#include "base/logging.h"
#include "nlp/prodlm/fingerprint_vocab_info.pb.h"

namespace {

// Every load step is a check on outside data: a failure logs its check text (and message)
// and ends the load with the model unusable, never stopping the process. The texts are
// the checks as the format states them, whatever casts the comparison needs here.
#define LM_LOAD_CHECK_MSG(cond, text, message)                   \
  do {                                                           \
    if (!(cond)) {                                               \
      LX_LOG(ERROR) << "Check failed: " << (text) << message;    \
      return false;                                              \
    }                                                            \
  } while (false)
#define LM_LOAD_CHECK(cond) LM_LOAD_CHECK_MSG(cond, #cond, "")
#define LM_LOAD_CHECK_AS(cond, text) LM_LOAD_CHECK_MSG(cond, text, "")

}  // namespace

OfflineLMApproxMap::OfflineLMApproxMap(void* data, uint64_t size, int padding_factor,
                                       bool* ok, uint64_t* bytes_loaded) {
  LX_CHECK(padding_factor > 0);
  nlp::approx_map::MemReader reader(data, data == nullptr ? 0 : size);
  *ok = Load(&reader, padding_factor);
  *bytes_loaded = reader.GetNumLoadedBytes();
  if (*ok) {
    LX_LOG(INFO) << *bytes_loaded << " bytes actually loaded.";
  } else {
    map_.reset();
    quantizers_.clear();
  }
}

OfflineLMApproxMap::~OfflineLMApproxMap() = default;

bool OfflineLMApproxMap::Load(nlp::approx_map::InputReader* reader, int padding_factor) {
  LM_LOAD_CHECK(reader != nullptr);
  uint64_t code = 0;
  LM_LOAD_CHECK(reader->Read(&code, sizeof(code)));
  LM_LOAD_CHECK_MSG(code == kApproxMapLMFileCode, "code == kApproxMapLMFileCode",
                    " LM file does not contain correct implementation.");
  uint64_t subtype_code = 0;
  LM_LOAD_CHECK(reader->Read(&subtype_code, sizeof(subtype_code)));
  LM_LOAD_CHECK_MSG(subtype_code == kDefaultSubTypeCode, "subtype_code == kDefaultSubTypeCode",
                    " subtype code error: " << subtype_code);
  uint64_t metadata_size = 0;
  LM_LOAD_CHECK(reader->Read(&metadata_size, sizeof(metadata_size)));
  std::string metadata_string;
  LM_LOAD_CHECK(reader->ReadToString(&metadata_string, metadata_size));
  LM_LOAD_CHECK(metadata_string.size() == metadata_size);
  LM_LOAD_CHECK(metadata_.ParseFromString(metadata_string));
  LM_LOAD_CHECK(reader->Read(&max_order_, sizeof(max_order_)));
  const uint64_t modulo_bytes = (metadata_size + 28) % static_cast<uint64_t>(padding_factor);
  if (modulo_bytes != 0) {
    LM_LOAD_CHECK(reader->Advance(padding_factor - modulo_bytes));
  }
  LM_LOAD_CHECK_AS(max_order_ == static_cast<uint32_t>(metadata_.maxorder()),
                   "max_order_ == metadata_.maxorder()");
  LM_LOAD_CHECK_MSG(metadata_.tagged_model_id_size() == 0, "metadata_.tagged_model_id_size() == 0",
                    " Offline lm should not be tagged model.");
  map_.reset(nlp::StructuredMap::GetStructuredMap(reader, padding_factor,
                                                  nlp::StructuredParams::Affix, true));
  LM_LOAD_CHECK(map_);
  LM_LOAD_CHECK(metadata_.valuetype() == ProdLMMetaData::Quantized);
  LM_LOAD_CHECK_AS(metadata_.nbits_size() == static_cast<int>(max_order_),
                   "metadata_.nbits_size() == max_order_");
  LM_LOAD_CHECK_AS(metadata_.maxvalue_size() == static_cast<int>(max_order_),
                   "metadata_.maxvalue_size() == max_order_");
  for (uint32_t o = 0; o < max_order_; ++o) {
    // The quantizer's own requirements, checked here because the values are outside data.
    const float max = metadata_.maxvalue(static_cast<int>(o));
    const int nbits = metadata_.nbits(static_cast<int>(o));
    LM_LOAD_CHECK_AS(max >= 0, "max >= 0.0");
    LM_LOAD_CHECK(nbits > 0);
    LM_LOAD_CHECK(nbits <= 32);
    quantizers_.push_back(std::make_unique<nlp::EqualSizeBinQuantizer>(max, nbits));
  }
  return true;
}

std::string OfflineLMApproxMap::GetVocabFingerprintingName() const {
  if (metadata_.fingerprint_vocabinfo().empty()) return "";
  nlp::FingerprintVocabInfoProtocol info;
  if (!info.ParseFromString(metadata_.fingerprint_vocabinfo())) {
    LX_LOG(ERROR) << "Failed to parse spec string: " << metadata_.fingerprint_vocabinfo()
                  << " Only serialized string of FingerprintVocabInfoProtocol is "
                  << "supported.";
    return "";
  }
  return info.fingerprinting_function();
}

float OfflineLMApproxMap::LeastScore() const {
  if (quantizers_.empty()) return std::numeric_limits<float>::lowest();
  float least = std::numeric_limits<float>::max();
  for (const std::unique_ptr<nlp::EqualSizeBinQuantizer>& q : quantizers_) {
    // Levels are the bin width times a code of at most max_encoded().
    least = std::min({least, q->Decode(0), q->Decode(q->max_encoded())});
  }
  return least;
}

bool OfflineLMApproxMap::DecodeScore(int order, uint64_t value, float* score) const {
  const nlp::EqualSizeBinQuantizer& q = *quantizers_[order - 1];
  const uint32_t code = static_cast<uint32_t>(value);
  // A code beyond the bins is damaged data, or a false positive of the map.
  if (code > q.max_encoded()) return false;
  *score = q.Decode(code);
  return true;
}

bool OfflineLMApproxMap::Lookup(const uint32_t* ids, int n, uint64_t* code) const {
  if (map_ == nullptr || static_cast<uint32_t>(n) > max_order_) return false;
  return map_->GetExtension(ids, n, 0, code);
}

bool OfflineLMApproxMap::Lookup(const uint32_t* ids, int n, float* score) const {
  uint64_t value = 0;
  if (!Lookup(ids, n, &value)) return false;
  return DecodeScore(n, value, score);
}

bool OfflineLMApproxMap::LookupWithBackoff(const uint32_t* ids, int n, int* nfound,
                                           uint64_t* code) const {
  if (map_ == nullptr || static_cast<uint32_t>(n) > max_order_) return false;
  return map_->GetLongestExtension(ids, n, 0, code, nfound);
}

bool OfflineLMApproxMap::LookupWithBackoff(const uint32_t* ids, int n, int* nfound,
                                           float* score) const {
  // Refused before the walk, *nfound untouched: the walk below always settles it.
  if (map_ == nullptr || n < 1 || n > nlp::kMaxStructuredKeyLen ||
      static_cast<uint32_t>(n) > max_order_) {
    return false;
  }
  uint64_t value = 0;
  if (map_->GetLongestExtension(ids, n, 0, &value, nfound) && DecodeScore(*nfound, value, score)) {
    return true;
  }
  if (*nfound <= 0) return false;
  // The longest length the walk holds has a code its value table or its order's bins cannot
  // decode. The map answers a key it never stored with whatever its cells hold, and the model
  // need not come from our builder: that answer is taken as not stored, and the look-up backs
  // off to the longest shorter length whose code decodes, as it would past any other miss.
  return BackOffPastUndecodable(ids, n, nfound, score);
}

bool OfflineLMApproxMap::BackOffPastUndecodable(const uint32_t* ids, int n, int* nfound,
                                                float* score) const {
  uint64_t values[nlp::kMaxStructuredKeyLen];
  int held = 0;
  // Every length up to the first whose code is beyond its value table, each decoded by it.
  map_->GetAllAffixes(ids, n, values, &held);
  for (int k = std::min(held, *nfound); k >= 1; --k) {
    if (DecodeScore(k, values[k - 1], score)) {
      *nfound = k;
      return true;
    }
  }
  *nfound = 0;
  return false;
}
