// One-time start-up of transliteration's compiled-in data.
//
// The configurations, pipeline graphs and transform-rule files are mounted under
// "/memfile/" by init modules of the process initialisation (base/init.h), which this
// program starts on demand: every reader of that data calls PortableInitCorvane first.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_PORTABLE_INIT_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_PORTABLE_INIT_H_

#include <atomic>

namespace nlp_ambry::utils {

// Set by the init module "CheckCorvaneInitDone" when the process initialisation has run.
extern std::atomic<bool> kInitCorvaneDone;

// Runs the process initialisation unless it has run. Thread-safe: callers that come
// together wait for the one that runs it, and every module runs once.
void PortableInitCorvane();

}  // namespace nlp_ambry::utils

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_PORTABLE_INIT_H_
