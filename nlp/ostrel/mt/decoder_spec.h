// The search configurations of a DecoderSpec, keyed by the configuration their labels
// name, with the limits the search relies on checked.
//
// A DecoderSpec is built in code by the decoder front end and never parsed from outside
// data: the language-model settings inside it carry a pointer into this process. A label
// that does not parse, a negative jump width, an empty beam or two labels naming the same
// configuration are therefore faults of the program and stop it.
#ifndef LEXORA_NLP_OSTREL_MT_DECODER_SPEC_H_
#define LEXORA_NLP_OSTREL_MT_DECODER_SPEC_H_

#include <map>

#include "nlp/ostrel/mt/decoder_spec.pb.h"
#include "nlp/ostrel/nlp/config.h"

namespace ostrel_mt {

class DecoderConfigs {
 public:
  // Keeps a copy of `spec`; the configurations point into it.
  explicit DecoderConfigs(const DecoderSpec& spec);
  DecoderConfigs(const DecoderConfigs&) = delete;
  DecoderConfigs& operator=(const DecoderConfigs&) = delete;

  const DecoderSpec& spec() const { return spec_; }
  // The configuration labelled with `config`'s text, or null.
  const DecoderSpec_Config* Find(const ostrel_nlp::Config& config) const;

 private:
  DecoderSpec spec_;
  std::map<ostrel_nlp::Config, const DecoderSpec_Config*> config_map_;
};

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MT_DECODER_SPEC_H_
