/*
 * Tests the shell at three levels: delegates called directly, a WebHostBridge fed with lines in
 * memory, and the built executable run through the system shell with files as its standard input
 * and output. At each level the bridge's answers and events are read back as one JSON value a
 * line. Tests that start a bridge in this process drive the main queue until it has finished,
 * because the bridge uses streams that the test or its fixture owns. The parser's depth limit and
 * the resource lookups are tested by themselves.
 */
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/resources.h"
#include "app/ui.h"
#include "app/web_host.h"
#include "base/testing/environment.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "platform/bundle.h"
#include "platform/dispatch.h"
#include "platform/files.h"

namespace lexora::app {
namespace {

using ::testing::ElementsAre;

// A line that is not JSON makes parse throw, which fails the calling test; empty text gives an
// empty vector.
std::vector<nlohmann::json> Lines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Answers "echo" at once and "later" only when the test says so.
class TestPlugin : public WebHostPlugin {
 public:
  // Keeping the shared pointer leaves the call open after this returns. There is room for one: a
  // second "later" call would replace the first.
  void handleCall(const std::shared_ptr<WebHostCall>& call) override {
    if (call->method() == "later") {
      held = call;
      return;
    }
    // The double braces build an object with one member, so options of {"a": 1} come back as
    // {"echo": {"a": 1}}.
    call->resolve({{"echo", call->options()}});
  }
  // Null until a "later" call arrives, which a test can poll to learn that the reader has
  // delivered the line.
  std::shared_ptr<WebHostCall> held;
};

// Points the bridge view controller at string streams, so that events land in out_. The setting is
// static and outlives the fixture, so TearDown must clear it before in_ and out_ are destroyed.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { WebHostBridgeViewController::setStreamsForTesting(&in_, &out_); }
  void TearDown() override { WebHostBridgeViewController::setStreamsForTesting(nullptr, nullptr); }

  std::istringstream in_;
  std::ostringstream out_;
};

TEST_F(ShellTest, AppDelegateConfiguresTheDefaultScene) {
  auto delegate = std::make_shared<AppDelegate>();
  Application application(delegate);
  EXPECT_EQ(delegate->window(), nullptr);
  EXPECT_TRUE(delegate->applicationDidFinishLaunchingWithOptions(application, {}));
  SceneConfiguration configuration =
      delegate->applicationConfigurationForConnectingSceneSessionOptions(
          application, {"some-role", "s1"}, {});
  EXPECT_EQ(configuration.name, "Default Configuration");
  EXPECT_EQ(configuration.role, "some-role");
  ASSERT_TRUE(configuration.delegateClass);
  // The cast shows that the factory makes a SceneDelegate and not merely some scene delegate.
  EXPECT_NE(std::dynamic_pointer_cast<SceneDelegate>(configuration.delegateClass()), nullptr);
}

TEST_F(ShellTest, WindowSceneGetsTheBridgeAndForwardsItsURLs) {
  SceneDelegate delegate;
  auto scene = std::make_shared<WindowScene>();
  SceneConnectionOptions options;
  options.URLContexts = {URL{"lexora://open/1"}};
  // The second activity has no address, so it must give no event.
  options.userActivities = {UserActivity{"browsing", "https://example.test/a"},
                            UserActivity{"other", std::nullopt}};
  delegate.sceneWillConnectToSessionOptions(scene, {kWindowSceneSessionRoleApplication, "s"},
                                            options);
  ASSERT_NE(delegate.window(), nullptr);
  EXPECT_EQ(delegate.window()->windowScene(), scene);
  EXPECT_TRUE(delegate.window()->isKeyWindow());
  EXPECT_FALSE(delegate.window()->isHidden());
  auto root =
      std::dynamic_pointer_cast<WebHostBridgeViewController>(delegate.window()->rootViewController());
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->bridge(), nullptr);
  // The new controller's bridge has to be the active one; the events sent below are expected in
  // its output.
  EXPECT_EQ(WebHostBridgeViewController::activeBridge(), root->bridge());

