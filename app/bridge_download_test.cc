// Drives the built executable's bridge through downloads from a server on 127.0.0.1 that
// misbehaves: racing calls on one model, a drip-feeding or unreachable host, oversized
// bodies, a zip bomb and a corrupt package. Every run checks that standard output is
// JSON, line by line, and that nothing is left in the temporary directory.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "base/testing/environment.h"
#include "base/testing/temp_dir.h"
#include "base/testing/zip_writer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/http/testing/local_http_server.h"
#include "platform/zip/zip_extractor.h"
#include "tools/package_builder/package.h"

namespace lexora::app {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::Reply;

constexpr char kDidSucceed[] = "com.corvane.lexora.notif.model-download-did-succeed";
constexpr char kDidFail[] = "com.corvane.lexora.notif.model-download-did-fail";
constexpr char kServerError[] = "Failed to download the model from the server.";
constexpr char kTranslateRoot[] = "data/Application Support/com.corvane.lexora.nl.translate";
constexpr char kModelDirectory[] =
    "data/Application Support/com.corvane.lexora.nl.translate/de_en___LEXORA_DEFAULT";

std::string DownloadCall(int id) {
  return "{\"id\": " + std::to_string(id) +
         R"(, "plugin": "Translate", "method": "downloadModelIfNeeded", "options": {"source": "de", "target": "en"}})"
         "\n";
}
std::string DeleteCall(int id) {
  return "{\"id\": " + std::to_string(id) +
         R"(, "plugin": "Translate", "method": "deleteDownloadedModel", "options": {"language": "de"}})"
         "\n";
}
std::string TranslateCall(int id, const std::string& text) {
  return "{\"id\": " + std::to_string(id) +
         R"(, "plugin": "Translate", "method": "translate", "options": {"source": "de", "target": "en", "text": ")" +
         text + "\"}}\n";
}

struct Output {
  int exit_status = -1;
  std::map<int, nlohmann::json> answers;
  std::vector<nlohmann::json> events;
  std::string err;
};

// One device: a data home, a temporary directory and a profile table naming a package.
class Device {
 public:
  Device() {
    temp_.WriteFile("home/.keep", "");
    temp_.WriteFile("data/.keep", "");
    temp_.WriteFile("tmp/.keep", "");
    platform::files::RemoveItem(temp_.Path("tmp/.keep"));
  }

  // The package of de-en from a few word pairs.
  std::string BuildPackage() {
    temp_.WriteFile("built/.keep", "");
    auto info = package_builder::WritePackage("de", "en", {{"haus", "house"}, {"katze", "cat"}},
                                              {{"house", "haus"}}, temp_.Path("built"));
    EXPECT_TRUE(info.ok()) << info.status();
    return platform::files::ReadFile(info->path, nullptr).value_or("");
  }

  // Builds the package, announces it and has the server answer every request with it.
  std::string Serve(LocalHttpServer& server) {
    const std::string package = BuildPackage();
    Announce(package);
    server.SetStandingReply({200, package});
    return package;
  }

  // The profile table names a package of these bytes, or of `size` when given.
  void Announce(const std::string& package, std::optional<size_t> size = std::nullopt) {
    package_builder::PackageInfo info;
    info.model_name = "de_en";
    info.size = size.value_or(package.size());
    info.sha256 = platform::Sha256Hex(package);
    temp_.WriteFile("resources/LexoraTranslate_resource.bundle/profiles_r29.json",
                    "{\"PKG_HIGH\": {" + package_builder::ProfileEntry(info, 1) + "}}");
  }

