/*
 * Turns UTF-8 text into compact byte strings and back by storing each code point as its distance
 * from a per-language base. The block encoding spends one byte per code point, leaving values
 * below 0x80 for ASCII and a few remapped characters, and can put a separator between code points.
 * The 256 encoding uses the full byte range, so it adds indicator bytes that mark which elements
 * are ASCII, and ends each text with a terminator. In both, SetLanguage or Load must set a nonzero
 * base first, because encoding and decoding refuse to run while it is zero. Persist and Load
 * exchange fixed-size images holding the language and the marker settings.
 */
#include "i18n/input/engine/hmm/internal/storage/token_encoding.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "i18n/input/engine/formats/language.pb.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// Doubles as the error value, so a well-formed U+FFFD in the input is rejected by both encoders
// just like broken UTF-8.
constexpr char32_t kInvalid = 0xFFFD;

// The code point at `*pos` (moved past it); U+FFFD for a malformed or cut sequence.
char32_t NextCodePoint(std::string_view text, size_t* pos) {
  // The caller must ensure *pos < text.size(). As an example, E0 A4 85 gives 0 from the lead, then
  // 0x24, then 0x24 << 6 | 0x05 = 0x905.
  const auto lead = static_cast<uint8_t>(text[*pos]);
  size_t length = 0;
  char32_t code_point = 0;
  if (lead < 0x80) {
    ++*pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code_point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code_point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    ++*pos;
    return kInvalid;
  }
  // Tested before any continuation byte is read, so a sequence cut off by the end of the text
  // cannot cause an out-of-range access.
  if (text.size() - *pos < length) {
    *pos = text.size();
    return kInvalid;
  }
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[*pos + i]);
    // The position stops on the offending byte rather than after it, so that byte can still be
    // read as the start of a new sequence.
    if ((next & 0xC0) != 0x80) {
      *pos += i;
      return kInvalid;
    }
    code_point = code_point << 6 | (next & 0x3F);
  }
  *pos += length;
  return code_point;
}

void AppendCodePoint(char32_t code_point, std::string* out) {
  out->append(string_utils::Char32ToUtf8String(code_point));
}

// Accepts a chunk longer than the image and copies only the leading part; a shorter one leaves the
// image unwritten.
bool ReadImage(const MemoryChunk& chunk, size_t size, uint8_t* image) {
  if (chunk.GetSize() < size) return false;
  std::memcpy(image, chunk.GetConstBasePointer(), size);
  return true;
}

}  // namespace

// Ownership passes to the caller through release(), so the caller has to delete the object.
TokenEncodingInterface* TokenEncodingFactory::CreateByTypeName(const std::string& name) {
  return TokenEncodingInterfaceRegisterer::Global().Create(name).release();
}

// ---- UnicodeBlockEncoding ----

bool UnicodeBlockEncoding::SetLanguage(int32_t language) {
  language_ = language;
  // Both tables are emptied first so that remapped characters of a previously set language do not
  // survive the switch.
  individual_.clear();
  for (std::string& s : individual_strings_) s.clear();
  std::vector<std::pair<char32_t, uint8_t>> individual;
  const std::vector<std::pair<char32_t, uint8_t>> joiners = {{0x200C, 1}, {0x200D, 2}};
  uint32_t base = 0;
  // Each base lies 0x80 below the first code point it can reach, since offsets start at 0x80. For
  // HINDI, 0x880 covers U+0900 to U+097F.
  switch (language) {
    case proto::KOREAN:
      base = 0x30B0;
      break;
    case proto::HINDI:
    case proto::NEPALI:
    case proto::MARATHI:
    case proto::SANSKRIT:
      base = 0x880;
      break;
    case proto::BENGALI:
    case proto::ASSAMESE:
      base = 0x900;
      individual = joiners;
      break;
    case proto::MALAYALAM:
      base = 0xC80;
      individual = joiners;
      break;
    case proto::TELUGU:
      base = 0xB80;
      individual = joiners;
      break;
    case proto::KANNADA:
      base = 0xC00;
      individual = joiners;
      break;
    case proto::TAMIL:
      base = 0xB00;
      break;
    case proto::GUJARATI:
      base = 0xA00;
      break;
    case proto::PUNJABI:
      base = 0x980;
      break;
    case proto::ORIYA:
      base = 0xA81;
      break;
    case proto::CHINESE_T:
      base = 0x3085;
      individual = {{0x02C9, 1}, {0x02CA, 2}, {0x02C7, 3}, {0x02CB, 4}, {0x02D9, 5}};
      break;
    default:
      LX_LOG(ERROR) << "Unsupported language : " << language;
      return false;
  }
  base_ = base;
  // Fills both directions: the map serves Encode, and the array indexed by byte serves decoding.
  for (const auto& [code_point, byte] : individual) {
    individual_[code_point] = byte;
    individual_strings_[byte] = string_utils::Char32ToUtf8String(code_point);
  }
  return true;
}