  delegate.sceneOpenURLContexts(scene, {URL{"lexora://open/2"}});
  delegate.sceneContinueUserActivity(scene, UserActivity{"browsing", "https://example.test/b"});
  Application application(std::make_shared<AppDelegate>());
  auto& app_delegate = *std::static_pointer_cast<AppDelegate>(application.delegate());
  EXPECT_TRUE(app_delegate.applicationOpenURLOptions(application, URL{"lexora://open/3"}, {}));
  // False, because an activity without an address gives the host nothing to open.
  EXPECT_FALSE(app_delegate.applicationContinueUserActivityRestorationHandler(
      application, UserActivity{"other", std::nullopt}, nullptr));
  std::vector<std::string> urls;
  for (const nlohmann::json& line : Lines(out_.str())) {
    EXPECT_EQ(line.at("event"), "appUrlOpen");
    urls.push_back(line.at("data").at("url"));
  }
  // Events come out in the order of the calls, and on connecting the URL contexts go before the
  // activities. Seven items went in; the two "other" activities leave no trace.
  EXPECT_THAT(urls, ElementsAre("lexora://open/1", "https://example.test/a", "lexora://open/2",
                                "https://example.test/b", "lexora://open/3"));
  // The empty input ends the bridge (and its reader) before the streams go.
  ASSERT_TRUE(platform::RunMainQueueUntil([&] { return root->bridge()->finished(); }));
}

// A plain Scene is not a window scene, so the delegate returns before it makes a window or tells
// the host.
TEST_F(ShellTest, OtherScenesAreIgnored) {
  SceneDelegate delegate;
  delegate.sceneWillConnectToSessionOptions(std::make_shared<Scene>(), {"role", "s"}, {});
  EXPECT_EQ(delegate.window(), nullptr);
  EXPECT_TRUE(out_.str().empty());
}

// Calls HandleLine directly, without Start, so no reader is involved. The output is checked before
// the main queue is run, so each answer must already be written by then.
TEST(WebHostBridgeTest, CallsAndAnswers) {
  std::istringstream in;
  std::ostringstream out;
  auto bridge = WebHostBridge::Create(in, out);
  auto plugin = std::make_shared<TestPlugin>();
  bridge->registerPlugin("Test", plugin);
  bridge->registerPlugin("Host", std::make_shared<WebHostInfoPlugin>());
  // Gives the info call a known identifier and version. The main bundle is global to the process,
  // hence the reset further down.
  platform::Bundle::SetMainForTesting(platform::Bundle(
      "com.corvane.lexora.translate", {{platform::kBundleShortVersionKey, "1.2"}}, 1, "/nowhere"));
  // Sent first but held by the plugin, so its answer comes last, as lines[6].
  bridge->HandleLine(R"({"id": 1, "plugin": "Test", "method": "later", "options": {}})");
  bridge->HandleLine(R"({"id": "two", "plugin": "Test", "method": "echo", "options": {"a": 1}})");
  bridge->HandleLine(R"({"id": 3, "plugin": "Host", "method": "info", "options": {}})");
  bridge->HandleLine(R"({"id": 4, "plugin": "Nope", "method": "x", "options": {}})");
  bridge->HandleLine("not json");
  bridge->HandleLine(R"({"id": 5, "plugin": "Test", "options": []})");
  // Options are part of every call, also where a method would take an empty object.
  bridge->HandleLine(R"({"id": 6, "plugin": "Host", "method": "info"})");
  bridge->HandleLine("   ");
  plugin->held->reject("com.corvane.lexora", 3, "Bad text.");
  plugin->held->resolve({});  // a second answer is dropped
  platform::Bundle::SetMainForTesting(std::nullopt);

  const std::vector<nlohmann::json> lines = Lines(out.str());
  // Eight lines go in and seven answers come out: the blank line gets none.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"id": "two", "result": {"echo": {"a": 1}}})"));
  EXPECT_EQ(lines[1], nlohmann::json::parse(
                          R"({"id": 3, "result": {"identifier": "com.corvane.lexora.translate",
                                                  "version": "1.2"}})"));
  EXPECT_EQ(lines[2].at("id"), 4);
  EXPECT_EQ(lines[2].at("error").at("domain"), kWebHostErrorDomain);
  EXPECT_EQ(lines[2].at("error").at("code"), 12);
  EXPECT_EQ(lines[2].at("error").at("message"), "Plugin Nope is not implemented.");
  // No id can be read from text that does not parse, so the answer carries null. The malformed
  // call after it is valid JSON and keeps its id, 5.
  EXPECT_TRUE(lines[3].at("id").is_null());
  EXPECT_EQ(lines[3].at("error").at("code"), 3);
  EXPECT_EQ(lines[3].at("error").at("message"), "The call line is not JSON.");
  EXPECT_EQ(lines[4].at("id"), 5);
  EXPECT_EQ(lines[4].at("error").at("code"), 3);
  EXPECT_EQ(lines[5], nlohmann::json::parse(
                          R"({"id": 6, "error": {"domain": "lexora.webhost", "code": 3,
                                                 "message": "A call needs a plugin, a method and options."}})"));
  EXPECT_EQ(lines[6], nlohmann::json::parse(
                          R"({"id": 1, "error": {"domain": "com.corvane.lexora", "code": 3,
                                                 "message": "Bad text."}})"));
  // Lets work still queued on the main queue run while in and out exist.
  platform::RunMainQueueUntilIdle();
}

