/*
 * Looks up how likely a reading of a character is in a three-word context, straight from the
 * packed records of a loaded image. A lookup goes from the character's record to its range of
 * context records, and from a matching one to the reading's text in the tokens chunk. CheckRecords
 * runs before any lookup, both on load and in the constructor, because the record readers do no
 * bounds checks of their own. Token indexes are the exception: they are checked at each lookup.
 * Persist writes the sections in the order in which LoadFromMemoryChunk reads them.
 */
#include "i18n/input/engine/hmm/internal/storage/polyphone_word_dictionary.h"

#include <cmath>
#include <cstring>

#include "absl/status/status.h"
#include "base/logging.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr char kClassName[] = "BasePolyphoneWordDictionary";
constexpr char kMetaDataError[] = "[BasePolyphoneWordDictionary] Failed to load the meta data.";
constexpr char kCharactersError[] =
    "[BasePolyphoneWordDictionary] Failed to load the characters chunk.";
constexpr char kWordsError[] = "[BasePolyphoneWordDictionary] Failed to load the Words chunk.";
constexpr char kTokensError[] = "[BasePolyphoneWordDictionary] Failed to load the token chunk.";

// Copies instead of casting the pointer, so the offset needs no alignment. The caller guarantees
// that the bytes are inside the chunk.
template <typename T>
T LoadAt(const MemoryChunk& chunk, size_t offset) {
  T value;
  std::memcpy(&value, chunk.GetConstBasePointer() + offset, sizeof(T));
  return value;
}

size_t Padded(size_t n) {
  return n + buffer_utils::PaddingOf(n, BasePolyphoneWordDictionary::kAlignment);
}

// Lookups index the chunks by the counts and offsets without further checks, so a
// damaged file must not get past here.
absl::Status CheckRecords(const proto::PolyphoneWordDictionaryMetaData& metadata,
                          const MemoryChunk& characters, const MemoryChunk& words,
                          const MemoryChunk& tokens) {
  using Dictionary = BasePolyphoneWordDictionary;
  const int64_t character_count = metadata.character_count();
  const int64_t word_count = metadata.word_count();
  // The sign is tested before the cast to unsigned, and dividing the chunk size avoids a product
  // that could overflow. A 30-byte chunk holds 30 / 12 = 2 records; leftover bytes are allowed.
  if (character_count < 0 || static_cast<uint64_t>(character_count) >
                                 characters.GetSize() / Dictionary::kCharacterRecordSize) {
    return absl::InternalError(kCharactersError);
  }
  if (word_count < 0 ||
      static_cast<uint64_t>(word_count) > words.GetSize() / Dictionary::kWordRecordSize) {
    return absl::InternalError(kWordsError);
  }
  // Starting from 0 also refuses a negative first index. Equal neighbours are fine and mean no
  // context records: firsts 0, 2, 2 with 5 words give the ranges [0, 2), [2, 2) and [2, 5).
  int64_t previous_first = 0;
  for (int64_t i = 0; i < character_count; ++i) {
    const size_t at = static_cast<size_t>(i) * Dictionary::kCharacterRecordSize;
    const int32_t first = LoadAt<int32_t>(characters, at + 4);
    if (first < previous_first || first > word_count) {
      return absl::InternalError(kCharactersError);
    }
    previous_first = first;
    // Widened to 64 bits so that adding 8 cannot wrap for an offset near the 32-bit limit.
    const uint64_t token_offset = LoadAt<uint32_t>(characters, at + 8);
    if (token_offset + Dictionary::kMaxTokenSize > tokens.GetSize()) {
      return absl::InternalError(kTokensError);
    }
  }
  return absl::OkStatus();
}

}  // namespace

BasePolyphoneWordDictionary::BasePolyphoneWordDictionary(
    const proto::PolyphoneWordDictionaryMetaData& metadata, const MemoryChunk& characters_chunk,
    const MemoryChunk& words_chunk, const MemoryChunk& src_tokens_chunk)
    : metadata_(metadata),
      characters_chunk_(characters_chunk),
      words_chunk_(words_chunk),
      src_tokens_chunk_(src_tokens_chunk) {
  // The members are already set at this point, so the check covers exactly the chunks that lookups
  // will use.
  LX_CHECK_OK(CheckRecords(metadata_, characters_chunk_, words_chunk_, src_tokens_chunk_));
}

