/*
 * Turns an argument list into option values, switch counts and positionals, checked against the
 * options declared at construction. Parse walks the arguments once from left to right, looks each
 * option up by its long or short name, and stops at the first usage error, which it prints itself.
 * The accessors then read what Parse stored, so they mean something only after it has returned
 * true. Nothing is cleared between calls: a second Parse on the same object adds to the first.
 */
#include "base/command_line.h"

#include <cstdio>
#include <string>
#include <utility>

#include "base/strings.h"

namespace lexora {

CommandLine::CommandLine(std::string program, std::string usage, std::vector<Option> options)
    : program_(std::move(program)), usage_(std::move(usage)), options_(std::move(options)) {}

const CommandLine::Option* CommandLine::Find(std::string_view name) const {
  for (const Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

const CommandLine::Option* CommandLine::FindShort(char short_name) const {
  for (const Option& option : options_) {
    // 0 marks an option without a short name, so it must never match, even for an argument that
    // holds a zero character.
    if (option.short_name != 0 && option.short_name == short_name) return &option;
  }
  return nullptr;
}

bool CommandLine::Parse(int argc, const char* const* argv, int first) {
  std::vector<std::string> arguments;
  for (int i = first; i < argc; ++i) arguments.emplace_back(argv[i]);
  return Parse(arguments);
}

bool CommandLine::Parse(const std::vector<std::string>& arguments) {
  bool options_ended = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // A lone "-" is a positional by custom (standard input).
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      positionals_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Help is tested before the declared options, so a program cannot give "-h" or "--help"
    // another meaning. Parsing goes on, and a later usage error still makes Parse fail.
    if (arg == "-h" || arg == "--help") {
      help_ = true;
      continue;
    }
    const Option* option = nullptr;
    std::optional<std::string> inline_value;
    if (arg[1] != '-') {
      // "-v", or a switch repeated in one word: "-vv".
      option = arg.find_first_not_of(arg[1], 1) == std::string::npos ? FindShort(arg[1]) : nullptr;
      if (option != nullptr && !option->takes_value) {
        // The empty value makes Has() true for the switch. The count grows by the letters after
        // the dash, so "-vv" adds 2.
        values_[option->name] = "";
        counts_[option->name] += static_cast<int>(arg.size() - 1);
        continue;
      }
      // The short name of an option that takes a value must stand alone: for a short name 'o',
      // "-o" goes on to take the next argument, while "-oo" is unknown.
      if (arg.size() > 2) option = nullptr;
    } else {
      const size_t equals = arg.find('=');
      // Only the first "=" splits. In "--out=k=v" it is at index 5, so the name is the 3
      // characters from index 2 and the value is "k=v".
      option = Find(std::string_view(arg).substr(2, equals == std::string::npos
                                                        ? std::string::npos
                                                        : equals - 2));
      if (equals != std::string::npos) inline_value = arg.substr(equals + 1);
    }
    if (option == nullptr) {
      UsageError("unknown option " + arg);
      return false;
    }
    if (!option->takes_value) {
      if (inline_value.has_value()) {
        UsageError("option --" + option->name + " takes no value");
        return false;
      }
      values_[option->name] = "";
      ++counts_[option->name];
      continue;
    }
    // A second value would silently replace the first: which one the caller meant is
    // anybody's guess.
    if (values_.contains(option->name)) {
      UsageError("option --" + option->name + " given twice");
      return false;
    }
    if (inline_value.has_value()) {
      values_[option->name] = *inline_value;
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken whatever it looks like, so "--out -v" stores "-v" and even "--"
      // can be a value. Advancing i keeps it from being parsed again.
      values_[option->name] = arguments[++i];
    } else {
      UsageError("option --" + option->name + " needs a value");
      return false;
    }
  }
  return true;
}

std::optional<int> CommandLine::ParseOrExitStatus(int argc, const char* const* argv) {
  // Parse has already printed the reason and the usage, so only the status is left to hand on.
  if (!Parse(argc, argv)) return kUsageExitStatus;
  if (!help_) return std::nullopt;
  std::fputs(usage_.c_str(), stdout);
  return 0;
}

std::optional<std::string> CommandLine::Value(std::string_view name) const {
  auto it = values_.find(std::string(name));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

int CommandLine::Count(std::string_view name) const {
  auto it = counts_.find(std::string(name));
  return it == counts_.end() ? 0 : it->second;
}

int CommandLine::UsageError(std::string_view reason) const {
  // The reason may quote what was typed: one printable line.
  const std::string shown = PrintableText(reason);
  std::fprintf(stderr, "%s: %s\n%s", program_.c_str(), shown.c_str(), usage_.c_str());
  return kUsageExitStatus;
}

}  // namespace lexora