// The input holds one call and then ends. The callback given to Start must wait for both the end
// of input and the answer to that open call.
TEST(WebHostBridgeTest, EndsOnceInputEndedAndCallsAreAnswered) {
  std::istringstream in(R"({"id": 1, "plugin": "Test", "method": "later", "options": {}})"
                        "\n");
  std::ostringstream out;
  auto bridge = WebHostBridge::Create(in, out);
  auto plugin = std::make_shared<TestPlugin>();
  bridge->registerPlugin("Test", plugin);
  bool finished = false;
  bridge->Start([&] { finished = true; });
  ASSERT_TRUE(platform::RunMainQueueUntil([&] { return plugin->held != nullptr; }));
  // Runs what is queued so far, so that a finish that came too early would show in the next check.
  platform::RunMainQueueUntilIdle();
  EXPECT_FALSE(finished);
  plugin->held->resolve();
  ASSERT_TRUE(platform::RunMainQueueUntil([&] { return finished; }));
}

// Nested(2, "1") gives [[1]]; without an inner text the innermost array is empty.
std::string Nested(int depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ParseCallLineTest, BoundsTheNestingDepth) {
  struct Case {
    std::string line;
    bool parses;
  };
  // The first two cases sit on either side of the limit. An enclosing object counts as a level
  // too, and depth is what counts, not the number of brackets: the last case opens four arrays but
  // is only three levels deep.
  const Case cases[] = {
      {Nested(kMaxCallNestingDepth), true},
      {Nested(kMaxCallNestingDepth + 1), false},
      {"{\"id\": " + Nested(100000) + "}", false},
      {"{\"a\": " + std::string(kMaxCallNestingDepth, '{') + "}", false},
      // Brackets inside strings, escaped quotes included, are text, not nesting.
      {"{\"id\": \"\\\"" + std::string(1000, '[') + "\"}", true},
      {"{\"id\": [1, [2]], \"x\": [[3]]}", true},
  };
  for (const Case& c : cases) {
    // Cut short because one of the lines runs to over 200,000 characters.
    SCOPED_TRACE(c.line.substr(0, 40));
    EXPECT_EQ(!ParseCallLine(c.line).is_discarded(), c.parses);
  }
}

