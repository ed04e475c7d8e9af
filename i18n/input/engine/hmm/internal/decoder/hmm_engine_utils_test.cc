/*
 * Exercises enrolment through real managers and real files. Entry and SchemeOf build the bytes of
 * a data scheme, which a test either parses straight from memory or writes into a temporary
 * directory and enrols by path; EnrolledPath or IsSettingEnrolled then shows what reached the
 * manager. Failures are checked twice over, by the status returned and, through a log capture
 * opened before the call, by the line logged. Tests whose outcome depends on what is already
 * enrolled use a fresh manager, so that an earlier success cannot hide a refusal.
 */
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_utils.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/testing/registered_test_model.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::ScopedLogCapture;
using ::lexora::testing::StatusIs;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kUser[] = "default_user_id";

// The type is always given by name, with the key from the registered test model header, so entries
// differ only in id, location type and path.
proto::DataInfo Entry(const std::string& id, proto::DataLocationType location,
                      const std::string& path) {
  proto::DataInfo entry;
  entry.set_data_type(proto::SPECIFIED_TYPE_NAME);
  entry.set_type_name(testing::kTestModelKey);
  entry.set_data_id(id);
  entry.set_location_type(location);
  entry.set_data_path(path);
  return entry;
}

// Entries keep the order of the list. The refusal test relies on this to place a good entry ahead
// of the bad one.
std::string SchemeOf(std::initializer_list<proto::DataInfo> entries) {
  proto::DataScheme scheme;
  for (const proto::DataInfo& entry : entries) *scheme.add_data_info() = entry;
  return scheme.SerializeAsString();
}

std::string EnrolledPath(const DataManager& manager, const std::string& id) {
  const std::optional<DataInfo> info = manager.GetDataInfo(id);
  return info ? info->data_path : "<none>";
}

TEST(HmmEngineUtilsTest, FormatTextsAreReadExactly) {
  // Both spellings of each explicit format are covered. "Binary" and "" pin down the fallback:
  // text that is not recognised means automatic and is not an error.
  const std::pair<const char*, SchemeFileFormat> cases[] = {
      {"binary", BINARY_SCHEME_FILE}, {"BINARY_SCHEME_FILE", BINARY_SCHEME_FILE},
      {"text", TEXTPB_SCHEME_FILE},   {"TEXTPB_SCHEME_FILE", TEXTPB_SCHEME_FILE},
      {"auto", AUTO_SCHEME_FILE},     {"Binary", AUTO_SCHEME_FILE},
      {"", AUTO_SCHEME_FILE},
  };
  for (const auto& [text, format] : cases) {
    EXPECT_EQ(SchemeFileFormatFromString(text), format) << text;
  }
}

