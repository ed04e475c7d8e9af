/*
 * Creates tries and trie builders by type name: a name is first checked against a fixed list, then
 * handed to the matching registry. Trie creation logs a name that yields nothing, whether unknown
 * or not registered. Builder creation refuses the darts-clone name with an error line and an
 * unknown name silently.
 */
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"

#include "base/logging.h"

namespace z18a_vuvir::engine::hmm {
namespace {

bool IsKnownTrieTypeName(std::string_view name) {
  return name == kDATrieTypeName || name == kDartsCloneTrieTypeName ||
         name == kMarisaTrieTypeName || name == kVariableValueLengthTrieTypeName;
}

void LogInvalidTrieTypeName(std::string_view name) {
  LX_LOG(ERROR) << "Invalid trie type name: " << name;
}

}  // namespace

std::unique_ptr<TrieInterface> TrieFactory::CreateByTypeName(const std::string& name) {
  // A known name whose class is not linked in is as unusable as an unknown one.
  std::unique_ptr<TrieInterface> trie;
  if (IsKnownTrieTypeName(name)) trie = TrieRegistry::Global().Create(name);
  if (trie == nullptr) LogInvalidTrieTypeName(name);
  return trie;
}

bool TrieFactory::IsValidTypeName(const std::string& name) {
  if (IsKnownTrieTypeName(name)) return true;
  LogInvalidTrieTypeName(name);
  return false;
}

std::unique_ptr<TrieBuilderInterface> TrieBuilderFactory::CreateBuilderByTrieName(
    std::string_view name) {
  // Tested before the general check because this name is in the known list and would otherwise
  // reach the registry.
  if (name == kDartsCloneTrieTypeName) {
    LX_LOG(ERROR) << "Does not support building darts-clone in client.";
    return nullptr;
  }
  if (!IsKnownTrieTypeName(name)) return nullptr;
  return TrieBuilderRegistry::Global().Create(name);
}

}  // namespace z18a_vuvir::engine::hmm
