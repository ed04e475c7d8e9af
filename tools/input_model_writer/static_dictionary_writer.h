// The static-dictionary form of the input-engine model writer: rows of (key tokens, word,
// count) become a word dictionary whose keys are the tokens' encoded strings in a token
// dictionary and whose one key/value payload byte is the score quantizer's level of
// -ln(count / total), built through the dictionary builders and persisted.
#ifndef LEXORA_TOOLS_INPUT_MODEL_WRITER_STATIC_DICTIONARY_WRITER_H_
#define LEXORA_TOOLS_INPUT_MODEL_WRITER_STATIC_DICTIONARY_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"
#include "i18n/input/engine/hmm/internal/storage/token_encoding.h"

namespace lexora::tools::input_model_writer {

namespace hmm = ::z18a_vuvir::engine::hmm;

struct WordRow {
  std::vector<std::string> key_tokens;  // source strings of the token dictionary
  std::string word;
  double count = 0;  // the tables' counts may be fractional
};

// The payload byte of a row: the default quantizer's level of -ln(count / total).
uint8_t CountLevel(double count, double total);

// The dictionary key of the tokens: their encoded strings joined; false when one is not
// in the token dictionary.
bool EncodeKey(const hmm::TokenDictionaryInterface& tokens,
               const std::vector<std::string>& key_tokens, std::string* key);

// A word dictionary of the rows ("SingleTrieStaticDictionary", "StaticDictionary", or
// "EncodedSingleTrieStaticDictionary", whose words `value_encoding` encodes). Rows whose
// tokens are unknown, or that count 0, are left out (counted in `skipped`); repeated
// (key, word) rows add their counts. Null when the dictionary cannot be built.
std::unique_ptr<hmm::DictionaryInterface> BuildWordDictionary(
    std::string_view dictionary_name, const hmm::TokenDictionaryInterface& tokens,
    const std::vector<WordRow>& rows, const hmm::DictionaryBuilderInterface::Options& options,
    std::unique_ptr<hmm::TokenEncodingInterface> value_encoding = nullptr,
    size_t* skipped = nullptr);

// The dictionary's file as Persist writes it; empty when it cannot be written.
std::string StaticDictionaryImage(const hmm::DictionaryInterface& dictionary);

}  // namespace lexora::tools::input_model_writer

#endif  // LEXORA_TOOLS_INPUT_MODEL_WRITER_STATIC_DICTIONARY_WRITER_H_
