/*
 * Builds, checks and stores the version header, assembling integers byte by byte so that the
 * stored form does not depend on the machine's byte order. Of sets the version before computing
 * the checksum from it. Read recomputes that checksum from the stored version and refuses a
 * mismatch, while Persist writes the fields as they stand, without checking them.
 */
#include "i18n/input/engine/hmm/public/data_version_header.h"

#include <cstring>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "util/hash/checksummer.h"

namespace z18a_vuvir::engine::hmm {

namespace {

void StoreLittleEndian32(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t LoadLittleEndian(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  // Goes from the last byte down so that the first ends up lowest: 01 02 gives 0x02, then 0x0201.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

DataVersionHeader DataVersionHeader::Of(uint32_t major_version, uint32_t minor_version) {
  DataVersionHeader header;
  header.major_version = major_version;
  header.minor_version = minor_version;
  header.checksum = header.ComputeChecksum();
  return header;
}

uint64_t DataVersionHeader::ComputeChecksum() const {
  uint8_t version[8];
  StoreLittleEndian32(major_version, version);
  StoreLittleEndian32(minor_version, version + 4);
  Checksummer checksummer(32);
  checksummer.Extend(version, sizeof(version));
  return checksummer.GetChecksum();
}

absl::StatusOr<DataVersionHeader> DataVersionHeader::Read(const MemoryChunk& chunk,
                                                          size_t* cursor) {
  // The cursor is compared with the size first because the unsigned subtraction would wrap for a
  // cursor past the end. A 20-byte chunk with the cursor at 5 has 15 bytes left and fails.
  if (cursor == nullptr || *cursor > chunk.GetSize() || chunk.GetSize() - *cursor < kSize) {
    return absl::InternalError("Data version header: fewer than 16 bytes.");
  }
  const uint8_t* at = chunk.GetConstBasePointer() + *cursor;
  DataVersionHeader header;
  header.checksum = LoadLittleEndian(at, 8);
  header.major_version = static_cast<uint32_t>(LoadLittleEndian(at + 8, 4));
  header.minor_version = static_cast<uint32_t>(LoadLittleEndian(at + 12, 4));
  // All 64 stored bits are compared, so a bit set in the upper half fails too.
  if (!header.ChecksumMatches()) {
    return absl::InternalError(absl::StrFormat(
        "Data version header: checksum 0x%x does not match version %u.%u (0x%x).",
        header.checksum, header.major_version, header.minor_version, header.ComputeChecksum()));
  }
  *cursor += kSize;
  return header;
}

bool DataVersionHeader::Persist(StoragePersisterInterface* persister) const {
  if (persister == nullptr) return false;
  uint8_t bytes[kSize];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(checksum >> (8 * i));
  StoreLittleEndian32(major_version, bytes + 8);
  StoreLittleEndian32(minor_version, bytes + 12);
  return persister->Append(bytes, kSize);
}

}  // namespace z18a_vuvir::engine::hmm
