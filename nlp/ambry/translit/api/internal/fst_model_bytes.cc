/*
 * Serialises a loop over letter mappings into an in-memory compact transducer file, giving an
 * empty string when the conversion or the write fails.
 */
#include "nlp/ambry/translit/api/internal/fst_model_bytes.h"

#include <memory>
#include <sstream>

#include "nlp/ambry/translit/api/internal/fst_testing.h"

namespace translit::api::testing {

std::string LoopModelBytes(const std::vector<Mapping>& mappings) {
  std::unique_ptr<fst::Fst<fst::StdArc>> compact(
      fst::Convert(LoopMachine(mappings), kFloat16CompactType));
  std::ostringstream out;
  if (compact == nullptr || !compact->Write(out, fst::FstWriteOptions("model.fst"))) return "";
  return out.str();
}

}  // namespace translit::api::testing
