/*
 * Decodes one contiguous big-endian image into an EmbeddedDataSet. The small readers share a
 * cursor convention: each takes a view of the unread bytes and moves its start past what it
 * consumed. DeserializeEmbeddedDataSet calls them in the fixed order of the image's chunks, keeps
 * decoded tables in the AllocatedDataSet and points the data set at them. Strings stay in the
 * image, so both the image and the AllocatedDataSet must outlive the data set.
 */
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/dataset_reader.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace i18n_kestrun::tokenizer {
namespace {

constexpr uint16_t kTerminator = 0xFFFF;
constexpr char kRuleIdFailure[] = "Failed to read rule ID (";
constexpr char kLowerBoundFailure[] = "Failed to read lower bound (";
constexpr char kUpperBoundFailure[] = "Failed to read upper bound (";

// Chooses the reader from the type of the output, so that ReadPairs can be written once for every
// mix of key and value types.
template <typename V>
bool ReadValue(std::string_view* src, V* value);
template <>
bool ReadValue(std::string_view* src, uint16_t* value) { return ReadUint16(src, value); }
template <>
bool ReadValue(std::string_view* src, uint32_t* value) { return ReadUint32(src, value); }
template <>
bool ReadValue(std::string_view* src, std::string_view* value) {
  return ReadStringPiece(src, value);
}

template <typename K, typename V>
bool ReadPairs(std::string_view* src, const char* size_message,
               std::vector<KeyAndValue<K, V>>* value) {
  uint32_t count;
  if (!ReadUint32(src, &count)) {
    LX_LOG(ERROR) << size_message;
    return false;
  }
  // Old contents go before the entries are read, so a failure later on leaves only the pairs
  // decoded up to that point. Pairs keep their stored order, duplicates included.
  value->clear();
  // Every pair takes at least two bytes: a count beyond the image is refused before the
  // reservation.
  if (count > src->size() / 2) {
    LX_LOG(ERROR) << size_message << ": " << count << " entries in " << src->size() << " bytes";
    return false;
  }
  value->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    KeyAndValue<K, V> entry;
    if (!ReadValue(src, &entry.key)) {
      LX_LOG(ERROR) << "Failed to read the " << i << "-th key";
      return false;
    }
    if (!ReadValue(src, &entry.value)) {
      LX_LOG(ERROR) << "Failed to read the " << i << "-th value";
      return false;
    }
    value->push_back(entry);
  }
  return true;
}

}  // namespace

