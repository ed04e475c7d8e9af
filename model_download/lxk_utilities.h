// Small shared helpers of the front end: main-thread dispatch, equality of optional
// values, progress completion and constant feature answers. Stateless; any thread.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_UTILITIES_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_UTILITIES_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/progress.h"

namespace lexora {

// Runs the block at once on the main thread, else queues it on the main queue; a null
// block does nothing.
void LXKSafeDispatchOnMain(std::function<void()> block);

// True when both are absent, or both present and equal by value.
template <typename T>
bool LXKAreEqualOrBothNil(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a.has_value() || !b.has_value()) return a.has_value() == b.has_value();
  return *a == *b;
}
// True for the same object (both null included), or two objects equal by value.
template <typename T>
bool LXKAreEqualOrBothNil(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return *a == *b;
}

// True when both have length 0 (absent counts as length 0), else as LXKAreEqualOrBothNil.
bool LXKAreStringsEqualOrBothEmpty(const std::optional<std::string>& a,
                                   const std::optional<std::string>& b);

// |a - b| <= 1e-5.
bool LXKAreFloatsEqual(float a, float b);
// 0 <= x <= 1.
bool LXKIsConfidenceValid(float x);

bool LXKIs32BitApp();
// Whether the processor is a 32-bit ARM or x86 one.
bool LXKIs32BitCPU();

// false when the total is 0 or less; else completed >= total.
bool lxk_isCompleted(const platform::Progress& progress);
// A total of 0 or less becomes 1; then completed is raised to the total.
void lxk_complete(platform::Progress& progress);

struct LXKFeatureFlags {
  static bool isFeature1Enabled() { return false; }
  static bool isFeature2Enabled() { return false; }
  static bool isFeatureL2CLangIDEnabled() { return true; }
  static bool isFeatureODMLEnabled() { return true; }
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_UTILITIES_H_
