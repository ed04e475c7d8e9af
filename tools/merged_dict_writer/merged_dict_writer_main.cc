// Writes a small merged-dictionary file from a word list.
//
//   merged_dict_writer LANG_A LANG_B WORDS.tsv OUT.bin
//
// WORDS.tsv holds lines "source<TAB>target[<TAB>cost]": a source of one or more LANG_A
// words (separated by spaces), its translation in LANG_B and an optional cost (a multiple of
// 8, default 0; 4088 answers a whole input only). LANG_A must not sort after LANG_B. The
// file carries one Latin-1 one-byte encoding for both sides, the shared words of both sides
// and the LANG_A => LANG_B translations: a source with several translations, or of several
// words, becomes a phrase entry the decoder weighs.
#include <cstdio>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "base/command_line.h"
#include "base/file.h"
#include "tools/merged_dict_writer/word_pairs.h"

int main(int argc, char** argv) {
  using ::lexora::dict_writer::IsLatin1Encodable;
  using ::lexora::dict_writer::WordPair;
  constexpr char kUsage[] = "usage: merged_dict_writer LANG_A LANG_B WORDS.tsv OUT.bin\n";
  lexora::CommandLine line("merged_dict_writer", kUsage, {});
  if (auto exit_status = line.ParseOrExitStatus(argc, argv)) return *exit_status;
  const std::vector<std::string>& args = line.positionals();
  if (args.size() != 4) return line.UsageError("four arguments");
  if (args[0] > args[1]) return line.UsageError("LANG_A must not sort after LANG_B");
  auto lines = lexora::file::ReadLines(args[2]);
  if (!lines.ok()) {
    std::fprintf(stderr, "%s\n", lines.status().ToString().c_str());
    return 1;
  }
  std::vector<WordPair> pairs;
  for (const std::string& line : *lines) {
    if (line.empty()) continue;
    std::vector<std::string> fields = absl::StrSplit(line, '\t');
    WordPair p;
    p.cost = 0;
    if (fields.size() < 2 || !IsLatin1Encodable(fields[0]) || !IsLatin1Encodable(fields[1]) ||
        (fields.size() > 2 &&
         (!absl::SimpleAtoi(fields[2], &p.cost) || p.cost % 8 != 0 || p.cost > 4088))) {
      std::fprintf(stderr, "bad line: %s\n", line.c_str());
      return 1;
    }
    p.source = fields[0];
    p.target = fields[1];
    pairs.push_back(std::move(p));
  }
  const absl::Status written = lexora::file::SetContents(
      args[3], lexora::dict_writer::WriteWordPairFile(args[0], args[1], pairs));
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", written.ToString().c_str());
    return 1;
  }
  return 0;
}
