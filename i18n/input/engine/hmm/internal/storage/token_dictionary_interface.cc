/*
 * Holds the small pieces the token dictionaries share: varint coding of token ids, text helpers,
 * default iterator options and a fixed-size metadata record.
 */
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

#include <cstring>

#include "base/varint.h"
#include "i18n/input/engine/lib/coding_utils.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {

namespace token_id {

void AppendVarint(uint64_t id, std::string* encoded) {
  lexora::PutVarint32(encoded, VarintValueOf(id));
}

bool DecodeVarint(std::string_view encoded, int* position, uint32_t* value) {
  return coding_utils::DecodeUint32FromString(encoded, position, value);
}

}  // namespace token_id

std::string AsciiLowered(std::string_view text) {
  std::string lowered(text);
  // Works byte by byte, which leaves other UTF-8 characters whole, as their bytes lie outside the
  // ASCII range.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::vector<char32_t> CodePointsOf(std::string_view text) {
  std::vector<char32_t> code_points;
  string_utils::SplitToUnicodePoints(text, &code_points);
  return code_points;
}

const DictionaryIteratorOptions& DictionaryIteratorOptions::Defaults() {
  // Built on first use and never deleted, so the reference stays good even while other statics are
  // being destroyed at exit.
  static const DictionaryIteratorOptions* defaults = new DictionaryIteratorOptions{1, 0};
  return *defaults;
}

size_t CodepointDictionaryMetaData::Load(const MemoryChunk& chunk) {
  // Tested before anything is assigned, so a short chunk leaves the defaults or earlier values in
  // place.
  if (chunk.GetSize() < kSize) return 0;
  int32_t fields[4];
  std::memcpy(fields, chunk.GetConstBasePointer(), kSize);
  category = fields[0];
  language = fields[1];
  case_sensitive = fields[2];
  reversed = fields[3];
  return kSize;
}

bool CodepointDictionaryMetaData::Persist(StoragePersisterInterface* persister) const {
  // The order must stay that of Load, which tells the fields apart by position alone.
  const int32_t fields[4] = {category, language, case_sensitive, reversed};
  return persister->Append(fields, sizeof(fields));
}

}  // namespace z18a_vuvir::engine::hmm
