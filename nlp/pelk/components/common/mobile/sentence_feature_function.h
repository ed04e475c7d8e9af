// Feature functions and extractors over a sentence at a token index.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SENTENCE_FEATURE_FUNCTION_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SENTENCE_FEATURE_FUNCTION_H_

#include "nlp/pelk/components/common/mobile/feature_extractor.h"
#include "nlp/pelk/components/common/mobile/registry.h"
#include "nlp/pelk/components/common/mobile/sentence.pb.h"

namespace nlp_pelk::mobile {

using SentenceFeature = FeatureFunction<Sentence, int>;
using SentenceExtractor = FeatureExtractor<Sentence, int>;

PELKM_DECLARE_CLASS_REGISTRY_NAME(SentenceFeature, "sentence+index feature function");

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SENTENCE_FEATURE_FUNCTION_H_
