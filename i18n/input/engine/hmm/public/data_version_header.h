// The 16-byte version header that starts a user dictionary file and that versioned loads
// hand to the editable dictionaries. Little-endian: u64 checksum, u32 major, u32 minor.
// The checksum is the 32-bit CRC of Checksummer(32) over bytes 8-15 (major then minor, as
// stored) and nothing else, in the low half of the u64; 0 means no version is set.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_PUBLIC_DATA_VERSION_HEADER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_PUBLIC_DATA_VERSION_HEADER_H_

#include <cstddef>
#include <cstdint>

#include "absl/status/statusor.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

struct DataVersionHeader {
  static constexpr size_t kSize = 16;

  uint64_t checksum = 0;
  uint32_t major_version = 0;
  uint32_t minor_version = 0;

  // A header of the version with its checksum.
  static DataVersionHeader Of(uint32_t major_version, uint32_t minor_version);
  // The checksum the version fields call for.
  uint64_t ComputeChecksum() const;
  bool HasVersion() const { return checksum != 0; }
  bool ChecksumMatches() const { return checksum == ComputeChecksum(); }

  // Reads the header at `*cursor` of the chunk and moves the cursor past it. Fewer than 16
  // bytes, or a checksum that does not match the version, is an internal error naming the
  // header, and the cursor stays.
  static absl::StatusOr<DataVersionHeader> Read(const MemoryChunk& chunk, size_t* cursor);
  bool Persist(StoragePersisterInterface* persister) const;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_PUBLIC_DATA_VERSION_HEADER_H_