absl::StatusOr<size_t> BasePolyphoneWordDictionary::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& /*load_option*/) {
  // One cursor runs through the four sections, each read starting where the previous one and its
  // padding ended, so the order of the reads is part of the format.
  size_t cursor = 0;
  std::string metadata_bytes;
  proto::PolyphoneWordDictionaryMetaData metadata;
  if (!buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(
          chunk.GetConstBasePointer(), static_cast<size_t>(chunk.GetSize()), kAlignment, &cursor,
          &metadata_bytes) ||
      !metadata.ParseFromString(metadata_bytes)) {
    return absl::InternalError(kMetaDataError);
  }
  MemoryChunk characters;
  MemoryChunk words;
  MemoryChunk tokens;
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, kAlignment, &cursor,
                                                              &characters)) {
    return absl::InternalError(kCharactersError);
  }
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, kAlignment, &cursor, &words)) {
    return absl::InternalError(kWordsError);
  }
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, kAlignment, &cursor,
                                                              &tokens) ||
      cursor > chunk.GetSize()) {
    return absl::InternalError(kTokensError);
  }

  // Runs on the locals, before any member is replaced.
  if (absl::Status status = CheckRecords(metadata, characters, words, tokens); !status.ok()) {
    return status;
  }
  // The fallback factor is not stored in the image, so a load keeps the one already set.
  metadata_ = std::move(metadata);
  characters_chunk_ = characters;
  words_chunk_ = words;
  src_tokens_chunk_ = tokens;
  return cursor;
}

std::string BasePolyphoneWordDictionary::GetClassName() const { return kClassName; }

// The index must be in [0, character_count). Record 2 starts at byte 24.
BasePolyphoneWordDictionary::CharacterRecord BasePolyphoneWordDictionary::GetCharacterRecord(
    int index) const {
  const size_t at = static_cast<size_t>(index) * kCharacterRecordSize;
  return {LoadAt<int32_t>(characters_chunk_, at), LoadAt<int32_t>(characters_chunk_, at + 4),
          LoadAt<uint32_t>(characters_chunk_, at + 8)};
}

// The index must be in [0, word_count); the fields sit at bytes 0, 4, 8, 12 and 16 of the record.
BasePolyphoneWordDictionary::WordRecord BasePolyphoneWordDictionary::GetWordRecord(
    int index) const {
  const size_t at = static_cast<size_t>(index) * kWordRecordSize;
  return {LoadAt<int32_t>(words_chunk_, at),
          {LoadAt<int32_t>(words_chunk_, at + 4), LoadAt<int32_t>(words_chunk_, at + 8),
           LoadAt<int32_t>(words_chunk_, at + 12)},
          LoadAt<uint32_t>(words_chunk_, at + 16)};
}

// Records need not be sorted by id, hence the scan. If an id occurs twice, the first record wins.
int BasePolyphoneWordDictionary::GetPolyphoneCharacterIndex(int32_t character_id) const {
  for (int i = 0; i < metadata_.character_count(); ++i) {
    if (GetCharacterRecord(i).character_id == character_id) return i;
  }
  return -1;
}

bool BasePolyphoneWordDictionary::IsPolyphoneCharacter(int32_t character_id) const {
  return GetPolyphoneCharacterIndex(character_id) != -1;
}

std::optional<std::string_view> BasePolyphoneWordDictionary::GetToken(uint64_t offset) const {
  // The first test keeps the subtraction from wrapping. In a 16-byte chunk offset 8 is accepted,
  // while 9 leaves only 7 bytes and is refused.
  if (offset > src_tokens_chunk_.GetSize() ||
      src_tokens_chunk_.GetSize() - offset < kMaxTokenSize) {
    return std::nullopt;
  }
  const char* token =
      reinterpret_cast<const char*>(src_tokens_chunk_.GetConstBasePointer() + offset);
  // A reading that fills all 8 bytes has no NUL, so the length is capped. The view points into the
  // tokens chunk and must not outlive its bytes.
  return std::string_view(token, strnlen(token, kMaxTokenSize));
}

