/*
 * Turns the bytes of a compiled gettext catalogue into entries with context, source, target and a
 * plural flag. ParseMoCatalogue learns the byte order from the magic number, then reads the header
 * and both string tables through a Reader, which checks bounds on each access. Any bad offset
 * fails the whole file, so callers never get a partial list.
 */
#include "tools/corpus/mo_catalogue.h"

#include <cstdint>

#include "absl/strings/str_cat.h"

namespace lexora::corpus {
namespace {

constexpr uint32_t kMagic = 0x950412de;
// What a big-endian file's magic looks like when its bytes are read as little-endian.
constexpr uint32_t kSwappedMagic = 0xde120495;

class Reader {
 public:
  Reader(std::string_view bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}

  // The 32-bit word at `at`; false when it lies past the end.
  bool Word(uint64_t at, uint32_t* value) const {
    // The 64-bit position keeps the sum from wrapping for any offset a 32-bit field can hold.
    if (at + 4 > bytes_.size()) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      // The cast to uint8_t prevents sign extension: a byte such as 0xde would otherwise set all
      // the higher bits.
      const uint32_t byte = static_cast<uint8_t>(bytes_[at + static_cast<uint64_t>(i)]);
      v |= swapped_ ? byte << (8 * (3 - i)) : byte << (8 * i);
    }
    *value = v;
    return true;
  }

  // String k of the table at `table`.
  bool String(uint64_t table, uint32_t k, std::string_view* text) const {
    uint32_t length = 0, offset = 0;
    const uint64_t record = table + 8ull * k;
    if (!Word(record, &length) || !Word(record + 4, &offset)) return false;
    // The length excludes the terminating NUL, so its presence is not checked. The view borrows
    // from the input bytes.
    if (static_cast<uint64_t>(offset) + length > bytes_.size()) return false;
    *text = bytes_.substr(offset, length);
    return true;
  }

 private:
  std::string_view bytes_;
  bool swapped_;
};

}  // namespace

absl::StatusOr<std::vector<CatalogueEntry>> ParseMoCatalogue(std::string_view bytes) {
  // This check also guarantees the header reads below, whose results are ignored, because the last
  // one ends at byte 20.
  if (bytes.size() < 28) return absl::InvalidArgumentError("shorter than the header");
  uint32_t magic = 0;
  Reader(bytes, false).Word(0, &magic);
  if (magic != kMagic && magic != kSwappedMagic) {
    return absl::InvalidArgumentError("not a compiled message catalogue (wrong magic number)");
  }
  const Reader reader(bytes, magic == kSwappedMagic);
  uint32_t revision = 0, count = 0, originals = 0, translations = 0;
  reader.Word(4, &revision);
  reader.Word(8, &count);
  reader.Word(12, &originals);
  reader.Word(16, &translations);
  // The major revision is in the upper 16 bits; 0 and 1 are accepted with any minor revision.
  if ((revision >> 16) > 1) {
    return absl::InvalidArgumentError(absl::StrCat("unknown major revision ", revision >> 16));
  }
  const uint64_t table_bytes = 8ull * count;
  // Must come before reserve: it limits the count to an eighth of the file size.
  if (originals + table_bytes > bytes.size() || translations + table_bytes > bytes.size()) {
    return absl::InvalidArgumentError(
        absl::StrCat("string tables of ", count, " entries reach past the end of the file"));
  }
  std::vector<CatalogueEntry> entries;
  entries.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    std::string_view original, translation;
    if (!reader.String(originals, k, &original) || !reader.String(translations, k, &translation)) {
      return absl::InvalidArgumentError(
          absl::StrCat("string ", k, " reaches past the end of the file"));
    }
    CatalogueEntry entry;
    // The context is cut off first, so the NUL search below sees just the message: "menu", then
    // "Open".
    if (const size_t eot = original.find('\x04'); eot != std::string_view::npos) {
      entry.context = std::string(original.substr(0, eot));
      original.remove_prefix(eot + 1);
    }
    // Plural forms follow the singular, each after a NUL.
    if (const size_t nul = original.find('\0'); nul != std::string_view::npos) {
      entry.plural = true;
      original = original.substr(0, nul);
    }
    // Without a NUL, find returns npos and substr keeps the whole translation; for a plural just
    // the first form remains.
    translation = translation.substr(0, translation.find('\0'));
    // An empty original with a context is still kept.
    if (original.empty() && entry.context.empty()) continue;  // the header entry
    entry.source = std::string(original);
    entry.target = std::string(translation);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace lexora::corpus
