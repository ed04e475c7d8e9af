// A persistent, growable table of 31-bit values in which each user owns ranges of
// consecutive slots, with a free list that merges neighbouring free space. The mutable
// user dictionary keeps, for every key, one range listing the ids of the key's values.
//
// Image (little-endian): "P-TABLE" and a zero byte, u64 checksum (the default CRC-64 over
// the header and then the slots), header {u32 reserved, u32 n}, n u32 slots.
//
// Slots: a value slot has bit 31 set and the value in bits 0-30. Slots 0 and 1 head the
// free list as a pseudo free range of length 2. A free range at slot i of length L holds
// its own links: slot i = next free range << 2 | min(L, 3); for L >= 2 slot i + 1 = the
// previous free range; for L >= 3 slot i + 2 = L; its other slots are 0. The list is
// circular through slot 0 and ordered by position, so slot 1 names the last free range.
// Every slot outside a free range holds a value. The table only grows.
//
// Not thread-safe: one thread modifies an instance at a time.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_RANGE_TABLE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_RANGE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine {

class RangeTable {
 public:
  struct RangeTableHeader {
    uint32_t reserved = 0;  // carried unchanged
    uint32_t n = 0;         // slots in use, the two reserved ones included
  };
  struct Range {
    int32_t start = 0;
    int32_t length = 0;
  };

  RangeTable() = default;

  // An empty table: n = 2 and an empty free list.
  bool Initialize();
  // The bytes used (4 n + 24), or 0 (the table unchanged) for a short image, a wrong magic
  // or checksum, or slots that do not form a sound free list.
  size_t Load(const MemoryChunk& chunk);
  bool Persist(StoragePersisterInterface* persister) const;
  // The image into a buffer of GetSerializedSizeInBytes() bytes; its size, 0 when empty.
  size_t Write(void* out) const;
  // The chunk resized to the image and holding it; after the chunk's end for Append.
  size_t Write(MemoryChunk* out) const;
  size_t Append(MemoryChunk* out) const;

  size_t GetSerializedSizeInBytes() const;
  static size_t GetSerializedSizeInBytes(const RangeTableHeader& header);
  size_t GetMemoryConsumptionInBytes() const;
  void GetMemoryConsumption(size_t* allocated, size_t* used) const;
  uint64_t GetChecksum() const;

  // A new range of one slot holding the value (below 2^31).
  bool Insert(uint32_t value, Range* out);
  // Inserts the value at position 0 to length of the range, which grows by one and may
  // move; on failure the range and its values are as they were.
  bool Insert(uint32_t value, int position, Range* range);
  // Removes the value at the position; the range shrinks by one and may shift by a slot.
  bool Remove(int position, Range* range);
  // Frees the whole range.
  bool Remove(const Range& range);

  // For 2 <= index < n: true with the value of a value slot, false with -1 for a free
  // slot; false (value untouched) otherwise.
  bool GetElementAt(int index, int* value) const;
  // The value, or 0xFFFFFFFF for a free, reserved or out-of-table slot.
  uint32_t GetValue(int index) const;
  // Replaces the value of a value slot (2 to n - 1).
  bool SetValue(int index, uint32_t value);
  // The values of a valid range that holds only values; false and empty otherwise.
  bool GetValuesInRange(const Range& range, std::vector<int>* values) const;
  // The first index after position, below n, that holds a value; -1 when none.
  int NextValuePosition(int position) const;

  bool IsValidRange(const Range& range) const;
  // True when the range is exactly one maximal run of free slots.
  bool CheckFreeRange(const Range& range) const;
  bool IsValid() const;
  // Appends the head (start 0 with its length) and every free range in list order.
  void GetFreeRanges(std::vector<Range>* ranges) const;

 private:
  uint32_t Slots() const { return header_.n; }
  bool IsValueSlot(uint32_t i) const { return (slots_[i] & kValueBit) != 0; }
  uint32_t FreeLength(uint32_t i) const;
  uint32_t NextFree(uint32_t i) const { return (slots_[i] >> 2) & 0x1FFFFFFFu; }
  uint32_t PrevFree(uint32_t i) const;
  void SetNextFree(uint32_t i, uint32_t next) { slots_[i] = next << 2 | (slots_[i] & 3); }
  void SetPrevFree(uint32_t i, uint32_t prev);
  void WriteFreeRange(uint32_t start, uint32_t length, uint32_t next, uint32_t prev);
  // Reallocates the slots to hold at least `slots` (zeroing the new ones); false when
  // memory cannot be had.
  bool Reserve(size_t slots);
  // The slot count a growth by c slots would reallocate to.
  size_t GrownCapacity(uint32_t c) const;
  bool AllocateRange(uint32_t c, Range* out);
  bool Free(Range* range);
  bool HoldsOnlyValues(const Range& range) const;
  bool LinksAreSound() const;

  static constexpr uint32_t kValueBit = 0x80000000u;

  bool loaded_ = false;
  RangeTableHeader header_;
  std::vector<uint32_t> slots_;  // allocated slots; the first n are in use
};

}  // namespace z18a_vuvir::engine

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_RANGE_TABLE_H_
