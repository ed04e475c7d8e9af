/*
 * Computes a model file's SHA-256 and hands the outcome to a completion on a dispatch queue.
 * HashFile does the blocking work; runWithFilePath calls it first and only then queues the
 * completion with copies of the hash and the error. A hasher from fakeModelHasherWithSHA256Hash
 * carries a test block, which runWithFilePath checks before it touches the path.
 */
#include "model_download/lxk_model_hasher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "model_download/lxk_format.h"
#include "platform/encoding.h"

namespace lexora {
namespace {

constexpr size_t kReadBufferSize = 1048576;

// Hashes the whole file; sets *error on failure.
std::optional<std::string> HashFile(const std::string& path, LXKError* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    lxk_saveUnknownMLErrorWithDescription("Failed to open the model for hash", error);
    return std::nullopt;
  }
  platform::Sha256 sha256;
  std::vector<char> buffer(kReadBufferSize);
  std::optional<std::string> result;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the call before any data was read, so the same read is repeated.
      if (errno == EINTR) continue;
      lxk_saveUnknownMLErrorWithDescription("Failed to read the model for hash", error);
      break;
    }
    // Zero means end of file, the only point where a hash is produced. An empty file gets here on
    // its first read.
    if (n == 0) {
      std::string hex;
      const int code = sha256.Finish(&hex);
      if (code != 1) {
        lxk_saveUnknownMLErrorWithDescription(
            LXKStringWithFormat("Failed to finalize SHA-256 hash (return code: %d)", code),
            error);
      } else {
        result = std::move(hex);
      }
      break;
    }
    // read may return fewer bytes than asked for, so only the first n are hashed; the rest can be
    // left over from an earlier block.
    const int code = sha256.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
    if (code != 1) {
      lxk_saveUnknownMLErrorWithDescription(
          LXKStringWithFormat("Failed to update SHA-256 hash (return code: %d)", code), error);
      break;
    }
  }
  ::close(fd);
  // Still empty unless Finish returned 1.
  return result;
}

}  // namespace

std::shared_ptr<LXKModelHasher> LXKModelHasher::fakeModelHasherWithSHA256Hash(
    std::optional<std::string> hash, LXKError error) {
  auto hasher = std::make_shared<LXKModelHasher>();
  hasher->test_block_ = [hash, error](const Completion& completion, LXKModelHasher&) {
    completion(hash, error);
  };
  return hasher;
}

void LXKModelHasher::runWithFilePath(const std::string& path,
                                     const std::shared_ptr<platform::DispatchQueue>& callback_queue,
                                     Completion completion) {
  if (test_block_) {
    callback_queue->Async([this, completion = std::move(completion)] {
      test_block_(completion, *this);
    });
    return;
  }
  LXKError error;
  std::optional<std::string> hash = HashFile(path, &error);
  callback_queue->Async([completion = std::move(completion), hash, error] {
    if (completion) completion(hash, error);
  });
}

}  // namespace lexora
