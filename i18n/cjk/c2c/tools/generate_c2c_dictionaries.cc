// Writes the four compiled-in Chinese conversion dictionaries in the sorted-array format.
//
//   generate_c2c_dictionaries OUT_DIR [OPENCC_DATA_DIR]
//
// Run by hand when the sources change; its output under
// i18n/cjk/c2c/char_bigram/c2c_021606_production/data/ is committed.
//
// Unigrams: ICU's "Hans-Hant" and "Hant-Hans" transforms applied to every code point of
// U+3400..U+9FFF and U+F900..U+FAFF, keeping one-character results that differ.
// Bigrams: the two-character phrases of the OpenCC phrase dictionaries (Apache-2.0 data,
// libopencc-data) whose conversion differs from converting each character with the
// unigrams above; a phrase that keeps its characters becomes an identity pair that blocks
// the unigram. Only three-byte characters are kept on either side.
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <opencc/Lexicon.hpp>
#include <opencc/MarisaDict.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"

namespace {

// Code point of a one-character UTF-8 string of exactly three bytes, or 0.
bool IsThreeByteChar(const std::string& s) {
  return s.size() == 3 && (static_cast<unsigned char>(s[0]) & 0xF0) == 0xE0;
}

std::string Utf8(UChar32 c) {
  std::string out;
  icu::UnicodeString(c).toUTF8String(out);
  return out;
}

std::map<std::string, std::string> Unigrams(const char* transform_id) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> t(
      icu::Transliterator::createInstance(transform_id, UTRANS_FORWARD, status));
  if (U_FAILURE(status)) {
    std::cerr << "no transform " << transform_id << ": " << u_errorName(status) << "\n";
    std::exit(1);
  }
  std::map<std::string, std::string> table;
  auto add_range = [&](UChar32 first, UChar32 last) {
    for (UChar32 c = first; c <= last; ++c) {
      icu::UnicodeString s(c);
      t->transliterate(s);
      std::string from = Utf8(c), to;
      s.toUTF8String(to);
      if (to != from && IsThreeByteChar(from) && IsThreeByteChar(to)) table[from] = to;
    }
  };
  add_range(0x3400, 0x9FFF);
  add_range(0xF900, 0xFAFF);
  return table;
}

std::string ConvertByUnigrams(const std::map<std::string, std::string>& unigrams,
                              const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i += 3) {
    const std::string c = s.substr(i, 3);
    auto it = unigrams.find(c);
    out += it == unigrams.end() ? c : it->second;
  }
  return out;
}

std::map<std::string, std::string> Bigrams(const std::string& ocd2_path,
                                           const std::map<std::string, std::string>& unigrams) {
  FILE* fp = std::fopen(ocd2_path.c_str(), "rb");
  if (fp == nullptr) {
    std::cerr << "cannot open " << ocd2_path << "\n";
    std::exit(1);
  }
  opencc::MarisaDictPtr dict = opencc::MarisaDict::NewFromFile(fp);
  std::fclose(fp);
  std::map<std::string, std::string> table;
  for (const auto& entry : *dict->GetLexicon()) {
    const std::string key = entry->Key();
    const std::string value = entry->GetDefault();
    if (key.size() != 6 || value.size() != 6) continue;
    if (!IsThreeByteChar(key.substr(0, 3)) || !IsThreeByteChar(key.substr(3, 3)) ||
        !IsThreeByteChar(value.substr(0, 3)) || !IsThreeByteChar(value.substr(3, 3))) {
      continue;
    }
    if (ConvertByUnigrams(unigrams, key) != value) table[key] = value;
  }
  return table;
}

