/*
 * Builds a dictionary file in memory: a file header, then segments in the order they were added.
 * Each Add method lays out the bytes of one segment, with little-endian fields, and hands them to
 * Seal, which stores the segment and returns a SegmentRef. Later segments name earlier ones by the
 * type and checksum in that reference, so a segment must be added before those that depend on it.
 * Tables are plain byte vectors, while packed values go through BitWriter. Finish joins the stored
 * segments and seals the whole file; it adds no end segment, so the caller has to call AddEnd.
 */
#include "tools/merged_dict_writer/dict_file_builder.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace lexora::dict_writer {
namespace {

// Length of the file header and of the long segment header alike, and so the offset of whatever
// directly follows either.
constexpr uint32_t kHeaderBytes = 48;

// The builder's callers are tests and tools: a misuse is their bug.
void Require(bool condition, const char* what) { LX_CHECK(condition) << what; }

void Pad4(std::vector<uint8_t>* bytes) {
  while (bytes->size() % 4 != 0) bytes->push_back(0);
}

void Append(std::vector<uint8_t>* bytes, const std::vector<uint8_t>& more) {
  bytes->insert(bytes->end(), more.begin(), more.end());
}

void AppendU32(std::vector<uint8_t>* bytes, uint32_t value) {
  bytes->resize(bytes->size() + 4);
  PutU32(bytes, bytes->size() - 4, value);
}

// Decodes one UTF-8 character (the writer's input is valid UTF-8).
uint32_t DecodeUtf8(std::string_view* text) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>((*text)[i]); };
  uint32_t value;
  size_t n;
  if (b(0) < 0x80) {
    value = b(0), n = 1;
  } else if (b(0) < 0xE0) {
    value = b(0) & 0x1F, n = 2;
  } else if (b(0) < 0xF0) {
    value = b(0) & 0x0F, n = 3;
  } else {
    value = b(0) & 0x07, n = 4;
  }
  Require(text->size() >= n, "truncated UTF-8");
  for (size_t i = 1; i < n; ++i) value = value << 6 | (b(i) & 0x3F);
  text->remove_prefix(n);
  return value;
}

// Word runs: side table (count, unused, one entry per length, sentinel) and data. Returns
// the side table and data bytes; numbers[i] gets the number of words[i].
std::vector<uint8_t> WordRunBody(uint32_t firstnum, const std::vector<std::string>& words,
                                 uint32_t side_table_at, uint32_t* data_at, uint32_t* nextnum,
                                 std::vector<uint32_t>* numbers) {
  size_t longest = 0;
  for (const std::string& w : words) {
    Require(!w.empty(), "empty word");
    longest = std::max(longest, w.size());
  }
  std::vector<size_t> order(words.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return words[a].size() < words[b].size(); });
  if (numbers != nullptr) numbers->assign(words.size(), 0);

  std::vector<uint8_t> table;
  AppendU32(&table, static_cast<uint32_t>(longest));
  AppendU32(&table, 0);
  std::vector<uint8_t> data;
  uint32_t number = firstnum;
  size_t next = 0;
  // A length without words still gets its entry, with the same number and offset as the next one,
  // so that the entry for length n stays at position n - 1.
  for (size_t length = 1; length <= longest; ++length) {
    AppendU32(&table, number);
    AppendU32(&table, static_cast<uint32_t>(data.size() * 8));
    AppendU32(&table, static_cast<uint32_t>(length * 8));
    AppendU32(&table, 0);
    while (next < order.size() && words[order[next]].size() == length) {
      const std::string& w = words[order[next]];
      data.insert(data.end(), w.begin(), w.end());
      if (numbers != nullptr) (*numbers)[order[next]] = number;
      ++number;
      ++next;
    }
  }
  // Sentinel: where the last run ends.
  AppendU32(&table, number);
  AppendU32(&table, static_cast<uint32_t>(data.size() * 8));
  AppendU32(&table, 0);
  AppendU32(&table, 0);
  *data_at = side_table_at + static_cast<uint32_t>(table.size());
  *nextnum = number;
  Append(&table, data);
  return table;
}

}  // namespace

