/*
 * Walks the token records of one key and completes each into a full token. The codec unpacks the
 * raw fields, then NextInternal resolves the value and the frequent POS index into the single
 * Token that Get() exposes. Because that Token is reused, "same as previous" records work by
 * leaving its fields alone, and a caller must copy what it wants to keep before calling Next().
 */
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/token_decode_iterator.h"

#include <algorithm>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "i18n/cjk/ja/i18n_kestrun/base/util.h"

namespace i18n_kestrun::dictionary {

TokenDecodeIterator::TokenDecodeIterator(const SystemDictionaryCodecInterface* codec,
                                         const storage::louds::LoudsTrie* value_trie,
                                         const uint8_t* frequent_pos, size_t frequent_pos_size,
                                         std::string_view key, const uint8_t* records,
                                         size_t records_size)
    : codec_(codec),
      value_trie_(value_trie),
      frequent_pos_(frequent_pos),
      frequent_pos_size_(frequent_pos_size),
      key_(key),
      ptr_(records),
      end_(records + records_size),
      token_info_(&token_) {
  // The key is set once and shared by all tokens. An empty record array makes the iterator Done
  // right after construction.
  token_.key.assign(key.data(), key.size());
  NextInternal();
}

void TokenDecodeIterator::Next() {
  // The last record is already decoded when this state is set, so Done is delayed by one call to
  // let the caller see it.
  if (state_ == LAST_TOKEN) {
    state_ = DONE;
    return;
  }
  if (state_ == HAS_NEXT) NextInternal();
}

void TokenDecodeIterator::NextInternal() {
  const int prev_value_id = token_info_.id_in_value_trie;
  // Clears the info but not the token: value, lid and rid must survive for records that repeat
  // them. Attributes are not covered by Clear(), hence the separate reset.
  token_info_.Clear();
  token_.attributes = Token::NONE;

  // A record is read only within the key's records: near their end it is decoded from a
  // zero-padded copy, and one that claims bytes past the end ends the list.
  const size_t left = static_cast<size_t>(end_ - ptr_);
  uint8_t padded[SystemDictionaryCodecInterface::kMaxTokenRecordSize] = {};
  const uint8_t* record = ptr_;
  if (left < sizeof(padded)) {
    std::memcpy(padded, ptr_, left);
    record = padded;
  }
  int read_bytes = 0;
  const bool more = left > 0 && codec_->DecodeToken(record, &token_info_, &read_bytes);
  if (left == 0 || static_cast<size_t>(read_bytes) > left) {
    LX_LOG(ERROR) << "Token record of " << read_bytes << " bytes past the end of the "
                  << left << " bytes left for key " << Util::Escape(key_);
    state_ = DONE;
    return;
  }
  if (!more) state_ = LAST_TOKEN;
  ptr_ += read_bytes;

  switch (token_info_.value_type) {
    case TokenInfo::DEFAULT_VALUE: {
      token_.value.clear();
      char buffer[storage::louds::LoudsTrie::kMaxDepth + 1];
      const std::string_view encoded =
          value_trie_->RestoreKeyString(token_info_.id_in_value_trie, buffer);
      codec_->DecodeValue(encoded, &token_.value);
      break;
    }
    case TokenInfo::SAME_AS_PREV_VALUE:
      // Clear() has dropped the id, so it is put back; this keeps it available through a run of
      // repeated values. The text is still in token_.value.
      token_info_.id_in_value_trie = prev_value_id;
      break;
    case TokenInfo::AS_IS_HIRAGANA:
      token_.value.assign(key_.data(), key_.size());
      break;
    case TokenInfo::AS_IS_KATAKANA:
      if (key_katakana_.empty() && !key_.empty()) Util::HiraganaToKatakana(key_, &key_katakana_);
      token_.value = key_katakana_;
      break;
    default:
      LX_LOG(ERROR) << "unknown value_type: " << static_cast<int>(token_info_.value_type);
      break;
  }
  if (token_info_.accent_encoding_type == TokenInfo::EMBEDDED_IN_TOKEN) {
    absl::StrAppend(&token_.value, "_", token_info_.accent_type);
  }
  if (token_info_.pos_type == TokenInfo::FREQUENT_POS) {
    const int id = token_info_.id_in_frequent_pos_map;
    if (id >= 0 && static_cast<size_t>(id) < frequent_pos_size_) {
      uint32_t entry;
      // The size counts entries, not bytes, hence the factor 4, and memcpy avoids requiring an
      // aligned table. An entry of 0x00070012 gives lid 7 and rid 18.
      std::memcpy(&entry, frequent_pos_ + 4 * static_cast<size_t>(id), sizeof(entry));
      token_.lid = static_cast<uint16_t>(entry >> 16);
      token_.rid = static_cast<uint16_t>(entry & 0xFFFF);
    } else {
      LX_LOG(ERROR) << "Frequent POS index " << id << " outside its table of "
                    << frequent_pos_size_ << " entries";
    }
  }
}

}  // namespace i18n_kestrun::dictionary
