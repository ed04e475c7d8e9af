/*
 * Implements the shared helpers for main-thread dispatch, tolerant comparison, processor detection
 * and progress completion.
 */
#include "model_download/lxk_utilities.h"

#include <sys/utsname.h>

#include <cmath>
#include <string_view>

#include "platform/dispatch.h"

namespace lexora {

void LXKSafeDispatchOnMain(std::function<void()> block) {
  platform::SafeDispatchOnMain(std::move(block));
}

bool LXKAreStringsEqualOrBothEmpty(const std::optional<std::string>& a,
                                   const std::optional<std::string>& b) {
  // Absent and "" count as the same here, whereas LXKAreEqualOrBothNil would call them different.
  const bool a_empty = !a.has_value() || a->empty();
  const bool b_empty = !b.has_value() || b->empty();
  if (a_empty && b_empty) return true;
  return LXKAreEqualOrBothNil(a, b);
}

// A NaN operand makes the comparison false, even against itself.
bool LXKAreFloatsEqual(float a, float b) { return std::fabs(a - b) <= 1e-5f; }

bool LXKIsConfidenceValid(float x) { return x >= 0.0f && x <= 1.0f; }

bool LXKIs32BitApp() { return false; }

bool LXKIs32BitCPU() {
  struct utsname name;
  // If the system does not answer, the processor is taken as not 32-bit.
  if (::uname(&name) != 0) return false;
  const std::string_view machine = name.machine;
  // The processor types 12 (ARM) and 7 (x86) of 32-bit machines.
  return machine.starts_with("armv") || machine == "arm" || machine == "i386" ||
         machine == "i486" || machine == "i586" || machine == "i686";
}

bool lxk_isCompleted(const platform::Progress& progress) {
  const int64_t total = progress.total_unit_count();
  if (total <= 0) return false;
  return progress.completed_unit_count() >= total;
}

// An unset total of 0 ends as 1 of 1, so lxk_isCompleted() turns true; a count already past its
// total, such as 7 of 5, is left alone.
void lxk_complete(platform::Progress& progress) {
  if (progress.total_unit_count() <= 0) progress.set_total_unit_count(1);
  const int64_t total = progress.total_unit_count();
  if (progress.completed_unit_count() < total) progress.set_completed_unit_count(total);
}

}  // namespace lexora