  // One run of the executable on this device; runs with different `tag`s may go at once.
  Output Run(const std::string& host, const std::string& input,
             const std::string& extra_env = "", const std::string& tag = "",
             const std::string& arguments = "") const {
    const std::string in = temp_.WriteFile("in" + tag + ".txt", input);
    const std::string out = temp_.Path("out" + tag + ".txt");
    const std::string err = temp_.Path("err" + tag + ".txt");
    // Bounded: a run that hangs is killed and fails the test.
    const std::string command =
        "HOME='" + temp_.Path("home") + "' LEXORA_DATA_HOME='" + temp_.Path("data") +
        "' LEXORA_TMPDIR='" + temp_.Path("tmp") + "' LEXORA_RESOURCE_DIR='" +
        temp_.Path("resources") + "' LEXORA_EDGE_DOWNLOAD_HOST='" + host +
        "' LEXORA_ORIGIN_DOWNLOAD_HOST='" + host + "' " + extra_env + " timeout 120 '" +
        testing::PathFromEnvironment("LEXORA_APP_BINARY") + "' " + arguments + " < '" + in +
        "' > '" + out +
        "' 2> '" + err + "'";
    const int status = std::system(command.c_str());
    Output output;
    output.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    output.err = platform::files::ReadFile(err, nullptr).value_or("");
    std::istringstream lines(platform::files::ReadFile(out, nullptr).value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
      // Standard output belongs to the protocol: every line is one JSON value.
      nlohmann::json json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
      EXPECT_FALSE(json.is_discarded()) << "not JSON on standard output: " << line;
      if (json.is_discarded()) continue;
      if (json.contains("id")) {
        output.answers[json["id"].get<int>()] = json;
      } else {
        output.events.push_back(json);
      }
    }
    return output;
  }

  // What is left in the temporary directory.
  std::vector<std::string> TemporaryLeftovers() const {
    std::vector<std::string> names;
    auto entries = platform::files::ListDirectory(temp_.Path("tmp"), nullptr);
    if (entries.has_value()) {
      for (const auto& entry : *entries) names.push_back(entry.name);
    }
    return names;
  }
  bool Installed() const {
    return platform::files::IsDirectory(
        temp_.Path(kModelDirectory + std::string("/dict.de_en_25")));
  }
  const testing::TempDir& temp() const { return temp_; }

 private:
  testing::TempDir temp_;
};

size_t Count(const std::vector<nlohmann::json>& events, const char* name) {
  size_t n = 0;
  for (const auto& event : events) n += event.value("event", "") == name ? 1 : 0;
  return n;
}

// The error of an answer, or null for a result.
nlohmann::json ErrorOf(const Output& output, int id) {
  auto it = output.answers.find(id);
  if (it == output.answers.end()) return "no answer";
  return it->second.contains("error") ? it->second["error"] : nlohmann::json();
}

TEST(BridgeDownloadTest, RacingDownloadsAndDeletesOfOneModelEndAsAlone) {
  Device device;
  LocalHttpServer server;
  device.Serve(server);
  // Twenty rounds of download, delete, download, all sent at once.
  std::string input;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    input += DownloadCall(3 * round + 1) + DeleteCall(3 * round + 2) + DownloadCall(3 * round + 3);
  }
  const Output output = device.Run(server.Url("/"), input);
  ASSERT_EQ(output.exit_status, 0) << output.err;
  ASSERT_EQ(output.answers.size(), 3u * kRounds);
  for (int id = 1; id <= 3 * kRounds; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ErrorOf(output, id), nullptr) << output.err;
  }
  // As alone: the first download fetches, every download after a delete fetches anew,
  // and one that finds the package installed fetches nothing. Each fetch sent its event.
  EXPECT_EQ(server.received().size(), kRounds + 1u);
  EXPECT_EQ(Count(output.events, kDidSucceed), kRounds + 1u);
  EXPECT_EQ(Count(output.events, kDidFail), 0u);
  EXPECT_TRUE(device.Installed());
  EXPECT_THAT(device.TemporaryLeftovers(), IsEmpty());

  // The installed package answers (post-processed: the capitalised source capitalises it).
  const Output translated = device.Run(server.Url("/"), TranslateCall(1, "Haus"));
  EXPECT_EQ(translated.answers.at(1).at("result").at("text"), "House") << translated.err;
}

// Every regular file below `root`, by path relative to it, with its contents.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code code;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, code)) {
    if (!entry.is_regular_file()) continue;
    files[std::filesystem::relative(entry.path(), root).string()] =
        platform::files::ReadFile(entry.path().string(), nullptr).value_or("(unreadable)");
  }
  return files;
}

