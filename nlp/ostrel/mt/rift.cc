#include "nlp/ostrel/mt/rift.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging.h"

namespace ostrel_mt {
namespace {

std::string Text(const std::vector<int>& values) {
  std::ostringstream out;
  for (const int v : values) out << v << ' ';
  return out.str();
}

}  // namespace

// The parameters share the members' names so that the check texts read as the
// conditions do; the members are reached through `this`.
void Rift::Reset(const std::vector<int>& rift, const std::vector<int>& wall) {
  LX_CHECK(rift.size() == wall.size());
  LX_CHECK(2 <= rift.size());
  this->rift = rift.data() + 1;
  this->wall = wall.data() + 1;

  std::set<int> zones;
  for (size_t i = 1; i < rift.size(); ++i) {
    if (rift[i] > 0 && rift[i] != rift[i - 1]) {
      LX_CHECK(zones.insert(rift[i]).second)
          << "with the exception of zone 0, zones must be uninterrupted";
    }
  }

  size.clear();
  for (const int z : rift) {
    if (z < 0) continue;
    if (size.size() < static_cast<size_t>(z) + 1) size.resize(z + 1, 0);
    if (z > 0) ++size[z];
  }

  stride.assign(rift.size(), 0);
  int c = 0;
  for (size_t i = rift.size() - 2; i >= 1; --i) {
    if (rift[i] == 0 || rift[i] != rift[i + 1]) c = 0;
    stride[i] = c++;
  }

  remaining.clear();
  remaining.reserve(size.size());
  jump_width = -1;
  coverage = nullptr;

  LX_VLOG(1) << "### rift:   " << Text(rift);
  LX_VLOG(1) << "### wall:   " << Text(wall);
  LX_VLOG(1) << "### size:   " << Text(size);
  LX_VLOG(1) << "### stride: " << Text(stride);
}

void Rift::Set(const Coverage& bound_coverage, int bound_first_gap, int bound_last_covered) {
  coverage = &bound_coverage;
  first_gap = bound_first_gap;
  last_covered = bound_last_covered;
  remaining.assign(size.begin(), size.end());
  for (int k = bound_coverage.NextCovered(0); k < bound_coverage.size();
       k = bound_coverage.NextCovered(k + 1)) {
    if (rift[k] > 0) --remaining[rift[k]];
  }
}

bool Rift::IsValidJump(int from, int to) const {
  if (to == from) return true;
  const int z = rift[from - 1];
  const int z_to = rift[to];
  if (z_to < z || z_to > z + 1) return false;
  return to - from <= wall[from] + 1;
}

}  // namespace ostrel_mt
