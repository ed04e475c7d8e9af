/*
 * Encodes every token's key and value with the codec, collects them in two tries, and then uses
 * the ids the tries assign to group the tokens and describe each one as a TokenInfo. The order
 * matters: both tries must be built before an id is asked for, and the frequent-POS table must
 * exist before tokens are classified. The index i ties together tokens, encoded_keys,
 * encoded_values and, when given, accent_types. The two tries, the record array and the POS table
 * end up as four named sections of one string.
 */
#include "tools/ja_dictionary_writer/dictionary_builder.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <utility>

#include "i18n/cjk/ja/i18n_kestrun/base/util.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/file/dictionary_file.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/codec.h"
#include "tools/ja_dictionary_writer/louds_trie_builder.h"

namespace lexora::tools::ja {

using i18n_kestrun::Token;
using i18n_kestrun::Util;
using i18n_kestrun::dictionary::DictionaryFileSection;
using i18n_kestrun::dictionary::SystemDictionaryCodecInterface;
using i18n_kestrun::dictionary::TokenInfo;

namespace {

constexpr int kFrequentPosSize = 256;

}  // namespace

absl::StatusOr<std::string> BuildDictionaryImage(const std::vector<Token>& tokens,
                                                 const SystemDictionaryCodecInterface& codec,
                                                 const DictionaryBuilderOptions& options) {
  LoudsTrieBuilder key_trie;
  LoudsTrieBuilder value_trie;
  // Kept for the whole build because GetId must be asked with the same encoded bytes that were
  // added.
  std::vector<std::string> encoded_keys(tokens.size());
  std::vector<std::string> encoded_values(tokens.size());
  std::map<std::pair<uint16_t, uint16_t>, int> pos_counts;
  for (size_t i = 0; i < tokens.size(); ++i) {
    codec.EncodeKey(tokens[i].key, &encoded_keys[i]);
    codec.EncodeValue(tokens[i].value, &encoded_values[i]);
    key_trie.Add(encoded_keys[i]);
    value_trie.Add(encoded_values[i]);
    ++pos_counts[{tokens[i].lid, tokens[i].rid}];
  }
  if (absl::Status s = key_trie.Build(); !s.ok()) return s;
  if (absl::Status s = value_trie.Build(); !s.ok()) return s;

  // The 256 most frequent POS pairs (ties by id) get one-byte indexes.
  std::vector<std::pair<int, std::pair<uint16_t, uint16_t>>> by_count;
  // The negated count makes an ascending sort put the most frequent pair first: counts 7 and 3
  // sort as -7 and -3, and equal counts fall back to the pair itself.
  for (const auto& [pos, count] : pos_counts) by_count.push_back({-count, pos});
  std::sort(by_count.begin(), by_count.end());
  std::map<std::pair<uint16_t, uint16_t>, int> frequent_index;
  std::string frequent_pos;
  // The table has a fixed length of 256 entries, 1024 bytes; slots beyond the number of distinct
  // pairs are written as 0.
  for (int i = 0; i < kFrequentPosSize; ++i) {
    uint32_t entry = 0;
    if (static_cast<size_t>(i) < by_count.size()) {
      const auto& pos = by_count[static_cast<size_t>(i)].second;
      frequent_index[pos] = i;
      // lid 5 and rid 7 pack to 0x00050007, stored as the bytes 07 00 05 00.
      entry = static_cast<uint32_t>(pos.first) << 16 | pos.second;
    }
    AppendInt32LE(static_cast<int>(entry), &frequent_pos);
  }

  // Tokens grouped by key id, in their given order.
  std::vector<std::vector<size_t>> by_key(tokens.size());
  // Trie ids run from 0 without gaps and distinct keys cannot outnumber tokens, so by_key is large
  // enough. With no tokens this stays 0 and the record array is empty.
  int num_keys = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const int id = key_trie.GetId(encoded_keys[i]);
    by_key[static_cast<size_t>(id)].push_back(i);
    num_keys = std::max(num_keys, id + 1);
  }
  BitVectorBasedArrayBuilder token_array;
  // Base 0 with step 1 accepts records of any length.
  token_array.SetSize(0, 1);
  for (int id = 0; id < num_keys; ++id) {
    const std::vector<size_t>& members = by_key[static_cast<size_t>(id)];
    // Filled completely before an element's address is taken, because each TokenInfo is given a
    // pointer into this vector and growth would move the elements.
    std::vector<Token> copies;
    copies.reserve(members.size());
    for (size_t i : members) copies.push_back(tokens[i]);
    std::vector<TokenInfo> infos;
    for (size_t m = 0; m < members.size(); ++m) {
      const size_t i = members[m];
      TokenInfo info(&copies[m]);
      const Token& token = tokens[i];
      info.id_in_value_trie = value_trie.GetId(encoded_values[i]);
      // The previous token is the one before it under the same key, so the first of a group has
      // none. A pair that is neither repeated nor frequent keeps the pos_type that TokenInfo was
      // constructed with.
      if (m > 0 && tokens[members[m - 1]].lid == token.lid &&
          tokens[members[m - 1]].rid == token.rid) {
        info.pos_type = TokenInfo::SAME_AS_PREV_POS;
      } else if (auto it = frequent_index.find({token.lid, token.rid});
                 it != frequent_index.end()) {
        info.pos_type = TokenInfo::FREQUENT_POS;
        info.id_in_frequent_pos_map = it->second;
      }
      if (options.use_value_shortcuts) {
        std::string katakana;
        Util::HiraganaToKatakana(token.key, &katakana);
        // Repetition is tested first, so it wins over the other shortcuts. For key さくら with values
        // サクラ, サクラ, the first becomes AS_IS_KATAKANA and the second SAME_AS_PREV_VALUE.
        if (m > 0 && tokens[members[m - 1]].value == token.value) {
          info.value_type = TokenInfo::SAME_AS_PREV_VALUE;
        } else if (token.value == token.key) {
          info.value_type = TokenInfo::AS_IS_HIRAGANA;
        } else if (token.value == katakana) {
          info.value_type = TokenInfo::AS_IS_KATAKANA;
        }
      }
      if (options.allow_small_cost) info.cost_type = TokenInfo::CAN_USE_SMALL_ENCODING;
      if (!options.accent_types.empty()) {
        info.accent_encoding_type = TokenInfo::EMBEDDED_IN_TOKEN;
        // Indexed by position in tokens, not in the group, so a non-empty accent_types needs an
        // entry for every token.
        info.accent_type = options.accent_types[i];
      }
      infos.push_back(info);
    }
    std::string records;
    if (absl::Status s = codec.EncodeTokens(infos, &records); !s.ok()) return s;
    // One element is added per id in ascending order, so an element's position in the array is its
    // key id; no other link from key to records is written.
    token_array.Add(std::move(records));
  }
  if (absl::Status s = token_array.Build(); !s.ok()) return s;

  // The sections point into buffers owned by the builders and frequent_pos, which must stay alive
  // and unchanged until WriteSections returns.
  const std::vector<DictionaryFileSection> sections = {
      {key_trie.image().data(), static_cast<int>(key_trie.image().size()),
       codec.GetSectionNameForKey()},
      {value_trie.image().data(), static_cast<int>(value_trie.image().size()),
       codec.GetSectionNameForValue()},
      {token_array.image().data(), static_cast<int>(token_array.image().size()),
       codec.GetSectionNameForTokens()},
      {frequent_pos.data(), static_cast<int>(frequent_pos.size()), codec.GetSectionNameForPos()},
  };
  std::ostringstream out;
  i18n_kestrun::tokenizer::DictionaryFileCodec().WriteSections(sections, &out);
  return out.str();
}

}  // namespace lexora::tools::ja