TEST(BridgeDownloadTest, ProcessesSharingADataHomeDownloadAndDeleteOneModelAtOnce) {
  Device device;
  LocalHttpServer server;
  const std::string package = device.BuildPackage();
  device.Announce(package);
  server.SetStandingReply({200, package});
  constexpr int kProcesses = 5;
  const std::string input = DownloadCall(1) + DeleteCall(2) + DownloadCall(3);
  std::vector<Output> outputs(kProcesses);
  std::vector<std::thread> runs;
  for (int p = 0; p < kProcesses; ++p) {
    runs.emplace_back([&, p] {
      outputs[p] = device.Run(server.Url("/"), input, "", std::to_string(p));
    });
  }
  for (auto& run : runs) run.join();

  const std::string absolute_home = device.temp().Path("data");
  for (int p = 0; p < kProcesses; ++p) {
    SCOPED_TRACE("process " + std::to_string(p));
    const Output& output = outputs[p];
    ASSERT_EQ(output.exit_status, 0) << output.err;
    ASSERT_EQ(output.answers.size(), 3u) << output.err;
    // The server answers every call, so no failure is honest here: what another process
    // installs or deletes at the same time must not get in a download's way ("File
    // exists", "Directory not empty"), and a failure would name no absolute path.
    EXPECT_EQ(ErrorOf(output, 2), nullptr) << output.err;
    size_t failed_answers = 0;
    for (int id : {1, 3}) {
      const nlohmann::json error = ErrorOf(output, id);
      if (error == nullptr) continue;
      ++failed_answers;
      const std::string text = error.dump();
      EXPECT_THAT(text, ::testing::Not(HasSubstr(absolute_home)));
      ADD_FAILURE() << "download " << id << " failed: " << text << "\n" << output.err;
    }
    for (const auto& event : output.events) {
      const std::string name = event.value("event", "");
      EXPECT_TRUE(name == kDidSucceed || name == kDidFail) << event;
    }
    EXPECT_EQ(Count(output.events, kDidFail), failed_answers) << output.err;
  }
  EXPECT_THAT(device.TemporaryLeftovers(), IsEmpty());

  // Afterwards one more process finds or fetches the package and translates with it.
  const Output last =
      device.Run(server.Url("/"), DownloadCall(1) + TranslateCall(2, "Haus"), "", "last");
  ASSERT_EQ(ErrorOf(last, 1), nullptr) << last.err;
  EXPECT_EQ(last.answers.at(2).at("result").at("text"), "House") << last.err;
  // The installed files are the package's, byte for byte, with the install's record of the
  // tables it checked, one line a direction; beside the model's directory nothing is left
  // but its lock file.
  const std::string zip_path = device.temp().WriteFile("package.zip", package);
  ASSERT_EQ(platform::zip::ExtractArchive(zip_path, device.temp().Path("expected")), nullptr);
  const auto expected = FilesBelow(device.temp().Path("expected"));
  EXPECT_FALSE(expected.empty());
  auto installed = FilesBelow(device.temp().Path(kModelDirectory));
  const auto record = installed.extract("dict.de_en_25/checked_tables.txt");
  ASSERT_FALSE(record.empty());
  EXPECT_THAT(record.mapped(), ::testing::MatchesRegex("de en [^\n]*\nen de [^\n]*\n"));
  EXPECT_EQ(installed, expected);
  auto beside = platform::files::ListDirectory(device.temp().Path(kTranslateRoot), nullptr);
  ASSERT_TRUE(beside.has_value());
  std::vector<std::string> names;
  for (const auto& entry : *beside) names.push_back(entry.name);
  EXPECT_THAT(names, ::testing::ElementsAre(".de_en___LEXORA_DEFAULT.lock",
                                            "de_en___LEXORA_DEFAULT"));
}

TEST(BridgeDownloadTest, AnUnreachableHostAnswersTheErrorAndSendsTheFailureEvent) {
  Device device;
  device.Announce(device.BuildPackage());
  std::string host;
  {
    LocalHttpServer gone;
    host = gone.Url("/");
  }
  // The event used to be lost when the input ended right after the call; try a few times.
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    const Output output = device.Run(host, DownloadCall(1));
    EXPECT_EQ(output.exit_status, 0) << output.err;
    EXPECT_EQ(ErrorOf(output, 1).value("message", ""), kServerError);
    ASSERT_EQ(Count(output.events, kDidFail), 1u) << output.err;
    EXPECT_EQ(output.events.back().at("data").at("error").at("message"), kServerError);
  }
  EXPECT_FALSE(device.Installed());
  EXPECT_THAT(device.TemporaryLeftovers(), IsEmpty());
}

