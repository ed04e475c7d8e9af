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

  // The sentence start's position counts too: Set counts each zone as one run.
  std::set<int> zones;
  for (size_t i = 0; i < rift.size(); ++i) {
    if (rift[i] > 0 && (i == 0 || rift[i] != rift[i - 1])) {
      LX_CHECK(zones.insert(rift[i]).second)
          << "with the exception of zone 0, zones must be uninterrupted";
    }
  }

  size.clear();
  first.clear();
  for (size_t i = 0; i < rift.size(); ++i) {
    const int z = rift[i];
    if (z < 0) continue;
    if (size.size() < static_cast<size_t>(z) + 1) {
      size.resize(z + 1, 0);
      first.resize(z + 1, -1);
    }
    if (z > 0 && size[z]++ == 0) first[z] = static_cast<int>(i) - 1;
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
  // Each zone above 0 is one run of positions, so its covered words are counted a machine
  // word at a time.
  remaining.assign(size.begin(), size.end());
  for (size_t z = 1; z < size.size(); ++z) {
    if (size[z] > 0) remaining[z] -= bound_coverage.CountCovered(first[z], first[z] + size[z]);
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
