// Writes a romanisation scheme of the input engine into a directory (which must exist):
//
//   input_scheme_writer korean DIRECTORY HANJA_TXT
//       the readings of hanja.txt (libhangul-data) that the pronunciation generator can
//       tokenise, each romanised syllable by syllable
//   input_scheme_writer chinese DIRECTORY LUNA_TABLE_TXT UNIHAN_READINGS
//       the words of luna_pinyin.table.txt (rime-data-luna-pinyin) and the kMandarin
//       readings of Unihan_Readings.txt (unicode-data; "-" reads it from standard input,
//       e.g. from bzcat)
//   input_scheme_writer korean-words|chinese-words DIRECTORY
//       rows "word<TAB>value[<TAB>count]" from standard input, values as stored
//       ("an_ nyeong_")
//
// It prints the files written and their total size.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "tools/input_scheme_writer/input_scheme_writer.h"

namespace {

namespace writer = lexora::tools::input_scheme_writer;

int Fail(const std::string& message) {
  std::cerr << "input_scheme_writer: " << message << "\n";
  return 1;
}

bool ReadList(const std::string& path, std::vector<writer::SchemeWord> (*read)(std::istream&),
              std::vector<writer::SchemeWord>* words) {
  std::vector<writer::SchemeWord> read_words;
  if (path == "-") {
    read_words = read(std::cin);
  } else {
    std::ifstream in(path);
    if (!in) return false;
    read_words = read(in);
  }
  words->insert(words->end(), read_words.begin(), read_words.end());
  return true;
}

std::vector<writer::SchemeWord> ReadRows(std::istream& in) {
  std::vector<writer::SchemeWord> words;
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> fields = absl::StrSplit(line, '\t');
    if (fields.size() < 2) continue;
    words.push_back({fields[0], fields[1],
                     fields.size() > 2 ? std::strtod(fields[2].c_str(), nullptr) : 1.0});
  }
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: input_scheme_writer korean DIRECTORY HANJA_TXT | chinese DIRECTORY "
      "LUNA_TABLE_TXT UNIHAN_READINGS | korean-words|chinese-words DIRECTORY";
  if (argc < 3) return Fail(usage);
  const std::string kind = argv[1];
  const std::string directory = argv[2];
  std::vector<writer::SchemeWord> words;
  bool korean = true;
  if (kind == "korean" && argc == 4) {
    if (!ReadList(argv[3], &writer::ReadHanjaReadings, &words)) return Fail("cannot read hanja.txt");
  } else if (kind == "chinese" && argc == 5) {
    korean = false;
    if (!ReadList(argv[3], &writer::ReadLunaTable, &words) ||
        !ReadList(argv[4], &writer::ReadUnihanMandarin, &words)) {
      return Fail("cannot read the word lists");
    }
  } else if ((kind == "korean-words" || kind == "chinese-words") && argc == 3) {
    korean = kind == "korean-words";
    words = ReadRows(std::cin);
  } else {
    return Fail(usage);
  }
  const absl::StatusOr<writer::WrittenScheme> written =
      korean ? writer::WriteKoreanScheme(words, {}, directory)
             : writer::WriteChineseScheme(words, {}, directory);
  if (!written.ok()) return Fail(std::string(written.status().message()));
  for (const std::string& file : written->files) std::cout << directory << "/" << file << "\n";
  std::cout << written->words << " rows stored, " << written->skipped << " rows left out, ";
  if (korean) std::cout << written->syllables << " syllable rows, ";
  std::cout << written->bytes << " bytes\n";
  return 0;
}
