#include "nlp/ambry/translit/integration/real_schemes.h"

#include <bzlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace translit::testing {
namespace {

namespace writer = ::lexora::tools::input_scheme_writer;

absl::StatusOr<std::string> ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return absl::NotFoundError(absl::StrCat("Cannot read ", path));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

absl::StatusOr<std::string> ReadBzip2Text(const char* path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (file == nullptr) return absl::NotFoundError(absl::StrCat("Cannot read ", path));
  int error = BZ_OK;
  BZFILE* bz = BZ2_bzReadOpen(&error, file.get(), 0, 0, nullptr, 0);
  std::string text;
  char buffer[1 << 16];
  while (error == BZ_OK) {
    const int n = BZ2_bzRead(&error, bz, buffer, sizeof(buffer));
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  int ignored = BZ_OK;
  BZ2_bzReadClose(&ignored, bz);
  if (error != BZ_STREAM_END) {
    return absl::DataLossError(absl::StrCat("Cannot decompress ", path, " (", error, ")"));
  }
  return text;
}

template <typename Reader>
void AddWords(const absl::StatusOr<std::string>& text, Reader read,
              std::vector<writer::SchemeWord>* words) {
  if (!text.ok()) return;
  std::istringstream in(*text);
  const std::vector<writer::SchemeWord> read_words = read(in);
  words->insert(words->end(), read_words.begin(), read_words.end());
}

absl::StatusOr<writer::WrittenScheme> Write(
    const std::vector<writer::SchemeWord>& words, const std::string& directory,
    absl::StatusOr<writer::WrittenScheme> (*write)(const std::vector<writer::SchemeWord>&,
                                                   const writer::SchemeOptions&,
                                                   const std::string&)) {
  if (words.empty()) return absl::NotFoundError("The word lists could not be read.");
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  return write(words, writer::SchemeOptions(), directory);
}

}  // namespace

absl::StatusOr<writer::WrittenScheme> WriteRealKoreanScheme(const std::string& directory) {
  static const auto* words = [] {
    auto* out = new std::vector<writer::SchemeWord>;
    AddWords(ReadText(LEXORA_HANJA_TXT), &writer::ReadHanjaReadings, out);
    return out;
  }();
  return Write(*words, directory, &writer::WriteKoreanScheme);
}

absl::StatusOr<writer::WrittenScheme> WriteRealChineseScheme(const std::string& directory) {
  static const auto* words = [] {
    auto* out = new std::vector<writer::SchemeWord>;
    const absl::StatusOr<std::string> luna = ReadText(LEXORA_LUNA_TABLE);
    const absl::StatusOr<std::string> unihan = ReadBzip2Text(LEXORA_UNIHAN_READINGS);
    // Both lists or neither: half a scheme would pass for a real one.
    if (luna.ok() && unihan.ok()) {
      AddWords(luna, &writer::ReadLunaTable, out);
      AddWords(unihan, &writer::ReadUnihanMandarin, out);
    }
    return out;
  }();
  return Write(*words, directory, &writer::WriteChineseScheme);
}

}  // namespace translit::testing
