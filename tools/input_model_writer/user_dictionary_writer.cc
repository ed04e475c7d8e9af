/*
 * Creates a user dictionary by class name, inserts the pairs one by one under a simulated clock,
 * and returns the persisted bytes as a string. Any step that fails ends the work with an empty
 * string, so no partial image is returned.
 */
#include "tools/input_model_writer/user_dictionary_writer.h"

#include <cstdint>
#include <memory>
#include <string>

#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace lexora::tools::input_model_writer {

namespace hmm = ::z18a_vuvir::engine::hmm;

std::string UserDictionaryImage(std::string_view class_name, const std::vector<UserPair>& pairs,
                                uint32_t token_category) {
  std::unique_ptr<hmm::DataModelInterface> model =
      hmm::DataModelInterfaceRegisterer::Global().Create(std::string(class_name));
  // Null both for a name that creates no model and for a registered model that is not a user
  // dictionary.
  auto* dictionary = dynamic_cast<hmm::UserDictionary*>(model.get());
  if (dictionary == nullptr) return {};
  int64_t now = 0;
  // The clock reads `now` by reference, so changing it before each insert sets that pair's time.
  dictionary->set_clock([&now] { return now; });
  hmm::proto::LoadOption option;
  option.set_token_category(token_category);
  if (!dictionary->Initialize(option)) return {};
  for (const UserPair& pair : pairs) {
    // Widened before multiplying: day 65535 gives 5662224000 seconds, too large for 32 bits.
    now = int64_t{pair.last_used_day} * 86400;
    if (!dictionary->InsertOrUpdate(pair.key, pair.value, pair.count, pair.modified,
                                    pair.unexpanded, pair.target_key, pair.key_type)) {
      return {};
    }
  }
  z18a_vuvir::engine::MemoryChunk chunk;
  z18a_vuvir::engine::MemoryChunkStoragePersister persister(&chunk);
  if (!dictionary->Persist(&persister)) return {};
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                     static_cast<size_t>(chunk.GetSize()));
}

}  // namespace lexora::tools::input_model_writer
