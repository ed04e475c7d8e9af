// The lexora executable: the app shell around the web host's bridge. With --help or
// --version it answers and exits; the short forms (translate, download, delete, list) call
// the front end once; otherwise it runs the application, whose web layer speaks JSON lines
// on standard input and output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_delegate.h"
#include "app/translate_plugin.h"
#include "app/ui.h"
#include "app/web_host.h"
#include "base/logging.h"
#include "platform/dispatch.h"
#include "translator/lxk_translate_language.h"

namespace {

#ifndef LEXORA_VERSION
#error "LEXORA_VERSION comes from the project's version in CMake"
#endif

// Set to anything but "" or "0", it shows information and verbose lines like --verbose.
constexpr char kVerboseEnvironment[] = "LEXORA_VERBOSE";
constexpr int kUsageExit = 2;

constexpr char kUsage[] =
    "usage: lexora [-v] [-h] [--version]\n"
    "       lexora [-v] translate --from <tag> --to <tag> <text>\n"
    "       lexora [-v] download (--language <tag> | --from <tag> --to <tag>)\n"
    "       lexora [-v] delete --language <tag>\n"
    "       lexora [-v] list\n";

void PrintHelp() {
  std::fputs(kUsage, stdout);
  std::printf(
      "\n"
      "On-device translation engine.\n"
      "  -h, --help     show this text (also after a command: lexora translate --help)\n"
      "  --version      show the version\n"
      "  -v, --verbose  show information and verbose log lines on standard error; by\n"
      "                 default only warnings and errors are shown. Setting the\n"
      "                 environment variable %s=1 does the same.\n"
      "Options take their value as --opt value or --opt=value.\n"
      "\n"
      "Commands:\n"
      "  translate  prints the translation of <text> on standard output\n"
      "  download   downloads the model of a language (--language de: the de-en pair)\n"
      "             or of a pair (--from de --to es) from the configured host\n"
      "  delete     deletes the downloaded model of a language\n"
      "  list       prints the languages whose models are on the device, one a line\n"
      "On an error a command prints the error's domain, code and message on standard\n"
      "error and exits with status 1; a usage error exits with status 2.\n"
      "\n"
      "Without a command lexora runs the app: its web layer reads one call per line\n"
      "from standard input and writes one answer per line to standard output, both JSON:\n"
      "  {\"id\": 1, \"plugin\": \"Host\", \"method\": \"info\", \"options\": {}}\n"
      "  {\"id\": 1, \"result\": {...}}\n"
      "  {\"id\": 1, \"error\": {\"domain\": \"...\", \"code\": 12, \"message\": \"...\"}}\n"
      "Answers can arrive out of order (a download answers after later translations):\n"
      "match them to calls by \"id\". Events arrive as {\"event\": \"<name>\", \"data\": {...}},\n"
      "between answers, when what they report happens. The app ends when its input ends\n"
      "and every call has been answered.\n"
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
      "with {\"model\", \"language\", \"error\"}, sent when a download of the model ends.\n",
      kVerboseEnvironment);
}

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "lexora: %s\n%sTry 'lexora --help' for more.\n", reason.c_str(), kUsage);
  return kUsageExit;
}

// Keeps the first error-level engine line of a command: the cause behind a front-end error
// such as "Translator internal model error." that the command's error line then names.
class FirstErrorSink : public lexora::LogSink {
 public:
  void Send(const lexora::LogEntry& entry) override {
    if (entry.severity < lexora::LogSeverity::kError) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (!first_.has_value()) first_ = std::string(entry.message);
  }
  std::optional<std::string> first() {
    std::lock_guard<std::mutex> lock(mu_);
    return first_;
  }

 private:
  std::mutex mu_;
  std::optional<std::string> first_;
};

FirstErrorSink& Causes() {
  static FirstErrorSink* const sink = [] {
    auto* made = new FirstErrorSink;
    lexora::AddLogSink(made);
    return made;
  }();
  return *sink;
}

// The parsed arguments of one command: --name value or --name=value, and positionals.
struct CommandLine {
  std::map<std::string, std::string> options;
  std::vector<std::string> positionals;
  bool help = false;
};

// Parses argv[first..] of a command that accepts the named options; nullopt after a usage
// error has been printed (its exit status in *exit_status).
std::optional<CommandLine> ParseCommand(int argc, char** argv, int first,
                                        const std::vector<std::string>& names, int* exit_status) {
  CommandLine line;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      line.help = true;
      continue;
    }
    if (arg == "-v" || arg == "--verbose") continue;  // read before the command runs
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      line.positionals.push_back(arg);
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos
                                                                       : equals - 2);
    bool known = false;
    for (const std::string& n : names) known = known || n == name;
    if (!known) {
      *exit_status = UsageError("unknown option " + arg);
      return std::nullopt;
    }
    if (equals != std::string::npos) {
      line.options[name] = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      line.options[name] = argv[++i];
    } else {
      *exit_status = UsageError("option --" + name + " needs a value");
      return std::nullopt;
    }
  }
  return line;
}

std::optional<std::string> Option(const CommandLine& line, const std::string& name) {
  auto it = line.options.find(name);
  if (it == line.options.end()) return std::nullopt;
  return it->second;
}

// The command's error line: the front end's own text, then what the command knows more.
void PrintError(const lexora::LXKError& error, const std::string& context) {
  std::string line = "lexora: error domain=" + error->domain +
                     " code=" + std::to_string(error->code) +
                     " message=" + error->localized_description;
  if (!context.empty()) line += " (" + context + ")";
  if (auto cause = Causes().first(); cause.has_value()) line += "; cause: " + *cause;
  std::fprintf(stderr, "%s\n", line.c_str());
}

