/*
 * Romanises Japanese text in two steps: the reverse converter gives a hiragana reading, and a
 * longest-match walk over a compiled-in double array spells that reading in Latin letters. Load
 * runs the base class's load, then takes the data set from the model path or from the resource
 * map, and both ways end in BuildConverter. The converter reads its data in place, so the model
 * holds either a handle or its own word-aligned copy for as long as it lives. A registration at
 * the end of the code lets the registry build the model by its engine name.
 */
#include "nlp/ambry/translit/api/kestrun_translit_model.h"

#include <cstring>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/cjk/ja/i18n_kestrun/japanese_reverse_converter.h"
#include "nlp/ambry/translit/api/hiragana_to_romaji_table.h"
#include "nlp/ambry/translit/api/uniform_model.h"
#include "translating/offline/caskhold/file_utils.h"

namespace translit::api {
namespace {

constexpr char kConverterInitError[] = "Failed to initialize hiragana reverse converter";

// Byte length of a UTF-8 character by its first byte.
constexpr uint8_t kUTF8LenTbl[256] = {
#define LX_ROW(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
    LX_ROW(1), LX_ROW(1), LX_ROW(1), LX_ROW(1), LX_ROW(1), LX_ROW(1), LX_ROW(1), LX_ROW(1),
    LX_ROW(1), LX_ROW(1), LX_ROW(1), LX_ROW(1), LX_ROW(2), LX_ROW(2), LX_ROW(3), LX_ROW(4),
#undef LX_ROW
};

// A state ends a key when its own slot checks back to it and holds a negative base. The value is
// stored as -value - 1 so that offset 0 can also be told from a link: base -1 gives 0, base -8
// gives 7.
bool EndsKey(int32_t b, int* value) {
  if (b < 0 || static_cast<size_t>(b) >= kHiraganaToRomanjiDaSize) return false;
  const DoubleArrayUnit& unit = kHiraganaToRomanjiDa[b];
  if (unit.check != static_cast<uint32_t>(b) || unit.base >= 0) return false;
  *value = -unit.base - 1;
  return true;
}

}  // namespace

// Continuation bytes count as length 1, so malformed text is copied through byte by byte and the
// caller still moves forward. The cast matters where char is signed, as a byte from 0x80 up would
// otherwise give a negative index.
int HiraganaToRomajiTranslitModel::OneCharLen(const char* p) {
  return kUTF8LenTbl[static_cast<uint8_t>(*p)];
}

int HiraganaToRomajiTranslitModel::LookupDoubleArray(const char* key, int length, int* value) {
  *value = -1;
  int best = 0;
  // State 1 is the root of the double array.
  int32_t b = 1;
  for (int i = 0; i < length; ++i) {
    // The state is tested before byte i is read, so a key found here covers exactly i bytes. Later
    // and longer keys overwrite earlier ones, which makes the last hit the longest match.
    int found = -1;
    if (EndsKey(b, &found)) {
      *value = found;
      best = i;
    }
    // The extra 1 keeps slot b itself free for the end-of-key value, so even byte 0 leads to b +
    // 1. From state 100, byte 0x81 (129) leads to slot 230. The sum is made in 64 bits so that it
    // cannot overflow before the bounds test.
    const int64_t t = int64_t{b} + static_cast<uint8_t>(key[i]) + 1;
    if (t >= static_cast<int64_t>(kHiraganaToRomanjiDaSize) ||
        kHiraganaToRomanjiDa[t].check != static_cast<uint32_t>(b)) {
      return best;
    }
    b = kHiraganaToRomanjiDa[t].base;
  }
  // The loop tests states only before reading a byte, so the state reached by the last byte is
  // tested here.
  int found = -1;
  if (EndsKey(b, &found)) {
    *value = found;
    return length;
  }
  return best;
}

void HiraganaToRomajiTranslitModel::GetTransliteration(std::string_view text,
                                                       std::string* out) const {
  out->clear();
  size_t p = 0;
  while (p < text.size()) {
    int value = -1;
    const int n = LookupDoubleArray(text.data() + p, static_cast<int>(text.size() - p), &value);
    if (n > 0 && value >= 0 && static_cast<size_t>(value) < kHiraganaToRomanjiTableSize) {
      const char* latin = reinterpret_cast<const char*>(kHiraganaToRomanjiTable) + value;
      const size_t latin_size = std::strlen(latin);
      out->append(latin, latin_size);
      // An entry is the Latin text, a zero byte and a count of key bytes to give back. A 6-byte
      // key with a count of 3 moves p by only 3, so its second kana is read again as the start of
      // the next match. The count has to stay below n, or p would not advance.
      const int leave = kHiraganaToRomanjiTable[static_cast<size_t>(value) + latin_size + 1];
      p += static_cast<size_t>(n - leave);
      continue;
    }
    // A character cut off by the end of the text is copied as far as it goes.
    const size_t length =
        std::min(static_cast<size_t>(OneCharLen(text.data() + p)), text.size() - p);
    out->append(text.substr(p, length));
    p += length;
  }
}

KestrunTranslitModel::KestrunTranslitModel(std::string_view language,
                                           const TranslitModelConfig& config,
                                           std::string_view rapid_response, int32_t top_k,
                                           std::string_view service)
    : TranslitModelInterface(language, config, rapid_response, top_k, service,
                             /*accepts_whole_text=*/false) {}

KestrunTranslitModel::~KestrunTranslitModel() = default;

absl::Status KestrunTranslitModel::Load() {
  LX_RETURN_IF_ERROR(TranslitModelInterface::Load());
  // A model path takes precedence: when one is set, the resource map is not consulted, even if
  // reading from the path fails.
  if (!model_path().empty()) return InitFromDirectory();
  return InitFromResourceMap();
}

absl::Status KestrunTranslitModel::BuildConverter(const char* data, size_t size) {
  reverse_converter_ = std::make_unique<i18n_kestrun::JapaneseReverseConverterImpl>(data, size);
  if (!reverse_converter_->ok()) {
    // Dropping the failed converter keeps ApplyModel on its pass-through branch. ApplyModel tests
    // this pointer alone, so hiragana_converter_ has to exist whenever it is set.
    reverse_converter_.reset();
    return LX_STATUS_BUILDER(absl::InternalError(kConverterInitError));
  }
  hiragana_converter_ = std::make_unique<HiraganaToRomajiTranslitModel>();
  return absl::OkStatus();
}

absl::Status KestrunTranslitModel::InitFromResourceMap() {
  auto it = resource_to_file_handle_map().find(kKestrunModelFileName);
  const std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> file_handle_ptr =
      it == resource_to_file_handle_map().end() ? nullptr : it->second;
  LX_RET_CHECK(file_handle_ptr != nullptr) << "Failed to find resource: " << kKestrunModelFileName;
  // The handle is kept before the converter is built, because aligned data is read straight from
  // its memory.
  kept_handles_[kKestrunModelFileName] = file_handle_ptr;
  const char* data = reinterpret_cast<const char*>(file_handle_ptr->data());
  const size_t size = file_handle_ptr->length();
  // The data set is read in place and needs a 4-byte aligned start; a handle promises no
  // alignment, so bytes that are not aligned are copied first.
  if (reinterpret_cast<uintptr_t>(data) % 4 != 0) {
    // Rounds up to whole words: 10 bytes take 3 words. A multiple of 4 gets one spare word, and an
    // empty data set still gets a real address.
    model_bytes_.assign(size / 4 + 1, 0);
    std::memcpy(model_bytes_.data(), data, size);
    data = reinterpret_cast<const char*>(model_bytes_.data());
  }
  return BuildConverter(data, size);
}

absl::Status KestrunTranslitModel::InitFromDirectory() {
  absl::StatusOr<std::string> path = GetFilePath(model_path(), kKestrunModelFileName);
  if (!path.ok()) {
    return LX_STATUS_BUILDER(path.status()) << "Failed to access the file: " << model_path();
  }
  absl::StatusOr<std::vector<uint8_t>> buffer_status =
      translating::offline::caskhold::FileUtils::GetInstance()->Read(*path);
  LX_RET_CHECK(buffer_status.ok())
      << "Failed reading file contents for the kestrun transliteration model in " << *path;
  const size_t size = buffer_status->size();
  // The bytes move from a local buffer into the member, which outlives this call and starts on a
  // word boundary.
  model_bytes_.assign(size / 4 + 1, 0);
  std::memcpy(model_bytes_.data(), buffer_status->data(), size);
  return BuildConverter(reinterpret_cast<const char*>(model_bytes_.data()), size);
}

std::string KestrunTranslitModel::ApplyModel(std::string_view text) const {
  std::vector<std::string> readings;
  if (reverse_converter_ == nullptr || !reverse_converter_->ReverseConvert(text, &readings)) {
    LX_VLOG(1) << text << " doesn't have decoded results for kestrun model.";
    return std::string(text);
  }
  std::string latin;
  // Taking front() relies on a successful ReverseConvert having left at least one reading.
  hiragana_converter_->GetTransliteration(readings.front(), &latin);
  return latin;
}

namespace {

// The initialiser runs for its side effect during static initialisation, so the engine is
// registered only in programs that link this object in.
const bool kKestrunEngineRegistered = TranslitModelRegistry::Global().Register(
    // Spelled out: kMethodTypeToEngineName may not be built yet during static initialisation.
    "KestrunTranslitModel",
    [](std::string_view language, const TranslitModelConfig& config,
       std::string_view rapid_response, int32_t top_k,
       std::string_view service) -> std::unique_ptr<TranslitModelInterface> {
      return std::make_unique<KestrunTranslitModel>(language, config, rapid_response, top_k,
                                                    service);
    },
    __FILE__, __LINE__);

}  // namespace
}  // namespace translit::api
