/*
 * Converts UTF-8 text between Traditional and Simplified Chinese by handing only the runs of Han
 * letters to a pluggable implementation and copying everything else through. Construction picks
 * that implementation from a registry by name and aborts the process if the name is malformed or
 * unknown, so a constructed object has one. The string overloads settle the direction from a
 * language or script, then go through the buffer-level conversion, which first blanks malformed
 * bytes and then walks the text in alternating runs.
 */
#include "i18n/cjk/c2c/base/c2c_converter.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "i18n/identifiers/languagecodeconverter.h"
#include "i18n/identifiers/languageinfo.h"

// Read at each default construction, so a later change affects new converters only; the other
// constructor ignores it.
ABSL_FLAG(std::string, c2c_converter, "C2CConverter021606",
          "The Chinese script converter implementation: a registered name, optionally "
          "followed by '+' and an argument for it.");

namespace {

// Inputs up to this many bytes are converted without touching the heap.
constexpr int kStackBufferSize = 256;
constexpr char kNumberedWrapper[] = "C2CConverterBTWrapper";

// Looks at ASCII digits only: "021606" passes, while "21606" is too short.
bool IsSixDigits(std::string_view name) {
  if (name.size() != 6) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsValidName(const std::string& name) {
  return C2CConverterInterfaceRegisterer::Global().IsRegistered(name);
}

// The Han ideographs and other Han-script letters; the dictionaries cover the unified
// ideographs and their compatibility forms, so those are answered without a property
// lookup.
bool IsChineseLetter(UChar32 c) {
  // Also turns away the negative value that U8_NEXT yields for malformed bytes.
  if (c < 0x2E80) return false;
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
      (c >= 0xF900 && c <= 0xFAFF)) {
    return true;
  }
  // Reached by rarer characters: U+20000 is a Han letter and passes, while the radical U+2E80 is
  // Han script but a symbol, so u_isalpha rejects it.
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(c, &status) == USCRIPT_HAN && U_SUCCESS(status) && u_isalpha(c);
}

// A buffer of `size` bytes, on the stack when it fits `stack`.
class ScratchBuffer {
 public:
  // The stack array belongs to the caller and must outlive this object; a size equal to the
  // array's still fits it.
  ScratchBuffer(char* stack, size_t stack_size, size_t size) {
    if (size <= stack_size) {
      data_ = stack;
    } else {
      heap_ = std::make_unique<char[]>(size);
      data_ = heap_.get();
    }
  }
  char* data() { return data_; }

 private:
  std::unique_ptr<char[]> heap_;
  char* data_ = nullptr;
};

}  // namespace

C2CConverter::C2CConverter() { Initialize(absl::GetFlag(FLAGS_c2c_converter).c_str()); }

C2CConverter::C2CConverter(const char* module_and_version) { Initialize(module_and_version); }

C2CConverter::~C2CConverter() = default;

void C2CConverter::Initialize(const char* module_and_version) {
  LX_CHECK(module_and_version != nullptr);
  std::string name = module_and_version;
  // A bare number is shorthand: "021606" becomes "C2CConverterBTWrapper+021606", which splits into
  // the wrapper's name and its argument.
  if (IsSixDigits(name)) name = std::string(kNumberedWrapper) + "+" + name;
  // "A" gives one piece and "A+B" two; a second '+' gives three and aborts below.
  const std::vector<std::string> split = absl::StrSplit(name, '+');
  LX_CHECK(split.size() == 1 || split.size() == 2);
  const std::string& c2c_converter = split[0];
  LX_VLOG(1) << "The c2c_converter is: " << c2c_converter;
  LX_CHECK(IsValidName(c2c_converter));
  // Without a '+' the argument is null, whereas "A+" passes an empty string.
  impl_ = C2CConverterInterfaceRegisterer::Global().Create(
      c2c_converter, split.size() == 2 ? split[1].c_str() : nullptr);
  LX_CHECK(impl_ != nullptr);
}

