/*
 * Builds two small token expanders from literal tables and turns an expander into bytes, either
 * bare or behind its class name. Both image functions persist into a memory chunk, stop the
 * program if that fails, and copy the chunk into a string that outlives it.
 */
#include "i18n/input/engine/hmm/internal/storage/testing/token_expander_fixtures.h"

#include <cstdint>
#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm::testing {
namespace {

std::string ChunkText(const MemoryChunk& chunk) {
  if (chunk.GetSize() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                     static_cast<size_t>(chunk.GetSize()));
}

}  // namespace

DirectMappingTokenExpander FixtureDirectMappingExpander() {
  const std::vector<uint64_t> keys = {10, 20};
  const std::vector<uint32_t> starts = {0, 2};
  // Targets, score bytes and flags share one index and must be edited together. The flag at index
  // 2 makes target 3 a position and score byte 2 a count, so 20 leads to positions 3 and 4.
  const std::vector<uint64_t> targets = {100, 101, 3, 200, 201};
  const uint8_t score_bytes[] = {0, 51, 2, 255, 0};
  MemoryChunk scores;
  MemoryChunkStoragePersister sink(&scores);
  LX_CHECK(sink.Append(score_bytes, sizeof(score_bytes)));
  return DirectMappingTokenExpander(proto::INITIAL, TokenValue::kUnknownLanguage, -1,
                                    /*keep_unmatched_token=*/true, FlatVector<64>(keys),
                                    FlatVector<32>(starts), FlatVector<64>(targets), scores,
                                    {false, false, true, false, false});
}

InMemoryTokenExpander FixtureInMemoryExpander() {
  // Sources are listed as 201, 100, 200, so code fed by this fixture meets unsorted input.
  return InMemoryTokenExpander(proto::INITIAL, TokenValue::kUnknownLanguage, 0,
                               /*keep_unmatched_token=*/false,
                               {{201, {301}, {-0.5f}},
                                {100, {300, 301}, {-1.0f, -2.0f}},
                                {200, {300}, {-1.5f}}});
}

std::string ExpanderImage(const TokenExpanderInterface& expander) {
  MemoryChunk chunk;
  MemoryChunkStoragePersister sink(&chunk);
  LX_CHECK(expander.Persist(&sink));
  return ChunkText(chunk);
}

std::string NameHeadedExpanderImage(const TokenExpanderInterface& expander) {
  MemoryChunk chunk;
  MemoryChunkStoragePersister sink(&chunk);
  // The name has to be written first, and its padding to 8 keeps the expander's own bytes
  // 8-aligned within the image.
  LX_CHECK(buffer_utils::PersistStringAligned(expander.GetClassName(), 8, &sink) &&
           expander.Persist(&sink));
  return ChunkText(chunk);
}

}  // namespace z18a_vuvir::engine::hmm::testing
