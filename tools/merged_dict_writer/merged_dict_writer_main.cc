// Writes a small merged-dictionary file from a word list.
//
//   merged_dict_writer LANG_A LANG_B WORDS.tsv OUT.bin
//
// WORDS.tsv holds lines "source<TAB>target[<TAB>cost]": source words of LANG_A, their
// translations in LANG_B and an optional cost (a multiple of 8, default 0). LANG_A must not
// sort after LANG_B. The file carries one Latin-1 one-byte encoding for both sides, the
// shared words of both sides and the LANG_A => LANG_B translations.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "base/file.h"
#include "tools/merged_dict_writer/dict_file_builder.h"

namespace {

using ::lexora::dict_writer::CharSpec;
using ::lexora::dict_writer::DictFileBuilder;
using ::lexora::dict_writer::EncodingTables;

// Latin-1 letters U+00C0..U+00FF with their unaccented ASCII letter ('.' for none).
constexpr char kLatin1Unaccented[] = "AAAAAAACEEEEIIII.NOOOOO.OUUUUY..aaaaaaaceeeeiiii.nooooo.ouuuuy.y";

EncodingTables Latin1Encoding() {
  std::vector<CharSpec> extra;
  for (int i = 0; i < 64; ++i) {
    const uint16_t u = static_cast<uint16_t>(0xC0 + i);
    const uint8_t code = static_cast<uint8_t>(u);
    const char base = kLatin1Unaccented[i];
    const bool upper = i < 32 && i != 0x17;
    const bool lower = i >= 32 && i != 0x37;
    CharSpec s{u, code, code, code, base == '.' ? code : static_cast<uint8_t>(base), 0};
    if (upper && u != 0xDF) s.lower = static_cast<uint8_t>(code + 32);
    if (lower && u != 0xFF && u != 0xDF) s.upper = static_cast<uint8_t>(code - 32);
    if (base != '.') s.hash = static_cast<int8_t>((base | 0x20) - 'a' + 1);
    extra.push_back(s);
  }
  return lexora::dict_writer::OneByteEncoding(extra);
}

// One-byte words sort by their near-match classes, then byte-wise.
void SortWords(const EncodingTables& enc, std::vector<std::string>* words) {
  auto key = [&](const std::string& w) {
    std::string k;
    for (unsigned char c : w) k.push_back(static_cast<char>(std::max<int8_t>(enc.ha[c], 0)));
    return k;
  };
  std::sort(words->begin(), words->end(), [&](const std::string& a, const std::string& b) {
    const std::string ka = key(a), kb = key(b);
    return ka != kb ? ka < kb : a < b;
  });
  words->erase(std::unique(words->begin(), words->end()), words->end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s LANG_A LANG_B WORDS.tsv OUT.bin\n", argv[0]);
    return 2;
  }
  auto lines = lexora::file::ReadLines(argv[3]);
  if (!lines.ok()) {
    std::fprintf(stderr, "%s\n", lines.status().ToString().c_str());
    return 1;
  }
  const EncodingTables enc = Latin1Encoding();
  struct Entry {
    std::string source, target;
    uint32_t cost;
  };
  std::vector<Entry> entries;
  std::vector<std::string> sources, targets;
  for (const std::string& line : *lines) {
    if (line.empty()) continue;
    std::vector<std::string> fields = absl::StrSplit(line, '\t');
    uint32_t cost = 0;
    Entry e;
    if (fields.size() < 2 || !lexora::dict_writer::EncodeWord(enc, fields[0], &e.source) ||
        !lexora::dict_writer::EncodeWord(enc, fields[1], &e.target) ||
        (fields.size() > 2 && (!absl::SimpleAtoi(fields[2], &cost) || cost % 8 != 0 || cost > 4088))) {
      std::fprintf(stderr, "bad line: %s\n", line.c_str());
      return 1;
    }
    e.cost = cost;
    sources.push_back(e.source);
    targets.push_back(e.target);
    entries.push_back(std::move(e));
  }
  SortWords(enc, &sources);
  SortWords(enc, &targets);

  DictFileBuilder builder(argv[1], argv[2]);
  builder.AddEncoding(enc);
  std::vector<uint32_t> source_numbers, target_numbers;
  const auto words_a = builder.AddWords(4, 2, sources, {}, &source_numbers);
  const auto words_b = builder.AddWords(5, 2, targets, {}, &target_numbers);
  std::map<std::string, uint32_t> source_number, target_number;
  for (size_t i = 0; i < sources.size(); ++i) source_number[sources[i]] = source_numbers[i];
  for (size_t i = 0; i < targets.size(); ++i) target_number[targets[i]] = target_numbers[i];
  std::vector<uint32_t> values(sources.size(), 0);
  for (const Entry& e : entries) {
    values[source_number[e.source] - 2] =
        lexora::dict_writer::TranslationValue(target_number[e.target], e.cost);
  }
  builder.AddTranslates(16, 2, values, 23, 9, {words_a, words_b});
  builder.AddEnd();
  const absl::Status written = lexora::file::SetContents(argv[4], builder.Finish());
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", written.ToString().c_str());
    return 1;
  }
  return 0;
}
