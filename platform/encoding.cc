/*
 * Converts bytes to and from base64 and gzip, and hashes them with SHA-256. Both base64 variants
 * share one encoder and one decoder that take the alphabet as a parameter; the public functions
 * choose the padding when encoding and strip it before decoding. The gzip functions wrap zlib
 * streams and end them on each path after a successful init. Sha256 keeps a digest context that
 * accepts updates until Finish, after which its calls return 0.
 */
#include "platform/encoding.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace lexora::platform {
namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kWebSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8. Unpadded output may end
  // shorter.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8_t casts stop a negative char from spreading its sign into the other bytes. "foo"
    // is 0x666F6F, which splits into 25, 38, 61 and 47: "Zm9v".
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) |
                       uint8_t(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += "=";
  }
  return out;
}

// Decodes unpadded groups; the caller has removed and checked the padding.
std::optional<std::string> DecodeUnpadded(std::string_view text, const char* alphabet) {
  std::array<int, 256> value;
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[uint8_t(alphabet[i])] = i;
  // One character past a full group carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value[uint8_t(c)];
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      // "Zg" gives 12 bits: the top 8 are 'f' and 4 stay pending. For "Zh" those 4 are 0001, so
      // the final check refuses it.
      bits -= 8;
      out += char((buffer >> bits) & 0xFF);
    }
  }
  // The bits left over must be zero, or the text is not what an encoder writes.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  return Encode(bytes, kStandardAlphabet, true);
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // At most two are stripped; any further '=' stays and is refused, as it is not in the alphabet.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  return DecodeUnpadded(text.substr(0, text.size() - padding), kStandardAlphabet);
}

std::string WebSafeBase64Encode(std::string_view bytes) {
  return Encode(bytes, kWebSafeAlphabet, false);
}

std::optional<std::string> WebSafeBase64Decode(std::string_view text) {
  // Padding counts only when it completes a group of four, so "Zg==" and "Zg" decode but "Zg="
  // does not.
  if (text.size() % 4 == 0) {
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
      ++padding;
    }
    text = text.substr(0, text.size() - padding);
  }
  return DecodeUnpadded(text, kWebSafeAlphabet);
}

std::optional<std::string> GzipCompress(std::string_view bytes) {
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  // Room for the whole result, so one deflate call with Z_FINISH can complete; anything but
  // Z_STREAM_END is then a failure.
  std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const size_t written = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> GzipDecompress(std::string_view bytes) {
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  // Adding 32 makes zlib detect the header, so a zlib stream is accepted as well as gzip.
  if (inflateInit2(&stream, 15 + 32) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[16384];
  int result = Z_OK;
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
    if (result == Z_STREAM_END) {
      if (stream.avail_in == 0) break;
      // Another member follows.
      if (inflateReset(&stream) != Z_OK) break;
      continue;
    }
    if (result != Z_OK) break;
    // The input is used up and the output buffer still has room, so nothing more can come. With a
    // full buffer, output may be pending and the loop goes on.
    if (stream.avail_in == 0 && stream.avail_out != 0) {
      result = Z_BUF_ERROR;  // truncated
      break;
    }
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  initialised_ = context_ != nullptr &&
                 EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(),
                                   nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

int Sha256::Update(std::string_view bytes) {
  if (!initialised_) return 0;
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

int Sha256::Finish(std::string* hex_digest) {
  if (!initialised_) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const int result =
      EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length);
  // Cleared even when the digest failed, since the context cannot be used again without a new
  // init.
  initialised_ = false;
  if (result != 1) return result;
  hex_digest->clear();
  // Two digits and the terminating zero; 32 digest bytes give 64 characters.
  char hex[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
    hex_digest->append(hex, 2);
  }
  return 1;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hasher;
  std::string hex;
  hasher.Update(bytes);
  hasher.Finish(&hex);
  return hex;
}

}  // namespace lexora::platform
