// The lexora executable: the app shell around the web host's bridge. With --help or
// --version it answers and exits; the short forms (translate, download, delete, list) call
// the front end once; otherwise it runs the application, whose web layer speaks JSON lines
// on standard input and output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_delegate.h"
#include "app/translate_plugin.h"
#include "app/ui.h"
#include "app/web_host.h"
#include "base/command_line.h"
#include "base/logging.h"
#include "base/strings.h"
#include "model_download/lxk_error.h"
#include "platform/dispatch.h"
#include "translator/lxk_translate_language.h"
#include "translator/lxk_translator.h"

namespace {

#ifndef LEXORA_VERSION
#error "LEXORA_VERSION comes from the project's version in CMake"
#endif

// Set to anything but "" or "0", it shows information and verbose lines like --verbose.
constexpr char kVerboseEnvironment[] = "LEXORA_VERBOSE";
// The verbose level of -vv: every diagnostic line.
constexpr int kEverything = 9;

constexpr char kUsage[] =
    "usage: lexora [-v | -vv] [-h] [--version]\n"
    "       lexora [-v | -vv] translate --from <tag> --to <tag> [--] [<text> | -]\n"
    "       lexora [-v | -vv] download (--language <tag> | --from <tag> --to <tag>)\n"
    "       lexora [-v | -vv] delete --language <tag>\n"
    "       lexora [-v | -vv] list\n"
    "Try 'lexora --help' for more.\n";

// The whole help: the usage, then what every command and the bridge do.
std::string HelpText() {
  return std::string(kUsage) +
      "\n"
      "On-device translation engine.\n"
      "  -h, --help     show this text (also after a command: lexora translate --help)\n"
      "  --version      show the version\n"
      "  -v, --verbose  also show, on standard error, the engine's warnings and what one\n"
      "                 call did: the packages it loaded, the route of each sentence and\n"
      "                 the timings; -vv shows every diagnostic line. By default only\n"
      "                 errors are shown. The environment variable " + kVerboseEnvironment +
      "=1 (or 2) does the same.\n"
      "Options take their value as --opt value or --opt=value; -- ends the options, so\n"
      "that a text may begin with a dash.\n"
      "\n"
      "Language tags are read without regard to case, and a region or script is dropped:\n"
      "DE, de-DE and de_AT all name German; zh-TW names the translator's Chinese.\n"
      "\n"
      "Commands:\n"
      "  translate  prints the translation of <text> on standard output; with - or\n"
      "             without a text, translates standard input, one text a line, and\n"
      "             prints one translation a line\n"
      "  download   downloads the model of a language (--language de: the de-en pair)\n"
      "             or of a pair (--from de --to es) from the configured host\n"
      "  delete     deletes the downloaded model of a language\n"
      "  list       prints the languages whose models are on the device, one a line\n"
      "On an error a command prints the error's domain, code and message on standard\n"
      "error, with the engine's cause when it is known, and exits with status 1 (a\n"
      "line of standard input that fails gives an empty line on standard output); a\n"
      "usage error exits with status 2.\n"
      "\n"
      "Without a command lexora runs the app: its web layer reads one call per line\n"
      "from standard input and writes one answer per line to standard output, both JSON:\n"
      "  {\"id\": 1, \"plugin\": \"Host\", \"method\": \"info\", \"options\": {}}\n"
      "  {\"id\": 1, \"result\": {...}}\n"
      "  {\"id\": 1, \"error\": {\"domain\": \"...\", \"code\": 12, \"message\": \"...\",\n"
      "                        \"cause\": {\"domain\", \"code\", \"message\"} (when known)}}\n"
      "Answers can arrive out of order (a download answers after later translations):\n"
      "match them to calls by \"id\", which each answer gives as the call wrote it (a number\n"
      "that is not a 64-bit integer is refused). A line that is not JSON, holds a NUL byte,\n"
      "nests deeper than 256 or is longer than 1 MiB (1,048,576 bytes) is answered with the\n"
      "id null. Events arrive as {\"event\": \"<name>\", \"data\": {...}}, between answers,\n"
      "when what they report happens. The app ends when its input ends and every call has\n"
      "been answered.\n"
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
      "with {\"model\", \"language\", \"error\"}, sent when a download of the model ends.\n";
}

const lexora::CommandLine::Option kVerboseOption = {"verbose", false, 'v'};

// The canonical codes the command line tells apart: the front end's invalid argument, and
// an engine cause that says the package is not there.
constexpr int64_t kInvalidArgument = 3;
constexpr int64_t kNotFound = 5;

bool IsFrontEndError(const lexora::LXKError& error, int64_t code) {
  return error != nullptr && error->domain == lexora::LXKErrorDomain && error->code == code;
}

bool IsEngineCause(const lexora::LXKError& error, int64_t code) {
  return error != nullptr && error->underlying != nullptr &&
         error->underlying->domain == lexora::kLXKEngineErrorDomain &&
         error->underlying->code == code;
}

// The first write to standard output that failed, as errno; 0 while none has.
int lost_write_errno = 0;

// Writes and flushes `text` to standard output; false once any write has been lost, so
// that a command stops instead of working on for output nobody gets.
bool WriteOut(std::string_view text) {
  if (lost_write_errno != 0) return false;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0) {
    lost_write_errno = errno != 0 ? errno : EIO;
  }
  return lost_write_errno == 0;
}

