/*
 * Serializes approximate maps into byte images: a container start, value tables that turn values
 * into small codes, then Bloomier tables that answer a key's hash with its code. The Append
 * functions add items in order to a shared ImageWriter, whose running size determines alignment,
 * so calls cannot be reordered. BuildBloomierFilter does the actual construction, and the string
 * and structured map writers hash their keys, split them over tables and call it for each one.
 * WriteLanguageModel quantizes scores to codes, writes its own header and lets WriteStructuredMap
 * append to the same image.
 */
#include "tools/approx_map_writer/approx_map_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "util/hash/hash.h"

namespace lexora::approx_writer {
namespace {

// Writes seven bits per byte, lowest first, with the high bit set on each byte but the last. 300
// becomes 0xAC 0x02, and 0 still takes one byte.
void PutVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

std::string I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }

bool IsPrime(uint64_t x) {
  if (x < 2) return false;
  if (x % 2 == 0) return x == 2;
  for (uint64_t d = 3; d * d <= x; d += 2) {
    if (x % d == 0) return false;
  }
  return true;
}

// Returns x itself when it is already prime; 24 gives 29.
uint64_t NextPrime(uint64_t x) {
  while (!IsPrime(x)) ++x;
  return x;
}

// The largest offset of a one-hash key's second and third slots from its first. The array is
// lengthened by this amount so that no slot falls past its end.
constexpr uint64_t kSpan = 0xFFFF;

}  // namespace

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  // Shifting instead of copying memory gives little-endian bytes on any host.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string U64(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

void ImageWriter::Item(std::string_view bytes) {
  bytes_.append(bytes);
  // Padding depends on the item's own size, not on its position: with factor 8, 12 bytes gain 4
  // zeros and 16 gain none. The factor must be at least 1, as it is a divisor.
  const uint64_t p = static_cast<uint64_t>(padding_factor_);
  if (bytes.size() % p != 0) bytes_.append(p - bytes.size() % p, '\0');
}

std::string ApproxParamsBytes(const ParamsFields& f) {
  std::string out;
  const std::optional<int32_t>* ints[] = {&f.implementation, &f.error_rate1, &f.error_rate2,
                                          &f.error_rate3};
  for (int i = 0; i < 4; ++i) {
    // A field that was set to 0 is still written; only an unset one is left out.
    if (!ints[i]->has_value()) continue;
    out.push_back(static_cast<char>((i + 1) << 3));  // varint
    // Negative int32 values take ten bytes, as sign-extended 64-bit numbers.
    PutVarint(&out, static_cast<uint64_t>(static_cast<int64_t>(**ints[i])));
  }
  if (f.max_approximation_factor.has_value()) {
    out.push_back(static_cast<char>((5 << 3) | 1));  // fixed64
    uint64_t bits;
    const double d = *f.max_approximation_factor;
    std::memcpy(&bits, &d, 8);
    out += U64(bits);
  }
  return out;
}

void AppendContainerStart(ImageWriter* w, std::string_view params) {
  w->Item("APPROX00");
  // The length and the parameters form one item, so the padding covers both: 2 parameter bytes
  // make 6, and factor 8 adds 2 zeros. The stored length excludes the padding.
  w->Item(U32(static_cast<uint32_t>(params.size())) + std::string(params));
}

void AppendExplicitValueTable(ImageWriter* w, const std::vector<uint64_t>& values) {
  std::string block = U32(1) + U64(values.size());
  for (uint64_t v : values) block += U64(v);
  w->Item(block);
}

void AppendImplicitValueTable(ImageWriter* w, uint64_t count, uint64_t min) {
  w->Item(U32(2) + U64(count) + U64(min));
}

// Element i starts at bit i * width, counted from the lowest bit of cell 0, and may straddle two
// cells. With width 10, element 6 starts at bit 60: its low four bits end cell 0 and the other six
// begin cell 1.
std::vector<uint64_t> PackElements(const std::vector<uint64_t>& elements, int width) {
  const uint64_t bits = elements.size() * static_cast<uint64_t>(width);
  std::vector<uint64_t> cells((bits + 63) / 64, 0);
  for (size_t i = 0; i < elements.size(); ++i) {
    for (int b = 0; b < width; ++b) {
      if ((elements[i] >> b) & 1) {
        const uint64_t pos = i * static_cast<uint64_t>(width) + b;
        cells[pos / 64] |= uint64_t{1} << (pos % 64);
      }
    }
  }
  return cells;
}

