// Process-wide name-to-factory registries, filled by static initialisers.
//
// One registry exists per (Interface, factory arguments) pair:
//
//   using DecoderRegistry = lexora::Registry<Decoder, const Options&>;
//   LX_REGISTER_FACTORY(DecoderRegistry, "beam", [](const Options& o) {
//     return std::make_unique<BeamDecoder>(o);
//   });
//   std::unique_ptr<Decoder> d = DecoderRegistry::Global().Create("beam", options);
//
// A key may have aliases. A second registration under a taken key or alias is refused
// (the first stays) and reported by the returned false. Libraries whose registrations
// must reach an executable are built ALWAYSLINK.
// Thread safety: all operations lock; registries are in practice filled before main.
#ifndef LEXORA_BASE_REGISTRY_H_
#define LEXORA_BASE_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging.h"

namespace lexora {

template <typename Interface, typename... Args>
class Registry {
 public:
  using Factory = std::function<std::unique_ptr<Interface>(Args...)>;

  struct Entry {
    Factory factory;
    std::string file;  // registering source file
    int line = 0;
  };

  // The process-wide registry for this interface; created on first use, never destroyed.
  static Registry& Global() {
    static Registry* registry = new Registry;
    return *registry;
  }

  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  bool Register(std::string_view key, Factory factory, std::string_view file = {}, int line = 0) {
    std::lock_guard<std::mutex> lock(mu_);
    if (entries_.count(std::string(key)) || aliases_.count(std::string(key))) return false;
    entries_.emplace(std::string(key), Entry{std::move(factory), std::string(file), line});
    return true;
  }

  // REQUIRES nothing of `key`: an alias may be registered before its key.
  bool RegisterAlias(std::string_view alias, std::string_view key) {
    std::lock_guard<std::mutex> lock(mu_);
    if (entries_.count(std::string(alias)) || aliases_.count(std::string(alias))) return false;
    aliases_.emplace(std::string(alias), std::string(key));
    return true;
  }

  // The key a name stands for: the name itself when registered, else its alias target.
  std::optional<std::string> Resolve(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mu_);
    return ResolveLocked(name);
  }

  bool IsRegistered(std::string_view name) const { return Resolve(name).has_value(); }

  // A new object from the factory registered under the name or alias, or null.
  std::unique_ptr<Interface> Create(std::string_view name, Args... args) const {
    Factory factory;
    {
      std::lock_guard<std::mutex> lock(mu_);
      std::optional<std::string> key = ResolveLocked(name);
      if (!key) return nullptr;
      factory = entries_.at(*key).factory;
    }
    return factory(std::forward<Args>(args)...);
  }

  // As Create; an unknown name is a check failure (for names the program itself spells).
  std::unique_ptr<Interface> CreateByNameOrDie(std::string_view name, Args... args) const {
    std::unique_ptr<Interface> object = Create(name, std::forward<Args>(args)...);
    LX_CHECK(object != nullptr) << "no factory registered under " << name;
    return object;
  }

  // Registered keys (not aliases), sorted.
  std::vector<std::string> Keys() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : entries_) keys.push_back(key);
    return keys;
  }

  // Where the key was registered, or null.
  std::optional<Entry> Find(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::optional<std::string> ResolveLocked(std::string_view name) const {
    const std::string key(name);
    if (entries_.count(key)) return key;
    auto alias = aliases_.find(key);
    if (alias != aliases_.end() && entries_.count(alias->second)) return alias->second;
    return std::nullopt;
  }

  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::string> aliases_;
};

}  // namespace lexora

#define LX_INTERNAL_REGISTRY_CONCAT2(a, b) a##b
#define LX_INTERNAL_REGISTRY_CONCAT(a, b) LX_INTERNAL_REGISTRY_CONCAT2(a, b)

// Registers a factory in a registry type's global instance at static-initialisation time.
// The variable is numbered by __COUNTER__, not by line, so that two registrations on the
// same line of two files compiled in one batch do not collide.
#define LX_REGISTER_FACTORY(RegistryType, key, ...)                                     \
  namespace {                                                                           \
  const bool LX_INTERNAL_REGISTRY_CONCAT(lx_registered_, __COUNTER__) =                 \
      RegistryType::Global().Register((key), (__VA_ARGS__), __FILE__, __LINE__);        \
  }

#endif  // LEXORA_BASE_REGISTRY_H_