// out_len carries the capacity in and the bytes written out. It is updated only on success, though
// out may already hold partial text after a failure.
bool C2CConverter::Convert(const char* in, int in_len, char* out, int* out_len,
                           C2CDirection direction) const {
  const int capacity = *out_len;
  if (capacity < in_len) {
    LX_LOG(ERROR) << "C2CConverter::Convert(): output buffer size (" << capacity
                  << ") too small; it should be at least as large as"
                  << " the input size (" << in_len << ")";
    return false;
  }
  // Empty input counts as failure here, which is why ConvertString answers it before calling.
  if (in_len < 1) return false;
  char stack[kStackBufferSize];
  ScratchBuffer work_buffer(stack, sizeof(stack), static_cast<size_t>(in_len));
  char* work = work_buffer.data();
  std::memcpy(work, in, static_cast<size_t>(in_len));
  for (int i = 0; i < in_len;) {
    const int start = i;
    UChar32 c;
    // U8_NEXT moves i past the whole bad sequence, and each of its bytes becomes a space, so the
    // length is kept: "a", 0xFF, "b" turns into "a b". The scans below can then assume valid
    // UTF-8.
    U8_NEXT(reinterpret_cast<const uint8_t*>(work), i, in_len, c);
    if (c < 0) std::memset(work + start, ' ', static_cast<size_t>(i - start));
  }

  int written = 0;
  int pos = 0;
  while (pos < in_len) {
    // A run of other text, copied as it is.
    int run_start = pos;
    while (pos < in_len) {
      // Decoding advances a copy, so that on a break pos still points at the first byte of the
      // Chinese letter.
      int next = pos;
      UChar32 c;
      U8_NEXT(reinterpret_cast<const uint8_t*>(work), next, in_len, c);
      if (IsChineseLetter(c)) break;
      pos = next;
    }
    const int other = pos - run_start;
    if (other > capacity - written) return false;
    std::memcpy(out + written, work + run_start, static_cast<size_t>(other));
    written += other;
    // Text ending in a non-Chinese run stops here, so the implementation is not called with an
    // empty run.
    if (pos >= in_len) break;
    // A run of Chinese letters, for the implementation.
    run_start = pos;
    while (pos < in_len) {
      int next = pos;
      UChar32 c;
      U8_NEXT(reinterpret_cast<const uint8_t*>(work), next, in_len, c);
      if (!IsChineseLetter(c)) break;
      pos = next;
    }
    // Goes in as the room left and comes back as the bytes produced. For "A中B" with capacity 31,
    // one byte is copied, the three-byte letter is converted with 30 bytes of room, then "B" is
    // copied.
    int converted = capacity - written;
    if (!impl_->Convert(work + run_start, pos - run_start, out + written, &converted,
                        direction)) {
      return false;
    }
    written += converted;
  }
  *out_len = written;
  return true;
}

bool C2CConverter::ConvertString(std::string* utf8str, C2CDirection direction) const {
  LX_CHECK(utf8str != nullptr) << "utf8str";
  // Nothing to convert is no failure.
  if (utf8str->empty()) return true;
  // Leaves room for the text to grow sixfold. Strings up to 42 bytes need 253 and stay on the
  // stack; 43 bytes need 259 and go to the heap.
  const size_t capacity = 6 * utf8str->size() + 1;
  char stack[kStackBufferSize];
  ScratchBuffer out(stack, sizeof(stack), capacity);
  int out_len = static_cast<int>(capacity);
  if (!Convert(utf8str->data(), static_cast<int>(utf8str->size()), out.data(), &out_len,
               direction)) {
    return false;
  }
  // Assigned only after success, so a failed conversion leaves the caller's string as it was.
  utf8str->assign(out.data(), static_cast<size_t>(out_len));
  return true;
}

// The language says what the text is written in, and the result is the other script; for other
// languages the string stays unchanged and the call succeeds.
bool C2CConverter::ConvertString(std::string* utf8str,
                                 i18n::languages::Language language) const {
  LX_CHECK(utf8str != nullptr) << "utf8str";
  if (language == i18n::languages::CHINESE_T) {
    return ConvertString(utf8str, kTraditionalToSimplified);
  }
  if (language == i18n::languages::CHINESE) {
    return ConvertString(utf8str, kSimplifiedToTraditional);
  }
  return true;
}

bool C2CConverter::ConvertString(std::string* utf8str, std::string_view language_code) const {
  LX_CHECK(utf8str != nullptr) << "utf8str";
  const i18n_identifiers::LanguageCode code =
      i18n_identifiers::LanguageCodeConverter::GetSingleton()->FromOther(language_code);
  switch (i18n_identifiers::LanguageInfo::GetSingleton()->GetChineseScriptCode(code)) {
    case i18n_identifiers::ScriptCode::kHant:
      return ConvertString(utf8str, kTraditionalToSimplified);
    case i18n_identifiers::ScriptCode::kHans:
      return ConvertString(utf8str, kSimplifiedToTraditional);
    // A code with neither script is not an error; the text is left alone.
    default:
      return true;
  }
}
