/*
 * Keeps ranges of 31-bit values in one array of 32-bit slots and allocates, grows, shrinks and
 * releases them. A slot with kValueBit set holds a value; the others belong to free ranges, linked
 * in position order into a ring through a head in slots 0 and 1. Insert and Remove build on
 * AllocateRange and Free and may move values, so a caller has to go on with the Range it gets
 * back. Initialize or a successful Load comes first; an image carries a checksum that Load
 * verifies together with the links.
 */
#include "i18n/input/engine/hmm/internal/storage/range_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "util/hash/checksummer.h"

namespace z18a_vuvir::engine {
namespace {

constexpr char kRangeTableMagic[8] = {'P', '-', 'T', 'A', 'B', 'L', 'E', '\0'};
constexpr size_t kRangeTableImageHead = 24;  // magic, checksum, header
constexpr uint32_t kRangeTableMaxValue = 0x7FFFFFFFu;

// Covers the header and the n slots in use, free ones and their links included, but not the spare
// slots past n.
uint64_t RangeTableChecksum(const RangeTable::RangeTableHeader& header, const uint32_t* slots) {
  Checksummer checksummer(64);
  checksummer.Extend(&header, sizeof(header));
  checksummer.Extend(slots, int64_t{4} * header.n);
  return checksummer.GetChecksum();
}

uint32_t RoundUpToEven(uint64_t n) { return static_cast<uint32_t>(n + (n & 1)); }

}  // namespace

bool RangeTable::Initialize() {
  // Slot 1, the head's back link, stays 0: without free ranges the head is its own last.
  std::vector<uint32_t> slots(2, 0);
  slots[0] = 2;  // the head: no next range, length 2
  slots_ = std::move(slots);
  header_ = RangeTableHeader{0, 2};
  loaded_ = true;
  return true;
}

// Returns the bytes consumed, 24 + 4n, so other data may follow the image in the chunk; 0 means
// refused. Work goes into a local table that is moved in at the end, so a refused image leaves
// this table as it was.
size_t RangeTable::Load(const MemoryChunk& chunk) {
  const uint8_t* bytes = chunk.GetConstBasePointer();
  const uint64_t size = chunk.GetSize();
  if (size < kRangeTableImageHead || std::memcmp(bytes, kRangeTableMagic, 8) != 0) return 0;
  RangeTableHeader header;
  std::memcpy(&header, bytes + 16, sizeof(header));
  // In 64 bits a huge n cannot wrap and slip past the size check that guards the copy below.
  const uint64_t image_size = kRangeTableImageHead + uint64_t{4} * header.n;
  if (size < image_size || header.n < 2) return 0;
  uint64_t stored = 0;
  std::memcpy(&stored, bytes + 8, 8);
  RangeTable loaded;
  loaded.header_ = header;
  try {
    loaded.slots_.assign(header.n, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(loaded.slots_.data(), bytes + kRangeTableImageHead, size_t{4} * header.n);
  if (RangeTableChecksum(header, loaded.slots_.data()) != stored) return 0;
  loaded.loaded_ = true;
  // Everything later trusts the links; a sealed image with unsound ones is refused here.
  if (!loaded.IsValid()) return 0;
  *this = std::move(loaded);
  return static_cast<size_t>(image_size);
}

bool RangeTable::Persist(StoragePersisterInterface* persister) const {
  if (!loaded_ || persister == nullptr) return false;
  const uint64_t checksum = GetChecksum();
  return persister->Append(kRangeTableMagic, 8) && persister->Append(&checksum, 8) &&
         persister->Append(&header_, sizeof(header_)) &&
         persister->Append(slots_.data(), size_t{4} * header_.n);
}

// `out` has to have room for GetSerializedSizeInBytes() bytes.
size_t RangeTable::Write(void* out) const {
  if (!loaded_) return 0;
  uint8_t* p = static_cast<uint8_t*>(out);
  const uint64_t checksum = GetChecksum();
  std::memcpy(p, kRangeTableMagic, 8);
  std::memcpy(p + 8, &checksum, 8);
  std::memcpy(p + 16, &header_, sizeof(header_));
  std::memcpy(p + kRangeTableImageHead, slots_.data(), size_t{4} * header_.n);
  return GetSerializedSizeInBytes();
}

size_t RangeTable::Write(MemoryChunk* out) const {
  if (!loaded_ || !out->Resize(GetSerializedSizeInBytes())) return 0;
  out->SetZeroMemory();
  return Write(out->GetBasePointer());
}

size_t RangeTable::Append(MemoryChunk* out) const {
  if (!loaded_) return 0;
  const uint64_t at = out->GetSize();
  if (!out->Resize(at + GetSerializedSizeInBytes())) return 0;
  return Write(out->GetBasePointer() + at);
}

size_t RangeTable::GetSerializedSizeInBytes() const {
  return loaded_ ? GetSerializedSizeInBytes(header_) : 0;
}

size_t RangeTable::GetSerializedSizeInBytes(const RangeTableHeader& header) {
  return size_t{4} * header.n + kRangeTableImageHead;
}

size_t RangeTable::GetMemoryConsumptionInBytes() const { return 4 * slots_.size() + 8; }

// slots_ may be longer than n: Reserve adds spare slots for later growth.
void RangeTable::GetMemoryConsumption(size_t* allocated, size_t* used) const {
  *allocated = 4 * slots_.size();
  *used = size_t{4} * header_.n;
}

uint64_t RangeTable::GetChecksum() const { return RangeTableChecksum(header_, slots_.data()); }

// i has to be the first slot of a free range. Codes 1 and 2 are the length itself; 3 means three
// or more, with the length in the third slot.
uint32_t RangeTable::FreeLength(uint32_t i) const {
  const uint32_t code = slots_[i] & 3;
  return code < 3 ? code : slots_[i + 2];
}

// i has to be on the free list; the ring leads back to the head, so the walk would not end
// otherwise.
uint32_t RangeTable::PrevFree(uint32_t i) const {
  if (FreeLength(i) >= 2) return slots_[i + 1] & ~kValueBit;
  // A range of one slot has no back link: find it from the head.
  uint32_t at = 0;
  while (NextFree(at) != i) at = NextFree(at);
  return at;
}

// A one-slot range has no room for the link, and PrevFree walks instead. For i = 0 this records
// the last free range.
void RangeTable::SetPrevFree(uint32_t i, uint32_t prev) {
  if (FreeLength(i) >= 2) slots_[i + 1] = prev;
}

// Start 10, length 5, next 20 and prev 4 put 20 << 2 | 3 = 83 in slot 10, 4 in slot 11 and 5 in
// slot 12. The caller still has to point the neighbours here.
void RangeTable::WriteFreeRange(uint32_t start, uint32_t length, uint32_t next, uint32_t prev) {
  slots_[start] = next << 2 | std::min<uint32_t>(length, 3);
  if (length >= 2) slots_[start + 1] = prev;
  if (length >= 3) slots_[start + 2] = length;
}

bool RangeTable::Reserve(size_t slots) {
  if (slots <= slots_.size()) return true;
  try {
    slots_.resize(slots, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// n = 100 and c = 4 give max(112, 125), rounded up to 126.
size_t RangeTable::GrownCapacity(uint32_t c) const {
  const uint64_t n = header_.n;
  return RoundUpToEven(std::max<uint64_t>(n + uint64_t{3} * c, n * 5 / 4));
}

// Empty ranges are invalid too. The 64-bit sum keeps a large start and length from overflowing.
bool RangeTable::IsValidRange(const Range& range) const {
  return loaded_ && range.start >= 0 && range.length > 0 &&
         int64_t{range.start} + range.length <= int64_t{header_.n};
}

// Has no bounds check of its own, so callers test IsValidRange first.
bool RangeTable::HoldsOnlyValues(const Range& range) const {
  for (int32_t i = range.start; i < range.start + range.length; ++i) {
    if (!IsValueSlot(static_cast<uint32_t>(i))) return false;
  }
  return true;
}

// The c slots come back marked as values of 0, for the caller to fill.
bool RangeTable::AllocateRange(uint32_t c, Range* out) {
  // First fit in position order.
  uint32_t chosen = 0;
  for (uint32_t at = NextFree(0); at != 0; at = NextFree(at)) {
    if (FreeLength(at) >= c) {
      chosen = at;
      break;
    }
  }
  if (chosen == 0) {
    // Grow by an even step and release the new slots, merging them with a free run that
    // ends the table.
    const uint32_t n = header_.n;
    // The head's back link names the last free range. If that range ends the table, only the
    // shortfall is added: n = 10 with slots 8 and 9 free and c = 5 gives d = 4, a merged run of 8
    // to 13, and slot 13 left over. tail is below c, or the search would have chosen that range.
    const uint32_t last = slots_[1];
    const uint32_t tail = last != 0 && last + FreeLength(last) == n ? FreeLength(last) : 0;
    const uint32_t d = RoundUpToEven(c - tail);
    if (uint64_t{n} + d > UINT32_MAX / 4) return false;
    // (The slots are counted to the even end of the step, so that an odd n read from an
    // image cannot make the step overrun them.)
    if (uint64_t{n} + d > slots_.size() &&
        !Reserve(std::max<size_t>(GrownCapacity(c), size_t{n} + d))) {
      return false;
    }
    // Free accepts only value slots, so the new ones are marked first. The merged run it returns
    // may start before n.
    for (uint32_t i = n; i < n + d; ++i) slots_[i] = kValueBit;
    header_.n = n + d;
    Range grown{static_cast<int32_t>(n), static_cast<int32_t>(d)};
    if (!Free(&grown)) return false;
    chosen = static_cast<uint32_t>(grown.start);
  }
  // Read before the slots are overwritten, because the links live in them.
  const uint32_t length = FreeLength(chosen);
  const uint32_t next = NextFree(chosen);
  const uint32_t prev = PrevFree(chosen);
  for (uint32_t i = chosen; i < chosen + c; ++i) slots_[i] = kValueBit;
  if (length > c) {
    const uint32_t rest = chosen + c;
    for (uint32_t i = rest; i < chosen + length; ++i) slots_[i] = 0;
    // The rest takes the old range's place in the list, which keeps position order. A prev or next
    // of 0 is the head and needs no special case.
    WriteFreeRange(rest, length - c, next, prev);
    SetNextFree(prev, rest);
    SetPrevFree(next, rest);
  } else {
    SetNextFree(prev, next);
    SetPrevFree(next, prev);
  }
  *out = Range{static_cast<int32_t>(chosen), static_cast<int32_t>(c)};
  return true;
}

// On success *range becomes the whole merged free run. Ranges that touch the head or contain a
// free slot are refused, so a second release right after the first fails.
bool RangeTable::Free(Range* range) {
  if (!IsValidRange(*range) || range->start < 2 || !HoldsOnlyValues(*range)) return false;
  const uint32_t n = header_.n;
  const uint32_t start = static_cast<uint32_t>(range->start);
  const uint32_t after = start + static_cast<uint32_t>(range->length);
  const bool has_after = after < n && !IsValueSlot(after);
  const bool has_before = start - 1 >= 2 && !IsValueSlot(start - 1);
  uint32_t before = start;
  if (has_before) {
    // With the list in position order, the back link of the following range names the free range
    // that ends at start - 1. A one-slot range has no such link, so walk down instead, stopping
    // above the head.
    if (has_after && FreeLength(after) > 1) {
      before = slots_[after + 1] & ~kValueBit;
    } else {
      before = start - 1;
      while (before > 2 && !IsValueSlot(before - 1)) --before;
    }
  }
  // With 4-5 and 9-11 free, releasing 6-8 gives one run from 4 to 11, length 8.
  const uint32_t merged_start = has_before ? before : start;
  const uint32_t merged_end = has_after ? after + FreeLength(after) : after;
  uint32_t prev;
  uint32_t next;
  if (has_before) {
    prev = PrevFree(before);
    next = has_after ? NextFree(after) : NextFree(before);
  } else if (has_after) {
    prev = PrevFree(after);
    next = NextFree(after);
  } else {
    // No free neighbour supplies links, so find the last free range before this one.
    prev = 0;
    while (NextFree(prev) != 0 && NextFree(prev) < merged_start) prev = NextFree(prev);
    next = NextFree(prev);
  }
  // Clears value bits and absorbed links, so prev, next and merged_end have to be read before it.
  for (uint32_t i = merged_start; i < merged_end; ++i) slots_[i] = 0;
  WriteFreeRange(merged_start, merged_end - merged_start, next, prev);
  SetNextFree(prev, merged_start);
  SetPrevFree(next, merged_start);
  *range = Range{static_cast<int32_t>(merged_start),
                 static_cast<int32_t>(merged_end - merged_start)};
  return true;
}

// Starts a new one-value range; the positional Insert cannot, as it refuses an empty range.
bool RangeTable::Insert(uint32_t value, Range* out) {
  if (!loaded_ || value > kRangeTableMaxValue || out == nullptr) return false;
  Range range;
  if (!AllocateRange(1, &range)) return false;
  slots_[static_cast<uint32_t>(range.start)] = value | kValueBit;
  *out = range;
  return true;
}

// Inserts before the value at `position`, or at the end if it equals the length. On success *range
// is the new place, and old slot indexes no longer apply.
bool RangeTable::Insert(uint32_t value, int position, Range* range) {
  if (value > kRangeTableMaxValue || range == nullptr || !IsValidRange(*range) ||
      range->start < 2 || position < 0 || position > range->length || !HoldsOnlyValues(*range)) {
    return false;
  }
  // AllocateRange may grow by length + 1 rounded up to even, which is at most length + 2.
  const uint32_t length = static_cast<uint32_t>(range->length);
  // Room for a new allocation is made before the range is released, so that a failed
  // allocation loses none of its values.
  if (uint64_t{header_.n} + length + 2 > slots_.size() &&
      !Reserve(std::max<size_t>(GrownCapacity(length + 1), size_t{header_.n} + length + 2))) {
    return false;
  }
  // Copied out first, since Free zeroes the slots. 9 at position 1 of 5 6 makes 5 9 6.
  std::vector<uint32_t> values;
  values.reserve(length + 1);
  for (uint32_t i = 0; i < length; ++i) {
    if (i == static_cast<uint32_t>(position)) values.push_back(value | kValueBit);
    values.push_back(slots_[static_cast<uint32_t>(range->start) + i]);
  }
  if (static_cast<uint32_t>(position) == length) values.push_back(value | kValueBit);

  Range freed = *range;
  Free(&freed);
  Range target;
  // A longer run means a free neighbour was merged. Values from 6-8 with a freed run of 4-11 go to
  // 4-7 with the new one, and 8-11 stay free.
  if (static_cast<uint32_t>(freed.length) > length) {
    // The values fit where free space adjoined them: take the run's first slots.
    const uint32_t run = static_cast<uint32_t>(freed.start);
    const uint32_t run_length = static_cast<uint32_t>(freed.length);
    const uint32_t next = NextFree(run);
    const uint32_t prev = PrevFree(run);
    for (uint32_t i = run; i < run + length + 1; ++i) slots_[i] = kValueBit;
    if (run_length > length + 1) {
      const uint32_t rest = run + length + 1;
      WriteFreeRange(rest, run_length - length - 1, next, prev);
      SetNextFree(prev, rest);
      SetPrevFree(next, rest);
    } else {
      SetNextFree(prev, next);
      SetPrevFree(next, prev);
    }
    target = Range{static_cast<int32_t>(run), static_cast<int32_t>(length + 1)};
  } else if (!AllocateRange(length + 1, &target)) {
    return false;  // not reached: the room was reserved above
  }
  std::copy(values.begin(), values.end(), slots_.begin() + target.start);
  *range = target;
  return true;
}

// Closes the gap in order and releases the end slot that borders the longer free run; on a tie, or
// with no free neighbour, the last slot goes.
bool RangeTable::Remove(int position, Range* range) {
  if (range == nullptr || !IsValidRange(*range) || range->start < 2 || position < 0 ||
      position >= range->length || !HoldsOnlyValues(*range)) {
    return false;
  }
  const uint32_t start = static_cast<uint32_t>(range->start);
  const uint32_t length = static_cast<uint32_t>(range->length);
  if (length == 1) {
    // Free rewrites its argument to the merged run, so it gets a copy. The caller's range ends
    // with length 0, which IsValidRange refuses.
    Range freed = *range;
    Free(&freed);
    range->length = 0;
    return true;
  }
  const uint32_t after = start + length;
  const int64_t after_run = after < header_.n && !IsValueSlot(after) ? FreeLength(after) : -1;
  int64_t before_run = -1;
  if (start - 1 >= 2 && !IsValueSlot(start - 1)) {
    uint32_t before = start - 1;
    while (before > 2 && !IsValueSlot(before - 1)) --before;
    before_run = start - before;
  }
  const uint32_t pos = static_cast<uint32_t>(position);
  if (before_run > after_run) {
    // Move the values before the position up by one and release the first slot.
    for (uint32_t i = pos; i > 0; --i) slots_[start + i] = slots_[start + i - 1];
    Range first{static_cast<int32_t>(start), 1};
    Free(&first);
    *range = Range{static_cast<int32_t>(start + 1), static_cast<int32_t>(length - 1)};
  } else {
    // Removing position 1 from 5 6 7 leaves 5 7 7, and the last slot is released.
    for (uint32_t i = pos; i + 1 < length; ++i) slots_[start + i] = slots_[start + i + 1];
    Range last{static_cast<int32_t>(start + length - 1), 1};
    Free(&last);
    range->length = static_cast<int32_t>(length - 1);
  }
  return true;
}

bool RangeTable::Remove(const Range& range) {
  Range freed = range;
  return Free(&freed);
}

// A free slot yields false and -1; an index in the head or past the end leaves *value untouched.
bool RangeTable::GetElementAt(int index, int* value) const {
  if (!loaded_ || index < 2 || static_cast<uint32_t>(index) >= header_.n) return false;
  if (!IsValueSlot(static_cast<uint32_t>(index))) {
    *value = -1;
    return false;
  }
  *value = static_cast<int>(slots_[static_cast<uint32_t>(index)] & ~kValueBit);
  return true;
}

// 0xFFFFFFFF cannot be a stored value, since those end at 0x7FFFFFFF.
uint32_t RangeTable::GetValue(int index) const {
  int value = 0;
  return GetElementAt(index, &value) ? static_cast<uint32_t>(value) : 0xFFFFFFFFu;
}

// Refuses free slots, where a write would destroy links.
bool RangeTable::SetValue(int index, uint32_t value) {
  if (!loaded_ || value > kRangeTableMaxValue || index < 2 ||
      static_cast<uint32_t>(index) >= header_.n || !IsValueSlot(static_cast<uint32_t>(index))) {
    return false;
  }
  slots_[static_cast<uint32_t>(index)] = value | kValueBit;
  return true;
}

bool RangeTable::GetValuesInRange(const Range& range, std::vector<int>* values) const {
  values->clear();
  if (!IsValidRange(range) || !HoldsOnlyValues(range)) return false;
  for (int32_t i = range.start; i < range.start + range.length; ++i) {
    values->push_back(static_cast<int>(slots_[static_cast<uint32_t>(i)] & ~kValueBit));
  }
  return true;
}

// Searches strictly after `position`, so -1 starts an iteration and a returned -1 ends it. 64 bits
// keep position + 1 from overflowing.
int RangeTable::NextValuePosition(int position) const {
  if (!loaded_) return -1;
  for (int64_t i = std::max<int64_t>(int64_t{position} + 1, 0); i < header_.n; ++i) {
    if (IsValueSlot(static_cast<uint32_t>(i))) return static_cast<int>(i);
  }
  return -1;
}

// True only for a complete free run: a free slot on either side, the head aside, makes it false.
bool RangeTable::CheckFreeRange(const Range& range) const {
  if (!IsValidRange(range) || range.start < 2) return false;
  for (int32_t i = range.start; i < range.start + range.length; ++i) {
    if (IsValueSlot(static_cast<uint32_t>(i))) return false;
  }
  const uint32_t before = static_cast<uint32_t>(range.start) - 1;
  const uint32_t after = static_cast<uint32_t>(range.start + range.length);
  return (before < 2 || IsValueSlot(before)) && (after >= header_.n || IsValueSlot(after));
}

bool RangeTable::LinksAreSound() const {
  // Each free range must fit, its length and back link must be consistent, the list must
  // run in strictly increasing positions with only value slots between ranges, and the
  // head's back link must name the last range.
  const uint32_t n = header_.n;
  uint32_t at = 0;
  uint32_t prev = 0;
  for (uint32_t steps = 0; steps <= n; ++steps) {
    const uint32_t code = slots_[at] & 3;
    if (code == 0) return false;
    uint32_t length = code;
    // Code 3 with a stored length below 3 is refused, since codes 1 and 2 cover those lengths.
    if (code == 3) {
      if (at + 2 >= n) return false;
      length = slots_[at + 2];
      if (length < 3) return false;
    }
    if (at == 0 ? length != 2 : uint64_t{at} + length > n) return false;
    if (at != 0 && length >= 2 && (slots_[at + 1] & ~kValueBit) != prev) return false;
    for (uint32_t i = at; i < at + length; ++i) {
      if (IsValueSlot(i)) return false;
    }
    const uint32_t next = NextFree(at);
    const uint32_t end = at + length;
    const uint32_t until = next == 0 ? n : next;
    // Tested before the walk moves there, so the next round reads inside the table and positions
    // only increase.
    if (next != 0 && (next < end || next >= n)) return false;
    for (uint32_t i = end; i < until; ++i) {
      if (!IsValueSlot(i)) return false;
    }
    if (next == 0) return (slots_[1] & ~kValueBit) == at;
    prev = at;
    at = next;
  }
  return false;
}

bool RangeTable::IsValid() const {
  if (!loaded_ || header_.n < 2 || slots_.size() < header_.n) return false;
  if (IsValueSlot(0) || IsValueSlot(1)) return false;
  return LinksAreSound();
}

// Appends without clearing. The head comes first as {0, 2}, so a loaded table without free space
// still adds one entry.
void RangeTable::GetFreeRanges(std::vector<Range>* ranges) const {
  if (!loaded_) return;
  ranges->push_back(Range{0, static_cast<int32_t>(FreeLength(0))});
  for (uint32_t at = NextFree(0); at != 0; at = NextFree(at)) {
    ranges->push_back(Range{static_cast<int32_t>(at), static_cast<int32_t>(FreeLength(at))});
  }
}

}  // namespace z18a_vuvir::engine
