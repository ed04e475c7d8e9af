// The files of a language-pair package and the result of loading them: file names, the
// load result DictErr, package locations, the package file with its SHA-256 check, and the
// unpacker of a package archive.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_PACKAGE_FILE_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_PACKAGE_FILE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "base/file_storage.h"
#include "i18n/languages/internal/languages.pb.h"

namespace translating::native_app::mergeddict {

// Load result; written into logs as its decimal number.
enum DictErr : int32_t {
  kDictOk = 0,
  // A required package file is missing, a file cannot be read, or an archive is missing.
  kDictErrFileMissing = 1,
  // A file is empty or fails its checksum, the files fail binding and cross-checking, or
  // an archive cannot be unpacked or holds no dictionary.
  kDictErrBadData = 2,
  // Never produced by the engine; the front end reads it as missing model files.
  kDictErrMissingModelFiles = 8,
  // The destination directory of an archive does not exist.
  kDictErrNoDestination = 10,
};

// The file of type t is entry t of a dictionary's package files.
enum PackageFileType : int32_t {
  kPackageFileBoth = 0,
  kPackageFileFrom = 1,
  kPackageFileReserved = 2,  // made with no name and no location, never read
  kPackageFileUpdate = 3,
};

inline constexpr char kMergedDictPrefix[] = "merged_dict_";
inline constexpr char kMergedDictBoth[] = "_both.bin";
inline constexpr char kMergedDictFrom[] = "_from_";
inline constexpr char kDictFileExtension[] = ".bin";
inline constexpr char kMergedDictUpdate[] = "_update.bin";
inline constexpr uint64_t kMaxDictFileSize = 1000000000;

// One package location: a directory, or (when file_path is empty) file base names mapped
// to URIs.
struct PackageFileInfo {
  std::string file_path;
  std::map<std::string, std::string> uri_map;
};

// One package file. Its bytes are a read-only mapping of the file, so a loaded package costs
// address space, not heap; they stay valid until Unload, a reload or destruction.
class PackageFile {
 public:
  PackageFile(PackageFileType type, std::string path, bool optional, std::string expected_checksum);

  // Maps the file and tests it: 1 when it cannot be read (the bytes held before are kept),
  // 2 when it is empty or fails its checksum (then nothing is kept, so a later load reads
  // and tests the file again), 0 otherwise.
  DictErr Load();
  DictErr Unload();
  bool IsEmpty() const { return data().empty(); }
  bool IsOptional() const { return optional_; }
  // The path names an existing file that is not a directory.
  bool FileExists() const;

  std::span<const uint8_t> data() const;
  PackageFileType type() const { return type_; }
  const std::string& path() const { return path_; }
  const std::string& expected_checksum() const { return expected_checksum_; }

 private:
  std::unique_ptr<lexora::ReadOnlyMemoryRegion> data_;
  PackageFileType type_;
  std::string path_;
  bool optional_;
  std::string expected_checksum_;  // 64 lower-case hex digits, or empty for no test
};

struct ExtractedDictionaryInfo {
  std::string lang1;
  std::string lang2;
  std::string version;
  std::string dict_dir;
};

// The byte-wise smaller / larger of a and b (a common prefix sorts first).
std::string GetLang1(std::string_view a, std::string_view b);
std::string GetLang2(std::string_view a, std::string_view b);
// prefix + GetLang1 + "_" + GetLang2 + "_" + version + suffix.
std::string GetPackageFileBaseName(std::string_view prefix, std::string_view a, std::string_view b,
                                   std::string_view version, std::string_view suffix);
// The suffix GetPackageFileBaseName takes for the file of `type` of a load from src_lang:
// kMergedDictBoth, kMergedDictFrom + src_lang + kDictFileExtension, or kMergedDictUpdate.
std::string PackageFileSuffix(PackageFileType type, std::string_view src_lang);
// dir + "/" + name.
std::string GetPackageFileName(std::string_view dir, std::string_view name);

// Unpacks a package archive into destination_dir and finds its dictionary directory
// "dict.<l1>_<l2>_<v>/merged_dict_<l1>_<l2>_<v>_both.bin".
DictErr ExtractDictionaryZipFile(std::string_view destination_dir, std::string_view zip_path,
                                 ExtractedDictionaryInfo* info);

class DictionaryUtil {
 public:
  // Reads a whole file of 1 to kMaxDictFileSize bytes into a new buffer.
  static bool ReadDictFile(const std::string& path, std::unique_ptr<uint8_t[]>* data,
                           uint32_t* size);
  // SHA-256 as 64 lower-case hexadecimal digits.
  static std::string GetSHA256Checksum(std::span<const uint8_t> bytes);
  // The Language of the file-name code of code; INVALID_ARGUMENT "Invalid language: <code>".
  static absl::StatusOr<i18n::languages::Language> MergedDictLangToI18nLang(std::string_view code);
  // "zh-Hans" -> "zh", "sr-Cyrl" -> "sr", other codes unchanged.
  static std::string DictSpecLangToMergedDictLang(std::string_view code);
};

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_PACKAGE_FILE_H_
