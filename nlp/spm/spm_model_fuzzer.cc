// libFuzzer target: a SentencePiece model as the isolation module loads it. A model that
// loads must encode, sample, decode and map ids without failing the process; one that does
// not load must say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "nlp/spm/spm_isolation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)lexora::spm::ModelTypeOfSerializedModel(bytes);
  std::string error;
  std::unique_ptr<lexora::spm::Processor> processor =
      lexora::spm::Processor::LoadFromSerialized(bytes, &error);
  if (processor == nullptr) {
    if (error.empty()) std::abort();  // a refusal names its reason
    return 0;
  }
  std::vector<lexora::spm::Piece> pieces;
  for (const char* text : {"the colour of the sea", "", "h\xC3\xA9llo  w\xE2\x96\x81rld"}) {
    if (processor->Encode(text, &pieces, &error)) {
      std::vector<std::string> surfaces;
      for (const auto& piece : pieces) surfaces.push_back(piece.piece);
      std::string decoded;
      (void)processor->Decode(surfaces, &decoded, &error);
    }
    (void)processor->SampleEncode(text, -1, 0.1f, &pieces, &error);
  }
  const int n = processor->GetPieceSize();
  std::vector<int> ids = {0, n - 1, n, -1, processor->UnkId(), processor->EosId()};
  std::vector<lexora::spm::DecodedPiece> decoded;
  (void)processor->DecodeIds(ids, &decoded, &error);
  for (int id : ids) (void)processor->IdToPiece(id);
  (void)processor->PieceToId("sea");
  return 0;
}
