// The one argument parser of the project's programs (the app and every tool): options as
// "--name=value" or "--name value", switches as "--name", "-h"/"--help", positionals, and
// "--" ending the options so that a text such as "--" or "-x" can follow.
//
//   lexora::CommandLine line("phrase_table", kUsage, {{"out"}, {"verbose", false, 'v'}});
//   if (!line.Parse(argc, argv)) return line.exit_status();
//   if (line.help()) { std::printf("%s", kUsage); return 0; }
//   std::string out = line.Value("out").value_or("");
//
// A usage error prints "<program>: <reason>", then the short usage, on standard error; the
// program then exits with kUsageExitStatus. Kept free of the rest of base/ so that the
// build's own tools (the file embedder) can link it.
// Thread safety: a CommandLine is used by one thread.
#ifndef LEXORA_BASE_COMMAND_LINE_H_
#define LEXORA_BASE_COMMAND_LINE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexora {

inline constexpr int kUsageExitStatus = 2;

class CommandLine {
 public:
  struct Option {
    std::string name;         // without the leading "--"
    bool takes_value = true;  // false: a switch, present or absent
    char short_name = 0;      // a one-letter alias ("-v"); 0 for none
  };

  // `usage` is the short usage text (ending in a newline) printed after a usage error.
  CommandLine(std::string program, std::string usage, std::vector<Option> options);

  // Parses argv[first..argc). False after a usage error has been printed on standard error.
  // An option that takes a value may be given once; a switch may repeat.
  bool Parse(int argc, const char* const* argv, int first = 1);
  // The same over an argument list, for callers that picked the arguments themselves.
  bool Parse(const std::vector<std::string>& arguments);
  // Parse for a program whose help is its short usage: the status to exit with after a
  // usage error (kUsageExitStatus) or after printing the usage for -h (0); none to go on.
  std::optional<int> ParseOrExitStatus(int argc, const char* const* argv);

  bool help() const { return help_; }
  bool Has(std::string_view name) const { return values_.contains(std::string(name)); }
  // How often a switch was given; "-vv" counts twice.
  int Count(std::string_view name) const;
  // The value of an option that takes one, if it was given.
  std::optional<std::string> Value(std::string_view name) const;
  const std::vector<std::string>& positionals() const { return positionals_; }

  // Prints "<program>: <reason>" and the short usage on standard error; returns
  // kUsageExitStatus, the status the program exits with.
  int UsageError(std::string_view reason) const;
  int exit_status() const { return kUsageExitStatus; }

 private:
  const Option* Find(std::string_view name) const;
  const Option* FindShort(char short_name) const;

  std::string program_;
  std::string usage_;
  std::vector<Option> options_;
  std::map<std::string, std::string> values_;
  std::map<std::string, int> counts_;
  std::vector<std::string> positionals_;
  bool help_ = false;
};

}  // namespace lexora

#endif  // LEXORA_BASE_COMMAND_LINE_H_