bool UnicodeBlockEncoding::Encode(std::string_view text, std::string* out) const {
  if (base_ == 0 || out == nullptr) return false;
  // Built locally so that a failure midway leaves the caller's string untouched.
  std::string encoded;
  size_t pos = 0;
  while (pos < text.size()) {
    // Separators go between code points, not after the last. With HINDI and separators on, U+0905
    // U+0915 becomes 85, separator, 95.
    if (pos > 0 && use_separator_) encoded.push_back(static_cast<char>(separator_));
    const auto byte = static_cast<uint8_t>(text[pos]);
    if (byte < 0x80) {
      // An ASCII byte equal to the separator or to a remapped value would decode as something
      // else, so the whole text is refused.
      if ((use_separator_ && byte == separator_) || !individual_strings_[byte].empty()) {
        return false;
      }
      encoded.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    const char32_t code_point = NextCodePoint(text, &pos);
    if (code_point == kInvalid) return false;
    // For a code point below the base the unsigned subtraction wraps to a huge value, which the
    // range test then rejects.
    const uint32_t offset = code_point - base_;
    if (offset >= 0x80 && offset <= 0xFF) {
      encoded.push_back(static_cast<char>(offset));
      continue;
    }
    auto it = individual_.find(code_point);
    if (it == individual_.end()) return false;
    encoded.push_back(static_cast<char>(it->second));
  }
  out->append(encoded);
  return true;
}

void UnicodeBlockEncoding::AppendDecoded(uint8_t byte, std::string* out) const {
  if (byte >= 0x80) {
    AppendCodePoint(base_ + byte, out);
  } else if (!individual_strings_[byte].empty()) {
    out->append(individual_strings_[byte]);
  } else {
    out->push_back(static_cast<char>(byte));
  }
}

bool UnicodeBlockEncoding::Decode(std::string_view encoded, std::string* out) const {
  if (base_ == 0 || out == nullptr) return false;
  for (const char c : encoded) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte != separator_) AppendDecoded(byte, out);
  }
  return true;
}

bool UnicodeBlockEncoding::DecodeToTokens(std::string_view encoded,
                                          std::vector<std::string>* out) const {
  if (base_ == 0 || !use_separator_ || out == nullptr) return false;
  std::vector<std::string> tokens;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const auto byte = static_cast<uint8_t>(encoded[i]);
    // A separator ties its neighbours into one token, and two adjacent bytes without one mark a
    // token boundary. For example, A, separator, B, C yields "AB" and "C". The first byte is not
    // joined, so a token exists before anything is appended.
    const bool joined = i > 0 && static_cast<uint8_t>(encoded[i - 1]) == separator_;
    if (byte == separator_) {
      // A separator must have a character on both sides; leading, trailing and doubled ones make
      // the input invalid.
      if (i == 0 || i + 1 == encoded.size() || joined) return false;
      continue;
    }
    if (!joined) tokens.emplace_back();
    AppendDecoded(byte, &tokens.back());
  }
  for (std::string& token : tokens) out->push_back(std::move(token));
  return true;
}

size_t UnicodeBlockEncoding::Load(const MemoryChunk& chunk) {
  uint8_t image[24];
  if (!ReadImage(chunk, sizeof(image), image)) return 0;
  int32_t language = 0;
  // Layout shared with Persist: language in bytes 0 to 3 in native byte order, separator at 8,
  // flag at 16. Change both methods together.
  std::memcpy(&language, image, 4);
  separator_ = image[8];
  use_separator_ = image[16] != 0;
  SetLanguage(language);
  return sizeof(image);
}

bool UnicodeBlockEncoding::Persist(StoragePersisterInterface* persister) const {
  if (persister == nullptr) return false;
  // Zeroed so that the unused bytes between the fields have a fixed value in the stored image.
  uint8_t image[24] = {};
  std::memcpy(image, &language_, 4);
  image[8] = separator_;
  image[16] = use_separator_ ? 1 : 0;
  return persister->Append(image, sizeof(image));
}

// ---- UnicodeBlock256Encoding ----

bool UnicodeBlock256Encoding::SetLanguage(int32_t language) {
  language_ = language;
  if (language != proto::URDU) {
    LX_LOG(ERROR) << "Unsupported language : " << language;
    return false;
  }
  base_ = 0x600;
  return true;
}

