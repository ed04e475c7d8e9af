// Process-wide registries of creation functions, looked up by alias.
//
//   using ShapeRegisterer = ostrel::base::FactoryRegisterer<Shape, Options>;
//   static const ostrel::base::RegistererWrapper<ShapeRegisterer> kCircle(
//       "Circle", "CIRCLE", __FILE__, 0, &ostrel::base::ClassRegisterer<Circle, ShapeRegisterer>::Create);
//   std::unique_ptr<Shape> s = ShapeRegisterer::CreateByAlias("CIRCLE", options);
//
// Registrations are made by static initialisers, so the units holding them are linked
// whole-archive. A name or alias registered twice is a fault of the program and stops it,
// as does a lookup of an alias nothing registered: every alias looked up is spelled by
// the program itself, never taken from outside data.
//
// Thread safety: registration and deregistration lock; lookups do not, and are safe once
// static initialisation has finished.
#ifndef LEXORA_NLP_OSTREL_BASE_REGISTERER_H_
#define LEXORA_NLP_OSTREL_BASE_REGISTERER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/logging.h"

namespace ostrel::base {

// The tables of one creation-function type: name -> creator, alias -> name, name ->
// metadata. Constructing an object registers, destroying it deregisters.
template <typename Creator, typename Meta = int>
class Registerer {
 public:
  Registerer(std::string name, std::string alias, Meta meta, Creator creator)
      : name_(std::move(name)), alias_(std::move(alias)) {
    Init();
    std::lock_guard<std::mutex> lock(*mu_);
    auto r = objects_->emplace(name_, std::move(creator));
    LX_CHECK(r.second) << "Object " << name_ << " is defined in multiple files.";
    LX_CHECK(aliases_->emplace(alias_, name_).second) << "Alias " << alias_ << " registered twice.";
    LX_CHECK(metadata_->emplace(name_, meta).second);
  }

  ~Registerer() {
    std::lock_guard<std::mutex> lock(*mu_);
    objects_->erase(name_);
    metadata_->erase(name_);
    aliases_->erase(alias_);
  }

  Registerer(const Registerer&) = delete;
  Registerer& operator=(const Registerer&) = delete;

  // The creator registered under the name `alias` maps to. REQUIRES: the alias is
  // registered.
  static const Creator& GetByAlias(const std::string& alias) {
    Init();
    auto al = aliases_->find(alias);
    LX_CHECK(al != aliases_->end()) << "Undefined alias \"" << alias << "\"";
    auto it = objects_->find(al->second);
    LX_CHECK(it != objects_->end()) << "Undefined object \"" << al->second << "\".";
    return it->second;
  }

  const std::string& name() const { return name_; }
  const std::string& alias() const { return alias_; }

 private:
  // The tables are created together on first use and never destroyed: registrations of
  // other units may run before, and deregistrations after, any static object of this one.
  // The pointers and the flag are constant-initialised, so they are ready before any
  // static initialiser runs.
  static void Init() {
    std::call_once(once_, [] {
      mu_ = new std::mutex;
      objects_ = new std::unordered_map<std::string, Creator>;
      aliases_ = new std::unordered_map<std::string, std::string>;
      metadata_ = new std::unordered_map<std::string, Meta>;
      objects_->max_load_factor(1.0);
      aliases_->max_load_factor(1.0);
      metadata_->max_load_factor(1.0);
    });
  }

  static inline std::once_flag once_;
  static inline std::mutex* mu_ = nullptr;
  static inline std::unordered_map<std::string, Creator>* objects_ = nullptr;
  static inline std::unordered_map<std::string, std::string>* aliases_ = nullptr;
  static inline std::unordered_map<std::string, Meta>* metadata_ = nullptr;

  std::string name_;
  std::string alias_;
};

// A registry of functions that create objects of class Base from Args.
template <typename Base, typename... Args>
class FactoryRegisterer : public Registerer<std::function<Base*(Args...)>, int> {
 public:
  using BaseType = Base;
  using Creator = std::function<Base*(Args...)>;
  using Registerer<Creator, int>::Registerer;

  // A new object from the creator of `alias`, owned by the caller. An empty creator throws
  // std::bad_function_call.
  static std::unique_ptr<Base> CreateByAlias(const std::string& alias, Args... args) {
    const Creator& creator = Registerer<Creator, int>::GetByAlias(alias);
    return std::unique_ptr<Base>(creator(std::move(args)...));
  }
};

// The creator of a concrete class T for a factory registry.
template <typename T, typename Factory>
struct ClassRegisterer;

template <typename T, typename Base, typename... Args>
struct ClassRegisterer<T, FactoryRegisterer<Base, Args...>> {
  static Base* Create(Args... args) { return new T(std::move(args)...); }
};

// The object a registration initialiser constructs. `file` names the registering unit for
// the reader of the registration; it is not kept.
template <typename R>
class RegistererWrapper {
 public:
  RegistererWrapper(const char* name, const char* alias, const char* /*file*/, int meta,
                    typename R::Creator creator)
      : registerer_(name, alias, meta, std::move(creator)) {}

 private:
  R registerer_;
};

}  // namespace ostrel::base

#endif  // LEXORA_NLP_OSTREL_BASE_REGISTERER_H_
