/*
 * Serialises a DataSetContents into one string in a fixed order, putting a big-endian 32-bit count
 * or byte size before each chunk. No tags or offsets are written, so a chunk can be found only by
 * walking through those before it, and reordering the writes changes the format. The PutValue
 * overloads let the one PutPairs template handle string, 16-bit and 32-bit columns. The first
 * failure is returned and the bytes gathered so far are dropped.
 */
#include "tools/ja_dictionary_writer/dataset_writer.h"

#include <algorithm>

#include "absl/strings/str_cat.h"

namespace lexora::tools::ja {
namespace {

void PutU16(uint16_t v, std::string* out) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v & 0xFF));
}

void PutU32(uint32_t v, std::string* out) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A zero byte ends each string, so one inside the text would cut it short and shift everything
// read after it.
absl::Status PutString(const std::string& s, std::string* out) {
  if (s.find('\0') != std::string::npos) {
    return absl::InvalidArgumentError(absl::StrCat("String holds a zero byte: ", s));
  }
  out->append(s);
  out->push_back('\0');
  return absl::OkStatus();
}

absl::Status PutValue(uint16_t v, std::string* out) {
  PutU16(v, out);
  return absl::OkStatus();
}
absl::Status PutValue(uint32_t v, std::string* out) {
  PutU32(v, out);
  return absl::OkStatus();
}
absl::Status PutValue(const std::string& v, std::string* out) { return PutString(v, out); }

// Takes the pairs by value, so sorting leaves the caller's order alone. Sorting also brings equal
// keys together, which is why comparing neighbours finds every duplicate; unsorted lists are not
// checked.
template <typename K, typename V>
absl::Status PutPairs(std::vector<std::pair<K, V>> pairs, bool sorted, std::string* out) {
  if (sorted) {
    std::sort(pairs.begin(), pairs.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < pairs.size(); ++i) {
      if (pairs[i].first == pairs[i - 1].first) {
        return absl::InvalidArgumentError("Duplicate map key");
      }
    }
  }
  PutU32(static_cast<uint32_t>(pairs.size()), out);
  for (const auto& [k, v] : pairs) {
    if (absl::Status s = PutValue(k, out); !s.ok()) return s;
    if (absl::Status s = PutValue(v, out); !s.ok()) return s;
  }
  return absl::OkStatus();
}

absl::Status PutStrings(const std::vector<std::string>& strings, std::string* out) {
  PutU32(static_cast<uint32_t>(strings.size()), out);
  for (const std::string& s : strings) {
    if (absl::Status status = PutString(s, out); !status.ok()) return status;
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::string> WriteDataSetImage(const DataSetContents& c) {
  std::string out;
  // The size excludes the zero padding that follows the dictionary. With 5 dictionary bytes, 3
  // zeros are added and the next size field starts at offset 12.
  PutU32(static_cast<uint32_t>(c.dictionary.size()), &out);
  out += c.dictionary;
  while (out.size() % 4 != 0) out.push_back('\0');
  PutU32(static_cast<uint32_t>(c.connection_data.size()), &out);
  // Unlike the dictionary, this chunk is not padded, so later counts can start at any byte offset.
  out += c.connection_data;
  if (absl::Status s = PutStrings(c.pos_strings, &out); !s.ok()) return s;
  PutU32(static_cast<uint32_t>(c.rule_ids.size()), &out);
  for (uint16_t id : c.rule_ids) PutU16(id, &out);
  PutU32(static_cast<uint32_t>(c.range_tables.size()), &out);
  for (const auto& table : c.range_tables) {
    PutU32(static_cast<uint32_t>(table.size()), &out);
    for (const auto& [lower, upper] : table) {
      if (lower == 0xFFFF || upper == 0xFFFF) {
        return absl::InvalidArgumentError("Range bound 0xFFFF is reserved for the terminator");
      }
      PutU16(lower, &out);
      PutU16(upper, &out);
    }
  }
  if (absl::Status s = PutPairs(c.counter_suffix_pronunciation_types, true, &out); !s.ok()) return s;
  if (absl::Status s = PutStrings(c.kanji_number_readings, &out); !s.ok()) return s;
  // Passing false keeps the units in the caller's order, which carries meaning here, unlike in the
  // maps that are sorted by key.
  if (absl::Status s = PutPairs(c.kanji_number_large_units, false, &out); !s.ok()) return s;
  if (absl::Status s = PutPairs(c.kanji_number_small_units, false, &out); !s.ok()) return s;
  if (absl::Status s = PutPairs(c.kanji_number_euphonic_rules, true, &out); !s.ok()) return s;
  if (absl::Status s = PutPairs(c.kanji_number_digits, true, &out); !s.ok()) return s;
  if (absl::Status s = PutPairs(c.kanji_number_counter_suffixes, true, &out); !s.ok()) return s;
  return out;
}

}  // namespace lexora::tools::ja