// Flushes and closes standard output, the bridge's stream included: an answer lost there
// is a failure even when everything else went well.
int FinishOutput(int status) {
  std::cout.flush();
  if (std::fflush(stdout) != 0 && lost_write_errno == 0) lost_write_errno = errno;
  if ((std::ferror(stdout) || !std::cout) && lost_write_errno == 0) {
    const int bridge = lexora::app::WebHostOutputErrno();
    lost_write_errno = bridge != 0 ? bridge : EIO;
  }
  if (std::fclose(stdout) != 0 && lost_write_errno == 0) lost_write_errno = errno;
  if (lost_write_errno == 0) return status;
  std::fprintf(stderr, "lexora: write error: %s\n", std::strerror(lost_write_errno));
  return 1;
}

// A standard stream the caller closed gets /dev/null opened the other way round in its
// place: no file the program opens later takes its number (answers written into a
// package, a package read as input), and using it fails as using a closed stream does.
void HoldClosedStandardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

// Standard input that could not be read fails the command, however much it answered.
int ReadError(int errnum) {
  std::fprintf(stderr, "lexora: read error: %s\n", std::strerror(errnum));
  return 1;
}

// Standard input, one text a line: the line end (and a carriage return before it) is
// dropped, and so is a byte-order mark at the start of the input. A line is kept only up
// to a few bytes past the longest text the translator takes, which refuses it then: a
// line of any length costs bounded memory. A read error ends the lines and is kept for
// the command's exit.
class InputLines {
 public:
  std::optional<std::string> Next() {
    std::string line;
    bool read = false;
    int c = EOF;
    errno = 0;
    while ((c = getc_unlocked(stdin)) != EOF) {
      read = true;
      if (c == '\n') break;
      if (line.size() < kKept) line.push_back(static_cast<char>(c));
    }
    if (c == EOF && std::ferror(stdin)) {
      read_errno_ = errno != 0 ? errno : EIO;
      return std::nullopt;
    }
    if (!read) return std::nullopt;
    if (line.ends_with('\r')) line.pop_back();
    if (first_ && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
    first_ = false;
    return line;
  }

  int read_errno() const { return read_errno_; }

 private:
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Enough to be over the limit once a byte-order mark is dropped.
  static constexpr size_t kKept = lexora::kLXKMaxTextBytes + kByteOrderMark.size() + 1;
  bool first_ = true;
  int read_errno_ = 0;
};

// The command's error line: the front end's own text, then what the command knows more,
// then the engine's cause.
void PrintError(const lexora::LXKError& error, const std::string& context,
                const std::string& prefix = "") {
  std::string line = "lexora: " + prefix + "error domain=" + error->domain +
                     " code=" + std::to_string(error->code) +
                     " message=" + lexora::app::UserFacingText(error->localized_description);
  if (!context.empty()) line += " (" + context + ")";
  for (lexora::LXKError cause = error->underlying; cause != nullptr; cause = cause->underlying) {
    line += "; cause: " + lexora::app::UserFacingText(cause->localized_description);
  }
  // Causes hold text from outside (tags, file names, a file's bytes): the line stays one.
  std::fprintf(stderr, "%s\n", lexora::PrintableText(line).c_str());
}

// Which of the typed tags no supported language fits.
std::string UnsupportedTags(const std::vector<std::string>& typed) {
  std::string named;
  for (const std::string& tag : typed) {
    if (lexora::LXKTranslateNormalizeLanguageTag(lexora::app::ReduceLanguageTag(tag))) continue;
    named += (named.empty() ? "unsupported tag: " : ", ") + tag;
  }
  return named;
}

// 0 quiet, 1 what one call did, 2 everything.
int verbosity = 0;

// Translates the texts that `next` hands out, one after the other, each answered on
// standard output before the next is asked for; `numbered` texts are lines of input.
class TranslateRun {
 public:
  TranslateRun(std::string from, std::string to, std::vector<std::string> typed_tags,
               std::function<std::optional<std::string>()> next, bool numbered)
      : from_(std::move(from)),
        to_(std::move(to)),
        typed_tags_(std::move(typed_tags)),
        next_(std::move(next)),
        numbered_(numbered) {}

