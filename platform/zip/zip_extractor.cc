#include "platform/zip/zip_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "minizip/unzip.h"
#include "platform/files.h"
#include "zlib.h"

namespace lexora::platform::zip {
namespace {

constexpr int kHostUnix = 3;
constexpr size_t kWriteBytes = size_t{2} << 20;

struct Entry {
  std::string name;
  bool is_directory;
};

ErrorPtr ZipError(int64_t code, std::string description) {
  return Error::Make(kZipErrorDomain, code, std::move(description));
}

// An entry name comes from outside: printable, so that it cannot break an error line.
std::string EscapedName(std::string_view name) { return PrintableText(name); }

bool ReadAt(int fd, uint64_t offset, unsigned char* bytes, size_t size);
std::string UnopenableEntry(const std::string& archive_path, unzFile archive,
                            const std::string& name);

// The library checks that the local header of the current entry, the one its data follows,
// agrees with the central record in all but the name's bytes: those are compared here. The
// local name ends where the local extra field begins, which ends where the data begins.
ErrorPtr CheckLocalName(const std::string& archive_path, int fd, unzFile archive,
                        const std::string& name) {
  if (unzOpenCurrentFile(archive) != UNZ_OK) {
    return ZipError(kZipCorrupt, UnopenableEntry(archive_path, archive, name));
  }
  const ZPOS64_T data = unzGetCurrentFileZStreamPos64(archive);
  const int extra = unzGetLocalExtrafield(archive, nullptr, 0);
  std::string local(name.size(), '\0');
  const bool read = extra >= 0 && data >= name.size() + static_cast<uint64_t>(extra) &&
                    ReadAt(fd, data - static_cast<uint64_t>(extra) - name.size(),
                           reinterpret_cast<unsigned char*>(local.data()), local.size());
  unzCloseCurrentFile(archive);
  if (!read || local != name) {
    return ZipError(kZipCorrupt,
                    absl::StrCat("The headers of zip entry \"", EscapedName(name),
                                 "\" disagree on its name"));
  }
  return nullptr;
}

// Reads the current entry's name and kind; an error for names or kinds that are refused.
ErrorPtr ReadEntry(const std::string& archive_path, int fd, unzFile archive, Entry* entry) {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return ZipError(kZipCorrupt, "Unreadable zip entry header");
  }
  std::string name(info.size_filename, '\0');
  if (unzGetCurrentFileInfo64(archive, &info, name.data(), name.size(), nullptr, 0, nullptr,
                              0) != UNZ_OK) {
    return ZipError(kZipCorrupt, "Unreadable zip entry header");
  }
  if (!IsSafeEntryName(name)) {
    return ZipError(kZipUnsafeEntry,
                    absl::StrCat("Refusing zip entry \"", EscapedName(name), "\""));
  }
  if (ErrorPtr error = CheckLocalName(archive_path, fd, archive, name)) return error;
  const bool named_as_directory = name.back() == '/';
  if ((info.version >> 8) == kHostUnix) {
    const uint32_t mode = static_cast<uint32_t>(info.external_fa >> 16);
    const uint32_t type = mode & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) {
      return ZipError(kZipUnsafeEntry, absl::StrCat("Refusing zip entry \"", EscapedName(name),
                                                    "\": not a regular file"));
    }
    if (type == S_IFDIR && !named_as_directory) name += '/';
  }
  entry->is_directory = name.back() == '/';
  if (entry->is_directory) name.pop_back();
  entry->name = std::move(name);
  return nullptr;
}

// Bytes written so far against the bound of the whole extraction.
struct Budget {
  uint64_t max_total = 0;  // 0: none
  uint64_t written = 0;
};

