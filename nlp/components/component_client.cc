/*
 * Answers a client's questions from its specification and binds new clients to service
 * identifiers. AddServices fills a name to identifier table under a lock; CreateComponent hands
 * the base factory a callback that resolves the specification's names against that table and
 * stores the identifiers in the client. Services must therefore be added before the clients that
 * name them are created, and later table changes do not reach a client already bound.
 */
#include "nlp/components/component_client.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"

DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::ComponentClient, "nlp::ComponentClient");

namespace nlp {
namespace {

// Bound to itself in the service table, so a client whose specification names no service still
// resolves.
constexpr char kNone[] = "NONE";

}  // namespace

void ComponentClient::BatchLookup(const std::string& /*request*/,
                                  std::vector<std::string>* /*results*/, bool* /*flag*/) const {
  LX_LOG(FATAL) << "MUST BE IMPLEMENTED:" << GetName();
}

std::string ComponentClient::GetName() const {
  LX_CHECK(spec_ != nullptr) << "spec_ != nullptr";
  return spec_->GetName();
}

std::string ComponentClient::GetShortName() const {
  LX_CHECK(spec_ != nullptr) << "spec_ != nullptr";
  return spec_->GetShortName();
}

bool ComponentClient::IsSequentialClient() const {
  LX_CHECK(spec_ != nullptr) << "spec_ != nullptr";
  return spec_->IsSequentialClient();
}

bool ComponentClient::IsStartCondition() const {
  LX_CHECK(spec_ != nullptr) << "spec_ != nullptr";
  return spec_->IsStartCondition();
}

void ComponentClient::Lookup(const std::string& request, std::vector<std::string>* results) const {
  bool flag = false;
  BatchLookup(request, results, &flag);
  // Waiting here makes the call synchronous; flag is a local that the started lookup may still
  // write, and its value is dropped.
  Wait();
}

ComponentClientFactory::ComponentClientFactory() { ClearServiceMap(); }

// Clears while services_ and its mutex still exist, since the callback passed to the base uses
// both.
ComponentClientFactory::~ComponentClientFactory() { Clear(); }

ComponentClientFactory* ComponentClientFactory::GetSingletonFactory() {
  return SingletonOf<ComponentClientFactory>();
}

bool ComponentClientFactory::AddServices(const std::map<std::string, std::string>& services) {
  absl::MutexLock lock(&services_mutex_);
  bool ok = true;
  for (const auto& [name, id] : services) {
    auto it = services_.find(name);
    // A name bound to an empty identifier counts as free and may be filled in; repeating the same
    // pair is accepted.
    if (it != services_.end() && !it->second.empty() && it->second != id) {
      LX_LOG(WARNING) << "service with different id has already been added. "
                      << "service_name: " << name << "\tservice_id: " << it->second;
      ok = false;
      // One conflict does not stop the rest: later pairs are still added, though the result stays
      // false.
      continue;
    }
    LX_LOG(INFO) << "Add service to client: '" << name << "'\t'" << id << "'";
    services_[name] = id;
  }
  return ok;
}

absl::StatusOr<ComponentClient*> ComponentClientFactory::CreateComponent(std::string_view spec) {
  return ComponentFactory<ComponentClient>::CreateComponent(
      spec, [this](const ComponentClientSpec& parsed, ComponentClient* client) {
        return AddServiceIds(parsed, client);
      });
}

absl::Status ComponentClientFactory::AddServiceIds(const ComponentClientSpec& spec,
                                                   ComponentClient* client) const {
  absl::ReaderMutexLock lock(&services_mutex_);
  std::set<std::string> ids;
  bool found_all_services = true;
  for (const std::string& name : spec.GetServiceNames()) {
    bool found = false;
    // Alternatives are tried from left to right and the first with a non-empty identifier wins:
    // with only lm known, "x|lm" takes lm's.
    for (const absl::string_view alternative : absl::StrSplit(name, '|')) {
      LX_LOG(INFO) << "Lookup service_name: '" << alternative << "'";
      auto it = services_.find(std::string(alternative));
      if (it == services_.end() || it->second.empty()) continue;
      LX_LOG(INFO) << "Found matching service_id: " << it->second;
      ids.insert(it->second);
      found = true;
      break;
    }
    // The loop goes on after a miss, so one call warns about every unresolved name before failing.
    if (!found) {
      found_all_services = false;
      LX_LOG(WARNING) << "Could not find service for '" << name << "' "
                      << "using spec '" << spec.GetSpec() << "'. Available "
                      << "services are: " << "services" << " = "
                      << absl::StrJoin(services_, ", ", absl::PairFormatter("->"));
    }
  }
  if (!found_all_services) {
    return absl::FailedPreconditionError("Missing services. See list above for available ones.");
  }
  // Reached when all names resolved, so a failed binding leaves the client's identifiers
  // untouched.
  client->SetServiceIds(std::move(ids));
  return absl::OkStatus();
}

void ComponentClientFactory::Clear() {
  ComponentFactory<ComponentClient>::Clear([this] { ClearServiceMap(); });
}

void ComponentClientFactory::ClearServiceMap() {
  absl::MutexLock lock(&services_mutex_);
  services_.clear();
  // Restored under the same lock as the clearing, so no reader finds the table without this entry.
  services_[kNone] = kNone;
}

}  // namespace nlp