  int Run() {
    // The translator is held for the whole run, so its packages load once.
    translator_ = lexora::LXKTranslator::translatorWithOptions(
        std::make_shared<lexora::LXKTranslatorOptions>(from_, to_));
    // Each step is queued, so that an answer given at once (a same-language pair) neither
    // nests the next step inside it nor ends the loop before it runs.
    QueueNext();
    lexora::platform::RunMainLoop();
    return status_;
  }

 private:
  void QueueNext() {
    lexora::platform::DispatchQueue::Main()->Async([this] { TranslateNext(); });
  }

  void TranslateNext() {
    std::optional<std::string> text = next_();
    if (!text.has_value()) {
      lexora::platform::QuitMainLoop();
      return;
    }
    ++line_;
    translator_->translateText(*text, [this](std::optional<std::string> translation,
                                             lexora::LXKError error) {
      bool written = true;
      if (error != nullptr) {
        Fail(error);
        // A line of standard input still gets its line, so that answers stay in step.
        if (numbered_) written = WriteOut("\n");
      } else {
        written = WriteOut(translation.value_or("") + "\n");
      }
      if (!written) {
        status_ = 1;
        lexora::platform::QuitMainLoop();
        return;
      }
      QueueNext();
    });
  }

  void Fail(const lexora::LXKError& error) {
    std::string context;
    if (IsFrontEndError(error, kInvalidArgument)) {
      context = UnsupportedTags(typed_tags_);
    } else if (IsEngineCause(error, kNotFound)) {
      context = "download it with: lexora download --from " + from_ + " --to " + to_;
    }
    PrintError(error, context, numbered_ ? "line " + std::to_string(line_) + ": " : "");
    status_ = 1;
  }

