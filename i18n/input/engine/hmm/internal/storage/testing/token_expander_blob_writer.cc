// Writes the in-memory fixture expander, behind its type-name header, as a C++ source that
// defines it as a symbol pair in the program's read-only data (to the file named by the
// first argument); tests link the source into themselves. Bytes, not an .incbin of a file:
// the compiler cache can store neither an .incbin unit nor one that names a build path.
#include <cstdio>
#include <fstream>
#include <string>

#include "i18n/input/engine/hmm/internal/storage/testing/token_expander_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  namespace t = z18a_vuvir::engine::hmm::testing;
  const std::string image = t::NameHeadedExpanderImage(t::FixtureInMemoryExpander());
  std::ofstream out(argv[1], std::ios::trunc);
  out << "// Written by token_expander_blob_writer.\n"
         "asm(\".pushsection .rodata\\n\"\n"
         "    \".globl _binary_lexora_test_expander_start\\n\"\n"
         "    \".globl _binary_lexora_test_expander_end\\n\"\n"
         "    \".balign 8\\n\"\n"
         "    \"_binary_lexora_test_expander_start:\\n\"\n";
  constexpr size_t kPerLine = 16;
  for (size_t line = 0; line < image.size(); line += kPerLine) {
    out << "    \".byte ";
    for (size_t i = line; i < image.size() && i < line + kPerLine; ++i) {
      out << (i == line ? "" : ",") << static_cast<unsigned>(static_cast<unsigned char>(image[i]));
    }
    out << "\\n\"\n";
  }
  out << "    \"_binary_lexora_test_expander_end:\\n\"\n"
         "    \".popsection\\n\");\n";
  return out.good() ? 0 : 1;
}
