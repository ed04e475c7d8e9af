/*
 * Gives tests a data model that checks a length-prefixed payload, keeps it with the load option,
 * and is registered under a key and an alias at the end.
 */
#include "i18n/input/engine/hmm/internal/storage/testing/registered_test_model.h"

#include <cstdint>

#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm::testing {
namespace {

class LinkedPayloadModel : public PayloadModel {
 public:
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override {
    size_t cursor = 0;
    uint32_t count = 0;
    // The cursor moves past the count and then the payload. For n = 5 it stands at 9, needs 7
    // padding bytes and the load reports 16; a chunk of 15 bytes fails.
    if (!buffer_utils::ReadFromPtr(chunk.GetConstBasePointer(), chunk.GetSize(), 4, &cursor,
                                   &count) ||
        count == 0 || !buffer_utils::GetSubMemoryChunk(chunk, count, &cursor, &payload_) ||
        buffer_utils::PaddingOf(cursor, 8) > chunk.GetSize() - cursor) {
      return absl::DataLossError("[LinkedPayloadModel] truncated payload");
    }
    // Reached only when the whole image fits, so a failed load keeps the earlier option.
    load_option_ = load_option;
    return cursor + buffer_utils::PaddingOf(cursor, 8);
  }
  const MemoryChunk& payload() const override { return payload_; }
  std::string load_option() const override { return load_option_; }

 private:
  MemoryChunk payload_;
  std::string load_option_;
};

}  // namespace

LX_REGISTER_DATA_MODEL(LinkedPayloadModel, kTestModelKey, kTestModelAlias)

}  // namespace z18a_vuvir::engine::hmm::testing

