// The separator level of every input vertex: where words and tokens may break. Vertex 0
// always starts a word; vertices beyond the table have no separator.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_SEPARATOR_MANAGER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_SEPARATOR_MANAGER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace z18a_vuvir::engine::hmm {

enum SeparatorLevel : int8_t {
  kNoSeparator = 0,
  kTokenSeparator = 1,  // tokens break here
  kWordSeparator = 2,   // words do not cross it
};

class SeparatorManager {
 public:
  // A negative vertex is ignored.
  void set_separator_at(int vertex, SeparatorLevel level) {
    if (vertex < 0) return;
    if (static_cast<size_t>(vertex) >= levels_.size()) levels_.resize(vertex + 1, kNoSeparator);
    levels_[vertex] = level;
  }
  // Forgets the levels from v on; vertex 0 keeps its level.
  void reset_separator_from(int v) {
    if (v >= 0 && static_cast<size_t>(v) < levels_.size()) {
      levels_.resize(std::max(v, 1));
    }
  }
  SeparatorLevel separator_level(int vertex) const {
    if (vertex < 0 || static_cast<size_t>(vertex) >= levels_.size()) return kNoSeparator;
    return static_cast<SeparatorLevel>(levels_[vertex]);
  }
  bool has_separator(int vertex) const { return separator_level(vertex) > kNoSeparator; }
  // The last vertex that has a level.
  int last_vertex() const { return static_cast<int>(levels_.size()) - 1; }

 private:
  std::vector<int8_t> levels_ = {kWordSeparator};
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_SEPARATOR_MANAGER_H_