void PutU16(std::vector<uint8_t>* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<uint8_t>(value);
  (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutU64(std::vector<uint8_t>* bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Adds the bytes up as little-endian 32-bit words, modulo 2^32. One to three bytes left over at
// the end are not counted, which is why callers pad before sealing. On exactly four bytes it works
// as a plain 32-bit read, and Seal uses it that way.
uint32_t WordSum(const uint8_t* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    sum += static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
           static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24;
  }
  return sum;
}

// Makes the word sum of the whole range 0xFFFFFFFF. The field is cleared first so that an old
// value does not count: if the other words sum to 0x10, the field becomes 0xFFFFFFEF. checksum_at
// must be a multiple of 4, and later changes to the bytes break the sum.
void SealChecksum(std::vector<uint8_t>* bytes, size_t checksum_at) {
  PutU32(bytes, checksum_at, 0);
  PutU32(bytes, checksum_at, 0xFFFFFFFFu - WordSum(bytes->data(), bytes->size()));
}

// Appends the low `width` bits of the value, lowest bit first, and drops higher bits silently.
// Values may cross a word boundary. Put(5, 3) followed by Put(1, 2) leaves 5 | 1 << 3 = 13 in the
// first word.
void BitWriter::Put(uint64_t value, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i, ++bits_) {
    if (bits_ % 32 == 0) words_.push_back(0);
    if ((value >> i) & 1) words_.back() |= uint32_t{1} << (bits_ % 32);
  }
}

// The bit count comes first, then whole 32-bit words, so unused bits of the last word are zero. An
// empty writer gives just the four count bytes.
std::vector<uint8_t> BitWriter::AreaBytes() const {
  std::vector<uint8_t> out;
  AppendU32(&out, static_cast<uint32_t>(bits_));
  for (uint32_t w : words_) AppendU32(&out, w);
  return out;
}

// Six fields of 5 bits, w[0] lowest: w[1] = 20 and w[2] = 12 alone pack to 20 << 5 | 12 << 10 =
// 12928.
uint32_t Widths::Packed() const {
  uint32_t packed = 0;
  for (int i = 0; i < 6; ++i) {
    Require(w[i] < 32, "width above 31");
    packed |= w[i] << (5 * i);
  }
  return packed;
}

// The target takes the low 23 bits and the cost, in units of 8, the 9 bits above; 4088 / 8 = 511
// is the largest that fits. Target 5 with cost 16 gives 5 | 2 << 23.
uint32_t TranslationValue(uint32_t target, uint32_t cost) {
  Require(target < (1u << 23) && cost % 8 == 0 && cost <= 4088, "bad translation value");
  return target | (cost / 8) << 23;
}

// Squeezes a delta into 0 to 254, coarser as it grows: 2 to 128 map to 1 to 127 exactly, then
// steps of 4 round down, so 129 to 131 all give 128. 635 reaches 254, where larger deltas stay.
// 255 is never returned, because DeltaField uses it as the whole-input mark.
uint8_t PackDelta(uint32_t delta) {
  if (delta <= 1) return 0;
  if (delta <= 128) return static_cast<uint8_t>(delta - 1);  // exact
  if (delta <= 635) return static_cast<uint8_t>(128 + (delta - 128) / 4);
  return 254;
}

namespace {

constexpr uint8_t kWholeInputDeltaMark = 255;

uint8_t DeltaField(const PhraseOption& option) {
  return option.whole_input ? kWholeInputDeltaMark : PackDelta(option.delta);
}

}  // namespace

// Starts from an ASCII table with case mapping and letter hashes 1 to 26 (-1 for other
// characters), then lets the extra characters override it. Only the extras enter from_uni, because
// EncodeWord handles codes 32 to 127 by itself.
EncodingTables OneByteEncoding(const std::vector<CharSpec>& extra) {
  EncodingTables t;
  for (int c = 0; c < 256; ++c) {
    t.up[c] = t.lo[c] = t.un[c] = static_cast<uint8_t>(c);
    t.ha[c] = -1;
    t.to_uni[c] = c < 128 ? static_cast<uint16_t>(c) : 0;
  }
  for (int c = 'a'; c <= 'z'; ++c) {
    t.up[c] = static_cast<uint8_t>(c - 32);
    t.lo[c - 32] = static_cast<uint8_t>(c);
    t.ha[c] = t.ha[c - 32] = static_cast<int8_t>(c - 'a' + 1);
  }
  for (int h = 0; h < 32; ++h) t.from_hash[h] = h >= 1 && h <= 26 ? 'a' + h - 1 : '?';
  for (const CharSpec& s : extra) {
    t.to_uni[s.code] = s.unicode;
    t.up[s.code] = s.upper;
    t.lo[s.code] = s.lower;
    t.un[s.code] = s.unaccented;
    t.ha[s.code] = s.hash;
    t.from_uni.push_back({s.unicode, s.code});
  }
  return t;
}

// Here the tables map high bytes only: a block pair ties the high byte of a Unicode character to
// an internal high byte, and the low byte is kept as it is.
EncodingTables TwoByteEncoding(const std::vector<std::pair<uint8_t, uint8_t>>& blocks) {
  EncodingTables t;
  t.charactersize = 2;
  for (int c = 0; c < 256; ++c) {
    t.up[c] = t.lo[c] = t.un[c] = static_cast<uint8_t>(c);
    t.ha[c] = 0;
  }
  for (const auto& [unicode_high, internal_high] : blocks) {
    t.to_uni[internal_high] = unicode_high;
    t.from_uni.push_back({unicode_high, internal_high});
  }
  return t;
}

// Returns false at the first character without a code; `out` then holds the characters encoded
// before it. With two-byte characters and the block {0x30, 5}, U+3042 becomes the bytes 05 42.
bool EncodeWord(const EncodingTables& tables, std::string_view utf8, std::string* out) {
  out->clear();
  while (!utf8.empty()) {
    const uint32_t u = DecodeUtf8(&utf8);
    const uint32_t key = tables.charactersize == 2 ? u >> 8 : u;
    int code = -1;
    if (tables.charactersize == 1 && u >= 32 && u <= 127) code = static_cast<int>(u);
    // The first matching entry wins, and a code already found for ASCII is not replaced.
    for (const auto& [uni, cp] : tables.from_uni) {
      if (code < 0 && uni == key) code = cp;
    }
    if (code < 0) return false;
    if (tables.charactersize == 2) out->push_back(static_cast<char>(code));
    out->push_back(static_cast<char>(tables.charactersize == 2 ? (u & 0xFF) : code));
  }
  return true;
}

DictFileBuilder::DictFileBuilder(std::string lang_a, std::string lang_b, uint8_t major,
                                 uint8_t minor)
    : lang_a_(std::move(lang_a)), lang_b_(std::move(lang_b)), major_(major), minor_(minor) {
  // Fewer than 16 characters leave at least one zero byte in each 16-byte name field that Finish
  // writes.
  Require(lang_a_.size() < 16 && lang_b_.size() < 16, "language code too long");
}

// Leaves the size at 8 and the checksum at 12 zero for Seal, and bytes 32 to 47 zero for offsets
// and widths that depend on the segment type.
std::vector<uint8_t> DictFileBuilder::LongHeader(uint16_t type, const Dependencies& deps,
                                                 uint32_t firstnum, uint32_t nextnum,
                                                 uint8_t major, uint8_t minor) const {
  std::vector<uint8_t> h(kHeaderBytes, 0);
  PutU16(&h, 0, type);
  h[2] = major;
  h[3] = minor;
  PutU16(&h, 4, deps.src.type);
  PutU16(&h, 6, deps.targ.type);
  PutU32(&h, 16, deps.src.checksum);
  PutU32(&h, 20, deps.targ.checksum);
  PutU32(&h, 24, firstnum);
  PutU32(&h, 28, nextnum);
  return h;
}

// Pads, then writes the size, then the checksum, because the checksum covers both the padding and
// the size. Without fix_checksum the bytes are stored untouched, and the reference reads 0 for any
// field beyond their end.
SegmentRef DictFileBuilder::Seal(std::vector<uint8_t> segment, bool fix_checksum) {
  if (fix_checksum) {
    Pad4(&segment);
    PutU32(&segment, 8, static_cast<uint32_t>(segment.size()));
    SealChecksum(&segment, 12);
  }
  SegmentRef ref;
  ref.type = static_cast<uint16_t>(segment[0] | segment[1] << 8);
  auto word = [&](size_t at) {
    return at + 4 <= segment.size() ? static_cast<uint32_t>(WordSum(segment.data() + at, 4)) : 0u;
  };
  ref.checksum = word(12);
  // Types 2 and 3 have no number range: the end segment stops at 16 bytes, and the encoding
  // segment keeps its flags and build date at 24 and 28.
  if (ref.type != 2 && ref.type != 3) {
    ref.firstnum = word(24);
    ref.nextnum = word(28);
  }
  segments_.push_back(std::move(segment));
  return ref;
}

SegmentRef DictFileBuilder::AddEncoding(const EncodingTables& t) {
  std::vector<uint8_t> s(2368, 0);
  PutU16(&s, 0, 3);
  s[2] = 1;
  PutU32(&s, 16, t.charactersize);
  PutU32(&s, 20, static_cast<uint32_t>(t.from_uni.size()));
  PutU32(&s, 24, t.dict_flags);
  PutU32(&s, 28, t.builddate);
  for (int c = 0; c < 256; ++c) {
    s[32 + c] = t.up[c];
    s[288 + c] = t.lo[c];
    s[544 + c] = t.un[c];
    s[800 + c] = static_cast<uint8_t>(t.ha[c]);
    PutU16(&s, 1088 + 2 * c, t.to_uni[c]);
  }
  for (int h = 0; h < 32; ++h) s[1056 + h] = t.from_hash[h];
  auto sorted = t.from_uni;
  std::sort(sorted.begin(), sorted.end());
  Require(sorted.size() <= 256, "too many from-Unicode entries");
  // The sorted pairs are split into two parallel arrays, keys at 1600 and codes at 2112. Room for
  // 256 of each fills the segment to exactly 2368 bytes; unused places stay zero, and the count at
  // 20 tells how many are valid.
  for (size_t i = 0; i < sorted.size(); ++i) {
    PutU16(&s, 1600 + 2 * i, sorted[i].first);
    s[2112 + i] = sorted[i].second;
  }
  return Seal(std::move(s));
}

SegmentRef DictFileBuilder::AddEnd() {
  std::vector<uint8_t> s(16, 0);
  PutU16(&s, 0, 2);
  s[2] = 1;
  return Seal(std::move(s));
}

SegmentRef DictFileBuilder::AddWords(uint16_t type, uint32_t firstnum,
                                     const std::vector<std::string>& words,
                                     const Dependencies& deps, std::vector<uint32_t>* numbers) {
  uint32_t data_at = 0;
  uint32_t nextnum = 0;
  const std::vector<uint8_t> body =
      WordRunBody(firstnum, words, kHeaderBytes, &data_at, &nextnum, numbers);
  std::vector<uint8_t> s = LongHeader(type, deps, firstnum, nextnum);
  PutU32(&s, 32, kHeaderBytes);
  PutU32(&s, 36, data_at);
  Append(&s, body);
  return Seal(std::move(s));
}

// Packs every value into w1 + w2 bits, so value i starts at bit i * (w1 + w2) after the count
// word. Values made by TranslationValue need all 32 bits.
SegmentRef DictFileBuilder::AddTranslates(uint16_t type, uint32_t firstnum,
                                          const std::vector<uint32_t>& values, uint32_t w1,
                                          uint32_t w2, const Dependencies& deps) {
  const uint32_t nextnum = firstnum + static_cast<uint32_t>(values.size());
  std::vector<uint8_t> s = LongHeader(type, deps, firstnum, nextnum);
  Widths widths;
  widths.w[1] = w1;
  widths.w[2] = w2;
  PutU32(&s, 36, kHeaderBytes);
  PutU32(&s, 40, widths.Packed());
  BitWriter bits;
  for (uint32_t v : values) bits.Put(v, w1 + w2);
  const std::vector<uint8_t> area = bits.AreaBytes();
  Append(&s, area);
  const SegmentRef ref = Seal(std::move(s));
  // Remembers the packed area under the segment's checksum, so that AddUpdate can find it from the
  // reference alone.
  translates_[ref.checksum] = TranslatesInfo{firstnum, nextnum, w1, w2, area};
  return ref;
}

// Stores the XOR of the old and new packed areas, so XORing it onto the old area yields the new
// one: old 5 and new 6 store 3. Unchanged values become zero bits, and so does the leading count
// word, which is equal in both areas. The number of values and their widths must therefore match
// the original segment.
SegmentRef DictFileBuilder::AddUpdate(uint16_t type, const SegmentRef& translates,
                                      const std::vector<uint32_t>& new_values) {
  const auto it = translates_.find(translates.checksum);
  Require(it != translates_.end(), "not a Translates segment of this file");
  const TranslatesInfo& t = it->second;
  Require(new_values.size() == t.nextnum - t.firstnum, "value count differs");
  BitWriter bits;
  for (uint32_t v : new_values) bits.Put(v, t.w1 + t.w2);
  std::vector<uint8_t> area = bits.AreaBytes();
  Require(area.size() == t.area.size(), "area size differs");
  for (size_t i = 0; i < area.size(); ++i) area[i] ^= t.area[i];
  std::vector<uint8_t> s = LongHeader(type, {}, t.firstnum, t.nextnum);
  Widths widths;
  widths.w[1] = t.w1;
  widths.w[2] = t.w2;
  PutU32(&s, 36, kHeaderBytes);
  PutU32(&s, 40, widths.Packed());
  Append(&s, area);
  return Seal(std::move(s));
}

SegmentRef DictFileBuilder::AddPhrases(uint16_t type, uint32_t firstnum,
                                       const std::vector<PhraseRecord>& records,
                                       const Widths& widths,
                                       const std::array<uint8_t, 32>& cost_map,
                                       const Dependencies& deps) {
  struct Encoded {
    uint32_t ex;
    BitWriter bits;
  };
  std::vector<Encoded> encoded;
  for (const PhraseRecord& r : records) {
    Encoded e{0, {}};
    if (r.opt) {
      const uint32_t p = static_cast<uint32_t>(r.options.size());
      Require(p <= 4 && r.slots.size() == p, "OPT records hold up to 4 options with slots");
      e.ex = p << 8;
      for (uint32_t k = 0; k < p; ++k) {
        Require(r.slots[k] >= 1 && r.slots[k] <= 4, "1 to 4 slots");
        // The shape word holds the option count from bit 8 and two bits per option for slots - 1:
        // two options with 1 and 3 slots give 0x200 | 2 << 2 = 0x208.
        e.ex |= (r.slots[k] - 1) << (2 * k);
      }
      // All deltas come before the words, and the first option has none. Empty slots are written
      // as 0, so records of equal shape have equal width and can share a run.
      for (uint32_t k = 1; k < p; ++k) e.bits.Put(DeltaField(r.options[k]), widths.w[3]);
      for (uint32_t k = 0; k < p; ++k) {
        Require(r.options[k].words.size() <= r.slots[k], "more words than slots");
        for (uint32_t slot = 0; slot < r.slots[k]; ++slot) {
          e.bits.Put(slot < r.options[k].words.size() ? r.options[k].words[slot] : 0, widths.w[1]);
        }
      }
    } else {
      for (size_t k = 0; k < r.options.size(); ++k) {
        // Without a fixed shape, each option carries its own word count, and a delta precedes
        // every option but the first.
        if (k > 0) e.bits.Put(DeltaField(r.options[k]), widths.w[3]);
        e.bits.Put(r.options[k].words.size(), widths.w[4]);
        for (uint32_t w : r.options[k].words) e.bits.Put(w, widths.w[1]);
      }
    }
    encoded.push_back(std::move(e));
  }
  // Runs of consecutive records with equal shape and width.
  std::vector<uint8_t> table(8, 0);
  BitWriter data;
  uint32_t runs = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    // Within a run, a record's place follows from its number: start bit + (number - first number)
    // * width. Records 100, 101 and 102 with shape 0 and widths 20, 20 and 30 give the entries
    // (100, bit 0, 20) and (102, bit 40, 30).
    const uint64_t wid = encoded[i].bits.size_bits();
    if (i == 0 || encoded[i].ex != encoded[i - 1].ex || wid != encoded[i - 1].bits.size_bits()) {
      AppendU32(&table, firstnum + static_cast<uint32_t>(i));
      AppendU32(&table, static_cast<uint32_t>(data.size_bits()));
      AppendU32(&table, static_cast<uint32_t>(wid));
      AppendU32(&table, encoded[i].ex);
      ++runs;
    }
    const std::vector<uint8_t> area = encoded[i].bits.AreaBytes();
    for (uint64_t bit = 0; bit < wid; ++bit) {
      // Bit n of a record lies in byte 4 + n / 8, after the count word, since words are
      // little-endian and filled from the lowest bit.
      data.Put((area[4 + bit / 8] >> (bit % 8)) & 1, 1);
    }
  }
  PutU32(&table, 0, runs);
  const uint32_t nextnum = firstnum + static_cast<uint32_t>(records.size());
  std::vector<uint8_t> s = LongHeader(type, deps, firstnum, nextnum);
  s.insert(s.end(), cost_map.begin(), cost_map.end());
  // The 32 cost bytes sit between header and table, so the table starts at 80 and not at 48.
  PutU32(&s, 32, static_cast<uint32_t>(s.size()));
  PutU32(&s, 36, static_cast<uint32_t>(s.size() + table.size()));
  PutU32(&s, 40, widths.Packed());
  Append(&s, table);
  Append(&s, data.AreaBytes());
  return Seal(std::move(s));
}

