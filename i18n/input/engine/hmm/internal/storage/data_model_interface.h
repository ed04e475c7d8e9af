// The loadable data model of the input engine and its registry.
//
// Every model the engine loads from data (dictionaries, language models, tables) is a
// DataModelInterface: created empty by its registered type name or an alias, then loaded
// once from a memory chunk (or, for a few, from a file), then only read. Loaded models are
// shared through counted holders (DataModelHolder) whose tag 1 marks a model made obsolete
// by its data manager.
//
// Registration, one line per class in the class's own source file (of an ALWAYSLINK
// library, so that the linker keeps it):
//
//   LX_REGISTER_DATA_MODEL(BloomFilterBlacklist, "BloomFilterBlacklist", "PostprocesseTable")
//
// registers the class under the key and then each alias; a taken key or alias keeps its
// first registration. A key is never given itself as alias: the registry refuses it, and
// a name resolves as a key first anyway.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DATA_MODEL_INTERFACE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DATA_MODEL_INTERFACE_H_

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/registry.h"
#include "i18n/input/engine/hmm/internal/storage/tagged_refcounted_ptr.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

class DataModelInterface {
 public:
  virtual ~DataModelInterface() = default;

  // Reads the model from the start of the chunk (which it may keep, and with it the
  // mapping) and returns the bytes of the chunk it occupies. `load_option` is a serialised
  // LoadOption message, or empty. Default: an unimplemented status.
  virtual absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                                     const std::string& load_option);
  // Loads the model from a file. Default: an unimplemented status.
  virtual absl::Status LoadFromFile(const std::string& path, const std::string& load_option);
};

// Keys and aliases of every loadable model class. Aliases live in the same registry, so
// the alias registerer is the registerer itself.
using DataModelInterfaceRegisterer = lexora::Registry<DataModelInterface>;
using DataModelInterfaceAliasRegisterer = DataModelInterfaceRegisterer;

// A shared loaded model and the handle that owns one reference on it.
using DataModelHolder = TaggedRefcountedPtr<DataModelInterface>;
using DataModelHandle = refcount::reffed_ptr<DataModelHolder>;

// Registers T (default-constructible) under `key`, then each alias. Returns whether the
// key was new.
template <typename T>
bool RegisterDataModel(std::string_view key, std::initializer_list<std::string_view> aliases,
                       std::string_view file, int line) {
  const bool registered = DataModelInterfaceRegisterer::Global().Register(
      key, [] { return std::unique_ptr<DataModelInterface>(new T); }, file, line);
  for (std::string_view alias : aliases) {
    DataModelInterfaceRegisterer::Global().RegisterAlias(alias, key);
  }
  return registered;
}

}  // namespace z18a_vuvir::engine::hmm

// __COUNTER__ keeps the registrars of several files apart when they share one translation
// unit in a batched build.
#define LX_REGISTER_DATA_MODEL(Class, key, ...)                                          \
  namespace {                                                                            \
  const bool LX_INTERNAL_REGISTRY_CONCAT(lx_data_model_registered_, __COUNTER__) =       \
      ::z18a_vuvir::engine::hmm::RegisterDataModel<Class>((key), {__VA_ARGS__}, __FILE__, \
                                                          __LINE__);                     \
  }

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DATA_MODEL_INTERFACE_H_
