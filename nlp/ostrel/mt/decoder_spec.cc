/*
 * Validates and indexes a spec's configurations once, at construction, so that Find is only a map
 * lookup.
 */
#include "nlp/ostrel/mt/decoder_spec.h"

#include "base/logging.h"

namespace ostrel_mt {

using ostrel_nlp::Config;

DecoderConfigs::DecoderConfigs(const DecoderSpec& spec) : spec_(spec) {
  // Walks the member copy, not the argument, whose elements may be gone by the time Find is
  // called.
  for (const DecoderSpec_Config& config : spec_.config()) {
    LX_CHECK(0 <= config.max_jump_width());
    LX_CHECK(0 < config.beamsize_cardinality());
    LX_CHECK(0 < config.beamsize_coverage());
    LX_CHECK(config_map_.emplace(Config(config.label()), &config).second);
  }
}

const DecoderSpec_Config* DecoderConfigs::Find(const Config& config) const {
  const auto it = config_map_.find(config);
  return it == config_map_.end() ? nullptr : it->second;
}

}  // namespace ostrel_mt