TEST(AppBinaryTest, DeeplyNestedLineIsRefusedAndTheNextCallAnswered) {
  testing::TempDir temp;
  // The first line nests inside its id and the second inside its options, so the depth limit has
  // to hold wherever the brackets stand. The third is an ordinary call, which shows that the
  // process still reads on.
  const std::string input = temp.WriteFile(
      "in.jsonl", "{\"id\": " + Nested(100000, "1") +
                      ", \"plugin\": \"Host\", \"method\": \"info\", \"options\": {}}\n"
                      "{\"id\": 1, \"plugin\": \"Host\", \"method\": \"info\", \"options\": " +
                      "{\"deep\": " + Nested(100000) + "}}\n"
                      "{\"id\": 2, \"plugin\": \"Host\", \"method\": \"info\", \"options\": {}}\n");
  const std::string output = temp.Path("out.jsonl");
  const std::string command = "'" + testing::PathFromEnvironment("LEXORA_APP_BINARY") + "' < '" +
                              input + "' > '" + output + "'";
  // A crash while parsing would give a status other than zero here.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<nlohmann::json> lines =
      Lines(platform::files::ReadFile(output, nullptr).value_or(""));
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    // Null even for the second line, whose own id is a plain 1: a line refused for its depth is
    // not searched for an id.
    EXPECT_TRUE(lines[i].at("id").is_null());
    EXPECT_EQ(lines[i].at("error").at("domain"), kWebHostErrorDomain);
    EXPECT_EQ(lines[i].at("error").at("code"), 3);
    EXPECT_EQ(lines[i].at("error").at("message"), "The call line is nested deeper than 256.");
  }
  EXPECT_EQ(lines[2].at("id"), 2);
  EXPECT_TRUE(lines[2].contains("result"));
}

// Each line the bridge refuses is answered with the id null and its cause, in bounded
// memory, and the call after it is answered; ids come back exactly as written.
TEST(AppBinaryTest, RefusedLinesAndIdsThroughTheExecutable) {
  // Pastes the id and options in as raw text, so a case can send a number that a JSON library
  // could not hold exactly.
  const auto call = [](const std::string& id, const std::string& options = "{}") {
    return "{\"id\": " + id + ", \"plugin\": \"Host\", \"method\": \"info\", \"options\": " +
           options + "}";
  };
  struct Case {
    std::string line;
    std::string id;       // as the answer writes it
    std::string message;  // of a refusal; none for an answer with a result
  };
  const std::string refused = "null";
  // The ids test both ends of the 64-bit range: 18446744073709551615 is the largest unsigned value
  // and one more is refused, while -9223372036854775808 is the smallest signed one. The strings
  // built with an explicit length keep their zero byte, which the plain constructor would take as
  // the end of the text.
  const Case cases[] = {
      {call("1", "{\"x\": \"" + std::string(kMaxCallLineBytes, 'a') + "\"}"), refused,
       "The call line is longer than 1048576 bytes."},
      {call("2", std::string("{}}\0", 4) + call("3")), refused, "The call line is not JSON."},
      {std::string("\0", 1) + call("4"), refused, "The call line is not JSON."},
      {call("18446744073709551616"), refused,
       "A call's id must be a string or an integer of 64 bits."},
      {call("1.5"), refused, "A call's id must be a string or an integer of 64 bits."},
      {call("18446744073709551615"), "18446744073709551615", ""},
      {call("-9223372036854775808"), "-9223372036854775808", ""},
      {call("\"a\\u0000b\""), "\"a\\u0000b\"", ""},
      {call("5"), "5", ""},
  };
  std::string input;
  for (const Case& c : cases) input += c.line + "\n";
  testing::TempDir temp;
  const std::string in = temp.WriteFile("in.jsonl", input);
  const std::string output = temp.Path("out.jsonl");
  const std::string command = "'" + testing::PathFromEnvironment("LEXORA_APP_BINARY") + "' < '" +
                              in + "' > '" + output + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::istringstream answers(platform::files::ReadFile(output, nullptr).value_or(""));
  // Answers are matched to cases by position, since a refused line has no id to find it by.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    std::string answer;
    ASSERT_TRUE(std::getline(answers, answer));
    // Looks at the raw text, before parsing could change how the id is written. A substring alone
    // would let 55 pass for 5, so the parsed id is compared in full below.
    EXPECT_THAT(answer, ::testing::HasSubstr("\"id\":" + c.id));
    const nlohmann::json parsed = nlohmann::json::parse(answer);
    EXPECT_EQ(parsed.at("id").dump(), c.id);
    if (c.message.empty()) {
      EXPECT_TRUE(parsed.contains("result")) << answer;
    } else {
      EXPECT_EQ(parsed.at("error").at("message"), c.message);
    }
  }
  std::string extra;
  // One answer a case: an extra line would mean that some input, such as the overlong line, was
  // answered more than once.
  EXPECT_FALSE(std::getline(answers, extra)) << extra;
}

