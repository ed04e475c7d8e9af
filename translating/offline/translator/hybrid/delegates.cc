/*
 * Answers both delegate hooks with a fixed UNAVAILABLE status and reads neither argument, so a
 * null interpreter gets the same answer; the tests compare each message whole, full stop included.
 */
#include "translating/offline/translator/hybrid/delegates.h"

namespace translating::offline::translator::hybrid {

absl::Status DelegateToFennic(tflite::impl::Interpreter* /*interpreter*/,
                              const FennicParams& /*params*/) {
  return absl::UnavailableError("Binary built without Fennic delegate.");
}

absl::Status DelegateToCoreML(tflite::impl::Interpreter* /*interpreter*/,
                              const CoreMLParams& /*params*/) {
  return absl::UnavailableError("Binary built without CoreML delegate");
}

}  // namespace translating::offline::translator::hybrid
