// Drives the built executable over its standard streams: the "Translate" plug-in of the
// bridge and the short "translate" command. Same-language pairs and unsupported tags
// answer without any model, so no download is needed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "app/translate_plugin.h"
#include "app/web_host.h"
#include "base/testing/environment.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "model_download/lxk_error.h"
#include "model_download/lxk_model_downloader.h"
#include "nlp/spm/spm_isolation.h"
#include "platform/files.h"
#include "platform/notification_center.h"
#include "platform/zip/zip_extractor.h"
#include "tools/package_builder/neural_model.h"
#include "tools/package_builder/package.h"
#include "tools/package_builder/phrase_based.h"
#include "translator/lxk_translate_remote_model.h"

namespace lexora::app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr char kUnsupportedTranslate[] = "Asked to translate an unsupported language.";

struct BinaryRun {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// What a run sets up beyond its own files: environment variables, and redirections that
// replace "< input" and "> output" (standard output is then not read back).
struct Streams {
  std::string env;
  std::string in;
  std::string out;
};

BinaryRun RunBinary(const testing::TempDir& temp, const std::string& arguments,
                    const std::string& input, const Streams& streams = {}) {
  temp.WriteFile("home/.keep", "");
  const std::string in = temp.WriteFile("in.txt", input);
  const std::string out = temp.Path("out.txt");
  const std::string err = temp.Path("err.txt");
  platform::files::RemoveItem(out);
  const std::string command =
      "HOME='" + temp.Path("home") + "' " + streams.env + " '" +
      testing::PathFromEnvironment("LEXORA_APP_BINARY") + "' " + arguments + " " +
      (streams.in.empty() ? "< '" + in + "'" : streams.in) + " " +
      (streams.out.empty() ? "> '" + out + "'" : streams.out) + " 2> '" + err + "'";
  const int status = std::system(command.c_str());
  BinaryRun run;
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = platform::files::ReadFile(out, nullptr).value_or("");
  run.err = platform::files::ReadFile(err, nullptr).value_or("");
  return run;
}

// The answers by id; every output line must be JSON.
std::map<int, nlohmann::json> AnswersById(const std::string& text) {
  std::map<int, nlohmann::json> answers;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json json = nlohmann::json::parse(line);
    if (json.contains("id")) answers[json["id"].get<int>()] = json;
  }
  return answers;
}

TEST(TranslateBinaryTest, PluginAnswersEachCall) {
  testing::TempDir temp;
  const BinaryRun run = RunBinary(
      temp, "",
      R"({"id": 1, "plugin": "Translate", "method": "translate", "options": {"source": "de", "target": "de", "text": "Guten Tag"}}
{"id": 2, "plugin": "Translate", "method": "translate", "options": {"source": "xx", "target": "en", "text": "hi"}}
{"id": 3, "plugin": "Translate", "method": "translate", "options": {"source": "fr", "target": "fr"}}
{"id": 4, "plugin": "Translate", "method": "translate", "options": {"source": "fr", "target": "fr", "text": 5}}
{"id": 5, "plugin": "Translate", "method": "downloadModelIfNeeded", "options": {"source": "de", "target": "zz", "allowsCellularAccess": false}}
{"id": 6, "plugin": "Translate", "method": "downloadModelIfNeeded", "options": {"source": "de", "target": "en", "allowsCellularAccess": "no"}}
{"id": 7, "plugin": "Translate", "method": "downloadedModels", "options": {}}
{"id": 8, "plugin": "Translate", "method": "fly", "options": {}}
)");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::map<int, nlohmann::json> answers = AnswersById(run.out);
  ASSERT_EQ(answers.size(), 8u) << run.out;

  EXPECT_EQ(answers.at(1).at("result"), (nlohmann::json{{"text", "Guten Tag"}}));

  struct ErrorCase {
    int id;
    std::string domain;
    int code;
    std::string message;
  };
  const ErrorCase cases[] = {
      {2, "com.corvane.lexora", 3, kUnsupportedTranslate},
      {3, "com.corvane.lexora", 3, "Input text must not be nil."},
      {4, "lexora.webhost", 3, "Option text must be a string."},
      {5, "com.corvane.lexora", 3, "Asked to download an unsupported language."},
      {6, "lexora.webhost", 3, "Option allowsCellularAccess must be a boolean."},
      {8, "lexora.webhost", 12, "Method fly is not implemented."},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.id);
    const nlohmann::json& answer = answers.at(c.id);
    ASSERT_TRUE(answer.contains("error")) << answer;
    EXPECT_EQ(answer["error"],
              (nlohmann::json{{"domain", c.domain}, {"code", c.code}, {"message", c.message}}));
  }

  EXPECT_THAT(answers.at(7).at("result").at("languages"), Contains("en"));
}

