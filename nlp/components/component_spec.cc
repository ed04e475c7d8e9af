/*
 * Parses component specifications of the form name/short:key=value:... into an identifier,
 * reserved options and the component's own options, and writes them back in one canonical form. A
 * constructor cannot return an error, so it records one in status_, which the Parse functions turn
 * into a StatusOr; code that constructs a specification directly has to look at status() itself.
 * The worker and client forms build on the parsed fields to tell where in an itinerary a component
 * stands and which services it names.
 */
#include "nlp/components/component_spec.h"

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/strings.h"

namespace nlp {
namespace {

using lexora::AsAbsl;

// Reads a leading boolean: after white space, the leading run of ASCII letters and digits
// compared without regard to case. Anything unrecognised (also "") is true.
bool LeadingBool(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && absl::ascii_isspace(static_cast<unsigned char>(text[begin]))) {
    ++begin;
  }
  size_t end = begin;
  while (end < text.size() && absl::ascii_isalnum(static_cast<unsigned char>(text[end]))) ++end;
  const std::string word = absl::AsciiStrToLower(AsAbsl(text.substr(begin, end - begin)));
  // The whole word has to match: " No-1" yields "no" and is false, while "00" is true.
  return !(word == "0" || word == "n" || word == "no" || word == "false");
}

// Empty entries are dropped and take no position: "a::b" gives a at 0 and b at 1. The views point
// into the argument, which must outlive them.
std::vector<std::string_view> SplitItinerary(std::string_view itinerary) {
  std::vector<std::string_view> entries;
  size_t start = 0;
  while (start <= itinerary.size()) {
    // The clamp turns a missing separator into the end of the text; start then becomes size + 1
    // and ends the loop.
    const size_t stop = std::min(itinerary.find(':', start), itinerary.size());
    if (stop > start) entries.push_back(itinerary.substr(start, stop - start));
    start = stop + 1;
  }
  return entries;
}

template <typename Spec>
absl::StatusOr<Spec> ParseSpec(std::string_view text) {
  Spec spec(text);
  if (!spec.status().ok()) return spec.status();
  return spec;
}

}  // namespace

const absl::flat_hash_set<std::string>& ComponentBaseSpec::reserved_keys() {
  // Allocated once and never freed, so the set stays usable during static destruction.
  static const auto* keys = new absl::flat_hash_set<std::string>{
      kIteration,    kItinerary,    kIsFinalItinerary, kIsSequential, kServiceId,
      kServiceName,  kServiceName1, kServiceName2,     kServiceName3, kServiceName4,
      kServiceName5, kClientName,   kJobname,          kCell,         kVeskUser};
  return *keys;
}

ComponentBaseSpec::ComponentBaseSpec(std::string_view spec) {
  const size_t colon = spec.find(':');
  const std::string_view id_part = spec.substr(0, colon);
  // Without a colon the whole text is the identifier and there are no options.
  const std::string_view option_part =
      colon == std::string_view::npos ? std::string_view() : spec.substr(colon + 1);
  const size_t slash = id_part.find('/');
  name_ = std::string(id_part.substr(0, slash));
  short_name_ = slash == std::string_view::npos ? std::string()
                                                : std::string(id_part.substr(slash + 1));
  // "EchoClient" alone becomes "EchoClient/EchoClient", the same identifier as the spelled-out
  // form. An empty specification leaves id_ empty.
  if (short_name_.empty()) short_name_ = name_;
  if (!name_.empty() || !short_name_.empty()) id_ = absl::StrCat(name_, "/", short_name_);

  const ComponentUtilities::KeySet none;
  // The option text is reduced twice with the key sets swapped: this pass extracts the reserved
  // options, the later one the component's own.
  absl::StatusOr<std::string> reserved =
      ComponentUtilities::ReduceOptionsString(option_part, ':', reserved_keys(), none);
  absl::StatusOr<ComponentUtilities::OptionList> reserved_list =
      reserved.ok() ? ComponentUtilities::ParseOptions(*reserved, ':')
                    : absl::StatusOr<ComponentUtilities::OptionList>(reserved.status());
  if (!reserved_list.ok()) {
    status_ = reserved_list.status();
    return;
  }
  // A reserved key given twice keeps its last value.
  for (auto& [key, value] : *reserved_list) reserved_options_[key] = std::move(value);

  absl::StatusOr<std::string> options =
      ComponentUtilities::ReduceOptionsString(option_part, ':', none, reserved_keys());
  if (!options.ok()) {
    status_ = options.status();
    return;
  }
  options_ = *std::move(options);
  // Parsed from the reduced text, so option_list_ and options_ describe the same options and
  // reserved keys appear in neither.
  absl::StatusOr<ComponentUtilities::OptionList> list =
      ComponentUtilities::ParseOptions(options_, ':');
  if (!list.ok()) {
    status_ = list.status();
    return;
  }
  option_list_ = *std::move(list);
  // Runs after the identifier and both option groups are set: it matches itinerary entries against
  // the names, and its error message calls GetSpec().
  status_ = ParseReservedOptions();
  spec_ = GetSpec();
}

