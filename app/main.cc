// The lexora executable. Until the app shell stands it answers --help and --version.
#include <cstdio>
#include <cstring>

namespace {

constexpr char kVersion[] = "0.1.0";

void PrintHelp() {
  std::printf(
      "usage: lexora [--help] [--version]\n"
      "\n"
      "On-device translation engine.\n"
      "  --help     show this text\n"
      "  --version  show the version\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("lexora %s\n", kVersion);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintHelp();
      return 0;
    }
    std::fprintf(stderr, "lexora: unknown argument %s\n", argv[i]);
    PrintHelp();
    return 2;
  }
  PrintHelp();
  return 0;
}
