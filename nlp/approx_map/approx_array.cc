#include "nlp/approx_map/approx_array.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>

#include "absl/flags/flag.h"
#include "base/logging.h"

ABSL_FLAG(bool, approx_map_mlock_varwidtharray, true,
          "Lock the cells of loaded approximate arrays in memory.");

namespace nlp {
namespace {

constexpr uint64_t kHeaderSize = 28;     // addresses .. log2 cell width
constexpr uint64_t kTrailerSize = 20;    // padding, mask, ones
constexpr int kMaxFastWidth = 56;

// The page the kernel holds a package file's mapping in where it can (a 2 MB page of the
// page cache, mapped by one entry).
constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;

struct ByteRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
};

// [begin, end) widened to the 2 MB pages around it, but never past the block.
ByteRange WidenToHugePages(ByteRange cells, ByteRange block) {
  const uintptr_t below = cells.begin & ~(kHugePageBytes - 1);
  const uintptr_t above = cells.end > UINTPTR_MAX - (kHugePageBytes - 1)
                              ? UINTPTR_MAX
                              : (cells.end + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  return ByteRange{std::max(below, block.begin), std::min(above, block.end)};
}

}  // namespace

bool VarWidthArray<unsigned long long>::Load(approx_map::InputReader* reader,
                                             int padding_factor) {
  if (!approx_map::ReadValue(reader, &addresses_) || !approx_map::ReadValue(reader, &width_) ||
      !approx_map::ReadValue(reader, &cells_) || !approx_map::ReadValue(reader, &cell_width_) ||
      !approx_map::ReadValue(reader, &log_cell_width_) ||
      !approx_map::SkipPadding(reader, kHeaderSize, padding_factor)) {
    return false;
  }
  cell_mask_ = static_cast<uint64_t>(cell_width_) - 1;
  // Element reads assume 64-bit cells; the header is outside input, so every size is
  // checked against the others and against the bytes left before anything is used.
  if (cell_width_ != 64 || log_cell_width_ != 6) {
    LX_LOG(WARNING) << "Unsupported cell width " << cell_width_ << " (log " << log_cell_width_
                    << ").";
    return false;
  }
  if (width_ < 1 || width_ > 64) {
    LX_LOG(WARNING) << "Invalid element width " << width_ << ".";
    return false;
  }
  if (cells_ > reader->GetNumAvailableBytes() / 8) {
    LX_LOG(WARNING) << "Not enough bytes: available " << reader->GetNumAvailableBytes()
                    << " < required " << cells_ << " cells.";
    return false;
  }
  if (addresses_ > cells_ * 64 / static_cast<uint64_t>(width_)) {
    LX_LOG(WARNING) << "Array of " << addresses_ << " elements of " << width_
                    << " bits does not fit in " << cells_ << " cells.";
    return false;
  }
  ReleaseData();
  const uint64_t bytes = cells_ * 8;
  if (reader->SupportUseDataInPlace()) {
    const auto address = reinterpret_cast<uintptr_t>(reader->GetCurrent());
    if (padding_factor == 1 && address % 8 != 0 && !reader->Advance(8 - address % 8)) {
      return false;
    }
    data_ = reinterpret_cast<const unsigned char*>(reader->GetCurrent());
    in_place_ = true;
    if (!reader->Advance(bytes)) {
      data_ = nullptr;
      in_place_ = false;
      return false;
    }
  } else {
    if (!InitData(false)) return false;
    if (!reader->Read(owned_.get(), bytes)) {
      ReleaseData();
      return false;
    }
  }
  if (absl::GetFlag(FLAGS_approx_map_mlock_varwidtharray) && bytes != 0) {
    const auto cells = reinterpret_cast<uintptr_t>(data_);
    ByteRange lock{cells, cells + bytes};
    int result = -1;
    if (in_place_) {
      // A lock that begins or ends inside a 2 MB page of a mapped package file makes the
      // kernel split that page's mapping into 4 KB entries and walk them one by one: a
      // fifth of a millisecond of every start for a language model's three arrays, where
      // the whole 2 MB pages lock in a fifth of that. So the lock takes the 2 MB pages
      // around the cells, as far as the block the cells were read from reaches (the
      // caller's image, nothing else), and the exact cells where that fails (a tighter
      // lock limit, say).
      const ByteRange block{reinterpret_cast<uintptr_t>(reader->GetBegin()),
                            reinterpret_cast<uintptr_t>(reader->GetCurrent()) +
                                reader->GetNumAvailableBytes()};
      const ByteRange widened = WidenToHugePages(lock, block);
      if (widened.end - widened.begin > bytes) {
        result = mlock(reinterpret_cast<const void*>(widened.begin), widened.end - widened.begin);
        if (result == 0) lock = widened;
      }
    }
    if (result != 0) result = mlock(data_, bytes);
    if (result != 0) {
      LX_LOG(ERROR) << "Unable to mlock filter data: " << result << " (errno " << errno << ")";
    } else {
      locked_begin_ = reinterpret_cast<const void*>(lock.begin);
      locked_bytes_ = lock.end - lock.begin;
      LX_LOG(INFO) << "mlock'ed varwidtharray data successfully.";
    }
  }
  if (!approx_map::ReadValue(reader, &padding_) || !approx_map::ReadValue(reader, &mask_) ||
      !approx_map::ReadValue(reader, &ones_) ||
      !approx_map::SkipPadding(reader, bytes + kTrailerSize, padding_factor)) {
    return false;
  }
  return true;
}

bool VarWidthArray<unsigned long long>::InitData(bool zero) {
  ReleaseData();
  // One extra cell, always zero, so that a straddling read of the last element may take
  // the next cell unconditionally.
  owned_.reset(new uint64_t[cells_ + 1]);
  owned_[cells_] = 0;
  if (zero) std::memset(owned_.get(), 0, cells_ * 8);
  data_ = reinterpret_cast<const unsigned char*>(owned_.get());
  in_place_ = false;
  return true;
}

void VarWidthArray<unsigned long long>::ReleaseData() {
  // Only what this array locked is unlocked, not the rest of its image. Locks do not
  // count: the pages this array shares with another (those of a 2 MB page both lie in, as
  // a language model's arrays do, released together) are unlocked for both.
  if (locked_bytes_ != 0) munlock(locked_begin_, locked_bytes_);
  locked_begin_ = nullptr;
  locked_bytes_ = 0;
  owned_.reset();
  data_ = nullptr;
  in_place_ = false;
}

ApproxArray* ApproxArray::GetApproxArray(int type) {
  switch (type) {
    case kGenericArrayType:
      return new ApproxVarWidthArray();
    case kFastArrayType:
      return new FastApproxVarWidthArray();
    case kBitArrayType:
      return new ApproxBitArray();
    default:
      LX_LOG(WARNING) << "Unrecognized array type: " << type;
      return nullptr;
  }
}

ApproxArray* ApproxArray::LoadApproxArray(approx_map::InputReader* reader, int padding_factor) {
  uint32_t type = 0;
  if (!approx_map::ReadValue(reader, &type) || !approx_map::SkipPadding(reader, 4, padding_factor)) {
    return nullptr;
  }
  if (type < kGenericArrayType || type > kBitArrayType) {
    LX_LOG(WARNING) << "Unrecognized array type.";
    return nullptr;
  }
  std::unique_ptr<ApproxArray> array(GetApproxArray(static_cast<int>(type)));
  if (array == nullptr || !array->Load(reader, padding_factor)) return nullptr;
  return array.release();
}

bool FastApproxVarWidthArray::Load(approx_map::InputReader* reader, int padding_factor) {
  if (!VarWidthArray<unsigned long long>::Load(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load ApproxArray.";
    return false;
  }
  if (width_ > kMaxFastWidth) {
    LX_LOG(WARNING) << "Addresses are too large to read via ReadFast.";
    return false;
  }
  bytes_ = data_;
  if (bytes_ == nullptr && cells_ != 0) {
    LX_LOG(WARNING) << "Failed to cast data_ to uint8*.";
    return false;
  }
  return true;
}

bool ApproxBitArray::Init(uint64_t n) {
  addresses_ = n;
  width_ = 1;
  cells_ = (n + 63) >> 6;
  cell_width_ = 64;
  cell_mask_ = 63;
  log_cell_width_ = 6;
  mask_ = 1;
  return InitData(true);
}

void ApproxBitArray::SetBit(uint64_t s) {
  LX_CHECK(owned_ != nullptr && s < 64 * cells_);
  owned_[s >> 6] |= uint64_t{1} << (s & 63);
}

float ApproxBitArray::Rho() const {
  LX_CHECK(data_);
  uint64_t ones = 0;
  for (uint64_t s = 0; s < addresses_; ++s) ones += GetBit(s);
  return addresses_ == 0 ? 0.0f : static_cast<float>(ones) / static_cast<float>(addresses_);
}

}  // namespace nlp