void AppendArray(ImageWriter* w, const ArrayImage& a) {
  w->U32Item(a.type);
  w->Item(U64(a.addresses) + I32(a.width) + U64(a.cells.size()) + I32(a.cell_width) +
          U32(a.log_cell_width));
  if (w->padding_factor() == 1) {
    while (w->AddressMod8() != 0) w->Raw(std::string(1, '\0'));
  }
  std::string body;
  for (uint64_t c : a.cells) body += U64(c);
  // These trailing fields share an item with the cells, so with any padding factor they follow the
  // last cell directly.
  body += U32(a.padding) + U64(a.mask) + U64(a.ones);
  w->Item(body);
}

void AppendHash(ImageWriter* w, const HashParams& h) { w->Item(U64(h.a) + U64(h.b) + U64(h.p)); }

namespace {

void AppendHeader(ImageWriter* w, const TableHeader& h) {
  w->Item(I32(h.false_positive_rate) + I32(h.false_negative_rate) + I32(h.misassignment_rate) +
          U64(h.num_keys) + U64(h.max_code));
}

void AppendHashes(ImageWriter* w, const std::vector<HashParams>& hashes) {
  w->U32Item(static_cast<uint32_t>(hashes.size()));
  for (const HashParams& h : hashes) AppendHash(w, h);
}

}  // namespace

void AppendBloomierTable(ImageWriter* w, const BloomierImage& t) {
  w->Item(U32(0) + U32(t.subtype));
  AppendHeader(w, t.header);
  AppendArray(w, t.array);
  AppendHashes(w, t.hashes);
  AppendHash(w, t.fingerprint);
  w->U64Item(t.fingerprint_mask);
  // Only subtype 4 carries this extra item; writing it for another subtype would shift everything
  // that follows.
  if (t.subtype == 4) w->Item(I32(t.max_table_index_bits));
}

void AppendTestTable(ImageWriter* w, const TableHeader& header,
                     const std::vector<std::pair<uint64_t, uint64_t>>& entries) {
  w->Item(U32(4) + U32(0));
  AppendHeader(w, header);
  std::string body;
  // The pairs are written without a count of their own, so the caller has to set num_keys in the
  // header to match them.
  for (const auto& [key, code] : entries) body += U64(key) + U64(code);
  w->Item(body);
}

void AppendUnaryBloomFilter(ImageWriter* w, const TableHeader& header, const ArrayImage& array,
                            const std::vector<HashParams>& hashes) {
  w->Item(U32(2) + U32(0));
  AppendHeader(w, header);
  AppendArray(w, array);
  AppendHashes(w, hashes);
}

void AppendTableSetStart(ImageWriter* w, uint32_t num_tables) { w->U32Item(num_tables); }
void AppendTableIndex(ImageWriter* w, uint32_t index) { w->U32Item(index); }

