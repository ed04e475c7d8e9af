// Real German and Chinese texts read from the installed fortune collections at run time.
// They are GPL data: read where Debian installs them, never copied into the repository.
#ifndef LEXORA_BENCH_SENTENCE_SPLITTER_FORTUNES_H_
#define LEXORA_BENCH_SENTENCE_SPLITTER_FORTUNES_H_

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace lexora::bench {

inline constexpr const char* kGermanFortunesDir = "/usr/share/games/fortunes/de";
inline constexpr const char* kChineseFortunesDir = "/usr/share/games/fortunes";

// Drops terminal colour sequences (ESC '[' ... 'm'): the Chinese collections colour their
// titles, and neither splitter nor converter should see them.
inline std::string StripColour(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\x1b' && i + 1 < in.size() && in[i + 1] == '[') {
      size_t j = i + 2;
      while (j < in.size() && in[j] != 'm') ++j;
      i = j;
      continue;
    }
    out += in[i];
  }
  return out;
}

// The items of one fortune file (separated by lines holding only "%"), colour stripped, each
// keeping its own line breaks.
inline std::vector<std::string> ReadFortuneItems(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = StripColour(buffer.str());
  std::vector<std::string> items;
  std::string item;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line == "%") {
      if (!item.empty()) items.push_back(item);
      item.clear();
      continue;
    }
    item += line;
    item += '\n';
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

// The German collection as running prose: every item's wrapped lines joined by spaces and the
// items joined by a space, so that neither side gets a sentence break for free from a line
// break (the break iterator always breaks there, the splitter never does). The drawings file
// holds no prose and is left out. Empty when the collection is not installed.
inline std::string GermanFortunes(size_t* item_count = nullptr) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(kGermanFortunesDir, ec)) return "";
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(kGermanFortunesDir, ec)) {
    if (e.is_symlink() || !e.is_regular_file()) continue;  // the .u8 and .dat links
    const std::string name = e.path().filename().string();
    if (name == "asciiart" || e.path().extension() == ".dat") continue;
    files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::string text;
  size_t count = 0;
  for (const fs::path& f : files) {
    for (const std::string& item : ReadFortuneItems(f)) {
      std::string prose;
      for (char c : item) {
        const char d = c == '\n' || c == '\t' ? ' ' : c;
        if (d == ' ' && (prose.empty() || prose.back() == ' ')) continue;
        prose += d;
      }
      while (!prose.empty() && prose.back() == ' ') prose.pop_back();
      if (prose.empty()) continue;
      if (!text.empty()) text += ' ';
      text += prose;
      ++count;
    }
  }
  if (item_count != nullptr) *item_count = count;
  return text;
}

// The simplified Chinese collections (sayings, Tang and Song poems) with their line breaks
// kept, so that two conversions can be lined up line by line. Empty when not installed.
inline std::string ChineseFortunes() {
  std::string text;
  for (const char* name : {"chinese", "tang300", "song100"}) {
    const std::filesystem::path file = std::filesystem::path(kChineseFortunesDir) / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return "";
    for (const std::string& item : ReadFortuneItems(file)) text += item;
  }
  return text;
}

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_SENTENCE_SPLITTER_FORTUNES_H_
