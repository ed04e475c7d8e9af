// The lexora executable: the app shell around the web host's bridge. With --help or
// --version it answers and exits; otherwise it runs the application, whose web layer
// speaks JSON lines on standard input and output.
#include <cstdio>
#include <cstring>
#include <memory>

#include <optional>
#include <string>

#include "app/app_delegate.h"
#include "app/translate_plugin.h"
#include "app/ui.h"
#include "app/web_host.h"
#include "platform/dispatch.h"

namespace {

constexpr char kVersion[] = "0.1.0";

void PrintHelp() {
  std::printf(
      "usage: lexora [--help] [--version]\n"
      "       lexora translate --from <tag> --to <tag> <text>\n"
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
      "input ends and every call has been answered.\n"
      "\n"
      "Plug-in \"Host\":\n"
      "  info                   {} -> {\"identifier\", \"version\"}\n"
      "Plug-in \"Translate\" (language tags such as \"de\", \"en\"):\n"
      "  translate              {\"source\", \"target\", \"text\"} -> {\"text\"}\n"
      "  downloadModelIfNeeded  {\"source\", \"target\", \"allowsCellularAccess\" (true),\n"
      "                          \"allowsBackgroundDownloading\" (false)} -> {}\n"
      "  deleteDownloadedModel  {\"language\"} -> {}\n"
      "  downloadedModels       {} -> {\"languages\": [...]}\n"
      "Download outcomes arrive as the events\n"
      "  \"com.corvane.lexora.notif.model-download-did-succeed\" and\n"
      "  \"com.corvane.lexora.notif.model-download-did-fail\"\n"
      "with {\"model\", \"language\", \"error\"}.\n"
      "\n"
      "lexora translate prints the translation of <text>; on an error it prints the\n"
      "error's domain, code and message on standard error and exits with status 1.\n");
}

// The short form of the "translate" call: runs the main queue until the translator has
// answered.
int RunTranslate(int argc, char** argv) {
  std::optional<std::string> from, to, text;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--from" || arg == "--to") && i + 1 < argc) {
      (arg == "--from" ? from : to) = std::string(argv[++i]);
    } else if (arg.rfind("--", 0) != 0 && !text.has_value()) {
      text = arg;
    } else {
      std::fprintf(stderr, "lexora: unexpected argument %s\n", arg.c_str());
      PrintHelp();
      return 2;
    }
  }
  if (!from.has_value() || !to.has_value() || !text.has_value()) {
    std::fprintf(stderr, "lexora: translate needs --from, --to and a text\n");
    PrintHelp();
    return 2;
  }
  int status = 0;
  lexora::app::TranslateWithTags(
      from, to, text, [&status](std::optional<std::string> translation, lexora::LXKError error) {
        if (error != nullptr) {
          std::fprintf(stderr, "lexora: error domain=%s code=%lld message=%s\n",
                       error->domain.c_str(), static_cast<long long>(error->code),
                       error->localized_description.c_str());
          status = 1;
        } else {
          std::printf("%s\n", translation.value_or("").c_str());
        }
        lexora::platform::QuitMainLoop();
      });
  lexora::platform::RunMainLoop();
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "translate") == 0) return RunTranslate(argc, argv);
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
  lexora::app::WebHostBridgeViewController::registerPluginFactory(
      lexora::app::kTranslatePluginName,
      [] { return std::make_shared<lexora::app::WebHostTranslatePlugin>(); });
  return lexora::app::ApplicationMain(
      argc, argv, [] { return std::make_shared<lexora::app::AppDelegate>(); });
}