std::optional<float> BasePolyphoneWordDictionary::GetGenerationScore(
    int32_t character_id, std::string_view token, int32_t index, float generation_score,
    std::span<const int32_t> context) const {
  LX_CHECK(index != -1);
  const int character = GetPolyphoneCharacterIndex(character_id);
  if (character == -1 || context.size() < 3) return std::nullopt;
  const CharacterRecord record = GetCharacterRecord(character);
  // The next character's first index ends this range. With firsts 0 and 4 and 9 words, the first
  // character owns records 0 to 3 and the last one 4 to 8.
  const int end = character + 1 < metadata_.character_count()
                      ? GetCharacterRecord(character + 1).first_word_index
                      : metadata_.word_count();
  // Separates a context with other readings, which gets the fallback score, from an unknown
  // context, which gets no score.
  bool context_seen = false;
  for (int i = record.first_word_index; i < end; ++i) {
    const WordRecord word = GetWordRecord(i);
    if (word.context[0] != context[0] || word.context[1] != context[1] ||
        word.context[2] != context[2]) {
      continue;
    }
    context_seen = true;
    // A negative index would turn into a huge offset in the unsigned arithmetic below. It ends the
    // lookup with no score, as does a reading outside the chunk; later records are not tried.
    if (word.token_index < 0) return std::nullopt;
    // Token offset 16 and index 3 give byte 16 + 8 x 3 = 40.
    const std::optional<std::string_view> reading =
        GetToken(record.token_offset + uint64_t{kMaxTokenSize} * word.token_index);
    if (!reading.has_value()) return std::nullopt;
    if (*reading != token) continue;
    // Probabilities are stored in units of 1/10000, so 10000 is certainty and 5000 gives ln(0.5),
    // about -0.693.
    if (word.normalized_probability == kNormalizedMaxCounts) return 0.0f;
    return static_cast<float>(
        std::log(static_cast<double>(word.normalized_probability) / kNormalizedMaxCounts));
  }
  if (!context_seen) return std::nullopt;
  // With the default factor 0.3 and a generation score of -2.0, the result is about -1.204 - 2.0 =
  // -3.204.
  return std::log(fallback_factor_) + generation_score;
}

bool BasePolyphoneWordDictionary::Persist(StoragePersisterInterface* persister) const {
  LX_LOG(INFO) << "In persist, the metadata: " << metadata_.character_count() << " "
               << metadata_.word_count();
  LX_LOG(INFO) << "In Persist, characters_chunk_: " << characters_chunk_.GetSize()
               << " words_chunk_: " << words_chunk_.GetSize()
               << " src_tokens_chunk_: " << src_tokens_chunk_.GetSize();
  // The chain stops at the first failed write, so a false result can leave a partial image in the
  // persister. The metadata has a 4-byte length header, the chunks 8-byte ones.
  return buffer_utils::PersistStringAligned(metadata_.SerializeAsString(), kAlignment, persister) &&
         buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(characters_chunk_,
                                                                       kAlignment, persister) &&
         buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(words_chunk_, kAlignment,
                                                                       persister) &&
         buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(src_tokens_chunk_,
                                                                       kAlignment, persister);
}

// The 4 is the metadata's length header and the 24 covers those of the three chunks. Metadata of
// 10 bytes with chunks of 12, 20 and 8 gives 16 + 16 + 24 + 8 + 24 = 88. A change to what Persist
// writes must be repeated here.
size_t BasePolyphoneWordDictionary::GetSerializedSizeInBytes() const {
  return Padded(metadata_.ByteSizeLong() + 4) + Padded(characters_chunk_.GetSize()) +
         Padded(words_chunk_.GetSize()) + Padded(src_tokens_chunk_.GetSize()) + 24;
}

// Uses the same constant as GetClassName, so the registered name and the reported one cannot drift
// apart.
LX_REGISTER_DATA_MODEL(BasePolyphoneWordDictionary, kClassName)

}  // namespace z18a_vuvir::engine::hmm
