/*
 * Runs the creation once, under the mutex, and keeps its outcome, pointer or error, for later
 * callers. A ready-made translator fills that outcome at once, so create_ is not needed.
 */
#include "translating/native_app/dictionary/state/lazy_offline_translator.h"

#include <utility>

namespace translating::native_app::mergeddict {

LazyOfflineTranslator::LazyOfflineTranslator(Create create) : create_(std::move(create)) {}

LazyOfflineTranslator::LazyOfflineTranslator(std::unique_ptr<Translator> translator)
    : created_(std::move(translator)) {}

absl::StatusOr<LazyOfflineTranslator::Translator*> LazyOfflineTranslator::Get() const {
  absl::MutexLock lock(&mutex_);
  if (!created_.has_value()) {
    created_ = create_();
    // What the creation captured (the model's locations) is not needed again.
    create_ = nullptr;
    // An OK creation holding null is stored as an error.
    if (created_->ok() && **created_ == nullptr) {
      *created_ = absl::InternalError("The neural model's creation gave no translator");
    }
  }
  if (!created_->ok()) return created_->status();
  // Ownership stays here; the pointer dies with this object.
  return created_->value().get();
}

absl::Status LazyOfflineTranslator::refusal() const {
  absl::MutexLock lock(&mutex_);
  return created_.has_value() ? created_->status() : absl::OkStatus();
}

}  // namespace translating::native_app::mergeddict
