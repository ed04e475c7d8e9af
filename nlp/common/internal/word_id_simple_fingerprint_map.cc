/*
 * Computes word ids from a hash, so no word list is needed and different words may share an id. A
 * serialised spec sets the id width and whether digits are masked; each lookup masks if required,
 * hashes and folds the result into the range above the reserved ids. Initialize must finish before
 * lookups start on other threads, since it writes the fields they read without a lock.
 */
#include "nlp/common/internal/word_id_simple_fingerprint_map.h"

#include "base/logging.h"
#include "nlp/ostrel/base/hash.h"
#include "nlp/prodlm/fingerprint_vocab_info.pb.h"

namespace nlp {

WordIdSimpleFingerprintMap::WordIdSimpleFingerprintMap(const std::string& spec) {
  LX_CHECK(Initialize(spec)) << "Initialize(spec) Initialization failed.";
}

bool WordIdSimpleFingerprintMap::Initialize(const std::string& spec) {
  FingerprintVocabInfoProtocol info;
  if (!info.ParseFromString(spec)) {
    // The spec is binary; its length says enough.
    LX_LOG(ERROR) << "Failed to parse spec string of " << spec.size() << " bytes."
                  << " Only serialized string of FingerprintVocabInfoProtocol is supported.";
    return false;
  }
  const int32_t bits = info.fingerprint_bits();
  if (bits < 1 || bits > 32) {
    LX_LOG(ERROR) << "Invalid number of bits for fingerprint: " << bits;
    return false;
  }
  if (info.fingerprinting_function() != "Thumbprint") {
    LX_LOG(ERROR) << "Invalid fingerprinting function, only 'Thumbprint' defined in "
                  << "'nlp/ostrel/base/hash.h' is used.";
    return false;
  }
  // Shifting a 32-bit one by 32 is undefined, so the full width is written out.
  const uint32_t max_id = bits == 32 ? 0xffffffffu : (uint32_t{1} << bits) - 1;
  // One and two bits give 1 and 3, leaving no id from 5 on; three bits give 7.
  if (max_id <= 4) {
    LX_LOG(ERROR) << "Number of bits for fingerprint insufficient to avoid "
                  << "collisions with reserved ids.";
    return false;
  }
  // Fields are assigned after all checks, so a failed call leaves the earlier settings intact.
  map_digits_ = info.map_digits();
  num_bits_ = bits;
  max_id_ = max_id;
  return true;
}

namespace {

// Words of fewer digits keep them.
bool HasTwoDigits(std::string_view text) {
  int digits = 0;
  for (const char c : text) digits += c >= '0' && c <= '9';
  return digits >= 2;
}

}  // namespace

std::string WordIdSimpleFingerprintMap::MapDigits(std::string_view text) const {
  std::string out(text);
  if (!HasTwoDigits(text)) return out;
  for (char& c : out) {
    if (c >= '0' && c <= '9') c = '#';
  }
  return out;
}

uint32_t WordIdSimpleFingerprintMap::WordToId(const std::string& word) {
  // The explicit view selects the const overload; passing the string itself would call this
  // function again.
  return WordToId(std::string_view(word));
}

uint32_t WordIdSimpleFingerprintMap::WordToId(std::string_view word) const {
  // Most words are hashed where they stand; only one whose digits are mapped is copied.
  std::string mapped;
  if (map_digits_ && HasTwoDigits(word)) {
    mapped = MapDigits(word);
    // The view now points into the local copy, which is declared outside this block so that it
    // lives until the hash is taken.
    word = mapped;
  }
  LX_VLOG(2) << "processed word: " << word;
  // With 3 bits the divisor is 7 - 4 = 3, remainders are 0 to 2 and ids 5 to 7. The largest
  // remainder lands on the maximum id, so the sum can't overflow.
  return kFirstWordId +
         static_cast<uint32_t>(ostrel_base::Thumbprint(word) % (uint64_t{max_id_} - 4));
}

}  // namespace nlp
