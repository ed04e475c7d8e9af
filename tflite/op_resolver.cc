/*
 * Stores kernel registrations in two maps, keyed by operator code or custom name together with
 * version, and looks them up by exact match. Adding a version range stores one stamped copy per
 * version, so lookups need no range logic, and a later addition under the same key replaces the
 * earlier one.
 */
#include "tflite/op_resolver.h"

namespace tflite {

const TfLiteRegistration* MutableOpResolver::FindOp(BuiltinOperator op, int version) const {
  auto it = builtins_.find({static_cast<int>(op), version});
  return it == builtins_.end() ? nullptr : &it->second;
}

const TfLiteRegistration* MutableOpResolver::FindOp(const char* op, int version) const {
  // Constructing a std::string from null is undefined, so null is answered first.
  if (op == nullptr) return nullptr;
  auto it = customs_.find({std::string(op), version});
  return it == customs_.end() ? nullptr : &it->second;
}

void MutableOpResolver::AddBuiltin(BuiltinOperator op, const TfLiteRegistration* registration,
                                   int version) {
  AddBuiltin(op, registration, version, version);
}

void MutableOpResolver::AddBuiltin(BuiltinOperator op, const TfLiteRegistration* registration,
                                   int min_version, int max_version) {
  if (registration == nullptr) return;
  // Both ends are included: 1 to 3 stores three entries, and a minimum above the maximum stores
  // none.
  for (int version = min_version; version <= max_version; ++version) {
    TfLiteRegistration copy = *registration;
    copy.builtin_code = static_cast<int32_t>(op);
    copy.custom_name = nullptr;
    copy.version = version;
    builtins_[{static_cast<int>(op), version}] = copy;
  }
}

void MutableOpResolver::AddCustom(const char* name, const TfLiteRegistration* registration,
                                  int version) {
  AddCustom(name, registration, version, version);
}

void MutableOpResolver::AddCustom(const char* name, const TfLiteRegistration* registration,
                                  int min_version, int max_version) {
  if (name == nullptr || registration == nullptr) return;
  for (int version = min_version; version <= max_version; ++version) {
    auto [it, inserted] = customs_.insert_or_assign({std::string(name), version}, *registration);
    it->second.builtin_code = static_cast<int32_t>(BuiltinOperator::CUSTOM);
    // custom_name points into the map's own key, so it does not depend on the caller's string and
    // stays valid while the entry exists.
    it->second.custom_name = it->first.first.c_str();
    it->second.version = version;
  }
}

void MutableOpResolver::AddAll(const MutableOpResolver& other) {
  for (const auto& [key, registration] : other.builtins_) {
    builtins_[key] = registration;
  }
  // Customs go through AddCustom so that custom_name points at this map's key; a plain copy would
  // still point into `other`.
  for (const auto& [key, registration] : other.customs_) {
    AddCustom(key.first.c_str(), &registration, key.second);
  }
}

}  // namespace tflite
