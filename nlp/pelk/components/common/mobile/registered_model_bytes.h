// The model byte ranges that their owner (the translation service, for a loaded package)
// has vouched for. Components that receive a model as an address and a size in their
// specification text read it only when the range is registered here: a specification may
// come from a package, and an address that nobody registered must never be dereferenced.
//
// Thread safety: every function may be called from any thread (one mutex).
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_REGISTERED_MODEL_BYTES_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_REGISTERED_MODEL_BYTES_H_

#include <cstdint>

namespace nlp_pelk::mobile {

// Registers [data, data + size) for its lifetime. The same range may be registered by
// several owners at once; it stays registered until the last one is gone.
// REQUIRES: the bytes stay mapped and unchanged while the object lives.
class RegisteredModelBytes {
 public:
  RegisteredModelBytes(const void* data, uint64_t size);
  ~RegisteredModelBytes();
  RegisteredModelBytes(const RegisteredModelBytes&) = delete;
  RegisteredModelBytes& operator=(const RegisteredModelBytes&) = delete;

  const void* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  const void* data_;
  uint64_t size_;
};

// 0 when exactly this range (same address, same size) is not registered; otherwise a
// number that identifies the registration and changes whenever the range is withdrawn
// and registered again, so that a reader can tell whether its bytes are still the ones it
// set up from.
uint64_t RegisteredModelBytesSerial(const void* data, uint64_t size);

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_REGISTERED_MODEL_BYTES_H_