// A hand check that the sources still give the rows the converter is known by.
void Require(const std::map<std::string, std::string>& table, const std::string& from,
             const std::string& to, const char* name) {
  auto it = table.find(from);
  if (it == table.end() || it->second != to) {
    std::cerr << name << ": expected " << from << " -> " << to << "\n";
    std::exit(1);
  }
}

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The sorted-array dictionary of `table`: a one-byte key prefix selects a range of
// records; each record holds the rest of the key and the value.
std::string SortedArray(const std::map<std::string, std::string>& table, uint32_t key_bytes,
                        uint32_t value_bytes) {
  const uint32_t n = static_cast<uint32_t>(table.size());
  // The last range-index entry holds n in w bits, and 2^(w-1) < n <= 2^w: n = 2^w does
  // not fit.
  if ((n & (n - 1)) == 0) {
    std::cerr << "a table of " << n << " records cannot be written; add or drop one\n";
    std::exit(1);
  }
  uint32_t w = 1;
  while ((1ull << w) < n) ++w;
  const uint32_t ka = 8, kb = 8 * (key_bytes - 1), value = 8 * value_bytes;
  const uint32_t entries = (1u << ka) + 1;
  std::vector<uint32_t> index(entries, n);
  uint32_t i = 0;
  for (const auto& [k, v] : table) {
    const uint32_t p = static_cast<unsigned char>(k[0]);
    if (index[p] == n) index[p] = i;
    ++i;
  }
  // Prefixes without records start where the next prefix starts.
  for (int p = static_cast<int>(entries) - 2; p >= 0; --p) {
    if (index[p] == n || index[p] > index[p + 1]) index[p] = std::min(index[p], index[p + 1]);
  }
  const uint32_t a_size = static_cast<uint32_t>(((uint64_t{entries} * w + 7) / 8) + 4);
  std::string a(a_size, '\0');
  for (uint32_t e = 0; e < entries; ++e) {
    for (uint32_t b = 0; b < w; ++b) {
      if ((index[e] >> b) & 1) {
        const uint64_t bit = uint64_t{e} * w + b;
        a[bit / 8] = static_cast<char>(a[bit / 8] | (1 << (bit % 8)));
      }
    }
  }
  std::string records;
  for (const auto& [k, v] : table) records += k.substr(1) + v;
  std::string out;
  for (uint32_t field : {n, w, ka, kb, value, a_size, static_cast<uint32_t>(records.size())}) {
    PutU32(&out, field);
  }
  return out + a + records;
}

void Write(const std::string& dir, const std::string& name, const std::string& bytes,
           size_t count) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out << bytes;
  if (!out) {
    std::cerr << "cannot write " << dir << "/" << name << "\n";
    std::exit(1);
  }
  std::cout << name << ": " << count << " records, " << bytes.size() << " bytes\n";
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: generate_c2c_dictionaries OUT_DIR [OPENCC_DATA_DIR]\n";
  lexora::CommandLine line("generate_c2c_dictionaries", kUsage, {});
  if (auto exit_status = line.ParseOrExitStatus(argc, argv)) return *exit_status;
  const std::vector<std::string>& args = line.positionals();
  if (args.empty() || args.size() > 2) return line.UsageError("an output directory");
  const std::string out_dir = args[0];
  const std::string opencc_dir = args.size() > 1 ? args[1] : "/usr/share/opencc";

  const auto sc2tc_uni = Unigrams("Hans-Hant");
  const auto tc2sc_uni = Unigrams("Hant-Hans");
  auto sc2tc_bi = Bigrams(opencc_dir + "/STPhrases.ocd2", sc2tc_uni);
  auto tc2sc_bi = Bigrams(opencc_dir + "/TSPhrases.ocd2", tc2sc_uni);
  // Rows the converter is known by that the phrase data lacks: a context that changes the
  // conversion of one character, and one that keeps a character as it is.
  sc2tc_bi.emplace("一冲", "一沖");
  sc2tc_bi.emplace("一丑", "一丑");
  sc2tc_bi.emplace("构象", "構象");
  tc2sc_bi.emplace("上甚", "上什");

  Require(sc2tc_uni, "万", "萬", "sc2tc_unigram");
  Require(sc2tc_uni, "与", "與", "sc2tc_unigram");
  Require(sc2tc_uni, "丑", "醜", "sc2tc_unigram");
  Require(tc2sc_uni, "丟", "丢", "tc2sc_unigram");
  Require(tc2sc_uni, "並", "并", "tc2sc_unigram");

  Write(out_dir, "Z_C2C.dic.sc2tc_unigram", SortedArray(sc2tc_uni, 3, 3), sc2tc_uni.size());
  Write(out_dir, "Z_C2C.dic.sc2tc_bigram", SortedArray(sc2tc_bi, 6, 6), sc2tc_bi.size());
  Write(out_dir, "Z_C2C.dic.tc2sc_unigram", SortedArray(tc2sc_uni, 3, 3), tc2sc_uni.size());
  Write(out_dir, "Z_C2C.dic.tc2sc_bigram", SortedArray(tc2sc_bi, 6, 6), tc2sc_bi.size());
  return 0;
}
