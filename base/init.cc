/*
 * Keeps the process-wide registry of init modules and runs them depth first. Registration fills a
 * map by name; InitializeProcess parses the flags, walks the map and marks the process
 * initialised, and a later registration runs its module at once. One recursive mutex guards all of
 * it and stays held while module functions run, so a module may query or register from its own
 * thread while other threads wait.
 */
#include "base/init.h"

#include <map>
#include <mutex>
#include <set>

#include "absl/flags/parse.h"
#include "absl/flags/usage.h"
#include "absl/strings/match.h"
#include "base/logging.h"

namespace lexora {
namespace {

struct InitState {
  std::recursive_mutex mu;
  std::map<std::string, ModuleInitializer> modules;
  std::set<std::string> done;
  bool initialized = false;
};

// Created on first use, because static initialisers in other translation units may register before
// this one is initialised. It is never deleted, so it also outlives static destruction.
InitState& TheInitState() {
  static InitState* state = new InitState;
  return *state;
}

// The caller holds the mutex. `visiting` holds the chain being resolved: with A needing B and B
// needing A, the second visit to A finds its name there and the check fails. A dependency shared
// by two modules is no cycle, since the second visit returns through `done`.
void RunModule(InitState& state, const std::string& name, std::set<std::string>& visiting) {
  if (state.done.count(name)) return;
  auto it = state.modules.find(name);
  LX_CHECK(it != state.modules.end()) << "unknown init module " << name;
  LX_CHECK(visiting.insert(name).second) << "init modules depend on each other: " << name;
  for (const std::string& dependency : it->second.dependencies) {
    RunModule(state, dependency, visiting);
  }
  visiting.erase(name);
  it->second.function();
  // Marked only after the function returns, so a module does not count as run while it is still
  // running.
  state.done.insert(name);
}

}  // namespace

void RegisterModuleInitializer(ModuleInitializer module) {
  InitState& state = TheInitState();
  std::lock_guard<std::recursive_mutex> lock(state.mu);
  // Copied first, because `module` is moved from below and the name is still needed.
  const std::string name = module.name;
  LX_CHECK(state.modules.emplace(name, std::move(module)).second)
      << "init module registered twice: " << name;
  if (state.initialized) {
    std::set<std::string> visiting;
    RunModule(state, name, visiting);
  }
}

void InitializeProcess(const char* usage, int* argc, char*** argv, bool remove_flags) {
  InitState& state = TheInitState();
  std::lock_guard<std::recursive_mutex> lock(state.mu);
  if (state.initialized) return;
  // Only a command line with arguments is parsed: the engine initialises itself with its
  // program name alone, and the executable's main may have parsed the real command line.
  if (argc != nullptr && argv != nullptr && *argc > 1) {
    // Abseil allows the usage message to be set only once. This warning is what it returns while
    // none is set, so a message from main is kept.
    if (absl::StartsWith(absl::ProgramUsageMessage(), "Warning: SetProgramUsageMessage()")) {
      absl::SetProgramUsageMessage(usage);
    }
    // Parsed before the modules run, so they see the final flag values. The result holds the
    // program name and the positional arguments: "prog --x=1 in.txt" leaves "prog in.txt".
    std::vector<char*> rest = absl::ParseCommandLine(*argc, *argv);
    if (remove_flags) {
      for (size_t i = 0; i < rest.size(); ++i) (*argv)[i] = rest[i];
      *argc = static_cast<int>(rest.size());
      (*argv)[*argc] = nullptr;
    }
  }
  std::set<std::string> visiting;
  // The map is sorted, so modules without a dependency between them run in name order, not in
  // registration order.
  for (const auto& [name, module] : state.modules) RunModule(state, name, visiting);
  state.initialized = true;
}

bool ProcessInitialized() {
  InitState& state = TheInitState();
  std::lock_guard<std::recursive_mutex> lock(state.mu);
  return state.initialized;
}

// An unknown name gives false, just like a module that has not run yet.
bool ModuleInitialized(const std::string& name) {
  InitState& state = TheInitState();
  std::lock_guard<std::recursive_mutex> lock(state.mu);
  return state.done.count(name) > 0;
}

}  // namespace lexora