// Finds cell values such that the XOR of a key's slots and its fingerprint, cut to the width,
// equals its code. Each attempt draws new hashes and tries to order the keys so that each has a
// slot of its own; when that fails, it retries with a larger array. The generator is seeded from
// the options, so equal input gives an equal image.
std::optional<BloomierImage> BuildBloomierFilter(
    const std::vector<std::pair<uint64_t, uint64_t>>& entries, const BloomierOptions& options,
    std::optional<uint64_t> max_code) {
  const int width = options.width;
  if (width < 1 || width > 64 || (options.array_type == 2 && width > 56)) return std::nullopt;
  // Width 64 is handled apart because shifting a 64-bit value by 64 is undefined.
  const uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  std::set<uint64_t> seen;
  uint64_t largest = 0;
  for (const auto& [key, code] : entries) {
    // Repeated keys share the same slots, so neither could ever be alone in one and every attempt
    // would fail.
    if (!seen.insert(key).second || code > mask) return std::nullopt;
    largest = std::max(largest, code);
  }
  const bool one_hash = options.subtype == 3 || options.subtype == 4;
  const size_t n = entries.size();
  std::mt19937_64 random(options.seed);
  // 1000 keys at ratio 1.3 give 1308, and the next attempt uses 1308 + 81 + 1 = 1390. The added 8
  // leaves room for tiny key sets; an empty one starts at 8, which becomes the prime 11.
  uint64_t target = std::max<uint64_t>(3, static_cast<uint64_t>(static_cast<double>(n) * options.ratio) + 8);

  for (int attempt = 0; attempt < 40; ++attempt, target += target / 16 + 1) {
    BloomierImage t;
    t.subtype = options.subtype;
    uint64_t elements;
    if (one_hash) {
      const uint64_t p = NextPrime(target);
      elements = p + kSpan;
      // Setting the low bit keeps the multiplier from being 0, which would send every key to the
      // same slots. As p is odd here, the result stays below p.
      t.hashes.push_back({(random() % (p - 1)) | 1, random() % p, p});
    } else {
      const uint64_t p = NextPrime(target);
      elements = p;
      for (int i = 0; i < 3; ++i) t.hashes.push_back({(random() % (p - 1)) | 1, random() % p, p});
    }
    t.fingerprint = {random() | 1, random(), 0};
    auto slots = [&](uint64_t key, uint64_t s[3]) {
      if (one_hash) {
        const HashParams& h = t.hashes[0];
        // One product supplies all three slots: the high 32 bits pick the first, and the two low
        // 16-bit halves are offsets from it. For g = 0x0000000500030002 and p above 5, the slots
        // are 5, 8 and 7.
        const uint64_t g = h.a * key + h.b;
        s[0] = (g >> 32) % h.p;
        s[1] = static_cast<uint32_t>(s[0] + ((g >> 16) & kSpan));
        s[2] = static_cast<uint32_t>(s[0] + (g & kSpan));
      } else {
        for (int i = 0; i < 3; ++i) s[i] = (t.hashes[i].a * key + t.hashes[i].b) % t.hashes[i].p;
      }
    };
    auto fingerprint = [&](uint64_t key) {
      return options.subtype == 4 ? key >> 10 : t.fingerprint.a * key + t.fingerprint.b;
    };
    // Slots that enter a key's XOR an odd number of times (a repeated slot cancels out).
    std::vector<std::vector<uint64_t>> key_slots(n);
    std::vector<uint32_t> degree(elements, 0);
    // Holds the XOR of the indices of the keys still touching each slot. Once a single key is
    // left, the value is that key's index: keys 2 and 7 give 5, and removing 7 leaves 2.
    std::vector<uint64_t> key_xor(elements, 0);
    for (size_t k = 0; k < n; ++k) {
      uint64_t s[3];
      slots(entries[k].first, s);
      for (int i = 0; i < 3; ++i) {
        // Slots 5, 5, 9 leave only 9, while 5, 5, 5 leaves 5 once. With three slots at least one
        // always survives.
        const int count = (s[i] == s[0]) + (s[i] == s[1]) + (s[i] == s[2]);
        const bool first = std::find(s, s + i, s[i]) == s + i;
        if (first && count % 2 == 1) key_slots[k].push_back(s[i]);
      }
      for (uint64_t slot : key_slots[k]) {
        ++degree[slot];
        key_xor[slot] ^= k;
      }
    }
    // Peel: a slot touched by one key alone is that key's own.
    std::vector<std::pair<size_t, uint64_t>> order;
    std::vector<uint64_t> stack;
    for (uint64_t s = 0; s < elements; ++s) {
      if (degree[s] == 1) stack.push_back(s);
    }
    while (!stack.empty()) {
      const uint64_t s = stack.back();
      stack.pop_back();
      // A slot can be stacked and then lose its last key when that key is peeled through another
      // slot, so the degree is checked again.
      if (degree[s] != 1) continue;
      const size_t k = key_xor[s];
      order.emplace_back(k, s);
      for (uint64_t slot : key_slots[k]) {
        --degree[slot];
        key_xor[slot] ^= k;
        if (degree[slot] == 1) stack.push_back(slot);
      }
    }
    // Some keys still share all their slots with others, so no peeling order exists for these
    // hashes.
    if (order.size() != n) continue;
    std::vector<uint64_t> cells(elements, 0);
    // Goes backwards because a key's own slot may also be used by keys peeled before it, never by
    // those peeled after. Each cell read here therefore already has its final value.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const auto& [k, own] = *it;
      // With code 3, fingerprint 5 and other cells 1 and 0, the own cell becomes 3 ^ 5 ^ 1 = 7.
      // Reading gives 7 ^ 1 ^ 0 ^ 5 = 3 again.
      uint64_t v = entries[k].second ^ fingerprint(entries[k].first);
      for (uint64_t slot : key_slots[k]) {
        if (slot != own) v ^= cells[slot];
      }
      cells[own] = v & mask;
    }
    t.header.false_positive_rate = width;
    t.header.num_keys = n;
    t.header.max_code = max_code.value_or(largest);
    t.array.type = options.array_type;
    t.array.addresses = elements;
    t.array.width = width;
    t.array.cells = PackElements(cells, width);
    t.array.mask = mask;
    t.fingerprint_mask = mask;
    return t;
  }
  return std::nullopt;
}