uint32_t Little32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool ReadAt(int fd, uint64_t offset, unsigned char* bytes, size_t size) {
  return ::pread(fd, bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// Why the current entry would not open: the library refuses an entry whose local header
// disagrees with its central directory record, and the case worth naming is a local
// header (the one the data follows) that claims more bytes than the directory, which is
// what the extraction budget and every reader trust.
std::string UnopenableEntry(const std::string& archive_path, unzFile archive,
                            const std::string& name) {
  const std::string disagree =
      absl::StrCat("The headers of zip entry \"", EscapedName(name), "\" disagree");
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return disagree;
  }
  const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return disagree;
  // The central record holds its local header's offset at byte 42; a local header holds
  // its compressed and uncompressed sizes at bytes 18 and 22.
  unsigned char central[46];
  unsigned char local[30];
  const bool read = ReadAt(fd, unzGetOffset64(archive), central, sizeof(central)) &&
                    Little32(central) == 0x02014b50 &&
                    ReadAt(fd, Little32(central + 42), local, sizeof(local)) &&
                    Little32(local) == 0x04034b50;
  ::close(fd);
  if (read && (Little32(local + 18) > info.compressed_size ||
               Little32(local + 22) > info.uncompressed_size)) {
    return absl::StrCat("Zip entry \"", EscapedName(name), "\" is larger than its header claims");
  }
  return disagree;
}

// `buffer` is the archive's one write buffer, kWriteBytes long, shared by its entries.
ErrorPtr WriteCurrentEntry(const std::string& archive_path, unzFile archive,
                           const std::string& name, const std::string& path, Budget* budget,
                           std::vector<char>& buffer) {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return ZipError(kZipCorrupt, "Unreadable zip entry header");
  }
  if (unzOpenCurrentFile(archive) != UNZ_OK) {
    return ZipError(kZipCorrupt, UnopenableEntry(archive_path, archive, name));
  }
  const std::string shown = files::DisplayPath(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        0644);
  if (fd < 0) {
    const int saved = errno;
    unzCloseCurrentFile(archive);
    return Error::Make(kZipErrorDomain, kZipWriteFailed, "Cannot write " + shown,
                       PosixError(saved, shown));
  }
  const std::string corrupt = absl::StrCat("Corrupt zip data in entry \"", EscapedName(name), "\"");
  ErrorPtr error;
  // The library checks the CRC-32 only of an entry that inflates to its declared size, and
  // stops at that size: a deflate stream that ends early, or bytes that differ, are found
  // by summing and counting what is written.
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t entry_bytes = 0;
  while (true) {
    const int n = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      error = ZipError(kZipCorrupt, corrupt);
      break;
    }
    if (n == 0) {
      if (entry_bytes != info.uncompressed_size || crc != info.crc) {
        error = ZipError(kZipCorrupt,
                         absl::StrCat(corrupt, ": it unpacks to ", entry_bytes, " bytes of CRC-32 ",
                                      absl::Hex(crc, absl::kZeroPad8), ", its header says ",
                                      info.uncompressed_size, " of ",
                                      absl::Hex(info.crc, absl::kZeroPad8)));
      }
      break;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
    entry_bytes += static_cast<uint64_t>(n);
    budget->written += static_cast<uint64_t>(n);
    if (budget->max_total != 0 && budget->written > budget->max_total) {
      error = ZipError(kZipTooLarge, absl::StrCat("The archive unpacks to more than ",
                                                  budget->max_total, " bytes"));
      break;
    }
    int written = 0;
    while (written < n) {
      const ssize_t w = ::write(fd, buffer.data() + written, static_cast<size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        error = Error::Make(kZipErrorDomain, kZipWriteFailed, "Cannot write " + shown,
                            PosixError(errno, shown));
        break;
      }
      written += static_cast<int>(w);
    }
    if (error != nullptr) break;
  }
  if (::close(fd) != 0 && error == nullptr) {
    error = Error::Make(kZipErrorDomain, kZipWriteFailed, "Cannot write " + shown,
                        PosixError(errno, shown));
  }
  // A CRC mismatch shows up when the entry is closed.
  if (unzCloseCurrentFile(archive) != UNZ_OK && error == nullptr) {
    error = ZipError(kZipCorrupt, corrupt);
  }
  return error;
}

}  // namespace

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  // Names become file names that other programs show and compare: UTF-8 only.
  if (!IsStructurallyValidUtf8(name)) return false;
  // A directory's entry ends with one slash; no segment is empty, "." or "..".
  if (name.back() == '/') name.remove_suffix(1);
  for (absl::string_view segment : absl::StrSplit(AsAbsl(name), '/')) {
    if (segment.empty() || segment == "." || segment == "..") return false;
  }
  return true;
}

ErrorPtr ExtractArchive(std::string_view archive_path, std::string_view destination,
                        uint64_t max_total_bytes) {
  const std::string archive_name(archive_path);
  unzFile archive = unzOpen64(archive_name.c_str());
  if (archive == nullptr) {
    return ZipError(kZipCannotOpen, "Cannot open zip archive " + files::DisplayPath(archive_name));
  }
  struct Closer {
    unzFile archive;
    ~Closer() { unzClose(archive); }
  } closer{archive};

  // First pass: refuse the archive before writing anything.
  const int fd = ::open(archive_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return ZipError(kZipCannotOpen, "Cannot open zip archive " + files::DisplayPath(archive_name));
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } fd_closer{fd};
  std::vector<Entry> entries;
  int status = unzGoToFirstFile(archive);
  while (status == UNZ_OK) {
    Entry entry;
    if (ErrorPtr error = ReadEntry(archive_name, fd, archive, &entry)) return error;
    entries.push_back(std::move(entry));
    status = unzGoToNextFile(archive);
  }
  if (status != UNZ_END_OF_LIST_OF_FILE) {
    return ZipError(kZipCorrupt, "Corrupt zip archive " + files::DisplayPath(archive_name));
  }

  const std::string root(destination);
  if (ErrorPtr error = files::CreateDirectory(root, true)) return error;
  Budget budget{max_total_bytes, 0};
  // Written 2 MB at a time: the page cache keeps what one write fills as one large page
  // where the file system allows it, so that a package unzipped here is mapped and summed
  // at each load in 2 MB steps rather than 4 KB pages. One buffer serves every entry.
  std::vector<char> buffer(kWriteBytes);
  status = unzGoToFirstFile(archive);
  for (const Entry& entry : entries) {
    if (status != UNZ_OK) {
      return ZipError(kZipCorrupt, "Corrupt zip archive " + files::DisplayPath(archive_name));
    }
    const std::string path = file::JoinPath(root, entry.name);
    if (entry.is_directory) {
      if (ErrorPtr error = files::CreateDirectory(path, true)) return error;
    } else {
      if (ErrorPtr error = files::CreateDirectory(files::DirectoryName(path), true)) {
        return error;
      }
      if (ErrorPtr error = WriteCurrentEntry(archive_name, archive, entry.name, path, &budget, buffer)) {
        return error;
      }
    }
    status = unzGoToNextFile(archive);
  }
  return nullptr;
}

}  // namespace lexora::platform::zip
