// SHA-256 of a downloaded model file, read in 1 MiB blocks on the calling thread; the
// answer goes to the callback queue. Thread-safe for one run at a time per hasher.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_MODEL_HASHER_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_MODEL_HASHER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model_download/lxk_error.h"
#include "platform/dispatch.h"

namespace lexora {

class LXKModelHasher {
 public:
  // hash: 64 lower-case hexadecimal characters on success.
  using Completion = std::function<void(std::optional<std::string> hash, LXKError error)>;
  using TestBlock = std::function<void(const Completion& completion, LXKModelHasher& hasher)>;

  LXKModelHasher() = default;
  virtual ~LXKModelHasher() = default;

  // A hasher that skips the file and answers the given hash and error.
  static std::shared_ptr<LXKModelHasher> fakeModelHasherWithSHA256Hash(
      std::optional<std::string> hash, LXKError error);

  // Hashes the file (blocking the calling thread while it reads), then calls the
  // completion on the callback queue.
  void runWithFilePath(const std::string& path,
                       const std::shared_ptr<platform::DispatchQueue>& callback_queue,
                       Completion completion);

 private:
  TestBlock test_block_;
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_MODEL_HASHER_H_
