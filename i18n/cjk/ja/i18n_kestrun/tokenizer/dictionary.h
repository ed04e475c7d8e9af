// The word dictionary of the Japanese tokenizer: a dictionary image (sections "key",
// "value", "tokens" and "freq_pos" for the reverse codec) read in place, answering
// prefix and exact lookups with fully decoded tokens.
//
// The image and the codec must outlive the dictionary. Immutable after Init: lookups may
// run in parallel, each with its own callback.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_DICTIONARY_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/cjk/ja/i18n_kestrun/dictionary/file/dictionary_file.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec_interface.h"
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/bit_vector_based_array.h"
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/louds_trie.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/codec.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/node.h"

namespace i18n_kestrun::tokenizer {

class Dictionary {
 public:
  class Callback {
   public:
    enum ResultType {
      TRAVERSE_DONE = 0,      // end the whole lookup
      TRAVERSE_NEXT_KEY = 1,  // no further tokens of this key
      TRAVERSE_CONTINUE = 2,
    };
    virtual ~Callback() = default;
    virtual ResultType OnKey(std::string_view /*key*/) { return TRAVERSE_CONTINUE; }
    // The token is reused for the next one: copy what is kept.
    virtual ResultType OnToken(std::string_view /*key*/, const Token& /*token*/) {
      return TRAVERSE_CONTINUE;
    }
  };

  Dictionary();
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  ~Dictionary();

  // False (logged) when the codec is null or a section is missing or malformed.
  bool Init(const dictionary::SystemDictionaryCodecInterface* codec, const char* image,
            int length);

  // Every key that is a prefix of `text`, shortest first.
  void LookupPrefix(std::string_view text, Callback* callback) const;
  // The key equal to `text`, if any.
  void LookupExact(std::string_view text, Callback* callback) const;

 private:
  // Returns false when the callback ended the lookup.
  bool VisitTokens(int key_id, std::string_view key, bool stop_on_next_key,
                   Callback* callback) const;

  storage::louds::LoudsTrie key_trie_;
  storage::louds::LoudsTrie value_trie_;
  storage::louds::BitVectorBasedArray token_array_;
  const uint8_t* frequent_pos_ = nullptr;
  size_t frequent_pos_size_ = 0;
  const dictionary::SystemDictionaryCodecInterface* codec_ = nullptr;
  DictionaryFileCodec dictionary_file_codec_;
  std::unique_ptr<dictionary::DictionaryFile> dictionary_file_;
};

// `reading` with each "|"-separated piece cut before its last "_", joined.
void RemoveAccentInfo(std::string_view reading, std::string* out);
// One node per "|"-separated reading piece (see the tokenizer's output rules).
void SplitNodes(const std::vector<Node>& nodes, std::vector<Node>* out);

}  // namespace i18n_kestrun::tokenizer

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_DICTIONARY_H_
