// The whole demo (scripts/demo.sh: packages built from the open dictionaries, served from
// 127.0.0.1, downloaded, installed and asked) as a test of the built executables: every
// line the bridge writes must be JSON, and the answers and events must be exactly these.
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/testing/environment.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "nlp/spm/spm_isolation.h"
#include "platform/files.h"

namespace lexora::app {
namespace {

using nlohmann::json;

json Text(const std::string& text) { return json{{"result", {{"text", text}}}}; }

struct DemoRun {
  int exit_status = -1;
  std::string output;
};

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Runs the demo with its home in temp/demo, as `make run` does with build/demo.
DemoRun RunDemo(const testing::TempDir& temp, const std::string& transcript) {
  const std::string log = temp.Path("demo.log");
  const std::string command =
      "LEXORA_DEMO_HOME='" + temp.Path("demo") + "' LEXORA_DEMO_TRANSCRIPT='" + transcript + "' '" +
      testing::PathFromEnvironment("LEXORA_DEMO_SCRIPT") + "' '" +
      testing::PathFromEnvironment("LEXORA_BUILD_DIR") + "' > '" + log + "' 2>&1";
  DemoRun run;
  run.exit_status = ExitStatus(std::system(command.c_str()));
  run.output = platform::files::ReadFile(log, nullptr).value_or("");
  return run;
}

// The command the demo ends with, the one a user types next.
std::string PrintedCommand(const std::string& output) {
  std::istringstream lines(output);
  std::string line, command;
  while (std::getline(lines, line)) {
    if (line.rfind("  LEXORA_DATA_HOME=", 0) == 0) command = line.substr(2);
  }
  return command;
}

// A corpus spread over workers as docs/translating.md has it: blocks of lines through two
// processes at a time, their answers kept in input order, read as one process's answers,
// byte for byte; a line that fails keeps its place, empty, and its cause names the line.
void ExpectCorpusOverTwoWorkersAsOneProcess(const testing::TempDir& temp) {
  const std::string lexora = "LEXORA_DATA_HOME='" + temp.Path("demo/data") +
                             "' LEXORA_RESOURCE_DIR='" + temp.Path("demo/resources") + "' '" +
                             testing::PathFromEnvironment("LEXORA_BUILD_DIR") +
                             "/app/lexora' translate --from de --to en -";
  // Line 7 is not UTF-8: the fourth block's first line.
  const std::string in = temp.WriteFile(
      "corpus.de", "Haus\nKatze\nTür\nKäse\nGuten Tag\nFlughafen\n\xff\nStraße\nMädchen\n");
  const auto run = [&](const std::string& name, const std::string& command) {
    const std::string shell = "HOME='" + temp.Path("home") + "' " + command + " < '" + in +
                              "' > '" + temp.Path(name + ".out") + "' 2> '" +
                              temp.Path(name + ".err") + "'";
    return ExitStatus(std::system(shell.c_str()));
  };
  temp.WriteFile("home/.keep", "");
  ASSERT_EQ(ExitStatus(std::system("command -v parallel > /dev/null")), 0)
      << "GNU parallel is not installed (make install)";
  EXPECT_EQ(run("one", lexora), 1);
  EXPECT_EQ(run("two", "parallel --pipe -k -N 2 -j 2 " + lexora), 1);  // one job failed
  const std::string one = platform::files::ReadFile(temp.Path("one.out"), nullptr).value_or("");
  EXPECT_EQ(one, "House\nCat\nDoor\nCheese\nGood day\nAirport\n\nStreet\nGirl\n");
  EXPECT_EQ(platform::files::ReadFile(temp.Path("two.out"), nullptr).value_or(""), one);
  EXPECT_THAT(platform::files::ReadFile(temp.Path("one.err"), nullptr).value_or(""),
              ::testing::HasSubstr("lexora: line 7: error "));
  const std::string two = platform::files::ReadFile(temp.Path("two.err"), nullptr).value_or("");
  EXPECT_THAT(two, ::testing::HasSubstr("lexora: line 1: error ")) << two;
  EXPECT_THAT(two, ::testing::Not(::testing::HasSubstr("parallel: "))) << two;
}

TEST(DemoTest, EveryAnswerAndEventIsExactlyTheExpectedOne) {
  // The de-en package's neural model needs its SentencePiece vocabulary trained.
  std::string error;
  if (!lexora::spm::Available(&error)) GTEST_SKIP() << error;
  testing::TempDir temp;
  const std::string transcript = temp.Path("bridge.jsonl");
  const DemoRun run = RunDemo(temp, transcript);
  ASSERT_EQ(run.exit_status, 0) << run.output;

  std::map<int, json> answers;
  std::multiset<std::string> events;
  std::istringstream lines(platform::files::ReadFile(transcript, nullptr).value_or(""));
  std::string line;
  while (std::getline(lines, line)) {
    const json parsed = json::parse(line, nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
    if (parsed.contains("event")) {
      events.insert(parsed.dump());
      continue;
    }
    ASSERT_TRUE(parsed.contains("id")) << line;
    const int id = parsed["id"].get<int>();
    json answer = parsed;
    answer.erase("id");
    ASSERT_TRUE(answers.emplace(id, answer).second) << "answered twice: " << line;
  }

  // The download notifications, one per package the pivot de => es needs; their order
  // between the two packages is not fixed.
  const std::string succeeded = "com.corvane.lexora.notif.model-download-did-succeed";
  EXPECT_EQ(events, (std::multiset<std::string>{
                        json{{"event", succeeded}, {"data", {{"model", "translate:de_en:_zip"}}}}.dump(),
                        json{{"event", succeeded}, {"data", {{"model", "translate:en_es:_zip"}}}}.dump(),
                    }));

  const std::map<int, json> expected = {
      {1, json{{"result", json::object()}}},
      {2, json{{"result", {{"languages", {"de", "en", "es"}}}}}},
      // Answers are post-processed for the target: a capitalised source capitalises them.
      {3, Text("House")},
      {4, Text("Cat")},
      {5, Text("Door")},
      {6, Text("Cheese")},
      {7, Text("Thanks")},
      {8, Text("Dismay")},
      {9, Text("Hospital")},
      {10, Text("Butterfly")},
      {11, Text("Refrigerator")},
      {12, Text("Breakfast")},
      {13, Text("Girl")},
      {14, Text("Speed limit")},
      {15, Text("Airport")},
      {16, Text("Street")},
      {17, Text("Schmetterling")},
      {18, Text("perro")},
      {19, Text("Casa")},
      // Split into two sentences, each a whole-input entry.
      {20, Text("House. Cat?")},
      // Not in the dictionary: the package's neural model answers.
      {21, Text("Good day")},
      // No entry of its own: the phrase-based decoder joins its phrase pairs.
      {22, Text("Buenos días, mi amigo")},
  };
  EXPECT_EQ(answers.size(), expected.size());
  for (const auto& [id, answer] : expected) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(answers.contains(id)) << "no answer";
    EXPECT_EQ(answers.at(id), answer);
  }

  // The set-up stays: the printed command works in another process, with no server.
  const std::string command = PrintedCommand(run.output);
  ASSERT_FALSE(command.empty()) << run.output;
  const std::string out = temp.Path("short.txt");
  // Standard error carries the engine's log lines; the answer is the output.
  EXPECT_EQ(ExitStatus(std::system((command + " > '" + out + "' 2> '" + temp.Path("short.log") +
                                    "'").c_str())),
            0);
  EXPECT_EQ(platform::files::ReadFile(out, nullptr).value_or(""), "Good day\n");
  ExpectCorpusOverTwoWorkersAsOneProcess(temp);

  // A second run reuses the packages and their installation.
  const DemoRun again = RunDemo(temp, temp.Path("again.jsonl"));
  ASSERT_EQ(again.exit_status, 0) << again.output;
  EXPECT_THAT(again.output, ::testing::HasSubstr("== Reusing the packages"));
  EXPECT_THAT(again.output, ::testing::Not(::testing::HasSubstr("== Building")));
  EXPECT_EQ(PrintedCommand(again.output), command);
}

}  // namespace
}  // namespace lexora::app
