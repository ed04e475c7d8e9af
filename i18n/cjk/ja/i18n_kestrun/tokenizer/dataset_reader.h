// The Japanese data set image and its reader.
//
// The image is a sequence of big-endian chunks with no header: the dictionary (uint32
// size, bytes, padding to 4), the connection matrix (uint32 size, bytes), the POS strings,
// the rule ids, the POS range tables, the counter-suffix pronunciation map, and the six
// tables of the kanji-number model. Nothing may follow. Strings end with a zero byte.
//
// The reader builds views into the image and a few arrays owned by an AllocatedDataSet:
// both the image and the AllocatedDataSet must outlive the EmbeddedDataSet. The image must
// start at a 4-byte aligned address. Immutable after reading.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_DATASET_READER_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_DATASET_READER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "i18n/cjk/ja/i18n_kestrun/tokenizer/pos_matcher.h"

namespace i18n_kestrun::tokenizer {

// A read-only view of a contiguous array; null when empty.
template <typename T>
class ArraySlice {
 public:
  ArraySlice() = default;
  ArraySlice(const T* data, size_t size) : data_(size == 0 ? nullptr : data), size_(size) {}
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  const T* data_ = nullptr;
  size_t size_ = 0;
};

template <typename K, typename V>
struct KeyAndValue {
  K key;
  V value;
};

// A read-only map over entries sorted by key (strings in unsigned byte order).
template <typename K, typename V>
class EmbeddedMap {
 public:
  using Entry = KeyAndValue<K, V>;

  EmbeddedMap() = default;
  EmbeddedMap(const Entry* begin, const Entry* end) : begin_(begin), end_(end) {}
  const Entry* begin() const { return begin_; }
  const Entry* end() const { return end_; }
  size_t size() const { return static_cast<size_t>(end_ - begin_); }

  // The entry with `key`, or end().
  const Entry* find(const K& key) const {
    const Entry* it = std::lower_bound(begin_, end_, key,
                                       [](const Entry& e, const K& k) { return e.key < k; });
    return it != end_ && it->key == key ? it : end_;
  }

  // The entry whose key equals the deepest run of leading bytes that some key shares with
  // `text`, or end(); a shorter key is not found when a longer one shares more bytes.
  const Entry* LongestPrefixMatch(std::string_view text) const
    requires std::is_same_v<K, std::string_view>
  {
    if (begin_ == end_) return end_;
    const Entry* lo = begin_;
    const Entry* hi = end_;
    size_t matched = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const uint8_t c = static_cast<uint8_t>(text[i]);
      auto byte_at = [i](const Entry& e) -> uint8_t {
        return i < e.key.size() ? static_cast<uint8_t>(e.key[i]) : 0;
      };
      const Entry* first = std::lower_bound(
          lo, hi, c, [&](const Entry& e, uint8_t v) { return byte_at(e) < v; });
      const Entry* last = std::upper_bound(
          first, hi, c, [&](uint8_t v, const Entry& e) { return v < byte_at(e); });
      if (first == last) break;
      lo = first;
      hi = last;
      matched = i + 1;
    }
    return lo->key == text.substr(0, matched) ? lo : end_;
  }

 private:
  const Entry* begin_ = nullptr;
  const Entry* end_ = nullptr;
};

// Views into an image (see above). Default: all null / empty.
struct EmbeddedDataSet {
  ArraySlice<char> dictionary;
  ArraySlice<char> connection_data;
  ArraySlice<const char*> pos_strings;
  const uint16_t* rule_id_table = nullptr;
  const POSMatcher::Range* const* range_tables = nullptr;
  EmbeddedMap<std::string_view, std::string_view> counter_suffix_pronunciation_types;
  ArraySlice<const char*> kanji_number_readings;
  ArraySlice<KeyAndValue<std::string_view, uint16_t>> kanji_number_large_units;
  ArraySlice<KeyAndValue<std::string_view, uint16_t>> kanji_number_small_units;
  EmbeddedMap<uint32_t, uint32_t> kanji_number_euphonic_rules;
  EmbeddedMap<std::string_view, uint16_t> kanji_number_digits;
  EmbeddedMap<std::string_view, uint16_t> kanji_number_counter_suffixes;
};

// The arrays the reader builds; strings are never copied.
struct AllocatedDataSet {
  std::vector<const char*> pos_strings;
  std::vector<uint16_t> rule_ids;
  std::vector<POSMatcher::Range> ranges;
  std::vector<const POSMatcher::Range*> range_tables;
  std::vector<KeyAndValue<std::string_view, std::string_view>> counter_suffix_pronunciation_types;
  std::vector<const char*> kanji_number_readings;
  std::vector<KeyAndValue<std::string_view, uint16_t>> kanji_number_large_units;
  std::vector<KeyAndValue<std::string_view, uint16_t>> kanji_number_small_units;
  std::vector<KeyAndValue<uint32_t, uint32_t>> kanji_number_euphonic_rules;
  std::vector<KeyAndValue<std::string_view, uint16_t>> kanji_number_digits;
  std::vector<KeyAndValue<std::string_view, uint16_t>> kanji_number_counter_suffixes;
};

// True when the whole image was read and nothing is left; false with the failure logged
// at error severity. On failure both outputs may hold partial contents.
bool DeserializeEmbeddedDataSet(std::string_view image, AllocatedDataSet* allocated,
                                EmbeddedDataSet* data_set);

// Cursor primitives: each narrows `src` from the front; false (logged) on failure.
uint16_t DeserializeUint16(const char* p);
uint32_t DeserializeUint32(const char* p);
bool ReadUint16(std::string_view* src, uint16_t* value);
bool ReadUint32(std::string_view* src, uint32_t* value);
// A string up to its zero byte; a string without one is a failed read.
bool ReadStringPiece(std::string_view* src, std::string_view* value);
bool ReadBytes(std::string_view* src, size_t n, std::string_view* value);
bool ReadCharArray(std::string_view* src, ArraySlice<char>* value);
bool Read4ByteAlignedArray(std::string_view* src, ArraySlice<char>* value);
bool ReadArrayOfCStrings(std::string_view* src, std::vector<const char*>* value);
bool ReadArrayOfStringPieceAndUint16(std::string_view* src,
                                     std::vector<KeyAndValue<std::string_view, uint16_t>>* value);
bool ReadMapFromStringPieceToUint16(std::string_view* src,
                                    std::vector<KeyAndValue<std::string_view, uint16_t>>* value);
bool ReadMapFromUint32ToUint32(std::string_view* src,
                               std::vector<KeyAndValue<uint32_t, uint32_t>>* value);
bool ReadMapFromStringPieceToStringPiece(
    std::string_view* src, std::vector<KeyAndValue<std::string_view, std::string_view>>* value);

}  // namespace i18n_kestrun::tokenizer

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_DATASET_READER_H_