uint16_t DeserializeUint16(const char* p) {
  // Reading through uint8_t keeps bytes of 0x80 and above from being sign-extended where char is
  // signed. The bytes 01 02 give 0x0102, which is 258.
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t DeserializeUint32(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  // The cast comes before the shift because a uint8_t would be promoted to int, where a top byte
  // of 0x80 or more does not fit after shifting by 24.
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

bool ReadUint16(std::string_view* src, uint16_t* value) {
  // On a short source neither the cursor nor the output changes. The table size checks further
  // down rely on this reader to log how many bytes were left.
  if (src->size() < 2) {
    LX_LOG(ERROR) << "2 bytes are expected for uint16. Actual = " << src->size() << " bytes";
    return false;
  }
  *value = DeserializeUint16(src->data());
  src->remove_prefix(2);
  return true;
}

bool ReadUint32(std::string_view* src, uint32_t* value) {
  if (src->size() < 4) {
    LX_LOG(ERROR) << "4 bytes are expected for uint32. Actual = " << src->size() << " bytes";
    return false;
  }
  *value = DeserializeUint32(src->data());
  src->remove_prefix(4);
  return true;
}

bool ReadStringPiece(std::string_view* src, std::string_view* value) {
  if (src->empty()) {
    LX_LOG(ERROR) << "At least 1 byte is expected for absl::string_view. Actual = empty";
    return false;
  }
  // From "ab", a zero byte and "c", the value is "ab" and the cursor is left at "c". A lone zero
  // byte is a valid empty string. The zero is outside the view but still follows it in the image,
  // which lets ReadArrayOfCStrings hand out plain char pointers.
  const size_t zero = src->find('\0');
  if (zero == std::string_view::npos) {
    LX_LOG(ERROR) << "String of " << src->size() << " bytes has no terminating zero byte";
    return false;
  }
  *value = src->substr(0, zero);
  src->remove_prefix(zero + 1);
  return true;
}

bool ReadBytes(std::string_view* src, size_t n, std::string_view* value) {
  if (src->size() < n) {
    LX_LOG(ERROR) << "Cannot read " << n << " bytes from source of length " << src->size();
    return false;
  }
  *value = src->substr(0, n);
  src->remove_prefix(n);
  return true;
}

bool ReadCharArray(std::string_view* src, ArraySlice<char>* value) {
  uint32_t size;
  if (!ReadUint32(src, &size)) {
    LX_LOG(ERROR) << "Failed to read the size of an array";
    return false;
  }
  std::string_view bytes;
  // By now the 4-byte size has been consumed, so a failure here leaves the cursor behind it and
  // not at the start of the array.
  if (!ReadBytes(src, size, &bytes)) {
    LX_LOG(ERROR) << "Failed to read an array of char of size " << size;
    return false;
  }
  *value = ArraySlice<char>(bytes.data(), bytes.size());
  return true;
}

bool Read4ByteAlignedArray(std::string_view* src, ArraySlice<char>* value) {
  // The contents begin after the 4-byte size. Their address is taken now because ReadCharArray
  // moves the cursor past them.
  const char* start = src->data() + 4;
  ArraySlice<char> array;
  if (!ReadCharArray(src, &array)) {
    LX_LOG(ERROR) << "Failed to read array of char";
    return false;
  }
  // The test is on the address in memory, not on the offset in the image. For an array at the head
  // of the image, whose contents start at offset 4, the image itself must therefore be loaded at a
  // multiple of 4.
  if (reinterpret_cast<uintptr_t>(start) % 4 != 0) {
    LX_LOG(ERROR) << "Array is not aligned at 4 byte boundary";
    return false;
  }
  *value = array;
  return true;
}

bool ReadArrayOfCStrings(std::string_view* src, std::vector<const char*>* value) {
  uint32_t count;
  if (!ReadUint32(src, &count)) {
    LX_LOG(ERROR) << "Failed to read the size of an array";
    return false;
  }
  value->clear();
  // Each string takes at least its zero byte, so a count above the remaining bytes cannot be met
  // and is refused before memory is reserved for it.
  if (count > src->size()) {
    LX_LOG(ERROR) << "Failed to read the size of an array: " << count << " strings in "
                  << src->size() << " bytes";
    return false;
  }
  value->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view s;
    if (!ReadStringPiece(src, &s)) {
      LX_LOG(ERROR) << "Failed to read " << i << "-th C-string of an array of C-strings";
      return false;
    }
    value->push_back(s.data());
  }
  return true;
}

bool ReadArrayOfStringPieceAndUint16(std::string_view* src,
                                     std::vector<KeyAndValue<std::string_view, uint16_t>>* value) {
  return ReadPairs(src, "Failed to read the size of an array", value);
}

bool ReadMapFromStringPieceToUint16(std::string_view* src,
                                    std::vector<KeyAndValue<std::string_view, uint16_t>>* value) {
  return ReadPairs(src, "Failed to read the size of an array", value);
}

bool ReadMapFromUint32ToUint32(std::string_view* src,
                               std::vector<KeyAndValue<uint32_t, uint32_t>>* value) {
  return ReadPairs(src, "Failed to read the size of a map", value);
}

bool ReadMapFromStringPieceToStringPiece(
    std::string_view* src, std::vector<KeyAndValue<std::string_view, std::string_view>>* value) {
  return ReadPairs(src, "Failed to read the size of a map", value);
}

bool DeserializeEmbeddedDataSet(std::string_view image, AllocatedDataSet* allocated,
                                EmbeddedDataSet* data_set) {
  // The walk uses its own cursor over the image. On a false return both outputs may be partly
  // filled. Decoding again into the same AllocatedDataSet rewrites its vectors, so a data set
  // filled from it earlier must no longer be used.
  std::string_view src = image;
  if (!Read4ByteAlignedArray(&src, &data_set->dictionary)) {
    LX_LOG(ERROR) << "Failed to read the dictionary chunk";
    return false;
  }
  // The filler brings the next chunk back to a 4-byte boundary. A 10-byte dictionary ends at
  // offset 14, 2 bytes are skipped, and the connection data starts at offset 20 after its size.
  // The value of the filler is not checked.
  if (const size_t rest = data_set->dictionary.size() % 4; rest != 0) {
    std::string_view padding;
    if (!ReadBytes(&src, 4 - rest, &padding)) {
      LX_LOG(ERROR) << "Failed to skip padding: padding size = " << 4 - rest;
      return false;
    }
  }
  if (!Read4ByteAlignedArray(&src, &data_set->connection_data)) {
    LX_LOG(ERROR) << "Failed to read the connection data chunk";
    return false;
  }
  if (!ReadArrayOfCStrings(&src, &allocated->pos_strings)) {
    LX_LOG(ERROR) << "Failed to read the POS string array chunk";
    return false;
  }
  // The slice is taken only once the vector is complete, since growing it could move its storage.
  data_set->pos_strings =
      ArraySlice<const char*>(allocated->pos_strings.data(), allocated->pos_strings.size());

  uint32_t rule_count;
  if (!ReadUint32(&src, &rule_count)) {
    LX_LOG(ERROR) << "Failed to read rule ID table size";
    return false;
  }
  // A count beyond the image is refused before its table is reserved, with the messages
  // of the first id the image does not hold.
  if (rule_count > src.size() / 2) {
    // With 5 bytes left and a count of 4, two ids are held and 1 byte remains. ReadUint16 is
    // called on that remainder just to log the shortage, and the message then names id 2/4.
    const size_t held = src.size() / 2;
    std::string_view rest = src.substr(2 * held);
    uint16_t id;
    ReadUint16(&rest, &id);
    LX_LOG(ERROR) << kRuleIdFailure << held << "/" << rule_count << ")";
    return false;
  }
  allocated->rule_ids.clear();
  allocated->rule_ids.reserve(rule_count + 1);
  for (uint32_t i = 0; i < rule_count; ++i) {
    uint16_t id;
    if (!ReadUint16(&src, &id)) {
      LX_LOG(ERROR) << kRuleIdFailure << i << "/" << rule_count << ")";
      return false;
    }
    allocated->rule_ids.push_back(id);
  }
  // The data set receives a bare pointer without a count, so this closing value marks where the
  // ids end.
  allocated->rule_ids.push_back(kTerminator);
  data_set->rule_id_table = allocated->rule_ids.data();

  uint32_t table_count;
  if (!ReadUint32(&src, &table_count)) {
    LX_LOG(ERROR) << "Failed to read POSMatcher::Range table size";
    return false;
  }
  // Every table takes at least its 4-byte count: a count beyond that fails in the loop
  // below at the first table the image does not hold, and is never reserved.
  std::vector<uint32_t> table_sizes;
  table_sizes.reserve(std::min<size_t>(table_count, src.size() / 4));
  allocated->ranges.clear();
  for (uint32_t i = 0; i < table_count; ++i) {
    uint32_t k;
    if (!ReadUint32(&src, &k)) {
      LX_LOG(ERROR) << "Failed to read POSMatcher::Range table (" << i << "/" << table_count
                    << ")";
      return false;
    }
    // A range count beyond the image fails at the first bound the image does not hold.
    if (k > src.size() / 4) {
      // With 10 bytes left and k = 3, two ranges are held and 2 bytes remain. They supply a lower
      // bound but no upper one, so the message reports upper bound 2/3.
      const size_t held = src.size() / 4;
      std::string_view rest = src.substr(4 * held);
      POSMatcher::Range range;
      const bool lower = ReadUint16(&rest, &range.lower);
      if (lower) ReadUint16(&rest, &range.upper);
      LX_LOG(ERROR) << (lower ? kUpperBoundFailure : kLowerBoundFailure) << held << "/" << k
                    << ")";
      return false;
    }
    for (uint32_t j = 0; j < k; ++j) {
      POSMatcher::Range range;
      if (!ReadUint16(&src, &range.lower)) {
        LX_LOG(ERROR) << kLowerBoundFailure << j << "/" << k << ")";
        return false;
      }
      if (!ReadUint16(&src, &range.upper)) {
        LX_LOG(ERROR) << kUpperBoundFailure << j << "/" << k << ")";
        return false;
      }
      // Readers of a table stop at the first 0xFFFF bound: a stored one would end its
      // table early and shift every later one.
      if (range.lower == kTerminator || range.upper == kTerminator) {
        LX_LOG(ERROR) << "POSMatcher::Range table (" << i << "/" << table_count
                      << ") holds the terminator value 0xFFFF in range " << j;
        return false;
      }
      allocated->ranges.push_back(range);
    }
    // All tables share one vector, each closed by its own terminator range. A table with no ranges
    // still occupies one entry.
    allocated->ranges.push_back({kTerminator, kTerminator});
    table_sizes.push_back(k);
  }
  allocated->range_tables.clear();
  allocated->range_tables.reserve(table_count + 1);
  // Pointers into ranges are formed in this second pass because push_back may have moved the
  // vector while it grew. Sizes 2, 0 and 3 give starts 0, 3 and 4, the extra 1 stepping over each
  // terminator.
  size_t start = 0;
  for (uint32_t k : table_sizes) {
    allocated->range_tables.push_back(allocated->ranges.data() + start);
    start += k + 1;
  }
  // The null pointer ends the list of tables, just as the 0xFFFF range ends a single table.
  allocated->range_tables.push_back(nullptr);
  data_set->range_tables = allocated->range_tables.data();

  if (!ReadMapFromStringPieceToStringPiece(&src,
                                           &allocated->counter_suffix_pronunciation_types)) {
    LX_LOG(ERROR) << "Failed to read counter suffix pronunciation type chunk";
    return false;
  }
  const auto& suffixes = allocated->counter_suffix_pronunciation_types;
  // Maps are handed over as a begin and end pointer pair, with the end one past the last entry. An
  // empty map has equal pointers.
  data_set->counter_suffix_pronunciation_types = {suffixes.data(),
                                                  suffixes.data() + suffixes.size()};

  // The order of these calls is the order of the chunks in the image, and || stops at the first
  // failure. Swapping two of them would decode the bytes of one chunk as another.
  if (!ReadArrayOfCStrings(&src, &allocated->kanji_number_readings) ||
      !ReadArrayOfStringPieceAndUint16(&src, &allocated->kanji_number_large_units) ||
      !ReadArrayOfStringPieceAndUint16(&src, &allocated->kanji_number_small_units) ||
      !ReadMapFromUint32ToUint32(&src, &allocated->kanji_number_euphonic_rules) ||
      !ReadMapFromStringPieceToUint16(&src, &allocated->kanji_number_digits) ||
      !ReadMapFromStringPieceToUint16(&src, &allocated->kanji_number_counter_suffixes)) {
    LX_LOG(ERROR) << "Failed to read Kanji number model chunk";
    return false;
  }
  // Derives the element type from the vector, so the same lambda serves both the C strings and the
  // pairs.
  auto slice = [](const auto& v) {
    return ArraySlice<typename std::decay_t<decltype(v)>::value_type>(v.data(), v.size());
  };
  auto map = [](const auto& v) { return std::make_pair(v.data(), v.data() + v.size()); };
  data_set->kanji_number_readings = slice(allocated->kanji_number_readings);
  data_set->kanji_number_large_units = slice(allocated->kanji_number_large_units);
  data_set->kanji_number_small_units = slice(allocated->kanji_number_small_units);
  {
    auto [b, e] = map(allocated->kanji_number_euphonic_rules);
    data_set->kanji_number_euphonic_rules = {b, e};
  }
  {
    auto [b, e] = map(allocated->kanji_number_digits);
    data_set->kanji_number_digits = {b, e};
  }
  {
    auto [b, e] = map(allocated->kanji_number_counter_suffixes);
    data_set->kanji_number_counter_suffixes = {b, e};
  }
  // The image must be used up exactly. Leftover bytes turn the result into a failure even though
  // every chunk was decoded and the data set is already filled.
  if (!src.empty()) {
    LX_LOG(ERROR) << "Unknown data chunk is present";
    return false;
  }
  return true;
}

}  // namespace i18n_kestrun::tokenizer