std::optional<std::string> WriteStringApproxMap(const std::map<std::string, int64_t>& entries,
                                                const StringMapOptions& options) {
  ImageWriter w(options.padding_factor, options.base_misalignment);
  ParamsFields params;
  params.implementation = 0;
  AppendContainerStart(&w, ApproxParamsBytes(params));
  // The set orders values as signed numbers before they are cast, so values 5, -1, 5 yield the
  // table -1, 5 with codes 0 and 1.
  std::set<int64_t> distinct;
  for (const auto& [key, value] : entries) distinct.insert(value);
  std::vector<uint64_t> values;
  std::map<int64_t, uint64_t> code_of;
  for (int64_t v : distinct) {
    code_of[v] = values.size();
    values.push_back(static_cast<uint64_t>(v));
  }
  // Without values there is no largest code, and values.size() - 1 below would wrap around.
  if (values.empty()) return std::nullopt;
  AppendExplicitValueTable(&w, values);
  const uint32_t tables = options.num_tables;
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> per_table(tables);
  for (const auto& [key, value] : entries) {
    const uint64_t h = Lexorx_Hash64StringWithSeed(key.data(), key.size(), options.seed);
    // The mask selects a table only when the count is a power of two; with 4 tables it takes the
    // low two bits. The table stores the hash, not the string, so two strings with one hash make
    // the build fail.
    per_table[h & (tables - 1)].emplace_back(h, code_of[value]);
  }
  AppendTableSetStart(&w, tables);
  // Stored last to first, so that readers placing tables by index are exercised.
  for (uint32_t i = tables; i-- > 0;) {
    BloomierOptions table_options = options.table;
    table_options.seed += i;
    std::optional<BloomierImage> table =
        BuildBloomierFilter(per_table[i], table_options, values.size() - 1);
    if (!table.has_value()) return std::nullopt;
    AppendTableIndex(&w, i);
    AppendBloomierTable(&w, *table);
  }
  w.U64Item(options.seed);
  return w.bytes();
}

std::string StructuredParamsBytes(int32_t max_key_len, int32_t direction, int32_t constraint) {
  std::string out;
  const int32_t fields[] = {max_key_len, direction, constraint};
  for (int i = 0; i < 3; ++i) {
    out.push_back(static_cast<char>((i + 1) << 3));
    PutVarint(&out, static_cast<uint64_t>(static_cast<int64_t>(fields[i])));
  }
  // Each empty message takes two bytes, the tag and a zero length, so a max_key_len of 3 adds six
  // bytes.
  for (int32_t l = 0; l < max_key_len; ++l) {
    out.push_back(static_cast<char>((4 << 3) | 2));
    out.push_back('\0');
  }
  return out;
}

