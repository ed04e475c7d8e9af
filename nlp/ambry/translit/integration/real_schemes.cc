/*
 * Turns installed word lists into romaniser schemes: a list is read whole into memory, parsed into
 * words, and passed to the scheme writer for that language. Failures travel as a status, so a list
 * that cannot be read stops the chain before anything is written. The two Write functions keep
 * their parsed words in function-local statics, so later calls with other directories repeat only
 * the writing.
 */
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

// An empty file gives an empty string, not an error; only a failed open is reported.
absl::StatusOr<std::string> ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return absl::NotFoundError(absl::StrCat("Cannot read ", path));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Success means the decoder reached BZ_STREAM_END. A truncated or corrupt file leaves another code
// in error and gives DataLossError, so partial text is never returned.
absl::StatusOr<std::string> ReadBzip2Text(const char* path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (file == nullptr) return absl::NotFoundError(absl::StrCat("Cannot read ", path));
  int error = BZ_OK;
  BZFILE* bz = BZ2_bzReadOpen(&error, file.get(), 0, 0, nullptr, 0);
  std::string text;
  char buffer[1 << 16];
  while (error == BZ_OK) {
    const int n = BZ2_bzRead(&error, bz, buffer, sizeof(buffer));
    // The final read can deliver bytes together with BZ_STREAM_END, so they are appended before
    // the loop tests error again.
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  // Closing reports through its own variable, since it would otherwise overwrite the code tested
  // below. It does not close the FILE, which file still owns.
  int ignored = BZ_OK;
  BZ2_bzReadClose(&ignored, bz);
  if (error != BZ_STREAM_END) {
    return absl::DataLossError(absl::StrCat("Cannot decompress ", path, " (", error, ")"));
  }
  return text;
}

template <typename Reader>
std::vector<writer::SchemeWord> Parse(const std::string& text, Reader read) {
  std::istringstream in(text);
  return read(in);
}

absl::StatusOr<writer::WrittenScheme> Write(
    const absl::StatusOr<std::vector<writer::SchemeWord>>& words, const std::string& directory,
    absl::StatusOr<writer::WrittenScheme> (*write)(const std::vector<writer::SchemeWord>&,
                                                   const writer::SchemeOptions&,
                                                   const std::string&)) {
  // An empty list counts as a failure too, and the reader's own status is replaced by this one
  // message.
  if (!words.ok() || words->empty()) {
    return absl::NotFoundError("The word lists could not be read.");
  }
  // With an error_code, a failure here does not throw, and write is called either way.
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  return write(*words, writer::SchemeOptions(), directory);
}

}  // namespace

absl::StatusOr<std::vector<writer::SchemeWord>> ReadRealKoreanWords() {
  const absl::StatusOr<std::string> hanja = ReadText(LEXORA_HANJA_TXT);
  if (!hanja.ok()) return hanja.status();
  return Parse(*hanja, &writer::ReadHanjaReadings);
}

absl::StatusOr<std::vector<writer::SchemeWord>> ReadRealChineseWords() {
  const absl::StatusOr<std::string> luna = ReadText(LEXORA_LUNA_TABLE);
  if (!luna.ok()) return luna.status();
  const absl::StatusOr<std::string> unihan = ReadBzip2Text(LEXORA_UNIHAN_READINGS);
  if (!unihan.ok()) return unihan.status();
  std::vector<writer::SchemeWord> words = Parse(*luna, &writer::ReadLunaTable);
  const std::vector<writer::SchemeWord> characters =
      Parse(*unihan, &writer::ReadUnihanMandarin);
  // Entries found in both lists are kept twice here, the luna one first.
  words.insert(words.end(), characters.begin(), characters.end());
  return words;
}

absl::StatusOr<writer::WrittenScheme> WriteRealKoreanScheme(const std::string& directory) {
  // The first call's result is kept even when it is an error, so later calls return the failure
  // without reading again. The object is never deleted, which avoids a destructor at exit.
  static const auto* words =
      new absl::StatusOr<std::vector<writer::SchemeWord>>(ReadRealKoreanWords());
  return Write(*words, directory, &writer::WriteKoreanScheme);
}

absl::StatusOr<writer::WrittenScheme> WriteRealChineseScheme(const std::string& directory) {
  // Both lists or neither: half a scheme would pass for a real one.
  static const auto* words =
      new absl::StatusOr<std::vector<writer::SchemeWord>>(ReadRealChineseWords());
  return Write(*words, directory, &writer::WriteChineseScheme);
}

}  // namespace translit::testing