constexpr char kUnsupportedTranslate[] = "Asked to translate an unsupported language.";
constexpr char kUnsupportedDownload[] = "Asked to download an unsupported language.";
constexpr char kModelFilesNotFoundPrefix[] = "Translation model files not found.";

// Which of the given tags a front end's unsupported-language error was about.
std::string UnsupportedTags(const std::vector<std::optional<std::string>>& tags) {
  std::string named;
  for (const auto& tag : tags) {
    if (!tag.has_value()) continue;
    if (lexora::LXKTranslateNormalizeLanguageTag(*tag).has_value()) continue;
    named += (named.empty() ? "unsupported tag: " : ", ") + *tag;
  }
  return named;
}

int RunTranslate(const CommandLine& line) {
  if (line.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::optional<std::string> from = Option(line, "from"), to = Option(line, "to");
  if (!from.has_value() || !to.has_value() || line.positionals.size() != 1) {
    return UsageError(line.positionals.size() > 1
                          ? "translate takes one text; quote a text with spaces"
                          : "translate needs --from, --to and a text");
  }
  int status = 0;
  lexora::app::TranslateWithTags(
      from, to, line.positionals[0],
      [&](std::optional<std::string> translation, lexora::LXKError error) {
        if (error != nullptr) {
          std::string context;
          if (error->localized_description == kUnsupportedTranslate) {
            context = UnsupportedTags({from, to});
          } else if (error->localized_description.rfind(kModelFilesNotFoundPrefix, 0) == 0) {
            context = "download it with: lexora download --from " + *from + " --to " + *to;
          }
          PrintError(error, context);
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

int RunDownload(const CommandLine& line) {
  if (line.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::optional<std::string> from = Option(line, "from"), to = Option(line, "to");
  const std::optional<std::string> language = Option(line, "language");
  if (!line.positionals.empty()) return UsageError("download takes no text");
  if (language.has_value() == (from.has_value() || to.has_value()) ||
      from.has_value() != to.has_value()) {
    return UsageError("download needs --language, or --from and --to");
  }
  if (language.has_value()) {
    // A language's model is the one of its pair with English.
    from = language;
    to = *language == "en" ? "de" : "en";
  }
  int status = 0;
  auto translator = lexora::app::DownloadWithTags(
      from, to, true, false, [&](lexora::LXKError error) {
        if (error != nullptr) {
          PrintError(error, error->localized_description == kUnsupportedDownload
                                ? UnsupportedTags({from, to})
                                : "");
          status = 1;
        }
        lexora::platform::QuitMainLoop();
      });
  lexora::platform::RunMainLoop();
  return status;
}

int RunDelete(const CommandLine& line) {
  if (line.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::optional<std::string> language = Option(line, "language");
  if (!language.has_value() || !line.positionals.empty()) {
    return UsageError("delete needs --language");
  }
  int status = 0;
  lexora::app::DeleteLanguage(language, [&](lexora::LXKError error) {
    if (error != nullptr) {
      PrintError(error, "");
      status = 1;
    }
    lexora::platform::QuitMainLoop();
  });
  lexora::platform::RunMainLoop();
  return status;
}

int RunList(const CommandLine& line) {
  if (line.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!line.positionals.empty() || !line.options.empty()) return UsageError("list takes nothing");
  for (const std::string& language : lexora::app::DownloadedLanguages()) {
    std::printf("%s\n", language.c_str());
  }
  std::fflush(stdout);
  return 0;
}

bool VerboseRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0) return true;
  }
  const char* env = std::getenv(kVerboseEnvironment);
  return env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A successful run is quiet: information and verbose lines only on request.
  if (VerboseRequested(argc, argv)) {
    lexora::SetGlobalVLogLevel(1);
  } else {
    lexora::SetStderrThreshold(lexora::LogSeverity::kWarning);
  }
  int first = 1;
  while (first < argc && (std::strcmp(argv[first], "-v") == 0 ||
                          std::strcmp(argv[first], "--verbose") == 0)) {
    ++first;
  }
  if (first < argc && argv[first][0] != '-') {
    const std::string command = argv[first];
    using Runner = int (*)(const CommandLine&);
    struct Command {
      const char* name;
      std::vector<std::string> options;
      Runner run;
    };
    const Command commands[] = {
        {"translate", {"from", "to"}, &RunTranslate},
        {"download", {"language", "from", "to"}, &RunDownload},
        {"delete", {"language"}, &RunDelete},
        {"list", {}, &RunList},
    };
    for (const Command& c : commands) {
      if (command != c.name) continue;
      Causes();  // listens from the start of the command
      int exit_status = 0;
      const std::optional<CommandLine> line =
          ParseCommand(argc, argv, first + 1, c.options, &exit_status);
      if (!line.has_value()) return exit_status;
      return c.run(*line);
    }
    return UsageError("unknown command " + command);
  }
  for (int i = first; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("lexora %s\n", LEXORA_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return 0;
    }
    if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0) continue;
    return UsageError(std::string("unknown argument ") + argv[i]);
  }
  lexora::app::WebHostBridgeViewController::registerPluginFactory(
      "Host", [] { return std::make_shared<lexora::app::WebHostInfoPlugin>(); });
  lexora::app::WebHostBridgeViewController::registerPluginFactory(
      lexora::app::kTranslatePluginName,
      [] { return std::make_shared<lexora::app::WebHostTranslatePlugin>(); });
  return lexora::app::ApplicationMain(
      argc, argv, [] { return std::make_shared<lexora::app::AppDelegate>(); });
}
