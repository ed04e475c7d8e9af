// A named context: it owns the component container through which model managers and
// loaders are found, and its name keys the translator cache, the model directories and all
// download bookkeeping.
//
// Thread safety: defaultContext() and delete_() hold the class lock; the container
// serialises its own work.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_CONTEXT_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_CONTEXT_H_

#include <memory>
#include <string>

#include "platform/component_container.h"

namespace lexora {

inline constexpr char kLXKDefaultContextName[] = "__LEXORA_DEFAULT";

// A component that names the context it lives in. None is registered in this system.
inline constexpr platform::Protocol LXKPersistenceKeyInterop{"LXKPersistenceKeyInterop"};
class LXKPersistenceKeyProvider : public platform::ComponentBase {
 public:
  virtual std::string persistenceKey() const = 0;
};

class LXKContext : public std::enable_shared_from_this<LXKContext> {
 public:
  // The process's default context, made on first request.
  static std::shared_ptr<LXKContext> defaultContext();
  // A new context whose container has made its eager components.
  static std::shared_ptr<LXKContext> init();

  LXKContext(const LXKContext&) = delete;
  LXKContext& operator=(const LXKContext&) = delete;

  const std::shared_ptr<platform::ComponentContainer>& container() const { return container_; }
  // The persistence key of the registered provider, else kLXKDefaultContextName.
  std::string name() const;

  // Empties the container's cached instances and forgets the default context.
  void delete_();

 private:
  LXKContext() = default;
  std::shared_ptr<platform::ComponentContainer> container_;
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_CONTEXT_H_
