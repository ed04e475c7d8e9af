/*
 * Parses the tab-separated sources into tokens and POS texts. ReadTsv checks the field count of
 * each line, and the two public readers then convert the columns they need. The first bad row ends
 * the read with an error, so a caller gets the complete data or none; an empty file gives an empty
 * result.
 */
#include "tools/ja_dictionary_writer/sources.h"

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "i18n/cjk/ja/i18n_kestrun/base/filesystem.h"

namespace lexora::tools::ja {
namespace {

absl::StatusOr<std::vector<std::vector<std::string>>> ReadTsv(const std::string& path,
                                                              size_t columns) {
  i18n_kestrun::ReadableFile file(path);
  if (!file.is_open()) return absl::NotFoundError(absl::StrCat("Cannot open ", path));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  for (int number = 1; file.ReadLine(&line); ++number) {
    std::vector<std::string> fields = absl::StrSplit(line, '\t');
    // An empty line splits into one empty field, so it is rejected here as well. No line is
    // skipped, which lets the readers report row i as line i + 1.
    if (fields.size() != columns) {
      return absl::InvalidArgumentError(
          absl::StrCat(path, ":", number, ": ", columns, " tab-separated fields expected"));
    }
    rows.push_back(std::move(fields));
  }
  return rows;
}

}  // namespace

absl::StatusOr<std::vector<i18n_kestrun::Token>> ReadWords(const std::string& path) {
  auto rows = ReadTsv(path, 4);
  if (!rows.ok()) return rows.status();
  std::vector<i18n_kestrun::Token> tokens;
  tokens.reserve(rows->size());
  for (size_t i = 0; i < rows->size(); ++i) {
    const std::vector<std::string>& r = (*rows)[i];
    i18n_kestrun::Token token;
    int id = 0;
    // The id must fit the 16 bits of lid and rid; the cost may be negative.
    if (!absl::SimpleAtoi(r[1], &id) || !absl::SimpleAtoi(r[2], &token.cost) || id < 0 ||
        id > 0xFFFF) {
      return absl::InvalidArgumentError(absl::StrCat(path, ":", i + 1, ": bad id or cost"));
    }
    token.key = r[0];
    token.value = r[3];
    token.lid = token.rid = static_cast<uint16_t>(id);
    tokens.push_back(std::move(token));
  }
  return tokens;
}

absl::StatusOr<std::vector<std::string>> ReadPosTexts(const std::string& path) {
  auto rows = ReadTsv(path, 3);
  if (!rows.ok()) return rows.status();
  std::vector<std::string> texts;
  for (size_t i = 0; i < rows->size(); ++i) {
    int id = -1;
    // Requiring id == row index makes the position in the returned vector the id itself; a gap, a
    // duplicate or a reordering fails here.
    if (!absl::SimpleAtoi((*rows)[i][0], &id) || id != static_cast<int>(i)) {
      return absl::InvalidArgumentError(absl::StrCat(path, ":", i + 1, ": ids must run 0, 1, ..."));
    }
    texts.push_back((*rows)[i][2]);
  }
  return texts;
}

}  // namespace lexora::tools::ja