bool UnicodeBlock256Encoding::Encode(std::string_view text, std::string* out) const {
  if (base_ == 0 || text.empty() || out == nullptr) return false;
  std::string encoded;
  size_t indicator = 0;
  // Starting at the full count makes the first put open a group, so no separate setup is needed.
  int elements = 8;  // no group open yet
  auto put = [&](uint8_t byte, bool ascii) {
    if (elements == 8) {
      // Kept as an index, not a pointer, because later push_back calls may reallocate the buffer.
      indicator = encoded.size();
      encoded.push_back('\0');
      elements = 0;
    }
    // Bit n describes element n of the group. For "a" followed by U+0627, bits 0 and 2 are set
    // (the terminator is the third element), giving 05 61 27 and the terminator.
    if (ascii) encoded[indicator] = static_cast<char>(encoded[indicator] | (1 << elements));
    encoded.push_back(static_cast<char>(byte));
    ++elements;
  };
  size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<uint8_t>(text[pos]);
    if (byte < 0x80) {
      put(byte, true);
      ++pos;
      continue;
    }
    const char32_t code_point = NextCodePoint(text, &pos);
    if (code_point == kInvalid) return false;
    const uint32_t offset = code_point - base_;
    if (code_point < base_ || offset > 0xFF) {
      LX_LOG(ERROR) << "Unicode is out of range: " << static_cast<uint32_t>(code_point) << " in "
                    << text;
      return false;
    }
    put(static_cast<uint8_t>(offset), false);
  }
  // The terminator counts as an ASCII element, so after exactly eight code points it opens a
  // second group with indicator 01.
  put(terminator_, true);
  out->append(encoded);
  return true;
}

// Calls on_token_start before the first append of each token, which lets DecodeToTokens use
// tokens.back(). Input that ends without a terminator is still accepted.
template <typename Append, typename TokenStart>
bool UnicodeBlock256Encoding::Walk(std::string_view encoded, Append append,
                                   TokenStart on_token_start) const {
  if (encoded.empty()) return true;
  auto at = [&](size_t i) { return static_cast<uint8_t>(encoded[i]); };
  on_token_start();
  uint8_t indicator = at(0);
  int k = 0;
  size_t pos = 1;
  while (pos < encoded.size()) {
    const uint8_t byte = at(pos);
    if ((indicator >> k & 1) != 0) {
      // Compared only when the ASCII bit is set, so an offset byte with the same value remains an
      // ordinary character.
      if (byte == terminator_) {
        // Another token needs at least an indicator and one element, so a single leftover byte
        // does not start an empty one.
        if (encoded.size() - (pos + 1) >= 2) on_token_start();
        if (pos + 1 >= encoded.size()) return true;
        // Every encoded text begins with its own indicator, so the rest of the current group is
        // abandoned and bit counting restarts.
        indicator = at(pos + 1);
        pos += 2;
        k = 0;
        continue;
      }
      if (byte >= 0x80) {
        LX_LOG(ERROR) << "Wrong encoding string: " << encoded;
        return false;
      }
      append(std::string(1, static_cast<char>(byte)));
    } else {
      append(string_utils::Char32ToUtf8String(base_ + byte));
    }
    ++pos;
    if (++k == 8) {
      if (pos >= encoded.size()) return true;
      indicator = at(pos);
      ++pos;
      k = 0;
    }
  }
  return true;
}

bool UnicodeBlock256Encoding::Decode(std::string_view encoded, std::string* out) const {
  if (base_ == 0 || out == nullptr) return false;
  // Walk may fail after some appends, so the partial result is held back from the caller.
  std::string decoded;
  if (!Walk(
          encoded, [&](const std::string& s) { decoded.append(s); }, [] {}))
    return false;
  out->append(decoded);
  return true;
}

bool UnicodeBlock256Encoding::DecodeToTokens(std::string_view encoded,
                                             std::vector<std::string>* out) const {
  if (base_ == 0 || out == nullptr) return false;
  // Without this, a lone indicator byte would produce one empty token.
  if (encoded.size() < 2) return true;
  std::vector<std::string> tokens;
  if (!Walk(
          encoded, [&](const std::string& s) { tokens.back().append(s); },
          [&] { tokens.emplace_back(); })) {
    return false;
  }
  for (std::string& token : tokens) out->push_back(std::move(token));
  return true;
}

size_t UnicodeBlock256Encoding::Load(const MemoryChunk& chunk) {
  uint8_t image[16];
  if (!ReadImage(chunk, sizeof(image), image)) return 0;
  int32_t language = 0;
  std::memcpy(&language, image, 4);
  // Must mirror Persist, which stores the language in bytes 0 to 3 and the terminator at 8.
  terminator_ = image[8];
  SetLanguage(language);
  return sizeof(image);
}

bool UnicodeBlock256Encoding::Persist(StoragePersisterInterface* persister) const {
  if (persister == nullptr) return false;
  uint8_t image[16] = {};
  std::memcpy(image, &language_, 4);
  image[8] = terminator_;
  return persister->Append(image, sizeof(image));
}

// These strings are the keys CreateByTypeName looks up, so renaming one breaks callers that pass
// the old name.
LX_REGISTER_FACTORY(TokenEncodingInterfaceRegisterer, "UnicodeBlockEncoding", [] {
  return std::unique_ptr<TokenEncodingInterface>(new UnicodeBlockEncoding);
})
LX_REGISTER_FACTORY(TokenEncodingInterfaceRegisterer, "UnicodeBlock256Encoding", [] {
  return std::unique_ptr<TokenEncodingInterface>(new UnicodeBlock256Encoding);
})

}  // namespace z18a_vuvir::engine::hmm
