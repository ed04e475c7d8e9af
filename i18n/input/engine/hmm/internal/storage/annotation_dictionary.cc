/*
 * Loads, looks up, measures and writes an unframed run of string pairs. Loading fills the hash
 * map, lookups return views into it, and writing walks it again. FramedSize must agree with the
 * framing of the aligned reader and persister, or the announced size and the stored bytes would
 * differ.
 */
#include "i18n/input/engine/hmm/internal/storage/annotation_dictionary.h"

#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// Length header, bytes and padding: "abcd" gives 4 + 4 + 0 = 8, "hello" gives 4 + 5 + 7 = 16, an
// empty string 8.
size_t FramedSize(const std::string& text) {
  return 4 + text.size() + buffer_utils::PaddingOf(4 + text.size(), AnnotationDictionary::kAlignment);
}

}  // namespace

absl::StatusOr<size_t> AnnotationDictionary::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& /*load_option*/) {
  annotations_.clear();
  const uint8_t* base = chunk.GetConstBasePointer();
  const size_t size = static_cast<size_t>(chunk.GetSize());
  size_t cursor = 0;
  while (cursor < size) {
    const size_t pair_start = cursor;
    std::string key;
    std::string annotation;
    // The string reader passes over padding it does not check: a pair whose padding is
    // cut leaves the cursor beyond the image.
    if (!buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(base, size, kAlignment, &cursor,
                                                                &key) ||
        !buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(base, size, kAlignment, &cursor,
                                                                &annotation) ||
        cursor > size) {
      // Pairs read before the damaged one are dropped too.
      annotations_.clear();
      return absl::InvalidArgumentError(
          absl::StrCat("Truncated annotation dictionary: the pair at offset ", pair_start,
                       " does not fit in the ", size, " bytes of the image."));
    }
    annotations_.insert_or_assign(std::move(key), std::move(annotation));
  }
  // The loop ends with the cursor exactly at `size`, since a cursor beyond it was refused above.
  return size;
}

std::optional<std::string_view> AnnotationDictionary::LookUp(std::string_view text) const {
  const auto it = annotations_.find(absl::string_view(text.data(), text.size()));
  if (it == annotations_.end()) return std::nullopt;
  // The view points into the map, so a later Insert or load may invalidate it.
  return std::string_view(it->second);
}

// Repeated keys count once, so this can be less than the size that was loaded.
size_t AnnotationDictionary::GetSerializedSizeInBytes() const {
  size_t size = 0;
  for (const auto& [key, annotation] : annotations_) {
    size += FramedSize(key) + FramedSize(annotation);
  }
  return size;
}

bool AnnotationDictionary::Persist(StoragePersisterInterface* persister) const {
  for (const auto& [key, annotation] : annotations_) {
    if (!buffer_utils::PersistStringAligned(key, kAlignment, persister) ||
        !buffer_utils::PersistStringAligned(annotation, kAlignment, persister)) {
      // Strings written before the failure stay with the persister.
      return false;
    }
  }
  return true;
}

void AnnotationDictionary::Insert(std::string key, std::string annotation) {
  annotations_.insert_or_assign(std::move(key), std::move(annotation));
}

LX_REGISTER_DATA_MODEL(AnnotationDictionary, "AnnotationDictionary")

}  // namespace z18a_vuvir::engine::hmm
