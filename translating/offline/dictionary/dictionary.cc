/*
 * Answers phrase lookups from a memory-mapped two-way dictionary file. Creation maps the file,
 * verifies its flatbuffer, picks the direction that fits the requested languages and maps one trie
 * per language. A lookup turns the source text into a key id, uses that id to find a slice of the
 * content vectors, groups the slice by part of speech and turns each target id back into text
 * through the other trie. Loading must succeed before the first lookup, which relies on the
 * pointers and vector sizes checked there.
 */
#include "translating/offline/dictionary/dictionary.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "flatbuffers/flatbuffers.h"
#include "marisa/agent.h"
#include "marisa/exception.h"
#include "marisa/trie.h"
#include "nlp/lex/part_of_speech.pb.h"
#include "nlp/nmt/data/public/language_util.h"
#include "translating/offline/caskhold/file_handle.h"
#include "translating/offline/dictionary/dictionary_generated.h"
#include "translating/offline/dictionary/trie_image.h"

namespace translating::offline::dictionary {
namespace {

using ::quorrel::device::mt::embedded::FileHandle;

constexpr char kCorrupted[] = "Dictionary flatbuffer corrupted.";
// Flatbuffers cannot address larger buffers, so Load tests the length before it builds the
// verifier.
constexpr size_t kMaxBufferSize = std::numeric_limits<int32_t>::max();
constexpr size_t kMaxLoggedElements = 100;
// marisa reads its image as 64-bit words.
constexpr uintptr_t kTrieAlignment = alignof(uint64_t);

// Formats at most 100 items for the log. The limit is tested before an item is added, so exactly
// 100 items print in full and the 101st becomes ", ...".
template <typename Range>
std::string LimitedList(const Range& items) {
  std::string text = "[";
  size_t n = 0;
  for (const auto& item : items) {
    if (n == kMaxLoggedElements) {
      text += ", ...";
      break;
    }
    if (n++ > 0) text += ", ";
    absl::StrAppend(&text, item);
  }
  text += "]";
  return text;
}

// Flatbuffers gives null for an absent string field; callers see that as empty text.
std::string_view StringOrEmpty(const flatbuffers::String* s) {
  return s == nullptr ? std::string_view() : std::string_view(s->data(), s->size());
}

// The dictionary over one verified "dictionary.bin" image. The tries and the mapping table
// point into the file's bytes (or into trie_copies_ for a trie image the file holds at an
// address marisa cannot read in place), so the handle lives as long as the dictionary.
class FlatBufferDictionary final : public Dictionary {
 public:
  // Both codes are normalised here, as the file's codes are in Load, so that the two sides can be
  // compared directly.
  FlatBufferDictionary(std::string_view source_language, std::string_view target_language,
                       std::shared_ptr<const FileHandle> file)
      : file_(std::move(file)),
        source_language_(nlp::nmt::data::NormalizeLanguageCode(source_language)),
        target_language_(nlp::nmt::data::NormalizeLanguageCode(target_language)) {}

  // Must succeed before Lookup is called; until then the tries are unmapped and source_to_target_
  // may be null.
  absl::Status Load();

  absl::StatusOr<LookupResult> Lookup(std::string_view source_text) const override;
  absl::StatusOr<std::string> GetBuildDate() const override { return build_date_; }
  std::string_view GetSourceLanguage() const override { return source_language_; }
  std::string_view GetTargetLanguage() const override { return target_language_; }

 private:
  // The slot chooses the buffer in trie_copies_, 0 for the source and 1 for the target, so one
  // trie's copy never replaces bytes the other points to.
  absl::Status MapTrie(const flatbuffers::Vector<uint8_t>& image, int slot, marisa::Trie* trie);