// A download the command line makes fails with one line on standard error, which holds
// the cause that the log lines before it used to hold alone; -v shows those lines.
TEST(BridgeDownloadTest, ACommandLineDownloadFailsWithOneLineAndItsCause) {
  Device device;
  device.Announce(device.BuildPackage());
  std::string host;
  {
    LocalHttpServer gone;
    host = gone.Url("/");
  }
  const Output quiet = device.Run(host, "", "", "", "download --language de");
  EXPECT_EQ(quiet.exit_status, 1);
  EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
  EXPECT_THAT(quiet.err, ::testing::StartsWith("lexora: error domain=com.corvane.lexora code="));
  EXPECT_THAT(quiet.err, HasSubstr("Couldn't connect to server")) << quiet.err;
  const Output verbose = device.Run(host, "", "", "", "-v download --language de");
  EXPECT_EQ(verbose.exit_status, 1);
  EXPECT_GT(std::count(verbose.err.begin(), verbose.err.end(), '\n'), 1) << verbose.err;
}

TEST(BridgeDownloadTest, ADripFeedingHostFailsWithinTheThroughputFloor) {
  Device device;
  LocalHttpServer server;
  const std::string package = device.BuildPackage();
  device.Announce(package);
  Reply drip{200, package};
  drip.drip_interval_ms = 50;  // 20 bytes a second
  server.SetStandingReply(drip);
  const Output output = device.Run(server.Url("/"), DownloadCall(1),
                                   "LEXORA_DOWNLOAD_THROUGHPUT_WINDOW_SECONDS=1");
  EXPECT_EQ(output.exit_status, 0) << output.err;
  EXPECT_EQ(ErrorOf(output, 1).value("message", ""), kServerError);
  EXPECT_EQ(Count(output.events, kDidFail), 1u);
  // The edge host timed out; a transport failure does not move on to the origin.
  EXPECT_EQ(server.received().size(), 1u);
  EXPECT_FALSE(device.Installed());
  EXPECT_THAT(device.TemporaryLeftovers(), IsEmpty());
}

TEST(BridgeDownloadTest, OversizedBodiesAndZipBombsAreRefusedLeavingNothing) {
  Device device;
  LocalHttpServer server;
  const std::string package = device.BuildPackage();

  // A body past the announced size is stopped, not hashed: the answer is the server
  // failure, not the hash mismatch a whole body would give.
  device.Announce(package);
  server.SetStandingReply({200, package + std::string(4 << 20, 'x')});
  Output output = device.Run(server.Url("/"), DownloadCall(1));
  EXPECT_EQ(ErrorOf(output, 1).value("message", ""), kServerError) << output.err;
  EXPECT_EQ(Count(output.events, kDidFail), 1u);
  EXPECT_FALSE(device.Installed());
  EXPECT_THAT(device.TemporaryLeftovers(), IsEmpty());

  // A package that unpacks far beyond its size: its own announced size and hash are right.
  const std::string bomb_path = device.temp().Path("bomb.zip");
  testing::WriteZip(bomb_path, {{"dict.de_en_25/merged_dict_de_en_25_both.bin",
                                 std::string(48 << 20, '\0')}},
                    9);
  const std::string bomb = platform::files::ReadFile(bomb_path, nullptr).value_or("");
  ASSERT_LT(bomb.size(), 1u << 20);
  device.Announce(bomb);
  server.SetStandingReply({200, bomb});
  output = device.Run(server.Url("/"), DownloadCall(1));
  const nlohmann::json error = ErrorOf(output, 1);
  EXPECT_EQ(error.value("domain", ""), platform::zip::kZipErrorDomain) << output.err;
  EXPECT_EQ(error.value("code", 0), platform::zip::kZipTooLarge);
  EXPECT_EQ(Count(output.events, kDidFail), 1u);
  EXPECT_FALSE(device.Installed());
  EXPECT_FALSE(platform::files::IsReachable(device.temp().Path(kModelDirectory)));
  EXPECT_THAT(device.TemporaryLeftovers(), IsEmpty());

  // A package whose central directory claims an entry smaller than the bytes it holds
  // (what the unpacking budget trusts): the answer says so and names no temporary path.
  std::string lying = package;
  std::string entry;
  for (size_t at = lying.find("PK\x01\x02"); at != std::string::npos && entry.empty();
       at = lying.find("PK\x01\x02", at + 4)) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(lying[at + i]); };
    if (byte(20) + byte(21) + byte(22) + byte(23) == 0) continue;  // a folder
    for (size_t i = 20; i < 28; ++i) lying[at + i] = i == 20 || i == 24 ? '\1' : '\0';
    entry = lying.substr(at + 46, byte(28) | byte(29) << 8);
  }
  ASSERT_FALSE(entry.empty());
  device.Announce(lying);
  server.SetStandingReply({200, lying});
  output = device.Run(server.Url("/"), DownloadCall(1));
  const nlohmann::json lie = ErrorOf(output, 1);
  EXPECT_EQ(lie.value("message", ""),
            "Zip entry \"" + entry + "\" is larger than its header claims")
      << output.err;
  EXPECT_THAT(lie.dump(), ::testing::Not(HasSubstr(device.temp().path())));
  EXPECT_FALSE(device.Installed());
  EXPECT_THAT(device.TemporaryLeftovers(), IsEmpty());
}