TEST(AppBinaryTest, BridgeRoundTripThroughStandardStreams) {
  testing::TempDir temp;
  const std::string input = temp.WriteFile(
      "in.jsonl", "{\"id\": 7, \"plugin\": \"Host\", \"method\": \"info\", \"options\": {}}\n"
                  "{\"id\": 8, \"plugin\": \"Translator\", \"method\": \"translate\", "
                  "\"options\": {}}\n");
  const std::string output = temp.Path("out.jsonl");
  const std::string binary = testing::PathFromEnvironment("LEXORA_APP_BINARY");
  // The assignment before the command holds for this run alone, and the identifier must come back
  // in the info answer.
  const std::string command =
      "LEXORA_BUNDLE_IDENTIFIER=com.test.app '" + binary + "' < '" + input + "' > '" + output + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<nlohmann::json> lines =
      Lines(platform::files::ReadFile(output, nullptr).value_or(""));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("id"), 7);
  EXPECT_EQ(lines[0].at("result").at("identifier"), "com.test.app");
  EXPECT_EQ(lines[1].at("id"), 8);
  // "Translator" is not a registered plugin name, so the call gets the same code as the unknown
  // plugin in CallsAndAnswers.
  EXPECT_EQ(lines[1].at("error").at("code"), 12);

  const std::string version = temp.Path("version.txt");
  ASSERT_EQ(std::system(("'" + binary + "' --version > '" + version + "'").c_str()), 0);
  // Compares the whole file, so nothing else may be printed beside the version line.
  EXPECT_EQ(platform::files::ReadFile(version, nullptr).value_or(""), std::string("lexora ") + LEXORA_VERSION + "\n");
}

TEST(ResourcesTest, LookupsByName) {
  testing::TempDir temp;
  temp.WriteFile("Assets/Splash.png", "png");
  // Two hex digits a channel, in the order red, green, blue, alpha; the newline at the end must
  // not disturb the parsing.
  temp.WriteFile("Assets/Accent.color", "#3366ccff\n");
  temp.WriteFile("Assets/Broken.color", "blue");
  EXPECT_EQ(ImageFromResource({"Splash", temp.path()}).path, temp.Path("Assets/Splash.png"));
  const Color accent = ColorFromResource({"Accent", temp.path()});
  EXPECT_EQ(accent.red, 0x33);
  EXPECT_EQ(accent.green, 0x66);
  EXPECT_EQ(accent.blue, 0xcc);
  EXPECT_EQ(accent.alpha, 0xff);
  EXPECT_EQ(SplashImageResource().name, "Splash");
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((ImageResource{"a", "b"}), (ImageResource{"a", "b"}));
  EXPECT_NE((ColorResource{"a", "b"}), (ColorResource{"a", "c"}));
  // Equal resources must hash alike, or lookups in a hashed container would miss them.
  EXPECT_EQ(ImageResourceHash()({"a", "b"}), ImageResourceHash()({"a", "b"}));
  // The death checks run their statement in a child process, so the test itself goes on. A missing
  // file and a colour that cannot be parsed end with the same message.
  EXPECT_DEATH(ImageFromResource({"Missing", temp.path()}),
               "Unexpectedly found nil while unwrapping an Optional value");
  EXPECT_DEATH(ColorFromResource({"Broken", temp.path()}),
               "Unexpectedly found nil while unwrapping an Optional value");
}

}  // namespace
}  // namespace lexora::app
