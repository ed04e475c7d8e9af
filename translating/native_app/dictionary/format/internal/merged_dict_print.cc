/*
 * Formats merged-dictionary file and segment headers as text on a stdio stream. PrintedText hands
 * such a printer an in-memory stream and returns what it wrote, so the same format strings serve
 * both a dump and a string.
 */
#include "translating/native_app/dictionary/format/internal/merged_dict_print.h"

#include <algorithm>
#include <cstdlib>

namespace translating::native_app::mergeddict {

void PrintFileHeader(FILE* file, const FileHeader& h) {
  std::fprintf(file, "signature=%02x%02x%02x%02x%02x%02x ", h.signature[0], h.signature[1],
               h.signature[2], h.signature[3], h.signature[4], h.signature[5]);
  std::fprintf(file, "file_version=%02d.%02d length=%-7d rawchecksum=%08x\n",
               h.file_version_major, h.file_version_minor, static_cast<int>(h.length),
               h.rawchecksum);
  // The language fields need not end in a NUL in a damaged file.
  std::fprintf(file, "    langA=%.16s    langB=%.16s\n", reinterpret_cast<const char*>(h.langA),
               reinterpret_cast<const char*>(h.langB));
}

void PrintSegmentHeader(FILE* file, const SegmentArea& segment, int index, bool short_form) {
  const SegmentHeaderFull h = ReadSegmentHeader(segment);
  std::fprintf(file, "[%d] segment=[%04x] %-20s version=%02d.%02d length=%-7d rawchecksum=%08x\n",
               index, h.segment, SegmentTypeName(h.segment), h.version_major, h.version_minor,
               static_cast<int>(h.length), h.rawchecksum);
  if (h.segment == kSegEnd) {
    std::fprintf(file, "\n");
    return;
  }
  if (h.segment == kSegEncoding) return;
  std::fprintf(file, "     depend_src=%08x, depend_targ=%08x, firstnum=%d, nextnum=%d (%d)\n",
               h.depend_src, h.depend_targ, static_cast<int>(h.firstnum),
               static_cast<int>(h.nextnum), static_cast<int>(h.nextnum - h.firstnum));
  if (short_form) return;
  // The header's own length may claim more than the segment holds, so the smaller of the two
  // bounds the raw reads below.
  const uint32_t length = std::min(h.length, segment.length);
  const uint8_t* p = segment.segment;
  if (length >= 48) {
    const BitWidths w = UnpackBitWidths(h.bit_widths);
    std::fprintf(file, "     %08x %08x %08x %08x (%d %d %d %d %d %d)\n", h.side_table_offset,
                 h.data_offset, h.bit_widths, h.reserved, w.w[0], w.w[1], w.w[2], w.w[3], w.w[4],
                 w.w[5]);
  }
  // The first row needs 64 bytes, but the rows at 64 and 80 come as a pair and need 96. A length
  // of 64 or 80 thus prints one row, and 96 prints all three.
  for (uint32_t start : {48u, 64u, 80u}) {
    const uint32_t needed = start == 48 ? 64 : 96;
    if (length < needed) break;
    std::fprintf(file, "     %08x %08x %08x %08x\n", LoadU32(p + start), LoadU32(p + start + 4),
                 LoadU32(p + start + 8), LoadU32(p + start + 12));
  }
}

std::string PrintedText(const std::function<void(FILE*)>& print) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  if (stream == nullptr) return std::string();
  print(stream);
  // Closing the stream flushes it and settles buffer and size, so it must come before the copy.
  // The buffer belongs to the caller and is freed once copied.
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace translating::native_app::mergeddict