std::string ComponentBaseSpec::GetSpec() const {
  std::string reserved;
  for (const auto& [key, value] : reserved_options_) {
    if (!reserved.empty()) reserved.push_back(':');
    reserved.append(key);
    // An empty value is written as the bare key, without "=".
    if (value.empty()) continue;
    // Quoting keeps a value that contains the separator, such as an itinerary, in one piece when
    // the text is parsed again.
    const bool quote = ComponentUtilities::NeedsEscaping(value, ':');
    absl::StrAppend(&reserved, "=", quote ? "\"" : "", value, quote ? "\"" : "");
  }
  std::string out = id_;
  if (!options_.empty()) absl::StrAppend(&out, ":", options_);
  if (!reserved_options_.empty()) absl::StrAppend(&out, ":", reserved);
  return out;
}

// An absent key and an empty value both give ""; HasReservedValue tells them apart.
std::string ComponentBaseSpec::GetReservedValue(std::string_view key) const {
  const auto it = reserved_options_.find(key);
  return it == reserved_options_.end() ? std::string() : it->second;
}

bool ComponentBaseSpec::HasReservedValue(std::string_view key) const {
  return reserved_options_.find(key) != reserved_options_.end();
}

std::string ComponentBaseSpec::GetValue(std::string_view key) const {
  static const std::string* const kEmpty = new std::string;
  // Searches the component's own options; reserved keys are read through GetReservedValue.
  return ComponentUtilities::FindOptionValue(key, option_list_, *kEmpty);
}

bool ComponentBaseSpec::HasValue(std::string_view key) const {
  for (const auto& [k, value] : option_list_) {
    if (k == key) return true;
  }
  return false;
}

absl::Status ComponentBaseSpec::ReplaceValues(const ComponentUtilities::ValueMap& values) {
  // The new text and list are built in locals first, so a failure in either step leaves the
  // specification unchanged.
  absl::StatusOr<std::string> options =
      ComponentUtilities::SetValuesInOptionsString(options_, ':', values);
  if (!options.ok()) return options.status();
  absl::StatusOr<ComponentUtilities::OptionList> list =
      ComponentUtilities::ParseOptions(*options, ':');
  if (!list.ok()) return list.status();
  for (const auto& [key, value] : values) {
    // A reserved key is replaced if it is already present; it is not added here.
    if (const auto it = reserved_options_.find(key); it != reserved_options_.end()) {
      it->second = value;
    }
  }
  options_ = *std::move(options);
  option_list_ = *std::move(list);
  // Reads the values just stored, so an error from here comes back with the replacement already
  // made.
  absl::Status status = ParseReservedOptions();
  spec_ = GetSpec();
  return status;
}

absl::Status ComponentBaseSpec::ReplaceValue(std::string_view key, std::string_view value) {
  return ReplaceValues({{std::string(key), std::string(value)}});
}

