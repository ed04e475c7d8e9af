// Extraction of zip archives, which come from outside (downloaded packages).
//
// An archive is checked whole before anything is written: an entry whose name is absolute,
// holds a ".." segment or a backslash, or that is a symbolic link or another special
// file, makes the whole extraction fail with kZipUnsafeEntry and write nothing. Files
// already in the destination are overwritten; a link in their place is never followed.
// Thread-safe (no shared state).
#ifndef LEXORA_PLATFORM_ZIP_ZIP_EXTRACTOR_H_
#define LEXORA_PLATFORM_ZIP_ZIP_EXTRACTOR_H_

#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace lexora::platform::zip {

inline constexpr char kZipErrorDomain[] = "lexora.platform.zip";
inline constexpr int64_t kZipCannotOpen = 1;
inline constexpr int64_t kZipUnsafeEntry = 2;
inline constexpr int64_t kZipCorrupt = 3;
inline constexpr int64_t kZipWriteFailed = 4;

// Extracts every entry into `destination` (created with its parents when missing).
ErrorPtr ExtractArchive(std::string_view archive_path, std::string_view destination);

// Whether an entry name may be extracted (relative, no "..", no backslash, not empty).
bool IsSafeEntryName(std::string_view name);

}  // namespace lexora::platform::zip

#endif  // LEXORA_PLATFORM_ZIP_ZIP_EXTRACTOR_H_
