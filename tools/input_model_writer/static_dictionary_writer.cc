/*
 * Builds word dictionaries from counted rows and turns them into bytes. BuildWordDictionary has
 * EncodeKey translate each row's tokens into a key, adds up the counts per key and value, and then
 * has CountLevel turn each sum into a one-byte cost. Levels need the final total, so they are
 * computed only after every row has been read.
 */
#include "tools/input_model_writer/static_dictionary_writer.h"

#include <cmath>
#include <map>
#include <utility>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/encoded_single_trie_static_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_static_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/token_value.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace lexora::tools::input_model_writer {

uint8_t CountLevel(double count, double total) {
  // Made once on the first call and never deleted, so no destructor runs at exit.
  static const hmm::Quantizer* quantizer = new hmm::Quantizer();
  // A count of 1 in a total of 4 costs about 1.386, and a count equal to the total costs 0. Both
  // arguments must be above zero, which the row filter below ensures.
  const double cost = -std::log(count / total);
  return static_cast<uint8_t>(quantizer->Encode(static_cast<float>(cost)));
}

// Joins the texts of the tokens in order, looking each one up from a fresh state. On false the key
// may hold the tokens done so far; with no tokens it is empty and the result is true.
bool EncodeKey(const hmm::TokenDictionaryInterface& tokens,
               const std::vector<std::string>& key_tokens, std::string* key) {
  key->clear();
  hmm::scoped_destroyable_ptr<hmm::TokenDictionaryIterator> it(tokens.GetIterator());
  if (!it) return false;
  for (const std::string& token : key_tokens) {
    it->Reset();
    hmm::TokenValue value;
    if (!it->PushSource(tokens.GetCategory(), hmm::TokenValue::kUnknownLanguage, token)) {
      return false;
    }
    // Dictionaries that look a token up only at its end (the forward ones) are told so;
    // they also give the tokens the text only begins, which are flagged.
    if (it->Done()) it->PushSeparator();
    while (!it->Done() && (!it->GetTokenValue(&value) || value.flag)) it->Next();
    if (it->Done()) return false;
    key->append(value.text);
  }
  return true;
}

std::unique_ptr<hmm::DictionaryInterface> BuildWordDictionary(
    std::string_view dictionary_name, const hmm::TokenDictionaryInterface& tokens,
    const std::vector<WordRow>& rows, const hmm::DictionaryBuilderInterface::Options& options,
    std::unique_ptr<hmm::TokenEncodingInterface> value_encoding, size_t* skipped) {
  const bool encoded = dictionary_name == "EncodedSingleTrieStaticDictionary";
  if (encoded && value_encoding == nullptr) return nullptr;
  // Rows with the same key and value merge, and the map's order makes the entries independent of
  // row order.
  std::map<std::pair<std::string, std::string>, double> counts;
  size_t left_out = 0;
  double total = 0;
  for (const WordRow& row : rows) {
    std::string key;
    std::string value = row.word;
    if (encoded) {
      value.clear();
      // A word that cannot be encoded ends up empty and is dropped by the test below.
      if (!value_encoding->Encode(row.word, &value)) value.clear();
    }
    // The negated comparison would also drop a NaN count. Rows left out here do not add to the
    // total, so the shares of the kept ones sum to 1.
    if (!(row.count > 0) || value.empty() || !EncodeKey(tokens, row.key_tokens, &key)) {
      ++left_out;
      continue;
    }
    counts[{std::move(key), std::move(value)}] += row.count;
    total += row.count;
  }
  if (skipped != nullptr) *skipped = left_out;
  std::vector<hmm::DictionaryBuilderInterface::Entry> entries;
  entries.reserve(counts.size());
  // Counts 3 and 1 for one pair and 4 for another give a total of 8, so both pairs get the level
  // of cost 0.693.
  for (const auto& [pair, count] : counts) {
    z18a_vuvir::engine::MemoryChunk level;
    if (!level.Resize(1)) return nullptr;
    level.GetBasePointer()[0] = CountLevel(count, total);
    entries.emplace_back(pair.first, pair.second, std::move(level));
  }
  // The encoded kind is built as a plain dictionary whose values are already encoded, and is
  // wrapped afterwards. Asking for that class by name is what the static_cast below relies on.
  std::unique_ptr<hmm::DictionaryInterface> dictionary =
      hmm::dictionary_builder_utils::BuildDictionary(
          encoded ? "SingleTrieStaticDictionary" : dictionary_name, options, &entries);
  if (dictionary == nullptr || !encoded) return dictionary;
  auto wrapped = std::make_unique<hmm::EncodedSingleTrieStaticDictionary>();
  wrapped->LoadFromDictionaryAndEncoding(
      std::unique_ptr<hmm::SingleTrieStaticDictionary>(
          static_cast<hmm::SingleTrieStaticDictionary*>(dictionary.release())),
      std::move(value_encoding));
  return wrapped;
}

// Writes no type-name header, and gives an empty string if persisting fails.
std::string StaticDictionaryImage(const hmm::DictionaryInterface& dictionary) {
  z18a_vuvir::engine::MemoryChunk chunk;
  z18a_vuvir::engine::MemoryChunkStoragePersister persister(&chunk);
  if (!dictionary.Persist(&persister)) return {};
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                     static_cast<size_t>(chunk.GetSize()));
}

}  // namespace lexora::tools::input_model_writer
