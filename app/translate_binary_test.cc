// Drives the built executable over its standard streams: the "Translate" plug-in of the
// bridge and the short "translate" command. Same-language pairs and unsupported tags
// answer without any model, so no download is needed.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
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
#include "platform/files.h"
#include "platform/notification_center.h"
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

BinaryRun RunBinary(const testing::TempDir& temp, const std::string& arguments,
              const std::string& input) {
  temp.WriteFile("home/.keep", "");
  const std::string in = temp.WriteFile("in.txt", input);
  const std::string out = temp.Path("out.txt");
  const std::string err = temp.Path("err.txt");
  const std::string command = "HOME='" + temp.Path("home") + "' '" +
                              testing::PathFromEnvironment("LEXORA_APP_BINARY") + "' " + arguments +
                              " < '" + in + "' > '" + out + "' 2> '" + err + "'";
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
      {"--fly", "unknown option --fly"},
      {"-v --version=2", "option --version takes no value"},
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
