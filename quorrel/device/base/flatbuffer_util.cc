/*
 * Fills flatbuffer holders from memory, strings or mapped files and frees the backing storage when
 * they are destroyed. Each way of filling ends in Create, which stores the root pointer and the
 * release action. Paths that start from serialized bytes first pass through FromBuffer, which runs
 * its checks from cheapest to most costly and only then computes the root. FromString and LoadFile
 * keep their storage alive by capturing a shared pointer in the release action.
 */
#include "quorrel/device/base/flatbuffer_util.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings.h"

namespace quorrel::device {
namespace {

// The largest buffer the flatbuffers verifier accepts.
constexpr size_t kMaxVerifiedSize = 2147483647;

// A read-only descriptor with the size stat reported; closed on destruction.
class FileDescriptor {
 public:
  // Takes ownership of `fd`. Copying is deleted because two owners would close the same number
  // twice.
  FileDescriptor(int fd, int64_t size) : fd_(fd), size_(size) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  int64_t size() const { return size_; }

 private:
  int fd_;
  int64_t size_;
};

// A read-only mapping; unmapped on destruction.
class MappedFile {
 public:
  // `base` must come from a successful mmap of `length` bytes, since the destructor unmaps it
  // unconditionally; LoadFile rules out MAP_FAILED first.
  MappedFile(void* base, size_t length) : base_(base), length_(length) {}
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (::munmap(base_, length_) != 0) {
      LX_LOG(WARNING) << "Unable to unmap file: " << std::strerror(errno);
    }
  }
  absl::Span<const uint8_t> bytes() const {
    return absl::Span<const uint8_t>(static_cast<const uint8_t*>(base_), length_);
  }

 private:
  void* base_;
  size_t length_;
};

// Reads up to bytes 4-7 without a length check, so the caller must have checked the size. A
// shorter identifier ends the comparison at its terminator: "AB" needs "A", "B" and a zero byte,
// and byte 7 is not looked at.
bool IdentifierMatches(const char* identifier, const uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) {
    const char expected = identifier[i];
    const char actual = static_cast<char>(bytes[4 + i]);
    if (expected != actual) return false;
    if (expected == '\0') break;
  }
  return true;
}

}  // namespace

FlatBufferFileBase::~FlatBufferFileBase() {
  // A holder that was never filled has an empty function, and calling that would throw.
  if (release_) {
    release_();
    // Clearing the function destroys its captures. For strings, mappings and share groups the body
    // is empty, and this is what gives up the storage.
    release_ = nullptr;
  }
}

// The holder must be empty: a second call would replace the earlier action without running it.
absl::Status FlatBufferFileBase::Create(const void* root, ReleaseFn release) {
  root_ = root;
  release_ = std::move(release);
  return absl::OkStatus();
}

absl::Status FlatBufferFileBase::Wrap(const void* root) { return Create(root, [] {}); }

absl::Status FlatBufferFileBase::CreateWithBackingBuffer(const void* root,
                                                         flatbuffers::DetachedBuffer buffer) {
  // std::function needs a copyable callable, but DetachedBuffer can only be moved. Moving it hands
  // over the same heap block, so `root` stays valid.
  move_on_copy<flatbuffers::DetachedBuffer> owned(std::move(buffer));
  return Create(root, [owned] { flatbuffers::DetachedBuffer released = std::move(owned.value()); });
}

absl::Status FlatBufferFileBase::FromBuffer(const char* identifier,
                                            absl::Span<const uint8_t> bytes, ReleaseFn release,
                                            const VerifierFn& verifier) {
  // 15 bytes are refused and 16 are the least accepted. This must come before the identifier
  // check, which reads as far as byte 7.
  if (bytes.size() <= 15) {
    return LX_STATUS_BUILDER(absl::InvalidArgumentError(absl::StrCat(
        "Provided serialized flatbuffer buffer is too small to be legit at size=", bytes.size())));
  }
  if (identifier != nullptr && !IdentifierMatches(identifier, bytes.data())) {
    return LX_STATUS_BUILDER(absl::InvalidArgumentError(absl::StrCat(
        "Provided serialized buffer does not contain the expected type; magic bytes mismatch "
        "(expected ",
        identifier, ")")));
  }
  // A buffer above the limit never reaches the verifier and fails with the same error as a corrupt
  // one.
  bool verified = false;
  if (bytes.size() <= kMaxVerifiedSize) {
    flatbuffers::Verifier flatbuffer_verifier(bytes.data(), bytes.size(), /*max_depth=*/64,
                                              /*max_tables=*/1000000,
                                              /*check_alignment=*/true);
    verified = verifier(identifier, &flatbuffer_verifier);
  }
  if (!verified) {
    return LX_STATUS_BUILDER(absl::InvalidArgumentError(
        "FlatBuffer failed to verify as expected type; possibly corrupt input"));
  }
  // The first four bytes hold the root table's offset from the start of the buffer: a value of 16
  // puts the root at data + 16. The offset may be followed only once the verifier has accepted it.
  return Create(bytes.data() + flatbuffers::ReadScalar<flatbuffers::uoffset_t>(bytes.data()),
                std::move(release));
}

absl::Status FlatBufferFileBase::WrapBuffer(const char* identifier,
                                            absl::Span<const uint8_t> bytes,
                                            const VerifierFn& verifier) {
  return FromBuffer(identifier, bytes, [] {}, verifier);
}

absl::Status FlatBufferFileBase::FromString(const char* identifier, std::string contents,
                                            const VerifierFn& verifier) {
  // The string lives behind a shared pointer so that its characters keep their address while the
  // lambda is moved or copied. A string captured by value may store short contents inside itself,
  // and `bytes` would then dangle.
  auto owned = std::make_shared<std::string>(std::move(contents));
  const absl::Span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(owned->data()),
                                        owned->size());
  return FromBuffer(identifier, bytes, [owned] {}, verifier);
}

absl::Status FlatBufferFileBase::LoadFile(const char* identifier, std::string_view path,
                                          const VerifierFn& verifier) {
  const std::string path_text(path);
  struct stat info;
  // stat needs no read permission on the file, so a missing file gives NotFound here and an
  // unreadable one gives Unavailable at open.
  if (::stat(path_text.c_str(), &info) != 0) {
    return LX_STATUS_BUILDER(absl::NotFoundError(
        absl::StrCat("Unable to stat file ", path_text, ": ", std::strerror(errno))));
  }
  const int fd = ::open(path_text.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return LX_STATUS_BUILDER(absl::UnavailableError(
        absl::StrCat("Unable to open file ", path_text, ": ", std::strerror(errno))));
  }
  // Declared outside the block so that it outlives the descriptor.
  std::shared_ptr<MappedFile> mapping;
  {
    FileDescriptor descriptor(fd, info.st_size);
    void* base = ::mmap(nullptr, static_cast<size_t>(descriptor.size()), PROT_READ, MAP_SHARED,
                        descriptor.fd(), 0);
    // An empty file ends up here too, because mmap rejects a length of zero.
    if (base == MAP_FAILED) {
      return LX_STATUS_BUILDER(absl::UnavailableError(
          absl::StrCat("Mapping failed on file (ensure uncompressed): ", path_text)));
    }
    mapping = std::make_shared<MappedFile>(base, static_cast<size_t>(descriptor.size()));
  }  // the descriptor closes; the mapping stays valid
  const absl::Span<const uint8_t> bytes = mapping->bytes();
  // If a check fails, both the lambda and the local pointer go away on return, and the file is
  // unmapped.
  return FromBuffer(identifier, bytes, [mapping] {}, verifier);
}

}  // namespace quorrel::device
