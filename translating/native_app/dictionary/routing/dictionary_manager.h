// The dictionaries of one translator: a direct pair in one slot, or a pair of two
// non-English languages bridged through English in two slots (source to English, English
// to target), and the translate entry points over them.
//
// Thread safety: loads, unloads, translations and the pair form of FullyLoaded hold one
// recursive mutex for their whole run; FullyLoaded() reads an atomic flag.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_DICTIONARY_MANAGER_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_DICTIONARY_MANAGER_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_pool.h"
#include "translating/native_app/dictionary/routing/merged_dictionary.h"
#include "translating/native_app/dictionary/state/package_file.h"
#include "translating/offline/service/service.pb.h"

namespace translating::native_app::mergeddict {

class DictionaryManager {
 public:
  // routes_factory is handed to every dictionary the manager makes (tests put fakes of the
  // translation engines there); null means the package's own routes.
  explicit DictionaryManager(RoutesFactory routes_factory = nullptr);
  DictionaryManager(const DictionaryManager&) = delete;
  DictionaryManager& operator=(const DictionaryManager&) = delete;

  // Keeps a loaded dictionary whose DictSpec is equivalent (fields 1 to 6) without touching
  // a file. A failed load leaves nothing loaded.
  DictErr LoadDictionary(const translating::offline::service::DictSpec& spec);
  // first: source to English; second: English to target. The second is loaded only when the
  // first succeeded; any failure leaves the manager not loaded.
  DictErr LoadDictionaryBridged(const translating::offline::service::DictSpec& first,
                                const translating::offline::service::DictSpec& second);
  DictErr UnloadDictionary();

  bool FullyLoaded() const { return fully_loaded_.load(); }
  bool FullyLoaded(std::string_view source, std::string_view target) const;

  // RESULT_ERROR_NOT_READY with nothing else set while not loaded. A bridged translation
  // takes its translation from the second leg, its source transliteration from the first
  // and never carries a lexicon; a first leg that fails is answered as it stands.
  translating::offline::service::TranslateResponse DoTranslate(
      const translating::offline::service::TranslateRequest& request);
  // REQUIRES: outputs given; num_pbmt_decoders >= 1. True for no inputs.
  bool DoTranslate(std::span<const std::string_view> inputs, lexora::ThreadPool* pool,
                   int32_t num_pbmt_decoders, std::vector<std::string>* outputs);

 private:
  // REQUIRES: mutex_ held, slot 0 or 1.
  DictErr LoadDictionaryUnsafe(const translating::offline::service::DictSpec& spec, int32_t slot);
  // REQUIRES: mutex_ held, slot 0 or 1.
  DictErr UnloadDictionaryUnsafe(int32_t slot);

  mutable std::recursive_mutex mutex_;
  std::array<std::shared_ptr<MergedDictionary>, 2> dictionaries_;
  bool pivot_ = false;
  std::atomic<bool> fully_loaded_{false};  // the last load succeeded; translations need it
  RoutesFactory routes_factory_;
};

// The request the app sends for one text: split into sentences, the translation alone (no
// transliteration, no lexicon). Whatever measures the app's translations sends the same.
translating::offline::service::TranslateRequest AppTranslateRequest(std::string_view text);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_DICTIONARY_MANAGER_H_
