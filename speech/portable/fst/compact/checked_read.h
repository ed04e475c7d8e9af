// Reading transducers that come from outside (package files) through OpenFst without
// handing it anything its readers trust blindly. OpenFst's header reader allocates and reads
// every string length it finds (a 2 GB type name is read byte by byte), looks a type it has
// not registered up as a shared object named after it ("<type>-fst.so", so a type name with
// a path in it loads any library), and the vector and const readers reserve and index by
// the counts they read. The check walks the header, the symbol tables it announces and, for
// the vector and const types, the body, against the bytes there are, and admits only the
// type names the caller reads.
#ifndef LEXORA_SPEECH_PORTABLE_FST_COMPACT_CHECKED_READ_H_
#define LEXORA_SPEECH_PORTABLE_FST_COMPACT_CHECKED_READ_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fst/fst.h>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace nlp_fst {

// Type names of transducers over standard arcs that this program can read: OpenFst's own
// and the two split compact types registered by this library.
inline constexpr char kVectorFstType[] = "vector";
inline constexpr char kConstFstType[] = "const";
inline constexpr char kFloat16SplitCompactFstType[] =
    "split_compactor_standard_flt16_weight_comp_tropical";
inline constexpr char kUnweightedSplitCompactFstType[] =
    "split_compactor_standard_unweight_comp_tropical";

// All four.
const std::vector<std::string>& KnownStdFstTypes();

// OK when `bytes` hold one whole transducer over standard arcs whose type is one of `types`,
// as far as OpenFst reads it before the type's own reader (header and symbol tables) and,
// for the vector and const types, whose body fits the bytes and names only its own states
// and arcs. Otherwise DataLoss naming `source` and the fault.
absl::Status CheckStdFst(std::string_view bytes, const std::string& source,
                         const std::vector<std::string>& types);

// CheckStdFst, then OpenFst's reader for the type.
absl::StatusOr<std::unique_ptr<fst::Fst<fst::StdArc>>> ReadStdFst(
    std::string_view bytes, const std::string& source, const std::vector<std::string>& types);

}  // namespace nlp_fst

#endif  // LEXORA_SPEECH_PORTABLE_FST_COMPACT_CHECKED_READ_H_
