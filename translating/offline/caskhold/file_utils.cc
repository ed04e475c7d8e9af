/*
 * Gives path and URI names one route to a shared file store, and unpacks zip archives through it.
 * A name is first turned into a store URI, which is then mapped, stat'ed or written to; reading a
 * file is a copy out of such a mapping. Extraction mixes two routes: minizip opens the archive by
 * POSIX path, while the extracted files go through the store. Both back ends are registered in the
 * constructor, before the instance can be used.
 */
#include "translating/offline/caskhold/file_utils.h"

#include <array>
#include <cstring>
#include <utility>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "minizip/unzip.h"

namespace translating::offline::caskhold {
namespace {

using ::lexora::FileDescriptorBackend;
using ::lexora::FileStorage;
using ::lexora::FileUri;
using ::lexora::PosixBackend;

constexpr size_t kZipNameBufferSize = 1024;
constexpr size_t kZipCopyChunkSize = 0x4000;

// The match is exact, so "file:" without a slash counts as a plain path.
bool IsUriText(std::string_view text) {
  return (text.size() >= 3 && text.substr(0, 3) == "fd:") ||
         (text.size() >= 6 && text.substr(0, 6) == "file:/");
}

// Closes the archive on every exit of Unzip.
struct ZipCloser {
  // unique_ptr does not call its deleter on null, so a failed open never gets here.
  void operator()(void* zip) const { unzClose(zip); }
};

}  // namespace

FileUtils* FileUtils::GetInstance() {
  // A function-local static is initialised once even when several threads make the first call.
  static FileUtils* const kInstance = new FileUtils();
  return kInstance;
}

FileUtils::FileUtils() : file_storage_(std::make_unique<FileStorage>()) {
  FileStorage* file_storage = file_storage_.get();
  auto posix_backend = std::make_unique<PosixBackend>();
  LX_CHECK_OK(file_storage->RegisterBackend(PosixBackend::kDefaultName, std::move(posix_backend)));
  auto file_descriptor_backend = std::make_unique<FileDescriptorBackend>();
  LX_CHECK_OK(file_storage->RegisterBackend(FileDescriptorBackend::kDefaultName,
                                            std::move(file_descriptor_backend)));
}

absl::StatusOr<FileUri> FileUtils::ToUri(std::string_view path_or_uri) const {
  if (IsUriText(path_or_uri)) {
    LX_ASSIGN_OR_RETURN(FileUri uri, file_storage_->ParseUri(path_or_uri));
    return uri;
  }
  return FileStorage::UriFromPath(path_or_uri);
}

// A "file:/" text that fails to parse or has no path falls through to the common error below, so
// the store's own error is dropped. Relative paths and "fd:" names match neither branch and end
// there too.
absl::StatusOr<std::string> FileUtils::PathFromUriString(std::string_view text) {
  if (text.size() > 5 && text.substr(0, 6) == "file:/") {
    auto uri = GetInstance()->file_storage_->ParseUri(text);
    if (uri.ok()) {
      auto path = FileStorage::PathFromUri(*uri);
      if (path.ok()) return path;
    }
  } else if (!text.empty() && text.front() == '/') {
    return std::string(text);
  }
  return absl::InternalError(absl::StrFormat("Could not convert %s to posix path", lexora::AsAbsl(text)));
}

absl::StatusOr<std::unique_ptr<lexora::ReadOnlyMemoryRegion>> FileUtils::ReadMemoryMap(
    std::string_view path_or_uri) const {
  LX_ASSIGN_OR_RETURN(const FileUri uri, ToUri(path_or_uri));
  LX_ASSIGN_OR_RETURN(auto region, file_storage_->MapReadOnly(uri));
  return region;
}

absl::StatusOr<std::vector<uint8_t>> FileUtils::Read(std::string_view path_or_uri) const {
  LX_ASSIGN_OR_RETURN(const auto region, ReadMemoryMap(path_or_uri));
  // An empty file gives a null pointer and size 0, which still form a valid empty range.
  return std::vector<uint8_t>(region->data(), region->data() + region->size());
}

absl::Status FileUtils::Exists(std::string_view path_or_uri, bool* is_directory) const {
  if (path_or_uri.empty()) return absl::NotFoundError("Empty path or uri");
  LX_ASSIGN_OR_RETURN(const FileUri uri, ToUri(path_or_uri));
  LX_ASSIGN_OR_RETURN(const lexora::FileStat stat, file_storage_->Stat(uri));
  // Written only after a successful stat; on an error the caller's variable keeps its value.
  if (is_directory != nullptr) *is_directory = stat.is_directory;
  return absl::OkStatus();
}

absl::StatusOr<std::vector<std::string>> FileUtils::Unzip(std::string_view zip_path_or_uri,
                                                          std::string_view destination_dir) const {
  // minizip opens files by name, so an "fd:" archive or a relative path is refused here. The
  // destination may be any URI the store can write to.
  LX_ASSIGN_OR_RETURN(const std::string zip_path, PathFromUriString(zip_path_or_uri));
  LX_ASSIGN_OR_RETURN(const FileUri destination, ToUri(destination_dir));
  const auto zip_arg = lexora::AsAbsl(zip_path_or_uri);

  std::unique_ptr<void, ZipCloser> zip(unzOpen64(zip_path.c_str()));
  if (zip == nullptr) {
    return absl::NotFoundError(absl::StrFormat("Could not open zip file %s.", zip_arg));
  }
  std::vector<std::string> names;
  int next = unzGoToFirstFile(zip.get());
  while (next == UNZ_OK) {
    // One byte more than minizip may fill, so the name always ends in a NUL.
    std::array<char, kZipNameBufferSize + 1> name_buffer{};
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip.get(), &info, name_buffer.data(), kZipNameBufferSize,
                                nullptr, 0, nullptr, 0) != UNZ_OK) {
      return absl::InternalError(
          absl::StrFormat("Could not read a file entry from the zip file %s.", zip_arg));
    }
    const std::string name(name_buffer.data());
    // Directory entries and empty names are only listed; directories are made from the paths of
    // the files inside them.
    if (!name.empty() && name.back() != '/') {
      if (unzOpenCurrentFile(zip.get()) != UNZ_OK) {
        return absl::InternalError(
            absl::StrFormat("Could not open entry %s in zip file %s.", name, zip_arg));
      }
      // A plain substring test, so a harmless "x..y" is refused as well.
      if (name.find("..") != std::string::npos || name.front() == '/') {
        unzCloseCurrentFile(zip.get());
        return absl::InternalError(absl::StrFormat(
            "Illegal zip path %s in zip file %s. Directory traversal is not allowed.", name,
            zip_arg));
      }
      // The parent trails the target by one segment. For "a/b.txt" under "/out" the loop ends with
      // parent "/out/a" and target "/out/a/b.txt"; for a top-level file the parent is the
      // destination itself, which is thus created as well.
      FileUri target = destination;
      FileUri parent = destination;
      for (absl::string_view segment : absl::StrSplit(name, '/', absl::SkipEmpty())) {
        parent.path = target.path;
        target.path = lexora::file::JoinPath(target.path, lexora::AsStd(segment));
      }
      absl::Status status = file_storage_->RecursivelyCreateDir(parent);
      absl::StatusOr<std::unique_ptr<lexora::WritableFile>> out;
      if (status.ok()) {
        out = file_storage_->OpenForWrite(target);
        status = out.status();
      }
      if (!status.ok()) {
        unzCloseCurrentFile(zip.get());
        return LX_STATUS_BUILDER(status);
      }
      std::array<char, kZipCopyChunkSize> chunk;
      int read = 0;
      // minizip returns the byte count, 0 at the end and a negative number on error. An entry of
      // 40000 bytes comes as 16384, 16384 and 7232; the check after the loop tells the end from an
      // error.
      while ((read = unzReadCurrentFile(zip.get(), chunk.data(), chunk.size())) > 0) {
        status = (*out)->Append(std::string_view(chunk.data(), static_cast<size_t>(read)));
        if (!status.ok()) {
          unzCloseCurrentFile(zip.get());
          return LX_STATUS_BUILDER(status) << absl::StrFormat(
                     "Could not extract entry  %s in zip file %s.", name, zip_arg);
        }
      }
      status = (*out)->Close();
      // minizip reports a checksum mismatch only on closing a fully read entry, after its bytes
      // have been written. Both sides are closed before either result is tested.
      const int close_result = unzCloseCurrentFile(zip.get());
      if (!status.ok()) return LX_STATUS_BUILDER(status);
      if (read < 0 || close_result != UNZ_OK) {
        return absl::InternalError(
            absl::StrFormat("Could not extract entry %s in zip file %s.", name, zip_arg));
      }
    }
    names.push_back(name);
    next = unzGoToNextFile(zip.get());
  }
  // The loop stops at any code but UNZ_OK; only the end-of-list code means that the list is
  // complete.
  if (next != UNZ_END_OF_LIST_OF_FILE) {
    return absl::InternalError(
        absl::StrFormat("Could not iterate entries of zip file %s.", zip_arg));
  }
  return names;
}

}  // namespace translating::offline::caskhold
