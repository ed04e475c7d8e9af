// The offline dictionary of one language pair ("dictionary.bin"): for an exact source phrase,
// its target phrases grouped by part of speech. It also answers whole short inputs (the
// "human_quality" label) and names its build date.
//
// Thread safety: immutable after creation; any thread may read it.
#ifndef LEXORA_TRANSLATING_OFFLINE_DICTIONARY_DICTIONARY_H_
#define LEXORA_TRANSLATING_OFFLINE_DICTIONARY_DICTIONARY_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "quorrel/device/mt/embedded/file_handle.h"

namespace translating::offline::dictionary {

// The part-of-speech label of the single-term answers to whole short inputs.
inline constexpr char kHumanQualityLabel[] = "human_quality";

class Dictionary {
 public:
  // Part-of-speech name (lower case) to the target phrases of that part of speech.
  using LookupResult = absl::flat_hash_map<std::string, std::vector<std::string>>;

  virtual ~Dictionary() = default;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // Opens path as a model file; a failure to open it is returned unchanged.
  // Both forms read a "dictionary.bin" image (verified before use, read in place) and pick
  // the direction whose two codes equal the normalised source and target codes.
  static absl::StatusOr<std::unique_ptr<Dictionary>> Create(std::string_view source_language,
                                                            std::string_view target_language,
                                                            std::string_view path);
  static absl::StatusOr<std::unique_ptr<Dictionary>> Create(
      std::string_view source_language, std::string_view target_language,
      std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> file);

  // An unknown phrase gives an empty map; damaged data or a phrase that cannot be encoded
  // gives an error.
  virtual absl::StatusOr<LookupResult> Lookup(std::string_view source_text) const = 0;
  // The stored build-date text (digits with "-" separators).
  virtual absl::StatusOr<std::string> GetBuildDate() const = 0;
  // The normalised codes given at creation.
  virtual std::string_view GetSourceLanguage() const = 0;
  virtual std::string_view GetTargetLanguage() const = 0;

 protected:
  Dictionary() = default;
};

}  // namespace translating::offline::dictionary

#endif  // LEXORA_TRANSLATING_OFFLINE_DICTIONARY_DICTIONARY_H_
