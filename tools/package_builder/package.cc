/*
 * Turns the translations of two languages into dictionary files in memory, zips them together with
 * any extra files, and reports the archive's size and hash for the profile table. The languages
 * may come in either order: names and the order of the two directions inside the data follow the
 * sorted pair. The archive is built under a temporary name, closed, read back for its size and
 * hash, and only then renamed, so the reported values describe the finished file.
 */
#include "tools/package_builder/package.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/file.h"
#include "minizip/zip.h"

namespace lexora::package_builder {
namespace {

using ::lexora::dict_writer::WordPair;

constexpr char kVersion[] = "25";

// SHA-256 gives 32 bytes and so 64 digits; "%02x" keeps the leading zero of a small byte (10
// becomes "0a").
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) absl::StrAppendFormat(&hex, "%02x", digest[i]);
  return hex;
}

// Every translation lives in the "both" file; the direction and update files that the
// loader also reads carry only the encoding, so that the package holds its data once.
std::string DirectionFile(const std::string& a, const std::string& b) {
  dict_writer::DictFileBuilder builder(a, b);
  builder.AddEncoding(dict_writer::Latin1Encoding());
  builder.AddEnd();
  return builder.Finish();
}

// Closes the archive when an error leaves it open. A deleter cannot report a failed close, so the
// successful path in WritePackage closes by hand.
struct ZipCloser {
  void operator()(void* zip) const { zipClose(static_cast<zipFile>(zip), nullptr); }
};

// The zeroed info leaves the build time out of the entry, so equal contents do not hash
// differently because of the clock.
absl::Status AddEntry(zipFile zip, const std::string& name, const std::string& bytes) {
  zip_fileinfo info{};
  // The calls run in this order and the first failure stops the chain.
  if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_BEST_COMPRESSION, bytes.size() >= 0xFFFFFFFFu) != ZIP_OK ||
      zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
      zipCloseFileInZip(zip) != ZIP_OK) {
    return absl::InternalError(absl::StrCat("cannot write ", name, " into the zip"));
  }
  return absl::OkStatus();
}

}  // namespace

std::vector<PackageFile> PackageFiles(const std::string& x, const std::string& y,
                                      const std::vector<WordPair>& x_to_y,
                                      const std::vector<WordPair>& y_to_x,
                                      const dict_writer::PhraseBasedParts& x_to_y_parts,
                                      const dict_writer::PhraseBasedParts& y_to_x_parts) {
  // For x = en and y = de this makes a = de and b = en.
  const bool x_first = x < y;
  const std::string& a = x_first ? x : y;
  const std::string& b = x_first ? y : x;
  const std::string dir = absl::StrCat("dict.", a, "_", b, "_", kVersion, "/");
  const std::string base = absl::StrCat(dir, "merged_dict_", a, "_", b, "_", kVersion);
  const std::string direction = DirectionFile(a, b);
  std::vector<PackageFile> files;
  // The sorted-first direction has to come first, so when x sorts second both the pairs and the
  // decoder parts swap places.
  files.push_back(
      {base + "_both.bin",
       x_first ? dict_writer::WriteWordPairFile(a, b, x_to_y, y_to_x, x_to_y_parts, y_to_x_parts)
               : dict_writer::WriteWordPairFile(a, b, y_to_x, x_to_y, y_to_x_parts, x_to_y_parts)});
  files.push_back({absl::StrCat(base, "_from_", a, ".bin"), direction});
  files.push_back({absl::StrCat(base, "_from_", b, ".bin"), direction});
  files.push_back({base + "_update.bin", direction});
  return files;
}

absl::StatusOr<PackageInfo> WritePackage(const std::string& x, const std::string& y,
                                         const std::vector<WordPair>& x_to_y,
                                         const std::vector<WordPair>& y_to_x,
                                         const std::string& out_dir,
                                         const dict_writer::PhraseBasedParts& x_to_y_parts,
                                         const std::vector<PackageFile>& extra_files,
                                         const dict_writer::PhraseBasedParts& y_to_x_parts) {
  // With equal languages the two "_from_" files would also get the same path.
  if (x == y || x.empty() || y.empty()) {
    return absl::InvalidArgumentError("a package needs two different languages");
  }
  if (x_to_y.empty() && y_to_x.empty()) {
    return absl::InvalidArgumentError("a package needs at least one translation");
  }
  PackageInfo info;
  info.model_name = x < y ? absl::StrCat(x, "_", y) : absl::StrCat(y, "_", x);
  // Counts the pairs as passed, including any phrases the caller appended to them.
  info.entries = x_to_y.size() + y_to_x.size();
  std::vector<PackageFile> files = PackageFiles(x, y, x_to_y, y_to_x, x_to_y_parts, y_to_x_parts);
  files.insert(files.end(), extra_files.begin(), extra_files.end());

  info.path = absl::StrCat(out_dir, "/", info.model_name, ".zip");
  // In the same directory as the final file, so the rename stays within one file system; the
  // process id keeps parallel runs apart.
  const std::string partial = absl::StrCat(info.path, ".partial.", getpid());
  absl::Status written;
  {
    // The block ends before the file is read back, so the archive is closed by then whatever
    // happened inside.
    std::unique_ptr<void, ZipCloser> zip(zipOpen64(partial.c_str(), APPEND_STATUS_CREATE));
    if (zip == nullptr) return absl::InternalError(absl::StrCat("cannot create ", partial));
    for (const PackageFile& file : files) {
      // After a failure the remaining files are skipped, which keeps the first error.
      if (written.ok()) written = AddEntry(static_cast<zipFile>(zip.get()), file.path, file.bytes);
    }
    // Closing writes the zip's central directory, so its result counts. release() keeps the
    // deleter from closing the handle a second time.
    if (written.ok() && zipClose(static_cast<zipFile>(zip.release()), nullptr) != ZIP_OK) {
      written = absl::InternalError(absl::StrCat("cannot finish ", partial));
    }
  }
  absl::StatusOr<std::string> zipped =
      written.ok() ? lexora::file::GetContents(partial) : absl::StatusOr<std::string>(written);
  // The rename is tried only after a successful read. On failure the temporary file goes and a
  // package already at the final path is left as it was.
  if (!zipped.ok() || std::rename(partial.c_str(), info.path.c_str()) != 0) {
    std::remove(partial.c_str());
    return zipped.ok() ? absl::InternalError(absl::StrCat("cannot rename ", partial, " to ",
                                                          info.path))
                       : zipped.status();
  }
  info.size = zipped->size();
  info.sha256 = Sha256Hex(*zipped);
  return info;
}

// absl's "%d" accepts the 64-bit size without a cast.
std::string ProfileEntry(const PackageInfo& info, int revision) {
  return absl::StrFormat("\"%s\": {\"RV\": %d, \"HASH\": \"%s\", \"SZ\": %d}", info.model_name,
                         revision, info.sha256, info.size);
}

}  // namespace lexora::package_builder