TEST(TranslateBinaryTest, ShortCommandTakesTagsTextAndStandardInputAsPeopleTypeThem) {
  // Same-language pairs and refusals need no package, so every case runs on a fresh device.
  struct Case {
    const char* arguments;
    const char* input;
    int exit_status;
    const char* out;
    const char* err;  // a part of standard error; "" for none at all
  } cases[] = {
      // Success is quiet: the translation on standard output and nothing on standard error.
      {"translate --from=de --to de 'Guten Tag'", "", 0, "Guten Tag\n", ""},
      // Tags in any case, with a region or script, name the language the translator has.
      {"translate --from DE --to de-AT Haus", "", 0, "Haus\n", ""},
      {"translate --from en_US --to EN-gb color", "", 0, "color\n", ""},
      {"translate --from zh-TW --to zh-Hant-HK x", "", 0, "x\n", ""},
      {"translate --from IW --to he-IL x", "", 0, "x\n", ""},
      // "--" ends the options: what follows is the text, dashes and all.
      {"translate --from de --to de -- --to", "", 0, "--to\n", ""},
      // "-" or no text: standard input, one text a line, one answer a line.
      {"translate --from de --to de -", "eins\nzwei zwei\n\ndrei", 0,
       "eins\nzwei zwei\n\ndrei\n", ""},
      {"translate --from de --to de", "a\r\nb\n", 0, "a\nb\n", ""},
      {"translate --from de --to de", "", 0, "", ""},
      // With -v the information lines show; the answer stays alone on standard output.
      {"-v translate --from de --to de hallo", "", 0, "hallo\n", nullptr},
      {"translate -vv --from de --to de hallo", "", 0, "hallo\n", nullptr},
      // Refusals keep the front end's text and code, and name the typed tag.
      {"translate --from xx --to en hello", "", 1, "",
       "lexora: error domain=com.corvane.lexora code=3 message=Asked to translate an "
       "unsupported language. (unsupported tag: xx)\n"},
      {"translate --from de-DE --to xx-DE hello", "", 1, "", "(unsupported tag: xx-DE)"},
      // Bytes that are not UTF-8 are an invalid argument, found before any package.
      {"translate --from de --to en \"$(printf 'Stra\\337e')\"", "", 1, "",
       "code=3 message=Input text must be valid UTF-8.\n"},
      // A failed line of standard input answers an empty line; the others still answer.
      {"translate --from de --to de", "a\n\xff\nb\n", 0, "a\n\xff\nb\n", ""},
      {"translate --from de --to en", "\xff\n\xc3\n", 1, "\n\n",
       "lexora: line 2: error domain=com.corvane.lexora code=3"},
  };
  testing::TempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const BinaryRun run = RunBinary(temp, c.arguments, c.input);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.err == nullptr) continue;
    if (*c.err == '\0') {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_THAT(run.err, HasSubstr(c.err));
    }
  }
}

