// The lexora executable: the app shell around the web host's bridge. With --help or
// --version it answers and exits; otherwise it runs the application, whose web layer
// speaks JSON lines on standard input and output.
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app_delegate.h"
#include "app/ui.h"
#include "app/web_host.h"

namespace {

constexpr char kVersion[] = "0.1.0";

void PrintHelp() {
  std::printf(
      "usage: lexora [--help] [--version]\n"
      "\n"
      "On-device translation engine.\n"
      "  --help     show this text\n"
      "  --version  show the version\n"
      "\n"
      "Without arguments lexora runs the app: its web layer reads one call per line\n"
      "from standard input and writes one answer per line to standard output, both JSON:\n"
      "  {\"id\": 1, \"plugin\": \"Host\", \"method\": \"info\", \"options\": {}}\n"
      "  {\"id\": 1, \"result\": {...}}\n"
      "  {\"id\": 1, \"error\": {\"domain\": \"...\", \"code\": 12, \"message\": \"...\"}}\n"
      "Events arrive as {\"event\": \"<name>\", \"data\": {...}}. The app ends when its\n"
      "input ends and every call has been answered.\n");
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
  lexora::app::WebHostBridgeViewController::registerPluginFactory(
      "Host", [] { return std::make_shared<lexora::app::WebHostInfoPlugin>(); });
  return lexora::app::ApplicationMain(
      argc, argv, [] { return std::make_shared<lexora::app::AppDelegate>(); });
}
