/*
 * Builds the file names of a language-pair package, maps and checks the files themselves, and
 * unpacks an archive of them. The name helpers put the two languages in byte order, so a pair
 * gives one name whichever way round it is passed. A PackageFile holds nothing until Load maps its
 * path; Load then judges the mapped bytes through data(), the same view callers use, and drops
 * them when a check fails. ReadDictFile is a separate route that copies a file to the heap, with
 * no checksum test.
 */
#include "translating/native_app/dictionary/state/package_file.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings.h"
#include "i18n/languages/internal/languages.h"
#include "translating/offline/caskhold/file_utils.h"
#include "translating/offline/caskhold/glossight_lang.h"

namespace translating::native_app::mergeddict {
namespace {

using ::translating::offline::caskhold::FileUtils;

constexpr char kDictionaryEntryPattern[] =
    "dict.(.*)_(.*)_(.*)/merged_dict_(.*)_(.*)_(.*)_both.bin";

}  // namespace

PackageFile::PackageFile(PackageFileType type, std::string path, bool optional,
                         std::string expected_checksum)
    : type_(type),
      path_(std::move(path)),
      optional_(optional),
      expected_checksum_(std::move(expected_checksum)) {}

// Before a load, after Unload and after a failed check there is no region, and the empty span
// makes IsEmpty true in all these cases.
std::span<const uint8_t> PackageFile::data() const {
  if (data_ == nullptr) return {};
  return std::span<const uint8_t>(data_->data(), data_->size());
}

DictErr PackageFile::Load() {
  // The result goes to a local first, so a failed read returns with data_ still holding the
  // earlier mapping.
  auto region = FileUtils::GetInstance()->ReadMemoryMap(path_);
  if (!region.ok()) return kDictErrFileMissing;
  data_ = *std::move(region);
  if (IsEmpty()) {
    LX_LOG(ERROR) << "Load: empty file buffer";
    data_.reset();
    return kDictErrBadData;
  }
  if (expected_checksum_.empty()) {
    LX_LOG(INFO) << "Load: No checksum: " << path_;
    return kDictOk;
  }
  if (DictionaryUtil::GetSHA256Checksum(data()) == expected_checksum_) {
    LX_LOG(INFO) << "Load: Checksum matched: " << path_;
    return kDictOk;
  }
  LX_LOG(ERROR) << "Load: Checksum did not match: " << path_;
  // Bytes that failed their test are not kept for a later load to use untested.
  data_.reset();
  return kDictErrBadData;
}

DictErr PackageFile::Unload() {
  data_.reset();
  return kDictOk;
}

bool PackageFile::FileExists() const {
  bool is_directory = false;
  return FileUtils::GetInstance()->Exists(path_, &is_directory).ok() && !is_directory;
}

// Equal codes take the second branch here and in GetLang2, and both return the same text, so "zh"
// with "zh" gives zh_zh in a file name.
std::string GetLang1(std::string_view a, std::string_view b) { return std::string(a < b ? a : b); }

std::string GetLang2(std::string_view a, std::string_view b) { return std::string(a < b ? b : a); }

std::string GetPackageFileBaseName(std::string_view prefix, std::string_view a, std::string_view b,
                                   std::string_view version, std::string_view suffix) {
  return absl::StrCat(lexora::AsAbsl(prefix), GetLang1(a, b), "_", GetLang2(a, b), "_",
                      lexora::AsAbsl(version), lexora::AsAbsl(suffix));
}

// Only the from file carries a language: src_lang "de" gives "_from_de.bin". The other types
// ignore src_lang, and a type besides from and update gets the both suffix.
std::string PackageFileSuffix(PackageFileType type, std::string_view src_lang) {
  if (type == kPackageFileFrom) {
    return absl::StrCat(kMergedDictFrom, lexora::AsAbsl(src_lang), kDictFileExtension);
  }
  return type == kPackageFileUpdate ? kMergedDictUpdate : kMergedDictBoth;
}

std::string GetPackageFileName(std::string_view dir, std::string_view name) {
  return absl::StrCat(lexora::AsAbsl(dir), "/", lexora::AsAbsl(name));
}

DictErr ExtractDictionaryZipFile(std::string_view destination_dir, std::string_view zip_path,
                                 ExtractedDictionaryInfo* info) {
  FileUtils* files = FileUtils::GetInstance();
  if (!files->Exists(destination_dir).ok()) return kDictErrNoDestination;
  if (!files->Exists(zip_path).ok()) return kDictErrFileMissing;
  auto names = files->Unzip(zip_path, destination_dir);
  if (!names.ok()) {
    LX_LOG(ERROR) << "Failed to unzip dictionary";
    return kDictErrBadData;
  }
  // Built on the first call that gets here and never deleted, so the regex is compiled once and no
  // destructor runs for it at exit.
  static const std::regex* const kPattern =
      new std::regex(kDictionaryEntryPattern, std::regex::ECMAScript);
  for (const std::string& name : *names) {
    std::smatch m;
    if (!std::regex_match(name, m, *kPattern)) continue;
    // The pattern does not tie the directory to the file name. An entry
    // dict.de_en_25/merged_dict_de_fr_25_both.bin matches it, but group 2 is en and group 5 is fr,
    // so the search goes on to the next name.
    if (m[1] != m[4] || m[2] != m[5] || m[3] != m[6]) continue;
    if (info != nullptr) {
      info->lang1 = m[1];
      info->lang2 = m[2];
      info->version = m[3];
      info->dict_dir = absl::StrCat(lexora::AsAbsl(destination_dir), "/dict.", info->lang1, "_",
                                    info->lang2, "_", info->version);
    }
    return kDictOk;
  }
  LX_LOG(ERROR) << "Missing a dictionary file";
  return kDictErrBadData;
}

bool DictionaryUtil::ReadDictFile(const std::string& path, std::unique_ptr<uint8_t[]>* data,
                                  uint32_t* size) {
  data->reset();
  *size = 0;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    // Optional files are read the same way; the caller says when a missing one matters.
    LX_VLOG(1) << path << " did not open";
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, &std::fclose);
  struct stat st;
  // The sign is tested before the cast, as a negative size would turn into a huge unsigned one.
  // The upper limit of 1000000000 also fits in 32 bits, so the later cast to uint32_t loses
  // nothing.
  if (fstat(fileno(file), &st) != 0 || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxDictFileSize) {
    return false;
  }
  const size_t length = static_cast<size_t>(st.st_size);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]);
  if (std::fread(buffer.get(), 1, length, file) != length) return false;
  *data = std::move(buffer);
  *size = static_cast<uint32_t>(length);
  return true;
}

std::string DictionaryUtil::GetSHA256Checksum(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  LX_CHECK(EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr) == 1)
      << "SHA-256 failed";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < digest_size; ++i) {
    // High half first: byte 0xba becomes "ba". The 32 bytes of SHA-256 give 64 digits.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

absl::StatusOr<i18n::languages::Language> DictionaryUtil::MergedDictLangToI18nLang(
    std::string_view code) {
  i18n::languages::Language language;
  // The lookup uses the mapped name, while the error below quotes the code as it was passed in.
  if (!LanguageFromCodeOrName(glossight::GetDLCNameForGlossightLang(code), &language)) {
    return absl::InvalidArgumentError(absl::StrCat("Invalid language: ", lexora::AsAbsl(code)));
  }
  return language;
}

std::string DictionaryUtil::DictSpecLangToMergedDictLang(std::string_view code) {
  if (code == "zh-Hans") return "zh";
  if (code == "sr-Cyrl") return "sr";
  return std::string(code);
}

}  // namespace translating::native_app::mergeddict