TEST(HmmEngineUtilsTest, AnAutomaticFormatIsToldByTheNameAndAnExplicitOneWins) {
  // The scheme holds exactly one entry, so the count of 1 checked after each success proves that
  // these bytes were really parsed.
  const std::string scheme = SchemeOf({Entry("a", proto::ABSOLUTE_PATH_LOCATION, "/a")});
  struct Case {
    const char* name;
    SchemeFileFormat format;
    absl::StatusCode code;
    const char* message;
  };
  // The table crosses names with formats. ".jpg" shows that a name may consist of the ending
  // alone, "s.JPG" that the ending's case matters. "s.txt" parses when the caller says binary, and
  // "s.jpg" is refused when the caller says text, so the name is ignored once a format is given.
  const Case cases[] = {
      {"data_scheme.jpg", AUTO_SCHEME_FILE, absl::StatusCode::kOk, ""},
      {"s.bin", AUTO_SCHEME_FILE, absl::StatusCode::kOk, ""},
      {".jpg", AUTO_SCHEME_FILE, absl::StatusCode::kOk, ""},
      {"s.txt", BINARY_SCHEME_FILE, absl::StatusCode::kOk, ""},
      {"s.textpb", AUTO_SCHEME_FILE, absl::StatusCode::kUnimplemented,
       "Text format is not supported."},
      {"s.txt", AUTO_SCHEME_FILE, absl::StatusCode::kUnimplemented,
       "Text format is not supported."},
      {"s.jpg", TEXTPB_SCHEME_FILE, absl::StatusCode::kUnimplemented,
       "Text format is not supported."},
      {"s.pb", AUTO_SCHEME_FILE, absl::StatusCode::kInvalidArgument,
       "Unknown scheme file format for: s.pb"},
      {"s.JPG", AUTO_SCHEME_FILE, absl::StatusCode::kInvalidArgument,
       "Unknown scheme file format for: s.JPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::DataScheme parsed;
    // StrEq compares the whole message, which also requires an empty one for the successful cases.
    EXPECT_THAT(GetDataScheme(c.name, scheme, c.format, &parsed),
                StatusIs(c.code, ::testing::StrEq(c.message)));
    if (c.code == absl::StatusCode::kOk) {
      EXPECT_EQ(parsed.data_info_size(), 1);
    }
  }
  proto::DataScheme parsed;
  EXPECT_THAT(GetDataScheme("s.bin", "", BINARY_SCHEME_FILE, &parsed), IsOk());
  // The byte 0xff has its continuation bit set, so a protobuf reader expects more bytes of the
  // first tag and finds none. That makes it the shortest handy input that cannot be parsed,
  // whereas empty contents are a valid message with no fields.
  EXPECT_THAT(GetDataScheme("s.bin", "\xff", BINARY_SCHEME_FILE, &parsed),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Failed to parse binary data scheme file: s.bin"));
}

TEST(HmmEngineUtilsTest, RelativeEntriesAreRewrittenInsideTheModelDirectory) {
  const ::lexora::testing::TempDir dir;
  const std::string model = dir.path() + "/translit_ko";
  // The absolute entry is spelled with a detour, "x/../a.bin". It still lies inside the directory,
  // so it is accepted, and the expected path is the normalised one, ending in "/a.bin". No model
  // file is written, so enrolment must succeed without them.
  const std::string path = dir.WriteFile(
      "translit_ko/data_scheme.jpg",
      SchemeOf({Entry("relative", proto::RELATIVE_PATH_LOCATION, "lm.bin"),
                Entry("engine", proto::CORVANEDATA_HMM_ENGINE_RELATIVE_PATH_LOCATION, "sub/d.bin"),
                Entry("absolute", proto::ABSOLUTE_PATH_LOCATION, model + "/x/../a.bin")}));
  DataManager manager;
  // The directory as given, with a trailing separator: joined with one separator.
  ASSERT_THAT(EnrollDataSchemeFromFile(path, AUTO_SCHEME_FILE, model + "/", &manager), IsOk());
  // Both relative location types end up under the model directory, with a single separator
  // although the directory was passed with a trailing one.
  EXPECT_EQ(EnrolledPath(manager, "relative"), model + "/lm.bin");
  EXPECT_EQ(EnrolledPath(manager, "engine"), model + "/sub/d.bin");
  EXPECT_EQ(EnrolledPath(manager, "absolute"), model + "/a.bin");
}

TEST(HmmEngineUtilsTest, EntriesOutsideTheModelDirectoryRefuseTheWholeScheme) {
  const ::lexora::testing::TempDir dir;
  const std::string model = dir.path() + "/translit_ko";
  struct Case {
    const char* what;
    proto::DataInfo entry;
    std::string message;
  };
  // Each case defeats a simpler check. "sub/../../x.bin" goes down one level and up two, so
  // looking only for a leading ".." would miss it. The sibling path continues "translit_ko" as
  // "translit_ko2", so a bare string prefix comparison would accept it. An empty relative path
  // resolves to the directory itself, which is not an entry inside it. The first message shows the
  // joined path as written, before ".." is resolved.
  const Case cases[] = {
      {"climbs out", Entry("up", proto::RELATIVE_PATH_LOCATION, "../translit_zh/lm.bin"),
       "Data entry up lies outside the model directory " + model + ": " + model +
           "/../translit_zh/lm.bin"},
      {"climbs out later", Entry("deep", proto::CORVANEDATA_HMM_ENGINE_RELATIVE_PATH_LOCATION,
                                 "sub/../../x.bin"),
       "Data entry deep lies outside"},
      {"absolute elsewhere", Entry("etc", proto::ABSOLUTE_PATH_LOCATION, "/etc/passwd"),
       "Data entry etc lies outside the model directory " + model + ": /etc/passwd"},
      {"a sibling with the same prefix",
       Entry("sibling", proto::ABSOLUTE_PATH_LOCATION, model + "2/lm.bin"), "Data entry sibling"},
      {"the directory itself", Entry("self", proto::RELATIVE_PATH_LOCATION, ""),
       "Data entry self"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The good entry comes first, so code that enrolled entries one by one while checking them
    // would already have stored it when it met the bad one.
    const std::string path = dir.WriteFile(
        "translit_ko/data_scheme.jpg",
        SchemeOf({Entry("good", proto::RELATIVE_PATH_LOCATION, "lm.bin"), c.entry}));
    // A new manager for each case keeps the check on "good" independent of the other cases.
    DataManager manager;
    EXPECT_THAT(EnrollDataSchemeFromFile(path, BINARY_SCHEME_FILE, model, &manager),
                StatusIs(absl::StatusCode::kPermissionDenied, HasSubstr(c.message)));
    // Refusal is all or nothing: the valid entry must not be enrolled either.
    EXPECT_FALSE(manager.IsDataEnrolled("good"));
  }

  proto::DataScheme scheme;
  *scheme.add_data_info() = Entry("symbol", proto::SYMBOL_NAME_LOCATION, "blob");
  // The library is named by the scheme, not by the entry, yet the refusal names the symbol entry.
  // Its location type is neither relative nor absolute, so the path checks above do not cover it.
  scheme.set_bundle_library_file("libpayload.so");
  const std::string path = dir.WriteFile("translit_ko/data_scheme.jpg", scheme.SerializeAsString());
  DataManager manager;
  EXPECT_THAT(EnrollDataSchemeFromFile(path, BINARY_SCHEME_FILE, model, &manager),
              StatusIs(absl::StatusCode::kPermissionDenied,
                       "Data entry symbol names a library to load: libpayload.so"));
}

TEST(HmmEngineUtilsTest, WithoutAModelDirectoryEntriesKeepTheirLocations) {
  const ::lexora::testing::TempDir dir;
  proto::DataScheme scheme;
  // The scheme supplies its own base directory here. Without a model directory nothing is
  // rewritten, so "lm.bin" reaches the data manager as it stands.
  scheme.set_data_directory(dir.path());
  *scheme.add_data_info() = Entry("relative", proto::RELATIVE_PATH_LOCATION, "lm.bin");
  const std::string path = dir.WriteFile("data_scheme.bin", scheme.SerializeAsString());

  // Still relative, the entry is resolved by the data manager against the scheme's own
  // directory, and only inside a root registered by its owner.
  DataManager unrooted;
  // Naming a directory in the scheme does not make it a root. Until the owner registers one,
  // enrolment fails, and the message carries the path of the scheme file.
  EXPECT_THAT(EnrollDataSchemeFromFile(path, AUTO_SCHEME_FILE, "", &unrooted),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(path)));
  DataManager rooted;
  // The same file now succeeds; registering the root is the only difference.
  ASSERT_TRUE(rooted.RegisterDataRoot(dir.path()));
  EXPECT_THAT(EnrollDataSchemeFromFile(path, AUTO_SCHEME_FILE, "", &rooted), IsOk());
  EXPECT_EQ(EnrolledPath(rooted, "relative"), dir.path() + "/lm.bin");
}

TEST(HmmEngineUtilsTest, AMissingDataSchemeIsEmptyButAnUnreadableOneFails) {
  const ::lexora::testing::TempDir dir;
  DataManager manager;
  {
    // The capture lives in its own block, so this warning stays out of the count taken at the end
    // of the test.
    ScopedLogCapture log;
    EXPECT_THAT(EnrollDataSchemeFromFile(dir.path() + "/data_scheme.jpg", AUTO_SCHEME_FILE,
                                         dir.path(), &manager),
                IsOk());
    EXPECT_THAT(log.messages(), Contains("Unable to load " + dir.path() + "/data_scheme.jpg"));
  }
  // A file that exists but is empty takes the other route to the same result: it is read and
  // parsed as a scheme without entries.
  EXPECT_THAT(EnrollDataSchemeFromFile(dir.WriteFile("empty.jpg", ""), AUTO_SCHEME_FILE,
                                       dir.path(), &manager),
              IsOk());

  // A directory in the file's place exists and cannot be read.
  std::filesystem::create_directory(dir.path() + "/data_scheme.bin");
  // Opened only now, so that it sees just the two failures below.
  ScopedLogCapture log;
  EXPECT_THAT(EnrollDataSchemeFromFile(dir.path() + "/data_scheme.bin", AUTO_SCHEME_FILE,
                                       dir.path(), &manager),
              StatusIs(absl::StatusCode::kInternal,
                       HasSubstr("Unable to load " + dir.path() + "/data_scheme.bin")));
  SettingManager settings;
  // A setting scheme separates the same two situations: an unreadable file is an internal error,
  // while a missing one is reported as not found.
  EXPECT_THAT(EnrollSettingSchemeFromFile(dir.path() + "/data_scheme.bin", AUTO_SCHEME_FILE,
                                          "ko-en", kUser, &settings),
              StatusIs(absl::StatusCode::kInternal));
  // One line for each of the two calls; a second line would mean that a failure was logged at two
  // levels of the call chain.
  EXPECT_EQ(log.messages().size(), 2u);
}

// Each failure is logged, with its severity, as well as returned.
TEST(HmmEngineUtilsTest, EveryFailureIsLoggedWithItsSeverity) {
  const ::lexora::testing::TempDir dir;
  const std::string missing = dir.path() + "/missing.jpg";
  // It carries a setting but no engine id, so enrolling it with an empty engine id leaves no id to
  // enrol under.
  proto::SettingScheme anonymous;
  anonymous.mutable_decoder_setting()->set_beam_width(10);
  DataManager data;
  SettingManager settings;
  proto::DataScheme scheme;
  struct Case {
    // The call is stored rather than made while the table is built, so that it runs inside the
    // capture of its own case. The lambdas hold references to the locals above, which must
    // therefore be declared before the table.
    std::function<absl::Status()> call;
    ::lexora::LogSeverity severity;
    std::string message;
  };
  const Case cases[] = {
      {[&] { return GetDataScheme("s.pb", "", AUTO_SCHEME_FILE, &scheme); },
       ::lexora::LogSeverity::kError, "Unknown scheme file format for: s.pb"},
      {[&] { return GetDataScheme("s.bin", "\xff", AUTO_SCHEME_FILE, &scheme); },
       ::lexora::LogSeverity::kError, "Failed to parse binary data scheme file: s.bin"},
      {[&] { return GetDataScheme("s.textpb", "", AUTO_SCHEME_FILE, &scheme); },
       ::lexora::LogSeverity::kError, "Text format is not supported."},
      {[&] { return EnrollDataSchemeFromFile(missing, AUTO_SCHEME_FILE, dir.path(), &data); },
       ::lexora::LogSeverity::kWarning, "Unable to load " + missing},
      {[&] {
         // The same missing path as in the case before, but the setting scheme is required, so the
         // severity rises from warning to error.
         return EnrollSettingSchemeFromFile(missing, AUTO_SCHEME_FILE, "ko-en", kUser, &settings);
       },
       ::lexora::LogSeverity::kError, "Unable to load " + missing},
      {[&] {
         return EnrollSettingSchemeFromBuffer("s.jpg", "\xff", AUTO_SCHEME_FILE, "ko-en", kUser,
                                              &settings);
       },
       ::lexora::LogSeverity::kError, "Failed to parse binary setting scheme file: s.jpg"},
      {[&] {
         // The explicit text format wins over the ".jpg" name, and empty contents, valid as
         // binary, do not rescue it.
         return EnrollSettingSchemeFromBuffer("s.jpg", "", TEXTPB_SCHEME_FILE, "ko-en", kUser,
                                              &settings);
       },
       ::lexora::LogSeverity::kError, "Text format is not supported."},
      {[&] {
         // These bytes parse, so the failure comes from the step after parsing, where the engine
         // id is chosen.
         return EnrollSettingSchemeFromBuffer("s.jpg", anonymous.SerializeAsString(),
                                              AUTO_SCHEME_FILE, "", kUser, &settings);
       },
       ::lexora::LogSeverity::kError, "Engine id not specified."},
      {[&] {
         return EnrollSettingSchemeFromBuffer("s", "", AUTO_SCHEME_FILE, "ko-en", kUser,
                                              &settings);
       },
       ::lexora::LogSeverity::kError, "Unknown scheme file format for: s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // It must exist before the call, or the line would be missed.
    ScopedLogCapture log;
    const absl::Status status = c.call();
    const std::vector<::lexora::testing::CapturedLine> lines = log.lines();
    // An assertion rather than an expectation, because lines[0] is read next and must exist.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, c.severity);
    EXPECT_EQ(lines[0].message, c.message);
    // A missing data scheme is no failure; everything else is returned as well.
    if (c.severity == ::lexora::LogSeverity::kWarning) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_EQ(status.message(), c.message);
    }
  }
}

TEST(HmmEngineUtilsTest, SettingSchemesEnrolUnderTheCallersEngineIdElseTheirOwn) {
  proto::SettingScheme scheme;
  // The scheme's own id differs from the "ko-en" passed later, so the id under which the setting
  // is found tells which of the two was used.
  scheme.set_engine_id("zh-en");
  scheme.mutable_decoder_setting()->set_beam_width(10);
  const std::string bytes = scheme.SerializeAsString();

  SettingManager manager;
  EXPECT_THAT(EnrollSettingSchemeFromBuffer("setting_scheme.jpg", bytes, AUTO_SCHEME_FILE, "",
                                            kUser, &manager),
              IsOk());
  EXPECT_TRUE(manager.IsSettingEnrolled("zh-en", kUser, proto::DECODER_SETTING));
  // The same bytes go into the same manager again, now with a caller's id, which takes precedence
  // over the "zh-en" inside.
  EXPECT_THAT(EnrollSettingSchemeFromBuffer("setting_scheme.jpg", bytes, BINARY_SCHEME_FILE,
                                            "ko-en", kUser, &manager),
              IsOk());
  EXPECT_TRUE(manager.IsSettingEnrolled("ko-en", kUser, proto::DECODER_SETTING));

  struct Case {
    const char* name;
    std::string contents;
    SchemeFileFormat format;
    absl::StatusCode code;
    const char* message;
  };
  // Every case runs with an empty engine id, but only the first gets far enough to miss it: an
  // empty message parses and has no id. The others stop earlier, at the contents or at the format.
  const Case cases[] = {
      {"s.jpg", proto::SettingScheme().SerializeAsString(), AUTO_SCHEME_FILE,
       absl::StatusCode::kInvalidArgument, "Engine id not specified."},
      {"s.jpg", "\xff", AUTO_SCHEME_FILE, absl::StatusCode::kInvalidArgument,
       "Failed to parse binary setting scheme file: s.jpg"},
      {"s.textpb", bytes, AUTO_SCHEME_FILE, absl::StatusCode::kUnimplemented,
       "Text format is not supported."},
      {"s.pb", bytes, AUTO_SCHEME_FILE, absl::StatusCode::kInvalidArgument,
       "Unknown scheme file format for: s.pb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(EnrollSettingSchemeFromBuffer(c.name, c.contents, c.format, "", kUser, &manager),
                StatusIs(c.code, ::testing::StrEq(c.message)));
  }

  const ::lexora::testing::TempDir dir;
  // A separate manager, because "zh-en" is already enrolled in the first one and would make the
  // check pass without the file.
  SettingManager from_file;
  EXPECT_THAT(EnrollSettingSchemeFromFile(dir.WriteFile("setting_scheme.jpg", bytes),
                                          AUTO_SCHEME_FILE, "", kUser, &from_file),
              IsOk());
  EXPECT_TRUE(from_file.IsSettingEnrolled("zh-en", kUser, proto::DECODER_SETTING));
  EXPECT_THAT(EnrollSettingSchemeFromFile(dir.path() + "/missing.jpg", AUTO_SCHEME_FILE, "ko-en",
                                          kUser, &from_file),
              StatusIs(absl::StatusCode::kNotFound, "Unable to load " + dir.path() + "/missing.jpg"));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
