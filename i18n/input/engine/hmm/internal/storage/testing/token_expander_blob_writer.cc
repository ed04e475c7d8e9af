// Writes the in-memory fixture expander, behind its type-name header, to the file named by
// the first argument; tests link the file into themselves as a symbol pair.
#include <cstdio>
#include <fstream>

#include "i18n/input/engine/hmm/internal/storage/testing/token_expander_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  namespace t = z18a_vuvir::engine::hmm::testing;
  const std::string image = t::NameHeadedExpanderImage(t::FixtureInMemoryExpander());
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  return out.good() ? 0 : 1;
}
