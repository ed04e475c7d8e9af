// Verified flatbuffers held in place.
//
// A holder keeps a pointer to the root table of a buffer that was verified once, plus a
// release action that frees whatever keeps the bytes alive (a read-only file mapping, an
// owned string, a builder's detached buffer, a reference to another holder). Nothing is
// ever copied; the root is valid exactly as long as the holder lives.
//
//   LX_ASSIGN_OR_RETURN(auto file, FlatBufferFile<PipelineDef>::LoadFile("QRPL", path));
//   const PipelineDef* pipeline = file->root();
//
// Thread safety: a filled holder is immutable and may be read from any thread; members
// of a share group may be destroyed on different threads.
#ifndef QUORREL_DEVICE_BASE_FLATBUFFER_UTIL_H_
#define QUORREL_DEVICE_BASE_FLATBUFFER_UTIL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "base/status.h"
#include "flatbuffers/flatbuffers.h"

namespace quorrel::device {

// Lets a move-only value be captured by a copyable callable: copying moves the value.
template <typename T>
class move_on_copy {
 public:
  explicit move_on_copy(T value) : value_(std::move(value)) {}
  move_on_copy(const move_on_copy& other) : value_(std::move(other.value_)) {}
  move_on_copy(move_on_copy&& other) noexcept = default;
  move_on_copy& operator=(const move_on_copy& other) {
    value_ = std::move(other.value_);
    return *this;
  }
  T& value() const { return value_; }

 private:
  mutable T value_;
};

class FlatBufferFileBase {
 public:
  using ReleaseFn = std::function<void()>;
  // Answers whether the bytes under `verifier` are a valid buffer of the holder's type;
  // `identifier` is null when none was given.
  using VerifierFn = std::function<bool(const char* identifier, flatbuffers::Verifier* verifier)>;

  FlatBufferFileBase() = default;
  FlatBufferFileBase(const FlatBufferFileBase&) = delete;
  FlatBufferFileBase& operator=(const FlatBufferFileBase&) = delete;
  // Runs the release action, once.
  virtual ~FlatBufferFileBase();

  // Fill an empty holder.
  absl::Status Create(const void* root, ReleaseFn release);
  // The caller keeps the bytes alive.
  absl::Status Wrap(const void* root);
  absl::Status CreateWithBackingBuffer(const void* root, flatbuffers::DetachedBuffer buffer);
  // Checks size, identifier (bytes 4-7) and the verifier, then keeps `release`. On failure
  // the holder stays empty and `release` is dropped without being run.
  absl::Status FromBuffer(const char* identifier, absl::Span<const uint8_t> bytes,
                          ReleaseFn release, const VerifierFn& verifier);
  absl::Status WrapBuffer(const char* identifier, absl::Span<const uint8_t> bytes,
                          const VerifierFn& verifier);
  absl::Status FromString(const char* identifier, std::string contents,
                          const VerifierFn& verifier);
  // Maps the whole file read-only; the holder owns the mapping.
  absl::Status LoadFile(const char* identifier, std::string_view path,
                        const VerifierFn& verifier);

  const void* root_untyped() const { return root_; }

 private:
  const void* root_ = nullptr;
  ReleaseFn release_;
};

template <typename T>
class FlatBufferFile : public FlatBufferFileBase {
 public:
  using Ptr = std::unique_ptr<FlatBufferFile<T>>;

  // T's buffer verifier.
  static bool VerifierFnT(const char* identifier, flatbuffers::Verifier* verifier) {
    return verifier->VerifyBuffer<T>(identifier);
  }

  static absl::StatusOr<Ptr> Create(const T* root, ReleaseFn release) {
    auto file = std::make_unique<FlatBufferFile<T>>();
    LX_RETURN_IF_ERROR(file->FlatBufferFileBase::Create(root, std::move(release)));
    return file;
  }
  static absl::StatusOr<Ptr> LoadFile(const char* identifier, std::string_view path) {
    auto file = std::make_unique<FlatBufferFile<T>>();
    LX_RETURN_IF_ERROR(file->FlatBufferFileBase::LoadFile(identifier, path, &VerifierFnT));
    return file;
  }
  static absl::StatusOr<Ptr> WrapBuffer(const char* identifier, absl::Span<const uint8_t> bytes) {
    auto file = std::make_unique<FlatBufferFile<T>>();
    LX_RETURN_IF_ERROR(file->FlatBufferFileBase::WrapBuffer(identifier, bytes, &VerifierFnT));
    return file;
  }
  static absl::StatusOr<Ptr> FromString(const char* identifier, std::string contents) {
    auto file = std::make_unique<FlatBufferFile<T>>();
    LX_RETURN_IF_ERROR(
        file->FlatBufferFileBase::FromString(identifier, std::move(contents), &VerifierFnT));
    return file;
  }

  // `count` holders over the same root that jointly own `file`: it is released when the
  // last member is destroyed (at once for a count of 0 or less).
  static absl::StatusOr<std::vector<Ptr>> CreateShareGroup(Ptr file, int count) {
    std::shared_ptr<FlatBufferFile<T>> shared(std::move(file));
    std::vector<Ptr> group;
    for (int i = 0; i < count; ++i) {
      LX_ASSIGN_OR_RETURN(Ptr member, Create(shared->root(), [shared] {}));
      group.push_back(std::move(member));
    }
    return group;
  }

  const T* root() const { return static_cast<const T*>(root_untyped()); }
};

}  // namespace quorrel::device

#endif  // QUORREL_DEVICE_BASE_FLATBUFFER_UTIL_H_