// Each node becomes a child count and default value followed by its (word, value) pairs in
// ascending order, so it takes (children + 1) * (w[0] + w[1] + w[2]) bits. w[0] has to be wide
// enough for both word numbers and child counts.
SegmentRef DictFileBuilder::AddNgrams(uint16_t type, uint32_t firstnum,
                                      const std::vector<NgramNode>& nodes, const Widths& widths,
                                      const Dependencies& deps, std::vector<uint32_t>* numbers) {
  const uint32_t value_width = widths.w[1] + widths.w[2];
  std::vector<uint8_t> table(8, 0);
  BitWriter data;
  uint32_t number = firstnum;
  if (numbers != nullptr) numbers->clear();
  for (const NgramNode& node : nodes) {
    auto children = node.children;
    std::sort(children.begin(), children.end());
    const uint64_t start = data.size_bits();
    data.Put(children.size(), widths.w[0]);
    data.Put(node.default_value, value_width);
    for (const auto& [word, value] : children) {
      data.Put(word, widths.w[0]);
      data.Put(value, value_width);
    }
    AppendU32(&table, number);
    AppendU32(&table, static_cast<uint32_t>(start));
    AppendU32(&table, static_cast<uint32_t>(data.size_bits() - start));
    AppendU32(&table, 0);
    if (numbers != nullptr) numbers->push_back(number);
    // A node uses one number for its default and one per child: from 100, a node with two children
    // is followed by node 103.
    number += static_cast<uint32_t>(children.size()) + 1;
  }
  PutU32(&table, 0, static_cast<uint32_t>(nodes.size()));
  std::vector<uint8_t> s = LongHeader(type, deps, firstnum, number);
  PutU32(&s, 32, kHeaderBytes);
  PutU32(&s, 36, kHeaderBytes + static_cast<uint32_t>(table.size()));
  PutU32(&s, 40, widths.Packed());
  Append(&s, table);
  Append(&s, data.AreaBytes());
  return Seal(std::move(s));
}