  const std::string from_, to_;
  const std::vector<std::string> typed_tags_;
  std::function<std::optional<std::string>()> next_;
  const bool numbered_;
  std::shared_ptr<lexora::LXKTranslator> translator_;
  int line_ = 0;
  int status_ = 0;
};

int RunTranslate(const lexora::CommandLine& line) {
  const std::optional<std::string> from = line.Value("from"), to = line.Value("to");
  if (!from.has_value() || !to.has_value()) {
    return line.UsageError("translate needs --from and --to");
  }
  if (line.positionals().size() > 1) {
    return line.UsageError("translate takes one text; quote a text with spaces");
  }
  const std::vector<std::string> typed = {*from, *to};
  const std::string source = lexora::app::ReduceLanguageTag(*from);
  const std::string target = lexora::app::ReduceLanguageTag(*to);
  if (line.positionals().size() == 1 && line.positionals()[0] != "-") {
    std::optional<std::string> text = line.positionals()[0];
    return TranslateRun(source, target, typed, [&text] { return std::exchange(text, std::nullopt); },
                        false)
        .Run();
  }
  InputLines lines;
  const int status =
      TranslateRun(source, target, typed, [&lines] { return lines.Next(); }, true).Run();
  return lines.read_errno() != 0 ? ReadError(lines.read_errno()) : status;
}

int RunDownload(const lexora::CommandLine& line) {
  std::optional<std::string> from = line.Value("from"), to = line.Value("to");
  const std::optional<std::string> language = line.Value("language");
  if (!line.positionals().empty()) return line.UsageError("download takes no text");
  if (language.has_value() == (from.has_value() || to.has_value()) ||
      from.has_value() != to.has_value()) {
    return line.UsageError("download needs --language, or --from and --to");
  }
  std::vector<std::string> typed;
  if (language.has_value()) {
    // A language's model is the one of its pair with English.
    typed = {*language};
    from = lexora::app::ReduceLanguageTag(*language);
    to = *from == "en" ? "de" : "en";
  } else {
    typed = {*from, *to};
    from = lexora::app::ReduceLanguageTag(*from);
    to = lexora::app::ReduceLanguageTag(*to);
  }
  int status = 0;
  auto translator = lexora::app::DownloadWithTags(
      from, to, true, false, [&](lexora::LXKError error) {
        if (error != nullptr) {
          PrintError(error, IsFrontEndError(error, kInvalidArgument) ? UnsupportedTags(typed) : "");
          status = 1;
        }
        lexora::platform::QuitMainLoop();
      });
  lexora::platform::RunMainLoop();
  return status;
}

int RunDelete(const lexora::CommandLine& line) {
  const std::optional<std::string> language = line.Value("language");
  if (!language.has_value() || !line.positionals().empty()) {
    return line.UsageError("delete needs --language");
  }
  int status = 0;
  lexora::app::DeleteLanguage(lexora::app::ReduceLanguageTag(*language),
                              [&](lexora::LXKError error) {
                                if (error != nullptr) {
                                  PrintError(error, "");
                                  status = 1;
                                }
                                lexora::platform::QuitMainLoop();
                              });
  lexora::platform::RunMainLoop();
  return status;
}

int RunList(const lexora::CommandLine& line) {
  if (!line.positionals().empty()) return line.UsageError("list takes nothing");
  for (const std::string& language : lexora::app::DownloadedLanguages()) {
    if (!WriteOut(language + "\n")) return 1;
  }
  return 0;
}

// 0 quiet, 1 what one call did, 2 everything; from -v or -vv, else the environment.
int Verbosity(int count) {
  if (count > 0) return count;
  const char* env = std::getenv(kVerboseEnvironment);
  if (env == nullptr || *env == '\0' || std::strcmp(env, "0") == 0) return 0;
  return std::strcmp(env, "2") == 0 ? 2 : 1;
}

void SetLogLevels(int level) {
  verbosity = level;
  // A successful run is quiet and a failed one prints its one error line, which carries
  // the causes: the engine's and the front end's log lines (their errors, the warnings they
  // log about compiled-in tables on every load, information lines) only on request,
  // diagnostics on -vv. A check failure still reports itself.
  if (verbosity == 0) lexora::SetStderrThreshold(lexora::LogSeverity::kFatal);
  if (verbosity >= 2) lexora::SetGlobalVLogLevel(kEverything);
}

int Main(int argc, char** argv) {
  // The options before the command are the program's; those after it, the command's.
  int first = 1;
  while (first < argc && argv[first][0] == '-' && std::strcmp(argv[first], "--") != 0) ++first;
  lexora::CommandLine global("lexora", kUsage, {kVerboseOption, {"version", false}});
  std::vector<std::string> global_arguments(argv + 1, argv + first);
  if (!global.Parse(global_arguments)) return global.exit_status();
  if (!global.positionals().empty()) {
    return global.UsageError("unknown argument " + global.positionals()[0]);
  }
  if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
  if (global.Has("version")) {
    if (first < argc) return global.UsageError("--version takes no command or text");
    return WriteOut(std::string("lexora ") + LEXORA_VERSION + "\n") ? 0 : 1;
  }
  if (global.help()) return WriteOut(HelpText()) ? 0 : 1;
  if (first < argc) {
    const std::string command = argv[first];
    using Runner = int (*)(const lexora::CommandLine&);
    struct Command {
      const char* name;
      std::vector<lexora::CommandLine::Option> options;
      Runner run;
    };
    const Command commands[] = {
        {"translate", {{"from"}, {"to"}, kVerboseOption}, &RunTranslate},
        {"download", {{"language"}, {"from"}, {"to"}, kVerboseOption}, &RunDownload},
        {"delete", {{"language"}, kVerboseOption}, &RunDelete},
        {"list", {kVerboseOption}, &RunList},
    };
    for (const Command& c : commands) {
      if (command != c.name) continue;
      lexora::CommandLine line("lexora", kUsage, c.options);
      if (!line.Parse(argc, argv, first + 1)) return line.exit_status();
      if (line.help()) return WriteOut(kUsage) ? 0 : 1;
      SetLogLevels(Verbosity(global.Count("verbose") + line.Count("verbose")));
      return c.run(line);
    }
    return global.UsageError("unknown command " + command);
  }
  SetLogLevels(Verbosity(global.Count("verbose")));
  lexora::app::WebHostBridgeViewController::registerPluginFactory(
      "Host", [] { return std::make_shared<lexora::app::WebHostInfoPlugin>(); });
  lexora::app::WebHostBridgeViewController::registerPluginFactory(
      lexora::app::kTranslatePluginName,
      [] { return std::make_shared<lexora::app::WebHostTranslatePlugin>(); });
  const int status = lexora::app::ApplicationMain(
      argc, argv, [] { return std::make_shared<lexora::app::AppDelegate>(); });
  if (const int input = lexora::app::WebHostInputErrno(); input != 0) return ReadError(input);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  return FinishOutput(Main(argc, argv));
}
