// The neural translator of a loaded package, created from its model files when a sentence
// first needs it. Creating one maps every model file and checks the model (its verifier,
// its signatures, the vocabularies' character maps): a package whose requests the
// dictionary or the phrase-based decoder answer should not pay for that at every load.
//
// Thread safety: any thread may call Get and refusal; the first Get creates, and the
// others wait for it. Translate calls on the translator are serialised by the caller, as on
// any translator.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_LAZY_OFFLINE_TRANSLATOR_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_LAZY_OFFLINE_TRANSLATOR_H_

#include <functional>
#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "translating/offline/translator/api/translator.h"

namespace translating::native_app::mergeddict {

class LazyOfflineTranslator {
 public:
  using Translator = translating::offline::translator::Translator;
  // Creates the translator, or says why the model is refused. It must own (or copy) what
  // it reads: it runs long after the load that made it, once, and is then released.
  using Create = std::function<absl::StatusOr<std::unique_ptr<Translator>>()>;

  explicit LazyOfflineTranslator(Create create);
  // One created already: Get returns it.
  explicit LazyOfflineTranslator(std::unique_ptr<Translator> translator);
  LazyOfflineTranslator(const LazyOfflineTranslator&) = delete;
  LazyOfflineTranslator& operator=(const LazyOfflineTranslator&) = delete;

  // The translator, created by the first call; every later call returns the first one's
  // outcome without creating again. Never null when OK.
  absl::StatusOr<Translator*> Get() const;
  // Why the first Get refused the model; OK before any Get and after one that created it.
  absl::Status refusal() const;

 private:
  mutable absl::Mutex mutex_;
  mutable Create create_ ABSL_GUARDED_BY(mutex_);
  // Set by the first Get: the translator or, refused, why.
  mutable std::optional<absl::StatusOr<std::unique_ptr<Translator>>> created_
      ABSL_GUARDED_BY(mutex_);
};

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_LAZY_OFFLINE_TRANSLATOR_H_