SegmentRef DictFileBuilder::AddTransliteration(uint16_t type, uint32_t firstnum,
                                               const std::vector<std::string>& words,
                                               const std::vector<uint32_t>& mapping,
                                               std::vector<uint32_t>* numbers) {
  uint32_t data_at = 0;
  uint32_t nextnum = 0;
  const std::vector<uint8_t> body =
      WordRunBody(firstnum, words, kHeaderBytes, &data_at, &nextnum, numbers);
  std::vector<uint8_t> s = LongHeader(type, {}, firstnum, nextnum);
  PutU32(&s, 32, kHeaderBytes);
  PutU32(&s, 36, data_at);
  Append(&s, body);
  // Aligns the mapping that follows to 4 bytes. It is written in the order given, while the words
  // are numbered by length; `numbers` tells the caller which number each word got.
  Pad4(&s);
  PutU32(&s, 40, static_cast<uint32_t>(s.size()));
  for (uint32_t m : mapping) AppendU32(&s, m);
  return Seal(std::move(s));
}

SegmentRef DictFileBuilder::AddBlob(uint16_t type, std::string_view bytes) {
  std::vector<uint8_t> s = LongHeader(type, {}, 0, 0);
  // Shortens the 48-byte header to 40, so the length at 32 is directly followed by the bytes. The
  // exact length matters because Seal may append up to three zero bytes.
  s.resize(40, 0);
  PutU64(&s, 32, bytes.size());
  s.insert(s.end(), bytes.begin(), bytes.end());
  return Seal(std::move(s));
}

