// Components that look values up from a service, and their factory, which binds each new
// client to the identifiers of the services its specification names.
//
// Thread safety: a client is read-only after its factory initialised it; the factory's
// service table has its own lock.
#ifndef LEXORA_NLP_COMPONENTS_COMPONENT_CLIENT_H_
#define LEXORA_NLP_COMPONENTS_COMPONENT_CLIENT_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "nlp/components/component_spec.h"
#include "nlp/components/nlp_component_factory.h"
#include "nlp/components/nlp_component_registry.h"

namespace nlp {

class ComponentClient : public RegistrableNLPComponent {
 public:
  using SpecType = ComponentClientSpec;

  ~ComponentClient() override = default;

  virtual absl::Status Initialize(std::string_view /*options*/) { return absl::OkStatus(); }
  // Starts a lookup; a subclass defines request, results and flag. The base stops.
  virtual void BatchLookup(const std::string& request, std::vector<std::string>* results,
                           bool* flag) const;
  // Waits for the lookups BatchLookup started.
  virtual void Wait() const {}

  // REQUIRES (all four): a specification was set.
  std::string GetName() const;
  std::string GetShortName() const;
  bool IsSequentialClient() const;
  bool IsStartCondition() const;

  std::set<std::string> GetServiceIds() const { return service_ids_; }
  void Lookup(const std::string& request, std::vector<std::string>* results) const;

  void SetSpec(std::unique_ptr<ComponentClientSpec> spec) { spec_ = std::move(spec); }
  void SetServiceIds(std::set<std::string> ids) { service_ids_ = std::move(ids); }

 private:
  std::unique_ptr<ComponentClientSpec> spec_;
  std::set<std::string> service_ids_;
};

class ComponentClientFactory : public ComponentFactory<ComponentClient> {
 public:
  ComponentClientFactory();
  ~ComponentClientFactory() override;

  static ComponentClientFactory* GetSingletonFactory();

  // Adds name -> identifier pairs; a name already bound to another identifier keeps it
  // (warning) and makes the result false.
  bool AddServices(const std::map<std::string, std::string>& services);

  // The client for spec, bound to its services when new.
  absl::StatusOr<ComponentClient*> CreateComponent(std::string_view spec);

  // Binds a new client to the services its specification names; each name may list
  // alternatives separated by "|". FAILED_PRECONDITION (after a warning per name) when a
  // name has no service: specifications come from model data.
  absl::Status AddServiceIds(const ComponentClientSpec& spec, ComponentClient* client) const;

  void Clear();
  void ClearServiceMap();

 private:
  std::map<std::string, std::string> services_ ABSL_GUARDED_BY(services_mutex_);
  mutable absl::Mutex services_mutex_;
};

}  // namespace nlp

DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::ComponentClient);

#endif  // LEXORA_NLP_COMPONENTS_COMPONENT_CLIENT_H_
