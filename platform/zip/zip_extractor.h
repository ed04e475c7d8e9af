// Extraction of zip archives, which come from outside (downloaded packages).
//
// An archive is checked whole before anything is written: an entry whose name is absolute,
// is not UTF-8, holds an empty, "." or ".." segment or a backslash, or that is a symbolic
// link or another special file, makes the whole extraction fail with kZipUnsafeEntry and
// write nothing; one whose local header names it otherwise than the central directory
// fails with kZipCorrupt. Each entry's bytes are summed and counted as they are written,
// and one that does not unpack to its header's CRC-32 and size fails with kZipCorrupt. Files
// already in the destination are overwritten; a link in their place is never followed.
// The unpacked total is counted by the bytes actually written, never by what the headers
// claim, and an archive that passes the caller's bound fails with kZipTooLarge at once.
// After a failure the destination may hold part of the archive: the caller removes it.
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
inline constexpr int64_t kZipTooLarge = 5;

// Extracts every entry into `destination` (created with its parents when missing), writing
// at most `max_total_bytes` in all (0: no bound).
ErrorPtr ExtractArchive(std::string_view archive_path, std::string_view destination,
                        uint64_t max_total_bytes = 0);

// Whether an entry name may be extracted (relative, UTF-8, no backslash, no empty, "." or
// ".." segment; one slash may end a directory's name).
bool IsSafeEntryName(std::string_view name);

}  // namespace lexora::platform::zip

#endif  // LEXORA_PLATFORM_ZIP_ZIP_EXTRACTOR_H_
