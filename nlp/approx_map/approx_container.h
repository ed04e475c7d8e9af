// The approximate container: the outer framing of the approximate maps.
//
//   "APPROX00" (8 bytes), padding on 8
//   u32 n, n bytes of a serialized ApproxParams or StructuredParams, padding on 4 + n
//   the map's own blocks, among them table sets:
//     u32 num_tables, padding on 4, then num_tables times:
//     u32 index (each position 0 .. num_tables - 1 once), padding on 4, one table
//
// Every loader returns false or null after a warning that names the failed step; nothing
// partly loaded is returned. Loading runs on the caller's thread.
#ifndef LEXORA_NLP_APPROX_MAP_APPROX_CONTAINER_H_
#define LEXORA_NLP_APPROX_MAP_APPROX_CONTAINER_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "absl/flags/declare.h"
#include "nlp/approx_map/approx_params.pb.h"
#include "nlp/approx_map/approx_table.h"
#include "nlp/approx_map/input_reader.h"

ABSL_DECLARE_FLAG(std::string, approx_map_temp_file_dir);

namespace nlp {

inline constexpr char kApproxContainerFileCode[] = "APPROX00";

class ApproxContainer {
 public:
  virtual ~ApproxContainer() = default;

  // Reads the file code and its padding; true iff it is "APPROX00". REQUIRES: reader.
  static bool IsApproxContainerFile(approx_map::InputReader* reader, int padding_factor);
  // Read one parameter block into *out.
  static bool LoadApproxParams(approx_map::InputReader* reader, int padding_factor,
                               ApproxParams* out);
  static bool LoadStructuredParams(approx_map::InputReader* reader, int padding_factor,
                                   StructuredParams* out);
  static bool ValidateApproxParams(const ApproxParams& params);
  // Logs every failed check; true only when none failed.
  static bool ValidateStructuredParams(const StructuredParams& params);
  // Appends the base-10 value of each ","-separated piece (as strtol reads it: a piece
  // without digits gives 0). Always true.
  static bool ParseToInts(std::string_view text, std::vector<int>* out);
};

class ApproxBuilderUtilLoader {
 public:
  // Reads one table set: a new array of num_tables tables (the caller deletes the tables
  // and the array, see DeleteTables) and *mask_out = num_tables - 1; null on failure.
  static ApproxTable** LoadTables(approx_map::InputReader* reader, int padding_factor,
                                  uint32_t* mask_out);
  // Deletes what LoadTables returned.
  static void DeleteTables(ApproxTable** tables, uint32_t mask);
};

}  // namespace nlp

#endif  // LEXORA_NLP_APPROX_MAP_APPROX_CONTAINER_H_