uint64_t NGramIncrHash(uint64_t seed, uint32_t id, int32_t position, uint64_t previous) {
  uint64_t a = id, b = 0xe08c1d668b756f82ULL;
  uint64_t c = seed + static_cast<uint64_t>(static_cast<int64_t>(position));
  mix_c(a, b, c);
  uint64_t s = c + previous;
  // Folds the top 59 values back to the start by unsigned wraparound: 0xffffffffffffffc5 becomes 0
  // and the largest 64-bit value becomes 58.
  if (s >= 0xffffffffffffffc5ULL) s += 59;
  return s;
}

uint64_t NGramHash(uint64_t seed, const std::vector<uint32_t>& key, int32_t direction) {
  uint64_t h = 0;
  const size_t k = key.size();
  for (size_t j = 0; j < k; ++j) {
    // The position counts visits, not places in the key: in direction 1 the key 7, 8, 9 is hashed
    // as 9, 8, 7 at positions 0, 1, 2.
    h = NGramIncrHash(seed, direction == 1 ? key[k - 1 - j] : key[j], static_cast<int32_t>(j), h);
  }
  return h;
}

std::optional<std::string> WriteStructuredMap(
    const std::map<std::vector<uint32_t>, uint64_t>& entries, const StructuredMapOptions& options,
    ImageWriter* outer) {
  ImageWriter own(options.padding_factor, options.base_misalignment);
  // With an outer writer, its own padding and alignment apply instead of those in the options, and
  // the result includes the bytes it already held. A failure can leave it partly written, so the
  // caller must then discard it.
  ImageWriter* w = outer != nullptr ? outer : &own;
  const int32_t L = options.max_key_len;
  if (L < 1 || L > 32 || entries.empty()) return std::nullopt;
  AppendContainerStart(w, StructuredParamsBytes(L, options.direction, options.constraint));
  std::map<size_t, std::map<uint64_t, uint64_t>> by_len;  // length -> hash -> value
  std::set<uint64_t> all_values;
  for (const auto& [key, value] : entries) {
    if (key.empty() || key.size() > static_cast<size_t>(L)) return std::nullopt;
    if (!by_len[key.size()].emplace(NGramHash(options.seed, key, options.direction), value).second) {
      return std::nullopt;  // two keys with one hash
    }
    all_values.insert(value);
  }
  const uint32_t num_sets = static_cast<uint32_t>(by_len.size());
  w->Item(U32(num_sets) + U32(options.single_value_table ? 1 : num_sets));
  bool first = true;
  for (const auto& [len, hashed] : by_len) {
    w->U32Item(static_cast<uint32_t>(len - 1));
    std::set<uint64_t> values_here;
    for (const auto& [h, v] : hashed) values_here.insert(v);
    const std::set<uint64_t>& table_values = options.single_value_table ? all_values : values_here;
    // The reader wants increasing values as signed numbers; these are small codes.
    std::vector<uint64_t> values(table_values.begin(), table_values.end());
    // A shared value table is written once, inside the first set; later sets reuse its codes, so
    // all of them must be computed from all_values.
    if (!options.single_value_table || first) AppendExplicitValueTable(w, values);
    first = false;
    std::map<uint64_t, uint64_t> code_of;
    for (size_t i = 0; i < values.size(); ++i) code_of[values[i]] = i;
    const uint32_t tables = options.num_tables;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> per_table(tables);
    for (const auto& [h, v] : hashed) per_table[h & (tables - 1)].emplace_back(h, code_of[v]);
    AppendTableSetStart(w, tables);
    for (uint32_t i = 0; i < tables; ++i) {
      BloomierOptions table_options = options.table;
      // The factor 97 gives each length its own range of seeds: length 2 starts at offset 194 and
      // length 3 at 291. Ranges do not overlap with up to 64 tables.
      table_options.seed += i + 97 * len;
      std::optional<BloomierImage> table =
          BuildBloomierFilter(per_table[i], table_options, values.size() - 1);
      if (!table.has_value()) return std::nullopt;
      AppendTableIndex(w, i);
      AppendBloomierTable(w, *table);
    }
  }
  w->U64Item(options.seed);
  return w->bytes();
}

