// Byte encodings of the front end: base64 (standard and URL-safe, RFC 4648), gzip
// (RFC 1952) and SHA-256.
#ifndef LEXORA_PLATFORM_ENCODING_H_
#define LEXORA_PLATFORM_ENCODING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lexora::platform {

// Standard alphabet with "=" padding.
std::string Base64Encode(std::string_view bytes);
// Strict: only the standard alphabet, correct padding to a multiple of 4, no whitespace;
// std::nullopt otherwise.
std::optional<std::string> Base64Decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), without padding.
std::string WebSafeBase64Encode(std::string_view bytes);
// URL-safe alphabet, padding optional; std::nullopt for anything else.
std::optional<std::string> WebSafeBase64Decode(std::string_view text);

// A complete gzip member; std::nullopt only when zlib fails.
std::optional<std::string> GzipCompress(std::string_view bytes);
// The data of one or more gzip members; std::nullopt for corrupt or truncated input.
std::optional<std::string> GzipDecompress(std::string_view bytes);

// Streaming SHA-256. Each step answers a return code: 1 for success, 0 for failure (the
// convention of the digest library underneath).
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  int Update(std::string_view bytes);
  // The 64-character lower-case hexadecimal digest. REQUIRES: called once.
  int Finish(std::string* hex_digest);

 private:
  void* context_;  // EVP_MD_CTX
  bool initialised_ = false;
};

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);

}  // namespace lexora::platform

#endif  // LEXORA_PLATFORM_ENCODING_H_
