// Writers of the input engine's token dictionary files, through the dictionaries' parts
// constructors and Persist: tests, fuzz seeds and benchmarks make every such file here.
#ifndef LEXORA_TOOLS_INPUT_MODEL_WRITER_INPUT_MODEL_WRITER_H_
#define LEXORA_TOOLS_INPUT_MODEL_WRITER_INPUT_MODEL_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/direct_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/forward_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/simple_mapping_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary.h"

namespace lexora::tools::input_model_writer {

namespace hmm = ::z18a_vuvir::engine::hmm;

struct SourceToken {
  std::string source;  // the source string
  uint32_t code = 0;   // its token code (21 bits)
};

// The trie of the tokens' sources, each holding its token id (the code with the category
// bits), and the tables listing the codes ascending with their sources' key ids; false
// when the tokens make no trie.
bool BuildTokenTrie(const std::vector<SourceToken>& tokens, int32_t category,
                    std::unique_ptr<hmm::MarisaTrie>* trie, hmm::FlatVector<64>* token_ids,
                    hmm::FlatVector<32>* node_ids);

// A trie token dictionary of the tokens (distinct sources and codes); null when they
// cannot make one. Token ids are the codes with the category bits.
std::unique_ptr<hmm::TokenDictionary> BuildTrieTokenDictionary(
    const std::vector<SourceToken>& tokens, int32_t category, int32_t language,
    bool case_sensitive);

// A direct token dictionary over (first code point, length) ranges, ascending.
std::unique_ptr<hmm::DirectTokenDictionary> BuildDirectTokenDictionary(
    const hmm::CodepointDictionaryMetaData& meta_data,
    const std::vector<std::pair<uint32_t, uint32_t>>& ranges);

// A mapping token dictionary of (source code point, token id) pairs.
std::unique_ptr<hmm::SimpleMappingTokenDictionary> BuildMappingTokenDictionary(
    const hmm::CodepointDictionaryMetaData& meta_data,
    const std::vector<std::pair<uint32_t, uint64_t>>& characters);

struct ForwardToken {
  std::string source;
  uint32_t code = 0;      // its token code (21 bits)
  float log_prob = 0.0f;  // natural log of the token's share, 0 at best
};

// A forward token dictionary of the tokens (distinct codes) under the metadata; null when
// they cannot make one. Every source and each of its prefixes is a key naming its range
// of positions (sources in byte order). Token scores are the quantized costs; a prefix's
// score is the quantized cost of the summed probability of the tokens under it, 0xFF at
// nodes no key ends at.
std::unique_ptr<hmm::ForwardTokenDictionary> BuildForwardTokenDictionary(
    std::vector<ForwardToken> tokens, const hmm::ForwardTokenDictionary::MetaData& meta_data);

// The dictionary's file as Persist writes it; empty when it cannot be written.
std::string DictionaryImage(const hmm::TokenDictionaryInterface& dictionary);
// The same behind the class name's type-name header, as token dictionary data is stored.
std::string NameHeadedDictionaryImage(const hmm::TokenDictionaryInterface& dictionary);

}  // namespace lexora::tools::input_model_writer

#endif  // LEXORA_TOOLS_INPUT_MODEL_WRITER_INPUT_MODEL_WRITER_H_