TEST(TranslateBinaryTest, WithoutAPackageTheErrorSaysWhatIsMissingAndHowToGetIt) {
  testing::TempDir temp;
  const BinaryRun run = RunBinary(temp, "translate --from DE --to en Haus", "");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("Translation model files not found."));
  EXPECT_THAT(run.err, HasSubstr("lexora download --from de --to en"));
  // The engine's cause, with the path relative to the data home, in the one error line.
  EXPECT_THAT(run.err,
              HasSubstr("; cause: Failed to load a new file: Application Support/"
                        "com.corvane.lexora.nl.translate/de_en___LEXORA_DEFAULT/"
                        "dict.de_en_25/merged_dict_de_en_25_both.bin"));
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr(temp.Path("home"))));
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST(TranslateBinaryTest, EveryFailureIsOneLineAndNoneReadsAsSuccess) {
  testing::TempDir temp;
  temp.WriteFile("data/.keep", "");
  struct Case {
    const char* name;
    std::string arguments;
    std::string input;
    Streams streams;
    int exit_status;
    std::string out;
    std::string err;  // the whole of standard error
  };
  const std::string de_en_missing =
      "lexora: error domain=com.corvane.lexora code=13 message=Translation model files not "
      "found. Make sure to call downloadModelIfNeeded and if that fails, delete the models and "
      "retry. (download it with: lexora download --from de --to en); cause: Failed to load a "
      "new file: Application Support/com.corvane.lexora.nl.translate/de_en___LEXORA_DEFAULT/"
      "dict.de_en_25/merged_dict_de_en_25_both.bin; Dictionary build date: 0\n";
  const std::string no_space = "lexora: write error: No space left on device\n";
  std::string many_lines;
  for (int i = 0; i < 20000; ++i) many_lines += "eine Zeile\n";
  const Case cases[] = {
      // Standard input as files come: a byte-order mark starts the first line only.
      {"byte-order mark", "translate --from de --to de", "\xEF\xBB\xBF" "eins\n\xEF\xBB\xBFzwei\n",
       {}, 0, "eins\n\xEF\xBB\xBFzwei\n", ""},
      {"NUL byte", "translate --from de --to en", std::string("a\0b\n", 4), {}, 1, "\n",
       "lexora: line 1: error domain=com.corvane.lexora code=3 message=Input text contains a NUL "
       "byte.\n"},
      {"directory on standard input", "translate --from de --to de", "", {"", "< /", ""}, 1, "",
       "lexora: read error: Is a directory\n"},
      {"directory on the bridge's input", "", "", {"", "< /", ""}, 1, "",
       "lexora: read error: Is a directory\n"},
      // The length limit: one byte over it is refused before any package is looked for; at
      // the limit the text goes on (to the missing package).
      {"text over the limit", "translate --from de --to en", std::string(65537, 'a') + "\n", {},
       1, "\n",
       "lexora: line 1: error domain=com.corvane.lexora code=3 message=Input text must be at "
       "most 65536 bytes long.\n"},
      {"echo over the limit", "translate --from de --to de", std::string(10 << 20, 'a') + "\n",
       {}, 1, "\n",
       "lexora: line 1: error domain=com.corvane.lexora code=3 message=Input text must be at "
       "most 65536 bytes long.\n"},
      {"text at the limit", "translate --from de --to en", std::string(65536, 'a') + "\n", {}, 1,
       "\n", "lexora: line 1: " + de_en_missing.substr(8)},
      // A lost write fails the command; output stops at the first one lost.
      {"argument to a full disk", "translate --from de --to de hallo", "",
       {"", "", "> /dev/full"}, 1, "", no_space},
      {"lines to a full disk", "translate --from de --to de", many_lines,
       {"", "", "> /dev/full"}, 1, "", no_space},
      {"list to a full disk", "list", "", {"", "", "> /dev/full"}, 1, "", no_space},
      {"help to a full disk", "--help", "", {"", "", "> /dev/full"}, 1, "", no_space},
      {"bridge to a full disk", "",
       R"({"id": 1, "plugin": "Host", "method": "info", "options": {}})"
       "\n",
       {"", "", "> /dev/full"}, 1, "", no_space},
      {"closed standard output", "translate --from de --to de hallo", "", {"", "", ">&-"}, 1,
       "", "lexora: write error: Bad file descriptor\n"},
      // One line for a refused tag, not a log line before it.
      {"unsupported tag", "translate --from xx --to en hello", "", {}, 1, "",
       "lexora: error domain=com.corvane.lexora code=3 message=Asked to translate an "
       "unsupported language. (unsupported tag: xx)\n"},
      {"unsupported download tag", "download --language zz", "", {}, 1, "",
       "lexora: error domain=com.corvane.lexora code=3 message=Asked to download an "
       "unsupported language. (unsupported tag: zz)\n"},
      // Text typed reaches the terminal only as printable text.
      {"tag with a line end and an escape", "translate --from \"$(printf 'x\\n\\033[2J')y\" --to en hi",
       "", {}, 1, "",
       "lexora: error domain=com.corvane.lexora code=3 message=Asked to translate an "
       "unsupported language. (unsupported tag: x\\n\\x1b[2Jy)\n"},

      // A data home with a trailing slash still shows paths relative to it.
      {"data home with a slash", "translate --from de --to en Haus", "",
       {"LEXORA_DATA_HOME='" + temp.Path("data") + "//'", "", ""}, 1, "", de_en_missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BinaryRun run = RunBinary(temp, c.arguments, c.input, c.streams);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(TranslateBinaryTest, AClosedPipeEndsTheCommandQuietly) {
  testing::TempDir temp;
  std::string lines;
  // More than a pipe holds, so that the command writes after its reader has gone.
  for (int i = 0; i < 50000; ++i) lines += "eine Zeile\n";
  const std::string in = temp.WriteFile("in.txt", lines);
  const std::string command = "{ HOME='" + temp.path() + "' '" +
                              testing::PathFromEnvironment("LEXORA_APP_BINARY") +
                              "' translate --from de --to de < '" + in + "' 2> '" +
                              temp.Path("err.txt") + "'; echo $? > '" + temp.Path("status.txt") +
                              "'; } | true";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(platform::files::ReadFile(temp.Path("status.txt"), nullptr).value_or(""),
            "141\n");  // killed by SIGPIPE
  EXPECT_EQ(platform::files::ReadFile(temp.Path("err.txt"), nullptr).value_or(""), "");
}

// A de-en package installed in temp's data home: de => en by the word-table neural model,
// en => de by the phrase-based decoder.
// A de-en package: German into English by a neural model, or with `neural` false by the
// phrase-based decoder; English into German by the phrase-based decoder.
void InstallPackage(const testing::TempDir& temp, bool neural_de_en = true) {
  auto neural = package_builder::NeuralModelFiles("de", "en", {{"Guten", "Good"}, {"Tag", "day"}});
  ASSERT_TRUE(neural.ok()) << neural.status();
  std::vector<dict_writer::WordPair> en_de;
  ASSERT_TRUE(
      package_builder::ReadPhrases("a\tein\t0.1\ngood\tgut\t0.1\nfile\tDatei\t0.1\n", &en_de)
          .ok());
  dict_writer::PhraseBasedParts parts;
  parts.decoder_options = *package_builder::DecoderOptionsMessage("en", "de", "", false);
  dict_writer::PhraseBasedParts de_en_parts;
  if (!neural_de_en) {
    de_en_parts.decoder_options = *package_builder::DecoderOptionsMessage("de", "en", "", false);
  }
  temp.WriteFile("built/.keep", "");
  auto info = package_builder::WritePackage(
      "de", "en", {{"Haus", "house"}}, en_de, temp.Path("built"), de_en_parts,
      neural_de_en ? *neural : std::vector<package_builder::PackageFile>{}, parts);
  ASSERT_TRUE(info.ok()) << info.status();
  ASSERT_EQ(platform::zip::ExtractArchive(
                info->path, temp.Path("data/Application Support/com.corvane.lexora.nl.translate/"
                                      "de_en___LEXORA_DEFAULT")),
            nullptr);
}

// The files of a package and the data home are read within their bounds: a record of the
// install's checks that is a link to a device, or too large, is no record (the tables are
// checked in full and the translation goes on); a package file that is a link is not
// followed, and the failure is one line that quotes none of the linked file's bytes.
TEST(TranslateBinaryTest, PackageFilesThatAreLinksOrTooLargeAreNotRead) {
  testing::TempDir temp;
  InstallPackage(temp);
  if (HasFatalFailure()) return;
  const std::string dictionary =
      temp.Path("data/Application Support/com.corvane.lexora.nl.translate/de_en___LEXORA_DEFAULT/"
                "dict.de_en_25");
  const std::string record = dictionary + "/checked_tables.txt";
  const std::string both = dictionary + "/merged_dict_de_en_25_both.bin";
  const Streams device = {"LEXORA_DATA_HOME='" + temp.Path("data") + "'", "", ""};
  struct Case {
    const char* name;
    std::function<void()> change;
    int exit_status;
    std::string out;
  } cases[] = {
      {"record linked to /dev/zero",
       [&] { ASSERT_EQ(::symlink("/dev/zero", record.c_str()), 0); }, 0, "House\n"},
      {"record of 20 kB", [&] { temp.WriteFile(record, std::string(20 << 10, 'x')); }, 0,
       "House\n"},
      {"dictionary linked to /etc/passwd",
       [&] {
         platform::files::RemoveItem(both);
         ASSERT_EQ(::symlink("/etc/passwd", both.c_str()), 0);
       },
       1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::files::RemoveItem(record);
    c.change();
    const BinaryRun run = RunBinary(temp, "translate --from de --to en Haus", "", device);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.exit_status == 0) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_THAT(run.err, HasSubstr("dict.de_en_25/merged_dict_de_en_25_both.bin"));
      EXPECT_THAT(run.err, ::testing::Not(HasSubstr("root")));
    }
  }
}

// Text the package does not translate comes back as it was written: a run of a script
// written without spaces stays one run.
TEST(TranslateBinaryTest, TextThePackageCopiesComesBackAsWritten) {
  testing::TempDir temp;
  InstallPackage(temp, /*neural_de_en=*/false);
  if (HasFatalFailure()) return;
  const Streams device = {"LEXORA_DATA_HOME='" + temp.Path("data") + "'", "", ""};
  struct Case {
    const char* direction;
    std::string text;
    std::string out;
  };
  const char* const de_en = "--from de --to en";
  const char* const en_de = "--from en --to de";
  const Case cases[] = {
      {de_en, "\u4f60\u597d\u4e16\u754c", "\u4f60\u597d\u4e16\u754c\n"},
      {de_en, "Haus \u4f60\u597d", "Haus \u4f60\u597d\n"},
      {de_en, "\u3053\u3093\u306b\u3061\u306f", "\u3053\u3093\u306b\u3061\u306f\n"},
      {de_en, "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\n"},
      {de_en, "\u041f\u0440\u0438\u0432\u0435\u0442", "\u041f\u0440\u0438\u0432\u0435\u0442\n"},
      // White space between words separates them, whatever its kind.
      {de_en, "abc\vdef", "abc def\n"},
      {de_en, "abc\fdef", "abc def\n"},
      {de_en, "abc\u2028def", "abc def\n"},
      {de_en, "abc\u2029def", "abc def\n"},
      // The joiners of an emoji sequence keep it one picture.
      {de_en, "Haus \U0001F468\u200D\U0001F469\u200D\U0001F467",
       "Haus \U0001F468\u200D\U0001F469\u200D\U0001F467\n"},
      {de_en, "\U0001F469\U0001F3FD\u200D\U0001F4BB", "\U0001F469\U0001F3FD\u200D\U0001F4BB\n"},
      // So do those of a script the package copies, which shape its letters.
      {de_en, "Haus \u0DC1\u0DCA\u200D\u0DBB\u0DD3", "Haus \u0DC1\u0DCA\u200D\u0DBB\u0DD3\n"},
      // A ligature is the letters it joins: the word is looked up as it is spelt.
      {en_de, "a \uFB01le", "ein Datei\n"},
      {en_de, "A \uFB01le", "Ein Datei\n"},
  };
  for (const auto& [direction, text, out] : cases) {
    SCOPED_TRACE(text);
    const BinaryRun run =
        RunBinary(temp, std::string("translate ") + direction + " -", text + "\n", device);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(TranslateBinaryTest, NoRouteAnswersWithPartOfASentence) {
  // The word-table model's vocabulary is trained with SentencePiece.
  std::string error;
  if (!lexora::spm::Available(&error)) GTEST_SKIP() << error;
  testing::TempDir temp;
  InstallPackage(temp);
  if (HasFatalFailure()) return;
  const Streams device = {"LEXORA_DATA_HOME='" + temp.Path("data") + "'", "", ""};
  std::string words, translated;
  for (size_t i = 0; i < 32768; ++i) {
    words += i == 0 ? "a" : " a";
    translated += i == 0 ? "ein" : " ein";
  }
  const std::string internal =
      "lexora: error domain=com.corvane.lexora code=13 message=Translator internal model "
      "error.; cause: ";
  struct Case {
    const char* name;
    std::string arguments;
    std::string input;
    int exit_status;
    std::string out;
    std::string err;
  } cases[] = {
      {"the model's words", "translate --from de --to en 'Guten Tag'", "", 0, "Good day\n", ""},
      // Words the model does not know come out unknown, and nothing aligns with them.
      {"words the model does not know", "translate --from de --to en -",
       "Guten Tag, mein Freund\nFremdwort Guten Tag\n", 1, "\n\n",
       "lexora: line 1: " + internal.substr(8) +
           "INTERNAL: The neural translator gave no translation for sentence #0: the model "
           "answered with a word it does not know, which no source word aligns with.\n"
           "lexora: line 2: " + internal.substr(8) +
           "INTERNAL: The neural translator gave no translation for sentence #0: the model "
           "answered with a word it does not know, which no source word aligns with.\n"},
      // More words than one search of the phrase-based decoder takes: none is cut off.
      {"a sentence longer than one search", "translate --from en --to de -", words + "\n", 0,
       translated + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BinaryRun run = RunBinary(temp, c.arguments, c.input, device);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    EXPECT_EQ(run.out, c.out);
    // The package's load may log warnings of its own; the command's lines are these.
    std::string lines;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);) {
      if (line.starts_with("lexora: ")) lines += line + "\n";
    }
    EXPECT_EQ(lines, c.err) << run.err;
  }
}

TEST(TranslateBinaryTest, UsageErrorsAreShortAndOnStandardError) {
  struct Case {
    const char* arguments;
    const char* reason;
  } cases[] = {
      {"translate --to en x", "translate needs --from and --to"},
      {"translate --from de --to en one two", "translate takes one text"},
      {"translate --from de --to", "option --to needs a value"},
      {"translate --form de --to en x", "unknown option --form"},
      {"translate --from de --to en -x", "unknown option -x"},
      {"list --language de", "unknown option --language"},
      {"download", "download needs --language, or --from and --to"},
      {"download --language de --from de --to en", "download needs --language"},
      {"delete", "delete needs --language"},
      {"fly", "unknown command fly"},
      {"\"$(printf 'fly\\033]0;t\\007')\"", "unknown command fly\\x1b]0;t\\x07\n"},
      {"--fly", "unknown option --fly"},
      {"-v --version=2", "option --version takes no value"},
      {"--version x", "--version takes no command or text"},
      {"--version list", "--version takes no command or text"},
      {"translate --from de --to en --from=fr x", "option --from given twice"},
      {"download --language de --language fr", "option --language given twice"},
  };
  testing::TempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const BinaryRun run = RunBinary(temp, c.arguments, "");
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(std::string("lexora: ") + c.reason));
    EXPECT_THAT(run.err, HasSubstr("usage: lexora"));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("Plug-in")));  // not the whole help
  }
}