absl::Status ComponentBaseSpec::ParseReservedOptions() {
  if (const auto it = reserved_options_.find(kIteration);
      it != reserved_options_.end() && !it->second.empty()) {
    // An empty iteration is skipped above and leaves iteration_ as it was; other text that is not
    // a number is an error.
    if (!absl::SimpleAtoi(it->second, &iteration_)) {
      return absl::InvalidArgumentError(
          absl::StrCat("Could not parse iteration '", it->second, "' in spec ", GetSpec()));
    }
  }
  if (const auto it = reserved_options_.find(kItinerary); it != reserved_options_.end()) {
    const std::vector<std::string_view> entries = SplitItinerary(it->second);
    for (size_t k = 0; k < entries.size(); ++k) {
      // An itinerary may refer to the component by name, short name or full identifier.
      if (entries[k] != name_ && entries[k] != short_name_ && entries[k] != id_) continue;
      // The first match is kept while the last moves on: in "a:b:a" component a has first position
      // 0 and last position 2.
      if (first_itinerary_position_ < 0) first_itinerary_position_ = static_cast<int32_t>(k);
      last_itinerary_position_ = static_cast<int32_t>(k);
    }
  }
  if (const auto it = reserved_options_.find(kIsFinalItinerary); it != reserved_options_.end()) {
    // A key given without a value counts as true, because LeadingBool takes "" as true.
    is_final_itinerary_ = LeadingBool(it->second);
  }
  if (const auto it = reserved_options_.find(kIsSequential); it != reserved_options_.end()) {
    is_sequential_ = LeadingBool(it->second);
  }
  return absl::OkStatus();
}

absl::StatusOr<ComponentWorkerSpec> ComponentWorkerSpec::Parse(std::string_view spec) {
  return ParseSpec<ComponentWorkerSpec>(spec);
}

bool ComponentWorkerSpec::IsStartCondition() const {
  // Compares with the component's own first place, not with 0: b in "a:b:a" starts at iteration 1,
  // which is also its end.
  return is_sequential_given() && iteration_ == first_itinerary_position_;
}

bool ComponentWorkerSpec::IsEndCondition() const {
  return is_sequential_given() && iteration_ == last_itinerary_position_;
}

bool ComponentWorkerSpec::IsFinalIteration() const {
  // Counts all entries, whoever they name: three entries make iteration 2 the final one. The entry
  // views point into a temporary string, so nothing but their number may leave this expression.
  // The sum is taken in 64 bits so that the largest iteration cannot overflow.
  return is_sequential_given() &&
         static_cast<int64_t>(SplitItinerary(GetReservedValue(kItinerary)).size()) ==
             static_cast<int64_t>(iteration_) + 1;
}

ComponentClientSpec::ComponentClientSpec(std::string_view spec) : ComponentBaseSpec(spec) {
  // The empty suffix stands for the plain service name key. Each suffix appended to that key has
  // to spell a reserved key, or its value would not be found.
  service_name_suffixes_ = {"", "1", "2", "3", "4", "5"};
  bool configured = false;
  for (const std::string& suffix : service_name_suffixes_) {
    const std::string value = GetReservedValue(absl::StrCat(kServiceName, suffix));
    // Naming the placeholder service explicitly counts the same as naming none.
    if (!value.empty() && value != kServiceNone) configured = true;
  }
  // The canonical field keeps the form without this default; GetSpec() shows it.
  if (!configured) mutable_reserved_options()[kServiceName] = kServiceNone;
}

absl::StatusOr<ComponentClientSpec> ComponentClientSpec::Parse(std::string_view spec) {
  return ParseSpec<ComponentClientSpec>(spec);
}

std::set<std::string> ComponentClientSpec::GetServiceNames() const {
  std::set<std::string> names;
  for (const std::string& suffix : service_name_suffixes_) {
    std::string value = GetReservedValue(absl::StrCat(kServiceName, suffix));
    // Equal names merge in the set. A value with alternatives such as "x|lm" stays one name here;
    // the client factory splits it.
    if (!value.empty()) names.insert(std::move(value));
  }
  return names;
}

bool ComponentClientSpec::IsStartCondition() const {
  // Compares the text, not the parsed number, so "00" is no start here, while the worker form
  // compares iteration_.
  return is_sequential_given() && GetReservedValue(kIteration) == "0";
}

absl::StatusOr<ComponentServiceSpec> ComponentServiceSpec::Parse(std::string_view spec) {
  return ParseSpec<ComponentServiceSpec>(spec);
}

}  // namespace nlp
