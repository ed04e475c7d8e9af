// libFuzzer target: images from outside must never make the tries, the range table or the
// bit vector read or write outside them, loop, or load into a state that
// cannot be stored again. Inputs are resealed with a fresh checksum as well as tried as
// they are, so that mutations reach the checks behind it. Build with
// -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>

#include "i18n/input/engine/hmm/internal/storage/storage_image_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  z18a_vuvir::engine::testing::ExerciseStorageImage(data, size);
  return 0;
}