SegmentRef DictFileBuilder::AddBody(uint16_t type, uint32_t body_offset, std::string_view bytes,
                                    uint8_t major, uint8_t minor) {
  std::vector<uint8_t> s = LongHeader(type, {}, 0, 0, major, minor);
  // An offset below 48 cuts the header short, a larger one extends it with zeros. It must be at
  // least 16, since Seal writes the size and checksum into bytes 8 to 15.
  s.resize(body_offset);
  s.insert(s.end(), bytes.begin(), bytes.end());
  return Seal(std::move(s));
}

SegmentRef DictFileBuilder::AddRaw(std::vector<uint8_t> bytes, bool fix_checksum) {
  Require(bytes.size() >= 16 || !fix_checksum, "a segment has a 16-byte header");
  return Seal(std::move(bytes), fix_checksum);
}

// This is also the offset at which the next added segment will start in the file.
size_t DictFileBuilder::size_bytes() const {
  size_t size = kHeaderBytes;
  for (const auto& s : segments_) size += s.size();
  return size;
}

std::string DictFileBuilder::Finish() const {
  std::vector<uint8_t> file(kHeaderBytes, 0);
  const uint8_t signature[6] = {0xA1, 0x59, 0xE9, 0xE8, 0xF1, 0x21};
  std::memcpy(file.data(), signature, 6);
  file[6] = major_;
  file[7] = minor_;
  std::memcpy(file.data() + 16, lang_a_.data(), lang_a_.size());
  std::memcpy(file.data() + 32, lang_b_.data(), lang_b_.size());
  for (const auto& s : segments_) Append(&file, s);
  // Raw segments may have any length, so the total is padded before the size and the checksum,
  // which covers all segments, are filled in.
  Pad4(&file);
  PutU32(&file, 8, static_cast<uint32_t>(file.size()));
  SealChecksum(&file, 12);
  return std::string(file.begin(), file.end());
}

}  // namespace lexora::dict_writer