TEST(TranslateBinaryTest, HelpListAndDeleteWithoutJSON) {
  testing::TempDir temp;
  for (const char* help : {"-h", "--help", "translate --help", "download -h"}) {
    SCOPED_TRACE(help);
    const BinaryRun run = RunBinary(temp, help, "");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_THAT(run.out, HasSubstr("usage: lexora"));
    EXPECT_EQ(run.err, "");
  }
  EXPECT_THAT(RunBinary(temp, "--help", "").out, HasSubstr("match them to calls by \"id\""));

  // English comes with the app; nothing else is on a fresh device.
  BinaryRun run = RunBinary(temp, "list", "");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "en\n");
  EXPECT_EQ(run.err, "");

  run = RunBinary(temp, "delete --language=de", "");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");

  run = RunBinary(temp, "download --language zz", "");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.err, HasSubstr("Asked to download an unsupported language. (unsupported tag: zz)"));
}

TEST(TranslatePluginTest, ForwardsTheDownloadNotificationsWhileLoaded) {
  std::istringstream in;
  std::ostringstream out;
  auto bridge = WebHostBridge::Create(in, out);
  auto plugin = std::make_shared<WebHostTranslatePlugin>();
  bridge->registerPlugin(kTranslatePluginName, plugin);

  auto& center = platform::NotificationCenter::Default();
  platform::UserInfo info;
  info[LXKModelDownloadUserInfoKeyRemoteModel] = std::shared_ptr<LXKRemoteModel>(
      LXKTranslateRemoteModel::translateRemoteModelWithLanguage("de"));
  center.Post(LXKModelDownloadDidSucceedNotification, nullptr, info);
  info[LXKModelDownloadUserInfoKeyError] =
      lxk_internalMLErrorWithDescription("Download failed.");
  center.Post(LXKModelDownloadDidFailNotification, nullptr, info);

  std::istringstream lines(out.str());
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  const nlohmann::json succeeded = nlohmann::json::parse(line);
  EXPECT_EQ(succeeded.at("event"), LXKModelDownloadDidSucceedNotification);
  EXPECT_EQ(succeeded.at("data").at("language"), "de");
  EXPECT_FALSE(succeeded.at("data").contains("error"));
  ASSERT_TRUE(std::getline(lines, line));
  const nlohmann::json failed = nlohmann::json::parse(line);
  EXPECT_EQ(failed.at("event"), LXKModelDownloadDidFailNotification);
  EXPECT_EQ(failed.at("data").at("error"),
            (nlohmann::json{
                {"domain", LXKErrorDomain}, {"code", 13}, {"message", "Download failed."}}));
  EXPECT_FALSE(std::getline(lines, line));

  // A bridge that is gone gets nothing, and the post is harmless.
  bridge.reset();
  center.Post(LXKModelDownloadDidSucceedNotification, nullptr, info);
}

}  // namespace
}  // namespace lexora::app