TEST(BridgeDownloadTest, ACorruptPackageIsRefusedWithItsCauseInTheJSONAnswer) {
  Device device;
  LocalHttpServer server;
  // The package's dictionary with one byte flipped, zipped again so that the download,
  // its hash and the unpacking all succeed and only the dictionary's checks fail.
  const std::string built = device.BuildPackage();
  const std::string built_path = device.temp().WriteFile("good.zip", built);
  ASSERT_EQ(platform::zip::ExtractArchive(built_path, device.temp().Path("unpacked")), nullptr);
  auto files = platform::files::ListDirectory(device.temp().Path("unpacked/dict.de_en_25"),
                                              nullptr);
  ASSERT_TRUE(files.has_value());
  std::vector<testing::ZipEntry> entries;
  for (const auto& file : *files) {
    std::string contents = platform::files::ReadFile(file.path, nullptr).value_or("");
    ASSERT_GT(contents.size(), 64u) << file.name;
    if (entries.empty()) contents[contents.size() / 2] ^= 0x40;
    entries.push_back({"dict.de_en_25/" + file.name, contents});
  }
  const std::string corrupt_path = device.temp().Path("corrupt.zip");
  testing::WriteZip(corrupt_path, entries);
  const std::string corrupt = platform::files::ReadFile(corrupt_path, nullptr).value_or("");
  device.Announce(corrupt);
  server.SetStandingReply({200, corrupt});

  // The install's check of the tables refuses it: the download fails with what the check
  // found, and nothing is installed that a translation would then fail on.
  const Output downloaded = device.Run(server.Url("/"), DownloadCall(1));
  const nlohmann::json error = ErrorOf(downloaded, 1);
  ASSERT_TRUE(error.is_object()) << downloaded.err;
  EXPECT_THAT(error.value("message", ""),
              HasSubstr("The translate model package is damaged: the tables from de to en fail "
                        "their check: merged_dict_de_en_25_both.bin: "))
      << error;
  EXPECT_FALSE(device.Installed());
  EXPECT_THAT(device.TemporaryLeftovers(), IsEmpty());
}

TEST(BridgeDownloadTest, ATruncatedPackageFileReachesTheCommandLineWithItsName) {
  Device device;
  LocalHttpServer server;
  device.Serve(server);
  const Output downloaded = device.Run(server.Url("/"), DownloadCall(1));
  ASSERT_EQ(ErrorOf(downloaded, 1), nullptr) << downloaded.err;
  ASSERT_TRUE(device.Installed());

  // The installed dictionary loses its second half after the install.
  const std::string relative =
      "Application Support/com.corvane.lexora.nl.translate/de_en___LEXORA_DEFAULT/"
      "dict.de_en_25/merged_dict_de_en_25_both.bin";
  const std::string path = device.temp().Path("data/" + relative);
  std::string bytes = platform::files::ReadFile(path, nullptr).value_or("");
  ASSERT_GT(bytes.size(), 64u);
  bytes.resize(bytes.size() / 2);
  ASSERT_EQ(platform::files::WriteFileAtomically(path, bytes), nullptr);

  const std::string err = device.temp().Path("err.txt");
  const std::string command = "LEXORA_DATA_HOME='" + device.temp().Path("data") +
                              "' LEXORA_RESOURCE_DIR='" + device.temp().Path("resources") +
                              "' HOME='" + device.temp().Path("home") + "' '" +
                              testing::PathFromEnvironment("LEXORA_APP_BINARY") +
                              "' translate --from de --to en Haus > /dev/null 2> '" + err + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string message = platform::files::ReadFile(err, nullptr).value_or("");
  EXPECT_THAT(message, HasSubstr("message=Translator internal model error.; cause: "));
  EXPECT_THAT(message, HasSubstr(relative));
  EXPECT_THAT(message, ::testing::Not(HasSubstr(device.temp().Path("data"))));
}

}  // namespace
}  // namespace lexora::app
