// Creation of registered models by type name: a registry key first, else an alias of a
// key, else nothing. An unknown name is not an error here; callers that must explain a
// missing model say so in their own status.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_REGISTERER_MODEL_FACTORY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_REGISTERER_MODEL_FACTORY_H_

#include <string>

#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"

namespace z18a_vuvir::engine::storage_utils {

// Registerer is a lexora::Registry<Interface> (which keeps its own aliases, so the alias
// registerer only names the same table).
template <typename Interface, typename Registerer, typename AliasRegisterer = Registerer>
struct RegistererModelFactory {
  // A new, empty model owned by the caller, or null for a name without a class.
  static Interface* CreateByTypeName(const std::string& type_name) {
    return Registerer::Global().Create(type_name).release();
  }
  // Whether the name is a key, or an alias whose target is a key.
  static bool IsValidTypeName(const std::string& type_name) {
    return Registerer::Global().IsRegistered(type_name);
  }
};

using DataModelFactory =
    RegistererModelFactory<hmm::DataModelInterface, hmm::DataModelInterfaceRegisterer,
                           hmm::DataModelInterfaceAliasRegisterer>;

}  // namespace z18a_vuvir::engine::storage_utils

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_REGISTERER_MODEL_FACTORY_H_
