// Once-only process initialisation by registered modules.
//
// Static initialisers register modules (a type, a name, a function and the names of the
// modules it depends on); InitializeProcess runs each module once, dependencies first,
// the first time it is called in the process. Later calls do nothing.
#ifndef LEXORA_BASE_INIT_H_
#define LEXORA_BASE_INIT_H_

#include <functional>
#include <string>
#include <vector>

namespace lexora {

struct ModuleInitializer {
  std::string type;  // "module", "builtin_file", ...
  std::string name;
  std::function<void()> function;
  std::vector<std::string> dependencies;
};

// Registers a module; meant for static initialisers. A module registered after the
// process initialisation ran is run at once.
void RegisterModuleInitializer(ModuleInitializer module);

// Runs every registered module once (thread-safe; concurrent callers wait for the
// first). `argc`/`argv` are parsed as flags when given; with `remove_flags` the parsed
// flags are removed from `argv`. A dependency on an unregistered module, or a cycle, is a
// check failure: both are faults of the program, not of its input.
void InitializeProcess(const char* usage, int* argc, char*** argv, bool remove_flags);

// Whether InitializeProcess has completed.
bool ProcessInitialized();

// Whether the module of that name has run.
bool ModuleInitialized(const std::string& name);

}  // namespace lexora

#define LX_INTERNAL_INIT_CONCAT2(a, b) a##b
#define LX_INTERNAL_INIT_CONCAT(a, b) LX_INTERNAL_INIT_CONCAT2(a, b)

// LX_REGISTER_MODULE_INITIALIZER(name, { body; }) registers a module of type "module".
#define LX_REGISTER_MODULE_INITIALIZER(name, body)                                   \
  namespace {                                                                        \
  const bool LX_INTERNAL_INIT_CONCAT(lx_module_registered_, __COUNTER__) = [] {      \
    ::lexora::RegisterModuleInitializer({"module", #name, [] { body; }, {}});        \
    return true;                                                                     \
  }();                                                                               \
  }

#endif  // LEXORA_BASE_INIT_H_
