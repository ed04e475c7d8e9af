/*
 * Keeps up to two loaded dictionaries and runs texts through one of them or through both in a row.
 * A load fills the slots and then sets pivot_, which chooses the one-leg or two-leg path, and
 * fully_loaded_, which the translate methods test before they use a slot. On the two-leg path the
 * first dictionary's output text becomes the second one's input. Loading must therefore come
 * first; until it succeeds, a text is answered as not ready. The mutex is held through a whole
 * translation, so no load or unload can empty a slot that is being read.
 */
#include "translating/native_app/dictionary/routing/dictionary_manager.h"

#include <utility>

#include "base/logging.h"
#include "translating/offline/service/service_util.h"

namespace translating::native_app::mergeddict {

using ::translating::offline::service::DictSpec;
using ::translating::offline::service::DictSpecEquivalent;
using ::translating::offline::service::TranslateRequest;
using ::translating::offline::service::TranslateResponse;

TranslateRequest AppTranslateRequest(std::string_view text) {
  TranslateRequest request;
  request.set_text(std::string(text));
  request.set_return_transliteration(false);
  request.set_return_lexicon(false);
  request.set_split_sentences(true);
  return request;
}

DictionaryManager::DictionaryManager(RoutesFactory routes_factory)
    : routes_factory_(std::move(routes_factory)) {}

DictErr DictionaryManager::LoadDictionaryUnsafe(const DictSpec& spec, int32_t slot) {
  LX_CHECK(slot == 0 || slot == 1) << "slot " << slot;
  std::shared_ptr<MergedDictionary>& held = dictionaries_[slot];
  // A held dictionary is one whose Load succeeded, because a failed one is reset below, so kDictOk
  // can be returned without loading again.
  if (held != nullptr && DictSpecEquivalent(held->dict_spec(), spec)) return kDictOk;
  held.reset();
  held = std::make_shared<MergedDictionary>(spec, routes_factory_);
  const DictErr r = held->Load();
  // A dictionary that failed is dropped, so that the next load reads its files afresh.
  if (r != kDictOk) held.reset();
  return r;
}

DictErr DictionaryManager::LoadDictionary(const DictSpec& spec) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Slot 1 is left as it is. With pivot_ false, neither FullyLoaded nor DoTranslate looks at it.
  const DictErr r = LoadDictionaryUnsafe(spec, 0);
  pivot_ = false;
  fully_loaded_ = (r == kDictOk);
  return r;
}

DictErr DictionaryManager::LoadDictionaryBridged(const DictSpec& first, const DictSpec& second) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Each slot is compared on its own. Going from de-en plus en-fr to de-en plus en-it keeps slot 0
  // and rebuilds slot 1 only.
  DictErr r = LoadDictionaryUnsafe(first, 0);
  if (r == kDictOk) r = LoadDictionaryUnsafe(second, 1);
  if (r == kDictOk) {
    pivot_ = true;
    fully_loaded_ = true;
  } else {
    // A failed leg has emptied its slot; a manager still marked loaded from an earlier
    // success would translate through it.
    fully_loaded_ = false;
  }
  return r;
}

DictErr DictionaryManager::UnloadDictionaryUnsafe(int32_t slot) {
  LX_CHECK(slot == 0 || slot == 1) << "slot " << slot;
  dictionaries_[slot].reset();
  return kDictOk;
}

DictErr DictionaryManager::UnloadDictionary() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  UnloadDictionaryUnsafe(0);
  if (pivot_) UnloadDictionaryUnsafe(1);
  fully_loaded_ = false;
  return kDictOk;
}

bool DictionaryManager::FullyLoaded(std::string_view source, std::string_view target) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!fully_loaded_) return false;
  if (!pivot_) return dictionaries_[0] != nullptr && dictionaries_[0]->IsFullyLoaded(source, target);
  // Each leg is asked about its outer language alone: for de to fr, slot 0 is asked about de and
  // slot 1 about fr.
  return dictionaries_[0] != nullptr && dictionaries_[1] != nullptr &&
         dictionaries_[0]->IsFullyLoaded(source, "") && dictionaries_[1]->IsFullyLoaded("", target);
}

TranslateResponse DictionaryManager::DoTranslate(const TranslateRequest& request) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  TranslateResponse response;
  if (!fully_loaded_ || dictionaries_[0] == nullptr || (pivot_ && dictionaries_[1] == nullptr)) {
    response.set_result(translating::offline::service::RESULT_ERROR_NOT_READY);
    return response;
  }
  if (!pivot_) return dictionaries_[0]->DoTranslate(request);

  // The transliteration flag stays on for this leg, since the transliteration of the user's own
  // text can come only from here.
  TranslateRequest first = request;
  first.set_return_lexicon(false);
  TranslateResponse r1 = dictionaries_[0]->DoTranslate(first);
  // Translating the first leg's empty or partial output would pass garbage off as a
  // translation: a failed first leg is the answer.
  if (r1.result() >= translating::offline::service::RESULT_ERROR_CORRUPTED) {
    r1.clear_lexicon();
    return r1;
  }
  // Copied from the caller's request, so options such as sentence splitting hold for both legs.
  TranslateRequest second = request;
  second.set_return_lexicon(false);
  second.set_text(r1.translation());
  TranslateResponse r2 = dictionaries_[1]->DoTranslate(second);
  if (request.return_transliteration()) {
    // The second leg's source is the English text, so its own source transliteration would
    // describe the wrong text.
    r2.set_source_transliteration(r1.source_transliteration());
  }
  return r2;
}

bool DictionaryManager::DoTranslate(std::span<const std::string_view> inputs,
                                    lexora::ThreadPool* pool, int32_t num_pbmt_decoders,
                                    std::vector<std::string>* outputs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Tested before outputs, which lets a caller with no inputs pass null.
  if (inputs.empty()) return true;
  LX_CHECK(outputs != nullptr) << "outputs";
  if (!fully_loaded_ || dictionaries_[0] == nullptr || (pivot_ && dictionaries_[1] == nullptr)) {
    return false;
  }
  const DecoderWorkerOption option(pool, num_pbmt_decoders);
  if (!dictionaries_[0]->DoTranslate(inputs, option, outputs)) return false;
  if (!pivot_) return true;
  // The views point into the strings of *outputs, so the second leg writes to a vector of its own
  // and replaces *outputs only when it is done.
  const std::vector<std::string_view> views(outputs->begin(), outputs->end());
  std::vector<std::string> second;
  if (!dictionaries_[1]->DoTranslate(views, option, &second)) return false;
  *outputs = std::move(second);
  return true;
}

}  // namespace translating::native_app::mergeddict
