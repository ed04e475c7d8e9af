/*
 * Builds an archive through minizip one entry at a time, each opened, written and closed before
 * the next, with every result checked.
 */
#include "base/testing/zip_writer.h"

#include "base/logging.h"
#include "minizip/zip.h"

namespace lexora::testing {

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries, int level) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  LX_CHECK(zip != nullptr) << path;
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info{};
    // The Unix mode sits in the upper 16 bits of the external attributes: octal 0644 (0x1a4)
    // becomes 0x01a40000.
    info.external_fa = static_cast<uLong>(entry.unix_mode) << 16;
    // "Made by" Unix (3) when a mode is given, so that readers honour it.
    const uLong made_by = entry.unix_mode != 0 ? (3u << 8) | 20 : 20;
    // Negative window bits make zlib emit raw deflate data without its own header, as zip entries
    // require. made_by is 788 with a mode, 20 without.
    LX_CHECK_EQ(zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                        nullptr, Z_DEFLATED, level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                        Z_DEFAULT_STRATEGY, nullptr, 0, made_by, 0, 0),
                ZIP_OK);
    if (!entry.contents.empty()) {
      LX_CHECK_EQ(zipWriteInFileInZip(zip, entry.contents.data(),
                                      static_cast<unsigned>(entry.contents.size())),
                  ZIP_OK);
    }
    LX_CHECK_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  // Closing writes the central directory, without which readers cannot find the entries.
  LX_CHECK_EQ(zipClose(zip, nullptr), ZIP_OK);
}

}  // namespace lexora::testing
