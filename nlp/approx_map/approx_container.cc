/*
 * Reads the outer blocks of an approximate map from the caller's reader: file code, parameter
 * block and table set. Each of these is followed by padding that depends on its length and the
 * padding factor, so the calls must keep to the order of the file and use one factor throughout.
 * The reader is not rewound after a failure. Loading does not validate: a parameter block that
 * parses can still hold rates or lengths that the Validate functions refuse.
 */
#include "nlp/approx_map/approx_container.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "absl/flags/flag.h"
#include "base/logging.h"

ABSL_FLAG(std::string, approx_map_temp_file_dir, "",
          "Directory for temporary files of the approximate maps (read by nothing).");

namespace nlp {
namespace {

// Smallest bytes one table takes in a set: its index and its type pair.
constexpr uint64_t kMinTableBytes = 12;

// Only the final parse writes to *out, so a failure before it leaves *out as it was. With n = 9
// and a factor of 8 the block is 13 bytes and 3 more are skipped.
template <typename Message>
bool LoadParams(approx_map::InputReader* reader, int padding_factor, Message* out) {
  LX_CHECK(reader != nullptr);
  uint32_t n = 0;
  if (!approx_map::ReadValue(reader, &n)) {
    LX_LOG(WARNING) << "Unable to read string size";
    return false;
  }
  std::string bytes;
  if (!reader->ReadToString(&bytes, n)) {
    LX_LOG(WARNING) << "Unable to read the parameter string";
    return false;
  }
  // n is widened before the addition, as a 32-bit sum would wrap for n near 2^32.
  if (!approx_map::SkipPadding(reader, 4 + uint64_t{n}, padding_factor)) return false;
  if (!out->ParseFromString(bytes)) {
    LX_LOG(WARNING) << "Unable to parse proto from string";
    return false;
  }
  return true;
}

}  // namespace

bool ApproxContainer::IsApproxContainerFile(approx_map::InputReader* reader,
                                            int padding_factor) {
  LX_CHECK(reader != nullptr);
  char code[8];
  if (!reader->Read(code, sizeof(code))) {
    LX_LOG(ERROR) << "Can't read file code.";
    return false;
  }
  // The padding goes before the comparison, so a wrong code also moves the reader past it.
  if (!approx_map::SkipPadding(reader, sizeof(code), padding_factor)) return false;
  // Compares 8 bytes and not strings: code has no terminator, while the constant carries one.
  return std::memcmp(code, kApproxContainerFileCode, sizeof(code)) == 0;
}

bool ApproxContainer::LoadApproxParams(approx_map::InputReader* reader, int padding_factor,
                                       ApproxParams* out) {
  return LoadParams(reader, padding_factor, out);
}

bool ApproxContainer::LoadStructuredParams(approx_map::InputReader* reader, int padding_factor,
                                           StructuredParams* out) {
  return LoadParams(reader, padding_factor, out);
}

bool ApproxContainer::ValidateApproxParams(const ApproxParams& params) {
  if (params.false_positive_rate() < 0 || params.false_negative_rate() < 0 ||
      params.misassignment_rate() < 0) {
    LX_LOG(WARNING) << "Invalid error rate (must be non-negative).";
    return false;
  }
  // A not-a-number passes, as the comparison below is false for it.
  if (params.max_approximation_factor() < 1.0) {
    LX_LOG(WARNING) << "Invalid maximum approximation factor (must be >= 1.0).";
    return false;
  }
  return true;
}

bool ApproxContainer::ValidateStructuredParams(const StructuredParams& params) {
  bool valid = true;
  const int max_key_len = params.max_key_len();
  if (max_key_len < 1 || max_key_len > 32) {
    LX_LOG(WARNING) << "Invalid max key length: " << max_key_len;
    valid = false;
  }
  const int k = params.approx_params_size();
  // Fewer entries than max_key_len are fine: 2 entries with a length of 3 pass, 3 entries with a
  // length of 2 do not.
  if (k < 1 || k > max_key_len) {
    LX_LOG(WARNING) << "Invalid number of ApproxParams specified.";
    valid = false;
  }
  // Runs even when the count was refused, so bad entries are reported as well. Entry i stands for
  // length i + 1.
  for (int i = 0; i < k; ++i) {
    if (!ValidateApproxParams(params.approx_params(i))) {
      LX_LOG(WARNING) << "Invalid ApproxParams for length: " << i + 1;
      valid = false;
    }
  }
  return valid;
}

bool ApproxContainer::ParseToInts(std::string_view text, std::vector<int>* out) {
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // strtol needs a terminated string, which a string_view does not promise, so the piece is
    // copied.
    const std::string piece(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    out->push_back(static_cast<int>(std::strtol(piece.c_str(), nullptr, 10)));
    if (comma == std::string_view::npos) break;
    // After a trailing comma start equals text.size(), which substr allows; the empty piece then
    // adds a 0. Empty text adds one 0 in the same way.
    start = comma + 1;
  }
  return true;
}

ApproxTable** ApproxBuilderUtilLoader::LoadTables(approx_map::InputReader* reader,
                                                  int padding_factor, uint32_t* mask_out) {
  LX_CHECK(reader != nullptr);
  uint32_t num_tables = 0;
  if (!approx_map::ReadValue(reader, &num_tables) ||
      !approx_map::SkipPadding(reader, 4, padding_factor)) {
    LX_LOG(WARNING) << "Could not read num_tables.";
    return nullptr;
  }
  if (num_tables == 0) {
    LX_LOG(WARNING) << "No ApproxTables in ApproxMap.";
    return nullptr;
  }
  // The count is outside input: bound it by the bytes left before the array is allocated.
  if (num_tables > reader->GetNumAvailableBytes() / kMinTableBytes) {
    LX_LOG(WARNING) << "Not enough bytes: available " << reader->GetNumAvailableBytes()
                    << " for " << num_tables << " ApproxTables.";
    LX_LOG(WARNING) << "Could not read num_tables.";
    return nullptr;
  }
  // These owners free the tables already loaded on each early return below.
  std::vector<std::unique_ptr<ApproxTable>> tables(num_tables);
  for (uint32_t i = 0; i < num_tables; ++i) {
    uint32_t index = 0;
    if (!approx_map::ReadValue(reader, &index)) {
      LX_LOG(WARNING) << "Failed to read ApproxTable index.";
      return nullptr;
    }
    if (!approx_map::SkipPadding(reader, 4, padding_factor)) {
      LX_LOG(WARNING) << "Failed to skip padding after ApproxTable index.";
      return nullptr;
    }
    // The range test comes first because it guards tables[index]. num_tables rounds without a
    // repeat fill every slot, so tables may come in any order and no null is left at the end.
    if (index >= num_tables || tables[index] != nullptr) {
      LX_LOG(WARNING) << "Error with ApproxTable index.";
      return nullptr;
    }
    tables[index].reset(ApproxTable::LoadApproxTable(reader, padding_factor));
    if (tables[index] == nullptr) {
      LX_LOG(WARNING) << "Failed to initialize ApproxTable " << index;
      return nullptr;
    }
  }
  // Allocated after the last step that can fail, so ownership passes to the caller in one go. The
  // mask is also written only on success, and the count is at least 1 here, so subtracting 1 does
  // not wrap.
  auto** out = new ApproxTable*[num_tables];
  for (uint32_t i = 0; i < num_tables; ++i) out[i] = tables[i].release();
  *mask_out = num_tables - 1;
  return out;
}

void ApproxBuilderUtilLoader::DeleteTables(ApproxTable** tables, uint32_t mask) {
  // Lets an owner whose load failed call this with a null array; mask is then ignored.
  if (tables == nullptr) return;
  // i has 64 bits because a 32-bit counter could not exceed a mask of 0xffffffff, and the loop
  // would not end. A mask of 0 means one table.
  for (uint64_t i = 0; i <= mask; ++i) delete tables[i];
  delete[] tables;
}

}  // namespace nlp
