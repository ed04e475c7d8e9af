// Segmentation model providers: named objects in a process-wide registry that hand out a
// model's task context, network parameters and character tables. A segmenter is built from
// a provider name; the character features find their provider through the name stored in
// the task context under GetTaskContextParameterName().
//
// The registry and the cached-registration table live until the process ends, each under
// its own mutex. Whoever looks a provider up does not own it: a provider registered with
// RegisterModelProvider is never removed, a scoped one lives as long as its registrar.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_MODEL_PROVIDER_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_MODEL_PROVIDER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "nlp/pelk/components/common/mobile/embedding_network_params.h"
#include "nlp/pelk/components/common/mobile/task_context.h"

namespace nlp_pelk::mobile::segmenter {

class ModelProvider {
 public:
  // Keys view bytes that the provider keeps alive (a compiled-in model's constant lists).
  using CharMap = absl::flat_hash_map<absl::string_view, int>;

  virtual ~ModelProvider() = default;

  // The base implementation does nothing and returns false.
  virtual bool Init(std::string_view /*spec*/) { return false; }
  // Null when the provider has none.
  virtual const TaskContext* GetTaskContext() const = 0;
  virtual const EmbeddingNetworkParams* GetNnParams() const = 0;
  // Character (one UTF-8 character) and character-bigram (two characters) identifiers.
  virtual const CharMap& GetCharMap() const = 0;
  virtual const CharMap& GetCharBigramMap() const = 0;

  // "segmentation-model-provider-#%12".
  static const std::string& GetTaskContextParameterName();
};

// Takes ownership. False, and `provider` deleted, when the name is taken (the first stays).
bool RegisterModelProvider(const std::string& name, std::unique_ptr<ModelProvider> provider);

// Null when unknown.
ModelProvider* GetModelProvider(const std::string& name);

// The provider named by the context's GetTaskContextParameterName() parameter; null when
// absent or unknown, and (after the error line "context is nullptr") for a null context.
ModelProvider* GetModelProvider(const TaskContext* context);

// The first attempt under `name` calls `factory` and registers what it produced when it
// returns true; every later call returns that first outcome without calling it again.
// Returns `name` on success, "" otherwise. REQUIRES: `factory` is not empty.
std::string RegisterModelProviderCached(
    const std::string& name,
    const std::function<bool(std::unique_ptr<ModelProvider>*)>& factory);

// Registers a provider under a generated name "scoped-provider" + 16 lower-case hexadecimal
// numbers 0..255 without padding, trying at most 8 names; removes and deletes it on
// destruction. Neither copyable nor movable: its lifetime is the provider's.
class ScopedModelProviderRegistrar {
 public:
  explicit ScopedModelProviderRegistrar(std::unique_ptr<ModelProvider> provider);
  ScopedModelProviderRegistrar(const ScopedModelProviderRegistrar&) = delete;
  ScopedModelProviderRegistrar& operator=(const ScopedModelProviderRegistrar&) = delete;
  ~ScopedModelProviderRegistrar();

  // The name to store under GetTaskContextParameterName(); "" when all 8 names were taken
  // (the provider is then deleted).
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace nlp_pelk::mobile::segmenter

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_MODEL_PROVIDER_H_