  // Declared before the tries, as are the copies: members are destroyed in reverse order, so the
  // bytes outlive the tries that point into them.
  std::shared_ptr<const FileHandle> file_;
  std::string trie_copies_[2];
  marisa::Trie source_trie_;
  marisa::Trie target_trie_;
  const IndexAndContentVectorFb* source_to_target_ = nullptr;  // into file_
  std::string source_language_;
  std::string target_language_;
  std::string build_date_;
};

absl::Status FlatBufferDictionary::MapTrie(const flatbuffers::Vector<uint8_t>& image, int slot,
                                           marisa::Trie* trie) {
  const void* data = image.data();
  // An image at an address such as 0x1004 leaves remainder 4 and is copied; one at 0x1008 is used
  // in place.
  if (reinterpret_cast<uintptr_t>(data) % kTrieAlignment != 0) {
    std::string& copy = trie_copies_[slot];
    copy.assign(reinterpret_cast<const char*>(image.data()), image.size());
    data = copy.data();
  }
  // marisa trusts the indexes and links of an image it maps: a damaged one would make a
  // lookup read outside it or never end.
  if (absl::Status damaged =
          CheckTrieImage(std::string_view(static_cast<const char*>(data), image.size()));
      !damaged.ok()) {
    return absl::DataLossError(
        absl::StrCat("Dictionary trie image is malformed: ", damaged.message()));
  }
  // map keeps pointing into the given bytes instead of copying them. marisa reports errors by
  // throwing, so they are turned into a status here.
  try {
    trie->map(data, image.size());
  } catch (const marisa::Exception& e) {
    return absl::DataLossError(
        absl::StrCat("Dictionary trie image is malformed: ", e.what()));
  } catch (const std::exception& e) {
    return absl::DataLossError(absl::StrCat("Dictionary trie image is malformed: ", e.what()));
  }
  return absl::OkStatus();
}

absl::Status FlatBufferDictionary::Load() {
  const uint8_t* data = file_->data();
  const size_t length = file_->length();
  // An empty file has a null data pointer and is rejected along with oversized ones.
  if (data == nullptr || length > kMaxBufferSize) return absl::InternalError(kCorrupted);
  flatbuffers::Verifier verifier(data, length);
  // The generated accessors follow offsets without checking them, so nothing may be read from the
  // root before this passes.
  if (!VerifyBiDirectionDictionaryFbBuffer(verifier)) return absl::InternalError(kCorrupted);
  const BiDirectionDictionaryFb* root = GetBiDirectionDictionaryFb(data);

  const std::string x = nlp::nmt::data::NormalizeLanguageCode(StringOrEmpty(root->x_lang_code()));
  const std::string y = nlp::nmt::data::NormalizeLanguageCode(StringOrEmpty(root->y_lang_code()));
  if (root->x_trie() == nullptr || root->y_trie() == nullptr) {
    return absl::InternalError("Empty trie(s).");
  }
  const flatbuffers::Vector<uint8_t>* source_trie = nullptr;
  const flatbuffers::Vector<uint8_t>* target_trie = nullptr;
  // One file serves both directions. With x "de" and y "en", a request from "en" to "de" takes the
  // second branch: y_trie finds the source text, y_to_x maps it and x_trie spells the results.
  if (source_language_ == x && target_language_ == y) {
    source_trie = root->x_trie();
    target_trie = root->y_trie();
    source_to_target_ = root->x_to_y();
  } else if (source_language_ == y && target_language_ == x) {
    source_trie = root->y_trie();
    target_trie = root->x_trie();
    source_to_target_ = root->y_to_x();
  } else {
    return absl::InvalidArgumentError(absl::StrCat(
        "source or target lang codes are not valid. source_lang_code: ", source_language_,
        " target_lang_code: ", target_language_, " x_lang_code: ", x, " y_lang_code: ", y));
  }
  LX_RETURN_IF_ERROR(MapTrie(*source_trie, 0, &source_trie_));
  LX_RETURN_IF_ERROR(MapTrie(*target_trie, 1, &target_trie_));
  if (source_to_target_ == nullptr) {
    return absl::InternalError("source to target mapping doesn't exist.");
  }
  // The verifier lets absent parts through; a lookup needs all four vectors.
  const IndexVectorFb* index = source_to_target_->index();
  const ContentVectorFb* content = source_to_target_->content();
  if (index == nullptr || content == nullptr || index->offsets() == nullptr ||
      index->counts() == nullptr || content->phrase_encodings() == nullptr ||
      content->parts_of_speech() == nullptr) {
    return absl::InternalError("source to target mapping is incomplete.");
  }
  // With equal sizes, a bounds check on the offsets also covers the counts.
  if (index->offsets()->size() != index->counts()->size()) {
    return absl::InternalError("index vector size mismatch.");
  }
  // Likewise, one check of the slice against the phrase vector covers the parts of speech.
  if (content->phrase_encodings()->size() != content->parts_of_speech()->size()) {
    return absl::InternalError("content vector size mismatch.");
  }
  // Copied out of the file; an absent date becomes an empty string.
  build_date_ = std::string(StringOrEmpty(root->build_date()));
  return absl::OkStatus();
}

// Text that is not a key of the source trie gives an empty result, not an error. Errors mean that
// the dictionary's data does not fit together, and a single bad entry fails the whole lookup.
absl::StatusOr<Dictionary::LookupResult> FlatBufferDictionary::Lookup(
    std::string_view source_text) const {
  LookupResult result;
  int64_t encoding = -1;
  try {
    // The agent holds the query and the search state, so each call uses its own and the shared
    // tries stay unchanged.
    marisa::Agent agent;
    agent.set_query(source_text.data(), source_text.size());
    if (!source_trie_.lookup(agent)) return result;
    encoding = agent.key().id();
  } catch (const marisa::Exception& e) {
    return absl::DataLossError(absl::StrCat("Dictionary trie lookup failed: ", e.what()));
  }
  // The user's text stays out of the log; its key id is enough to follow a lookup.
  LX_VLOG(1) << "source_text: (" << source_text.size() << " bytes) encoding: " << encoding;
  const IndexVectorFb& index = *source_to_target_->index();
  const ContentVectorFb& content = *source_to_target_->content();
  // Load does not compare the number of trie keys with the index size, so the id is checked here
  // before it is used.
  if (encoding < 0 || encoding >= static_cast<int64_t>(index.offsets()->size())) {
    return absl::InvalidArgumentError(
        absl::StrCat("Source encoding: ", encoding, " is not valid."));
  }
  const auto e = static_cast<flatbuffers::uoffset_t>(encoding);
  // Held in 64 bits so that adding two 32-bit values cannot wrap. With 13 content entries, start
  // 10 and count 3 pass and read positions 10 to 12; count 4 is out of range.
  const uint64_t start = index.offsets()->Get(e);
  const uint64_t count = index.counts()->Get(e);
  if (start + count > content.phrase_encodings()->size()) {
    return absl::OutOfRangeError("Looking up index greater or equal to content vector size.");
  }
  // Groups in first-seen order, each in content order.
  std::vector<std::pair<int, std::vector<int32_t>>> groups;
  // Maps a part of speech to its position in groups. A position stays valid when the vector
  // reallocates, where a pointer would not. Parts 3, 5, 3 with phrases 7, 8, 9 give group 3 with 7
  // and 9, then group 5 with 8.
  absl::flat_hash_map<int, size_t> group_of;
  for (uint64_t i = start; i < start + count; ++i) {
    const auto pos = static_cast<flatbuffers::uoffset_t>(i);
    const int part_of_speech = content.parts_of_speech()->Get(pos);
    // The size is read before the append below, so it is the position the new group will get.
    auto [it, inserted] = group_of.try_emplace(part_of_speech, groups.size());
    if (inserted) groups.emplace_back(part_of_speech, std::vector<int32_t>());
    groups[it->second].second.push_back(content.phrase_encodings()->Get(pos));
  }
  for (const auto& [part_of_speech, encodings] : groups) {
    LX_VLOG(1) << "pos: " << part_of_speech << " phrases: " << LimitedList(encodings);
  }
  for (const auto& [part_of_speech, encodings] : groups) {
    // The conditional yields a temporary string, which the const reference keeps alive for the
    // whole loop body. A number outside the enum gives an empty name and ends the lookup with
    // NOT_FOUND.
    const std::string& name =
        nlp_lex::PartOfSpeech_IsValid(part_of_speech)
            ? nlp_lex::PartOfSpeech_Name(static_cast<nlp_lex::PartOfSpeech>(part_of_speech))
            : std::string();
    if (name.empty()) {
      return absl::NotFoundError(
          absl::StrCat("Cannot convert: ", part_of_speech, " to its Part of Speech Name"));
    }
    std::vector<std::string>& phrases = result[absl::AsciiStrToLower(name)];
    for (const int32_t phrase_encoding : encodings) {
      // Tested before the cast to an unsigned type below, which would turn -1 into a huge number.
      // Valid ids run from 0 to the number of target keys less one.
      LX_RET_CHECK(phrase_encoding >= 0) << "Invalid target phrase encoding.";
      if (static_cast<size_t>(phrase_encoding) >= target_trie_.size()) {
        return lexora::StatusBuilder(lexora::status_internal::RetCheckFailure(
                                         __FILE__, __LINE__,
                                         "phrase_encoding < target_trie_.size()"),
                                     __FILE__, __LINE__, lexora::StatusBuilder::Join::kSpace)
               << "Invalid target phrase encoding.";
      }
      try {
        marisa::Agent agent;
        // Queries by key id instead of by text; reverse_lookup then restores the key's characters.
        agent.set_query(static_cast<size_t>(phrase_encoding));
        target_trie_.reverse_lookup(agent);
        // The key's characters belong to the agent, so they are copied before it goes out of
        // scope.
        phrases.emplace_back(agent.key().ptr(), agent.key().length());
      } catch (const marisa::Exception& e) {
        return absl::DataLossError(
            absl::StrCat("Dictionary trie reverse lookup failed: ", e.what()));
      }
    }
  }
  // The guard skips the walk over the results when this log level is off.
  if (LX_VLOG_IS_ON(1)) {
    for (const auto& [name, phrases] : result) {
      LX_VLOG(1) << "pos: " << name << " phrases: " << LimitedList(phrases);
    }
  }
  return result;
}

}  // namespace

absl::StatusOr<std::unique_ptr<Dictionary>> Dictionary::Create(std::string_view source_language,
                                                               std::string_view target_language,
                                                               std::string_view path) {
  absl::StatusOr<std::shared_ptr<const FileHandle>> file = caskhold::FileHandle::Create(path);
  if (!file.ok()) return file.status();
  return Create(source_language, target_language, *std::move(file));
}

absl::StatusOr<std::unique_ptr<Dictionary>> Dictionary::Create(
    std::string_view source_language, std::string_view target_language,
    std::shared_ptr<const FileHandle> file) {
  // Load reads through the handle at once, so null has to be refused first.
  if (file == nullptr) return absl::InvalidArgumentError("No dictionary file given.");
  auto dictionary =
      std::make_unique<FlatBufferDictionary>(source_language, target_language, std::move(file));
  // On failure the partly loaded object is destroyed here, so callers only ever receive a
  // dictionary that is ready for lookups.
  if (absl::Status status = dictionary->Load(); !status.ok()) return status;
  return dictionary;
}

}  // namespace translating::offline::dictionary