std::string LMMetadataBytes(const LMMetadataFields& f) {
  std::string out;
  out.push_back(0x08);
  PutVarint(&out, static_cast<uint64_t>(static_cast<int64_t>(f.maxorder)));
  out.push_back(0x10);
  PutVarint(&out, static_cast<uint64_t>(static_cast<int64_t>(f.valuetype)));
  // Each element repeats the tag, so the position in the vector, and with it the n-gram order it
  // belongs to, survives only as the order of writing.
  for (int32_t b : f.nbits) {
    out.push_back(0x18);
    PutVarint(&out, static_cast<uint64_t>(static_cast<int64_t>(b)));
  }
  for (float v : f.maxvalue) {
    out.push_back(0x25);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    out += U32(bits);
  }
  out.push_back(0x2d);  // field 5, fixed32
  out += U32(0);
  out.push_back(0x30);  // field 6, uint64
  out.push_back(0);
  for (int32_t id : f.tagged_model_id) {
    // Tag 17 << 3 = 136 exceeds 127, so the tag itself needs a two-byte varint.
    out += "\x88\x01";  // field 17, varint
    PutVarint(&out, static_cast<uint64_t>(static_cast<int64_t>(id)));
  }
  std::string vocab;
  if (f.fingerprint_vocabinfo_raw.has_value()) {
    vocab = *f.fingerprint_vocabinfo_raw;
  } else if (f.fingerprinting_function.has_value()) {
    vocab.push_back(0x42);  // field 8, string
    PutVarint(&vocab, f.fingerprinting_function->size());
    vocab += *f.fingerprinting_function;
  }
  // A raw value that is present but empty still writes the field, with length 0.
  if (f.fingerprint_vocabinfo_raw.has_value() || f.fingerprinting_function.has_value()) {
    out += "\x9a\x01";  // field 19, length-delimited
    PutVarint(&out, vocab.size());
    out += vocab;
  }
  return out;
}

std::optional<std::string> WriteLanguageModel(const std::map<std::vector<uint32_t>, float>& ngrams,
                                              LanguageModelOptions options) {
  // The options arrive by value, so filling in the defaults leaves the caller's copy untouched.
  LMMetadataFields& meta = options.metadata;
  const int order = meta.maxorder;
  if (order < 1 || order > 32) return std::nullopt;
  if (meta.nbits.empty()) meta.nbits.assign(order, kLanguageModelScoreBits);
  if (meta.maxvalue.empty()) meta.maxvalue.assign(order, 100.0f);
  std::map<std::vector<uint32_t>, uint64_t> codes;
  for (const auto& [key, score] : ngrams) {
    const size_t o = key.size();
    if (o < 1 || o > meta.nbits.size() || o > meta.maxvalue.size()) return std::nullopt;
    const int bits = meta.nbits[o - 1];
    if (bits < 1 || bits > 32 || score < 0 || score > meta.maxvalue[o - 1]) return std::nullopt;
    const float max_code = static_cast<float>((uint64_t{1} << bits) - 1);
    const float width = meta.maxvalue[o - 1] / max_code;
    // With 8 bits and a maximum of 100, a bin is 100 / 255 wide and score 20 becomes code 51. A
    // maximum of 0 admits only score 0, and the test avoids dividing by a zero width.
    const float q = width > 0 ? std::min(max_code, std::round(score / width)) : 0.0f;
    codes[key] = static_cast<uint64_t>(q);
  }
  const std::string metadata = LMMetadataBytes(meta);
  ImageWriter padded(options.padding_factor, options.base_misalignment);
  // The header and the order form one item: its padding is on 28 + the metadata's size.
  padded.Item("SANDOM00" + U64(options.subtype) + U64(metadata.size()) + metadata +
              U32(static_cast<uint32_t>(order)));
  StructuredMapOptions map_options = options.map;
  map_options.padding_factor = options.padding_factor;
  map_options.base_misalignment = options.base_misalignment;
  map_options.max_key_len = order;
  // Passing the same writer puts the map right after the header, so the cells' alignment counts
  // the header bytes too.
  return WriteStructuredMap(codes, map_options, &padded);
}

}  // namespace lexora::approx_writer
