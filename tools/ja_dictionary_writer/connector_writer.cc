/*
 * Turns a square cost matrix into one little-endian byte string: four 16-bit header fields, one
 * default cost per row, then one block per row holding just the cells that differ from that
 * default. Two levels of bits locate those cells: chunk bits mark the groups of eight columns that
 * hold any, and a compact byte per marked group says which columns. Bad input ends the call with a
 * status, so a partial image is not returned.
 */
#include "tools/ja_dictionary_writer/connector_writer.h"

#include <map>

#include "absl/strings/str_cat.h"

namespace lexora::tools::ja {
namespace {

void PutU16(int v, std::string* out) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

void PadTo4(std::string* bytes) {
  while (bytes->size() % 4 != 0) bytes->push_back('\0');
}

}  // namespace

absl::StatusOr<std::string> WriteConnectorImage(const std::vector<std::vector<int>>& costs,
                                                int resolution) {
  const size_t n = costs.size();
  if (n >= 0xFFFF) return absl::InvalidArgumentError("Too many ids for a connector");
  if (resolution < 1 || resolution > 0xFFFF) {
    return absl::InvalidArgumentError(absl::StrCat("Bad resolution ", resolution));
  }
  std::string out;
  PutU16(0xCDAB, &out);
  PutU16(resolution, &out);
  PutU16(static_cast<int>(n), &out);
  PutU16(static_cast<int>(n), &out);
  std::vector<int> defaults(n);
  for (size_t r = 0; r < n; ++r) {
    if (costs[r].size() != n) {
      return absl::InvalidArgumentError(
          absl::StrCat("Row ", r, " has ", costs[r].size(), " costs, not ", n));
    }
    std::map<int, int> counts;
    for (int c : costs[r]) {
      if (c < 0 || c > 0xFFFF) {
        return absl::InvalidArgumentError(
            absl::StrCat("Cost ", c, " in row ", r, " is outside 0..65535"));
      }
      ++counts[c];
    }
    // The map runs through costs in ascending order and the comparison is strict, so a tie keeps
    // the smaller cost: a row of 5, 3, 5, 3 gets default 3.
    int best = 0;
    for (const auto& [cost, count] : counts) {
      if (count > best) {
        best = count;
        defaults[r] = cost;
      }
    }
    PutU16(defaults[r], &out);
  }
  // Keeps the row blocks 4-byte aligned: n = 3 gives 8 header bytes, 6 of defaults and 2 of
  // padding, 16 in all.
  if (n % 2 == 1) PutU16(0, &out);

  // One bit per chunk, rounded up to 32-bit words: n = 300 has 38 chunks, which need 2 words or 8
  // bytes.
  const size_t chunk_bits_size = 4 * (((n + 7) / 8 + 31) / 32);
  for (size_t r = 0; r < n; ++r) {
    std::string chunk_bits(chunk_bits_size, '\0');
    std::string compact_bits;
    std::string values;
    for (size_t chunk = 0; chunk * 8 < n; ++chunk) {
      uint8_t bits = 0;
      for (size_t k = 0; k < 8 && chunk * 8 + k < n; ++k) {
        const int cost = costs[r][chunk * 8 + k];
        if (cost == defaults[r]) continue;
        bits |= static_cast<uint8_t>(1u << k);
        if (resolution == 1) {
          PutU16(cost, &values);
          continue;
        }
        // At resolution 2, cost 60000 becomes 255 and 508 becomes 254, while 510 is refused
        // because its quotient would collide with 255.
        if (cost == 30000 * resolution) {
          values.push_back(static_cast<char>(255));
        } else if (cost % resolution != 0 || cost / resolution >= 255) {
          return absl::InvalidArgumentError(absl::StrCat(
              "Cost ", cost, " in row ", r, " is not a byte at resolution ", resolution));
        } else {
          values.push_back(static_cast<char>(cost / resolution));
        }
      }
      if (bits == 0) continue;
      chunk_bits[chunk / 8] = static_cast<char>(chunk_bits[chunk / 8] | (1 << (chunk % 8)));
      compact_bits.push_back(static_cast<char>(bits));
    }
    PadTo4(&compact_bits);
    PadTo4(&values);
    // Checked after padding, since the padded sizes go into 16-bit fields: 65533 value bytes pad
    // to 65536 and fail.
    if (compact_bits.size() > 0xFFFF || values.size() > 0xFFFF) {
      return absl::InvalidArgumentError(absl::StrCat("Row ", r, " is too large"));
    }
    PutU16(static_cast<int>(compact_bits.size()), &out);
    PutU16(static_cast<int>(values.size()), &out);
    out += chunk_bits;
    out += compact_bits;
    out += values;
  }
  return out;
}

}  // namespace lexora::tools::ja
