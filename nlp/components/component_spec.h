// A parsed component specification: the component's own options kept apart from the
// reserved options through which the framework schedules and connects components.
//
// Specifications come from model data, so build them with Parse(), which refuses a
// malformed one. The constructors exist for callers that hold a well-formed
// specification; they record a failure in status() instead.
//
// Values: const operations may run on several threads at once; ReplaceValues,
// ReplaceValue and ParseReservedOptions need exclusive access.
#ifndef LEXORA_NLP_COMPONENTS_COMPONENT_SPEC_H_
#define LEXORA_NLP_COMPONENTS_COMPONENT_SPEC_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlp/components/component_utilities.h"

namespace nlp {

class ComponentBaseSpec {
 public:
  inline static constexpr char kIteration[] = "iteration";
  inline static constexpr char kItinerary[] = "itinerary";
  inline static constexpr char kIsFinalItinerary[] = "is_final_itinerary";
  inline static constexpr char kIsSequential[] = "is_sequential";
  inline static constexpr char kServiceId[] = "service_id";
  inline static constexpr char kServiceName[] = "service_name";
  inline static constexpr char kServiceName1[] = "service_name1";
  inline static constexpr char kServiceName2[] = "service_name2";
  inline static constexpr char kServiceName3[] = "service_name3";
  inline static constexpr char kServiceName4[] = "service_name4";
  inline static constexpr char kServiceName5[] = "service_name5";
  inline static constexpr char kClientName[] = "client_name";
  inline static constexpr char kJobname[] = "jobname";
  inline static constexpr char kCell[] = "cell";
  inline static constexpr char kVeskUser[] = "veskuser";

  // The fifteen reserved keys; built on first use, never freed.
  static const absl::flat_hash_set<std::string>& reserved_keys();

  explicit ComponentBaseSpec(std::string_view spec);

  // OK, or why the specification is malformed (then it must not be used).
  const absl::Status& status() const { return status_; }

  // The canonical form: id, ":" and the options when there are any, ":" and the reserved
  // pairs in key order when there are any ("Foo/Foo:b=1:a=x:iteration=2").
  std::string GetSpec() const;
  const std::string& GetName() const { return name_; }
  const std::string& GetShortName() const { return short_name_; }
  const std::string& GetId() const { return id_; }
  // The option string without reserved keys.
  const std::string& GetOptions() const { return options_; }

  // The reserved value, or "" when the key was not given.
  std::string GetReservedValue(std::string_view key) const;
  // Whether the reserved key was given (also with an empty value).
  bool HasReservedValue(std::string_view key) const;
  // The value of the first component option `key`, or "".
  std::string GetValue(std::string_view key) const;
  bool HasValue(std::string_view key) const;

  // Replaces the values of keys already present (reserved or not); adds none.
  absl::Status ReplaceValues(const ComponentUtilities::ValueMap& values);
  absl::Status ReplaceValue(std::string_view key, std::string_view value);

  // Re-reads the iteration, itinerary positions and flags from the reserved options; a
  // field whose key is absent keeps its value.
  absl::Status ParseReservedOptions();

 protected:
  // For subclasses that adjust the reserved options after construction.
  std::map<std::string, std::string, std::less<>>& mutable_reserved_options() {
    return reserved_options_;
  }

  bool is_sequential_given() const { return HasReservedValue(kIsSequential); }

  std::string spec_;  // the canonical form when construction or the last edit ended
  std::string name_;
  std::string short_name_;
  std::string id_;
  std::string options_;
  ComponentUtilities::OptionList option_list_;
  std::map<std::string, std::string, std::less<>> reserved_options_;
  int32_t iteration_ = 0;
  int32_t first_itinerary_position_ = -1;
  int32_t last_itinerary_position_ = -1;
  bool is_sequential_ = false;
  bool is_final_itinerary_ = false;
  absl::Status status_;
};

// The specification of a component that does the work of a step.
class ComponentWorkerSpec : public ComponentBaseSpec {
 public:
  explicit ComponentWorkerSpec(std::string_view spec) : ComponentBaseSpec(spec) {}
  static absl::StatusOr<ComponentWorkerSpec> Parse(std::string_view spec);

  bool IsSequentialComponent() const { return is_sequential_; }
  // "is_sequential" was given and the iteration is the first itinerary position.
  bool IsStartCondition() const;
  // "is_sequential" was given and the iteration is the last itinerary position.
  bool IsEndCondition() const;
  // "is_sequential" was given and the itinerary has exactly iteration + 1 entries.
  bool IsFinalIteration() const;
  bool IsFinalItinerary() const { return is_final_itinerary_; }
};

class ComponentClientSpec : public ComponentBaseSpec {
 public:
  inline static constexpr char kServiceNone[] = "NONE";

  // A client without configured services gets "service_name" = "NONE".
  explicit ComponentClientSpec(std::string_view spec);
  static absl::StatusOr<ComponentClientSpec> Parse(std::string_view spec);

  // The non-empty values of "service_name" and "service_name1" to "service_name5".
  std::set<std::string> GetServiceNames() const;
  bool IsSequentialClient() const { return is_sequential_given(); }
  // "is_sequential" was given and the reserved "iteration" is exactly "0".
  bool IsStartCondition() const;

 private:
  std::set<std::string> service_name_suffixes_;
};

class ComponentServiceSpec : public ComponentBaseSpec {
 public:
  explicit ComponentServiceSpec(std::string_view spec) : ComponentBaseSpec(spec) {}
  static absl::StatusOr<ComponentServiceSpec> Parse(std::string_view spec);

  bool IsSequentialService() const { return is_sequential_given(); }
};

}  // namespace nlp

#endif  // LEXORA_NLP_COMPONENTS_COMPONENT_SPEC_H_
