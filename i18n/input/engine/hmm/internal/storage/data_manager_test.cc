/*
 * Exercises entry validation and the data manager with real files, descriptors and linked-in
 * symbols. Plain tests check DataInfo alone; the fixture registers a temporary directory as data
 * root, writes two payload files there, and lets tests enrol them through schemes or directly and
 * read them back through the created models. Many tests capture the log and compare whole
 * messages, so the wording of the manager's errors is part of what they pin down.
 */
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/testing/registered_test_model.h"
#include "i18n/input/engine/hmm/internal/storage/testing/token_expander_fixtures.h"
#include "i18n/input/engine/hmm/internal/storage/token_expander.h"

// A blob whose end symbol is missing, beside the in-memory fixture expander that the build
// writes (testdata/in_memory_expander.cc in the build tree); exported so that the program's
// own symbol table finds them.
asm(".pushsection .rodata\n"
    ".globl _binary_lexora_test_unended_start\n"
    "_binary_lexora_test_unended_start:\n"
    ".byte 1, 2, 3\n"
    ".popsection\n");

namespace z18a_vuvir::engine::hmm {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::lexora::testing::TempDir;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds a file image: a 4-byte header with the text length in its first byte, the text, then zero
// padding up to a multiple of 8. "alpha" takes 4 + 5 = 9 bytes and is padded to 16, while "beta"
// takes exactly 8. The length must fit in that one byte.
std::string Payload(const std::string& text) {
  std::string image(4, '\0');
  image[0] = static_cast<char>(text.size());
  image += text;
  image.resize((image.size() + 7) / 8 * 8, '\0');
  return image;
}

proto::DataInfo Entry(const std::string& id, proto::DataLocationType location,
                      const std::string& path,
                      proto::DataType type = proto::SPECIFIED_TYPE_NAME) {
  proto::DataInfo entry;
  entry.set_data_id(id);
  entry.set_data_type(type);
  entry.set_location_type(location);
  entry.set_data_path(path);
  // Only entries of the default type carry the test model's class name. Entries with another type,
  // such as the expander, leave it unset.
  if (type == proto::SPECIFIED_TYPE_NAME) entry.set_type_name(testing::kTestModelKey);
  return entry;
}

// Each case checks the verdict and the complete log. Since at most one line is expected per case,
// a validator that went on past its first problem would fail here.
TEST(DataInfoTest, ValidationRefusesWithTheFirstProblem) {
  MemoryChunk chunk;
  struct Case {
    const char* name;
    DataInfo info;
    bool valid;
    const char* line;  // empty: none
  };
  DataInfo path_and_fd(proto::WORD_ID_TABLE_DATA, "/d/a.bin");
  // Descriptor 5 is just a number here: the test opens nothing, so the descriptor cases turn on
  // the offset, length and path fields.
  path_and_fd.fd = 5;
  DataInfo bad_creator(proto::WORD_ID_TABLE_DATA, "/d/a.bin");
  bad_creator.creator_type_name = "NoCreator";
  // The one refused case with no log line: a descriptor of -2 is invalid but reports nothing.
  DataInfo negative_fd(proto::WORD_ID_TABLE_DATA, -2, 0, 4);
  const std::vector<Case> cases = {
      {"unknown type", DataInfo(proto::UNKNOWN_DATA_TYPE, "/d/a.bin"), false,
       "Invalid data type."},
      {"unregistered name", DataInfo(std::string("NoSuchModel"), "/d/a.bin"), false,
       "Invalid data type: NoSuchModel"},
      {"alias", DataInfo(std::string(testing::kTestModelAlias), "/d/a.bin"), true, ""},
      {"creator", bad_creator, false, "Invalid data model creator type: NoCreator"},
      {"chunk file type with a path",
       DataInfo(proto::WORD_ID_TABLE_DATA, "/d/a.bin", DataInfo::MEMORY_CHUNK), false,
       "File type must be either MMAP_FILE or NON_MMAP_FILE."},
      {"path and fd", path_and_fd, false, "Should not specify both file_path and fd."},
      {"unmapped file", DataInfo(proto::WORD_ID_TABLE_DATA, "/d/a.bin", DataInfo::NON_MMAP_FILE),
       false, "NON_MMAP_FILE is only supported for server use."},
      {"empty chunk", DataInfo(proto::WORD_ID_TABLE_DATA, chunk), true, ""},
      {"fd -2", negative_fd, false, ""},
      {"fd, no length", DataInfo(proto::WORD_ID_TABLE_DATA, 5, 0, 0), false,
       "Invalid offset 0 or length 0"},
      {"fd, negative offset", DataInfo(proto::WORD_ID_TABLE_DATA, 5, -1, 8), false,
       "Invalid offset -1 or length 8"},
      {"fd range", DataInfo(proto::WORD_ID_TABLE_DATA, 5, 0, 8), true, ""},
  };
  for (const Case& c : cases) {
    ScopedLogCapture log;
    EXPECT_EQ(c.info.IsValid(), c.valid) << c.name;
    // An empty line stands for an empty message list, so valid entries must also log nothing.
    const std::vector<std::string> expected =
        *c.line == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.line};
    EXPECT_EQ(log.messages(), expected) << c.name;
  }
}

TEST(DataInfoTest, DebugStringListsTheFields) {
  DataInfo info(proto::WORD_ID_TABLE_DATA, 7, 16, 32);
  info.type_name = "T";
  // Enum fields are printed as numbers, so this text is tied to the numeric values of
  // WORD_ID_TABLE_DATA (28) and the default file type (0). Renumbering either enum breaks the
  // test.
  EXPECT_THAT(info.DebugString(),
              HasSubstr("\n  data_type: 28\n  type_name: T\n  creator_type_name: \n"
                        "  file_type: 0\n  data_path: \n  fd: 7 offset: 16 length: 32\n"
                        "  memory chunk size: 0"));
  // The text after the prefix varies from run to run, so only the start is compared; rfind with
  // position 0 matches nowhere else.
  EXPECT_EQ(info.DebugString().rfind("Data info 0x", 0), 0u);
}

class DataManagerTest : public ::testing::Test {
 protected:
  DataManagerTest() {
    EXPECT_TRUE(manager_.RegisterDataRoot(root_.path()));
    root_.WriteFile("a.bin", Payload("alpha"));
    root_.WriteFile("b.bin", Payload("beta"));
  }

  // Serialises a scheme whose data directory is the registered root, so relative entries resolve
  // to the fixture's files. The format version stays unset, which the manager accepts.
  std::string Scheme(const std::vector<proto::DataInfo>& entries,
                     const std::string& library = "") {
    proto::DataScheme scheme;
    scheme.set_data_directory(root_.path());
    if (!library.empty()) scheme.set_bundle_library_file(library);
    for (const proto::DataInfo& entry : entries) *scheme.add_data_info() = entry;
    return scheme.SerializeAsString();
  }

  std::string PayloadOf(const std::string& id) {
    DataModelHandle handle(manager_.RefAndGetDataModel(id));
    if (!handle) return "<none>";
    const MemoryChunk& payload = static_cast<testing::PayloadModel*>(handle->get())->payload();
    return std::string(reinterpret_cast<const char*>(payload.GetConstBasePointer()),
                       payload.GetSize());
  }

  // Declared before the manager so that it is destroyed after it: the models and descriptors go
  // before the directory does.
  TempDir root_;
  DataManager manager_;
};

// The same message is sent with version 3 and then 2, so the version alone decides the result.
TEST_F(DataManagerTest, SchemeVersionOtherThanTwoEnrolsNothing) {
  proto::DataScheme scheme;
  *scheme.add_data_info() = Entry("a", proto::RELATIVE_PATH_LOCATION, "a.bin");
  scheme.set_data_directory(root_.path());
  scheme.set_format_version(3);
  ScopedLogCapture log;
  EXPECT_FALSE(manager_.EnrollDataScheme(scheme.SerializeAsString()));
  EXPECT_FALSE(manager_.IsDataEnrolled("a"));
  EXPECT_THAT(log.messages(),
              Contains("The format version of the model(3) is incompatible with the hmm "
                       "engine(2)."));
  scheme.set_format_version(2);
  EXPECT_TRUE(manager_.EnrollDataScheme(scheme.SerializeAsString()));
  // A lone 0xff byte is a varint tag cut short, so this fails in parsing, before the version
  // check.
  EXPECT_FALSE(manager_.EnrollDataScheme("\xff"));
}

// The unsupported entry sits between two good ones, so "b" shows that the loop goes on after a
// failure even though the call returns false.
TEST_F(DataManagerTest, UnsupportedLocationFailsOnlyItsEntry) {
  ScopedLogCapture log;
  EXPECT_FALSE(manager_.EnrollDataScheme(
      Scheme({Entry("a", proto::RELATIVE_PATH_LOCATION, "a.bin"),
              Entry("m", proto::MEMORY_FILE_LOCATION, "m.bin"),
              Entry("b", proto::ABSOLUTE_PATH_LOCATION, root_.Path("b.bin"))})));
  EXPECT_TRUE(manager_.IsDataEnrolled("a"));
  EXPECT_FALSE(manager_.IsDataEnrolled("m"));
  EXPECT_TRUE(manager_.IsDataEnrolled("b"));
  EXPECT_THAT(log.messages(), Contains("Unsupported data location type: 4"));
  EXPECT_EQ(manager_.GetDataInfo("a")->data_path, root_.Path("a.bin"));
  EXPECT_EQ(PayloadOf("a"), "alpha");
  EXPECT_EQ(PayloadOf("b"), "beta");
}

TEST_F(DataManagerTest, SchemePathsMustLieInsideARegisteredRoot) {
  // Shares the root's whole text as a prefix and differs only where a slash would have to follow,
  // which catches a plain string-prefix comparison.
  const std::string sibling = root_.path() + "-sibling/a.bin";
  struct Case {
    proto::DataLocationType location;
    std::string path;
    std::string enrolled;  // empty: refused, naming the normalised path
  };
  // The accepted rows expect the normalised path to be stored: "./sub/../a.bin" ends as a.bin,
  // although no "sub" directory is created. Among the refused rows, "." normalises to the root
  // itself, which does not count as inside it, and the two "../x" forms climb to its parent.
  const std::vector<Case> cases = {
      {proto::RELATIVE_PATH_LOCATION, "a.bin", root_.Path("a.bin")},
      {proto::RELATIVE_PATH_LOCATION, "./sub/../a.bin", root_.Path("a.bin")},
      {proto::ABSOLUTE_PATH_LOCATION, root_.Path("b.bin"), root_.Path("b.bin")},
      {proto::RELATIVE_PATH_LOCATION, "../x", ""},
      {proto::RELATIVE_PATH_LOCATION, ".", ""},
      {proto::ABSOLUTE_PATH_LOCATION, "/etc/passwd", ""},
      {proto::ABSOLUTE_PATH_LOCATION, sibling, ""},
      {proto::ABSOLUTE_PATH_LOCATION, root_.path() + "/../x", ""},
  };
  for (const Case& c : cases) {
    ScopedLogCapture log;
    const bool enrolled = manager_.EnrollDataScheme(Scheme({Entry("x", c.location, c.path)}));
    EXPECT_EQ(enrolled, !c.enrolled.empty()) << c.path;
    if (enrolled) {
      EXPECT_EQ(manager_.GetDataInfo("x")->data_path, c.enrolled) << c.path;
      // Removes the id so that a later refused case can check that "x" is absent.
      EXPECT_TRUE(manager_.WithdrawData("x"));
    } else {
      ASSERT_EQ(log.messages().size(), 1u) << c.path;
      // The slash at the end of the expected text shows that the message gives an absolute path,
      // even for entries written as relative.
      EXPECT_THAT(log.messages()[0],
                  HasSubstr("Data path outside every registered data root: /"));
      EXPECT_FALSE(manager_.IsDataEnrolled("x"));
    }
  }
  // Without any root, nothing from a scheme is enrolled by path.
  DataManager unrooted;
  EXPECT_FALSE(unrooted.EnrollDataScheme(
      Scheme({Entry("a", proto::RELATIVE_PATH_LOCATION, "a.bin")})));
  EXPECT_FALSE(unrooted.RegisterDataRoot("relative/dir"));
}

// The first call returns false because of the blob without an end symbol, yet the expander beside
// it is enrolled. That is why the entries are checked one by one.
TEST_F(DataManagerTest, SymbolsResolveOnlyInTheProgram) {
  ScopedLogCapture log;
  EXPECT_FALSE(manager_.EnrollDataScheme(Scheme(
      {Entry("expander", proto::SYMBOL_NAME_LOCATION, "lexora_test_expander",
             proto::TOKEN_EXPANDER_DICTIONARY_DATA),
       Entry("unended", proto::SYMBOL_NAME_LOCATION, "lexora_test_unended")})));
  EXPECT_THAT(log.messages(),
              Contains("Unable to load build-in data at: lexora_test_unended with bundle library "
                       "file: ''."));
  EXPECT_FALSE(manager_.IsDataEnrolled("unended"));
  const std::optional<DataInfo> info = manager_.GetDataInfo("expander");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->file_type, DataInfo::MEMORY_CHUNK);
  // The size comes from the distance between the two symbols, so it must equal the length of the
  // image the fixture builder produces.
  EXPECT_EQ(info->memory_chunk.GetSize(),
            testing::NameHeadedExpanderImage(testing::FixtureInMemoryExpander()).size());

  // A scheme that names a library fails its symbol entries: no library is opened for data,
  // even one whose symbols the program has.
  ScopedLogCapture library_log;
  EXPECT_FALSE(manager_.EnrollDataScheme(
      Scheme({Entry("again", proto::SYMBOL_NAME_LOCATION, "lexora_test_expander",
                    proto::TOKEN_EXPANDER_DICTIONARY_DATA),
              Entry("a", proto::RELATIVE_PATH_LOCATION, "a.bin")},
             "libc.so.6")));
  // Compares the full list: the symbol entry logs one line, and the path entry in the same scheme
  // logs none and is enrolled, since the library field matters only to symbol entries.
  EXPECT_EQ(library_log.messages(),
            std::vector<std::string>{"Unable to load build-in data at: lexora_test_expander with "
                                     "bundle library file: 'libc.so.6'."});
  EXPECT_FALSE(manager_.IsDataEnrolled("again"));
  EXPECT_TRUE(manager_.IsDataEnrolled("a"));
}

// Follows the reference count and tag of one model through sharing, re-enrolment and withdrawal.
// Handles keep a retired model alive, so its tag can still be read.
TEST_F(DataManagerTest, ModelsAreSharedUntilReenrolledOrWithdrawn) {
  ASSERT_TRUE(manager_.EnrollDataScheme(
      Scheme({Entry("a", proto::RELATIVE_PATH_LOCATION, "a.bin")})));
  DataModelHandle first(manager_.RefAndGetDataModel("a"));
  DataModelHandle second(manager_.RefAndGetDataModel("a"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  // One reference held by the manager's cache and one by each of the two handles.
  EXPECT_EQ(first->ref_count(), 3);
  EXPECT_EQ(first->tag(), 0);

  ASSERT_TRUE(manager_.EnrollData("a", DataInfo(std::string(testing::kTestModelKey),
                                                root_.Path("b.bin"))));
  EXPECT_EQ(first->tag(), 1);
  // Re-enrolling dropped the cache's reference, 3 - 1 = 2, and left both handles valid.
  EXPECT_EQ(first->ref_count(), 2);
  DataModelHandle third(manager_.RefAndGetDataModel("a"));
  // The first holder is still alive here, so a new one cannot happen to get the same address.
  EXPECT_NE(third.get(), first.get());
  EXPECT_EQ(PayloadOf("a"), "beta");

  EXPECT_TRUE(manager_.WithdrawData("a"));
  EXPECT_EQ(third->tag(), 1);
  EXPECT_FALSE(manager_.IsDataEnrolled("a"));
  ScopedLogCapture log;
  // Asking for an unknown id gives null without logging, whereas withdrawing it below logs an
  // error.
  EXPECT_EQ(manager_.RefAndGetDataModel("a"), nullptr);
  EXPECT_THAT(log.messages(), IsEmpty());
  EXPECT_FALSE(manager_.WithdrawData("a"));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Failed to find the data id: a"});
}

// Enrolment succeeds although the file's content cannot be loaded, because the model is only read
// on request. The file is then rewritten without enrolling again, so the second load can work only
// if the failure left nothing cached.
TEST_F(DataManagerTest, FailedLoadsCacheNothing) {
  root_.WriteFile("empty.bin", std::string(8, '\0'));
  ASSERT_TRUE(manager_.EnrollData("e", DataInfo(std::string(testing::kTestModelKey),
                                                root_.Path("empty.bin"))));
  EXPECT_EQ(manager_.RefAndGetDataModel("e"), nullptr);
  root_.WriteFile("empty.bin", Payload("later"));
  EXPECT_EQ(PayloadOf("e"), "later");
}

TEST_F(DataManagerTest, DescriptorEntriesKeepTheirClassAndNeedADuplicate) {
  const int fd = open(root_.Path("b.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The range covers all of b.bin: 4 header bytes plus the 4 of "beta".
  DataInfo info(proto::SPECIFIED_TYPE_NAME, fd, 0, 8);
  info.type_name = testing::kTestModelKey;
  info.load_option = "option";
  ASSERT_TRUE(manager_.EnrollData("fd", info));
  close(fd);  // the manager holds its own duplicate
  const std::optional<DataInfo> stored = manager_.GetDataInfo("fd");
  ASSERT_TRUE(stored.has_value());
  // The original was still open when it was duplicated, so the two numbers must differ.
  EXPECT_NE(stored->fd, fd);
  EXPECT_EQ(stored->type_name, testing::kTestModelKey);
  EXPECT_EQ(stored->load_option, "option");
  EXPECT_EQ(PayloadOf("fd"), "beta");

  // A descriptor that cannot be duplicated leaves no entry behind.
  const int closed = open(root_.Path("a.bin").c_str(), O_RDONLY);
  ASSERT_GE(closed, 0);
  close(closed);
  ScopedLogCapture log;
  EXPECT_FALSE(manager_.EnrollData("bad", DataInfo(proto::WORD_ID_TABLE_DATA, closed, 0, 8)));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Dup fd failed."});
  EXPECT_FALSE(manager_.IsDataEnrolled("bad"));
  // ... and an existing entry unchanged.
  EXPECT_FALSE(manager_.EnrollData("fd", DataInfo(proto::WORD_ID_TABLE_DATA, closed, 0, 8)));
  // The refused entry named another data type and no class, so finding the class name shows that
  // the old entry survived.
  EXPECT_EQ(manager_.GetDataInfo("fd")->type_name, testing::kTestModelKey);
}

// The first result keeps its path after the id is enrolled again, so callers can use it without
// holding the manager's lock.
TEST_F(DataManagerTest, GetDataInfoIsACopy) {
  ASSERT_TRUE(manager_.EnrollData("a", DataInfo(std::string(testing::kTestModelKey),
                                                root_.Path("a.bin"))));
  const std::optional<DataInfo> before = manager_.GetDataInfo("a");
  ASSERT_TRUE(manager_.EnrollData("a", DataInfo(std::string(testing::kTestModelKey),
                                                root_.Path("b.bin"))));
  EXPECT_EQ(before->data_path, root_.Path("a.bin"));
  EXPECT_EQ(manager_.GetDataInfo("a")->data_path, root_.Path("b.bin"));
  EXPECT_FALSE(manager_.GetDataInfo("missing").has_value());
}

TEST_F(DataManagerTest, NoInstallerExists) {
  proto::InstallDataParams params;
  struct Case {
    std::string bytes;
    std::string line;
  };
  // The cases stop at successive checks: parsing, the presence of an installer type, and the
  // lookup of its name.
  params.set_installer_type("Downloader");
  const std::vector<Case> cases = {
      {"\xff", "Unable to parse data params to install."},
      {"", "Data installer type is required."},
      {params.SerializeAsString(), "The installer type name Downloader is incorrect."},
  };
  for (const Case& c : cases) {
    ScopedLogCapture log;
    EXPECT_FALSE(manager_.InstallDataInStorage(c.bytes));
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.line});
  }
}

TEST_F(DataManagerTest, WithdrawSchemeWithdrawsEveryEntry) {
  const std::string scheme = Scheme({Entry("a", proto::RELATIVE_PATH_LOCATION, "a.bin"),
                                     Entry("b", proto::RELATIVE_PATH_LOCATION, "b.bin")});
  ASSERT_TRUE(manager_.EnrollDataScheme(scheme));
  EXPECT_TRUE(manager_.WithdrawDataScheme(scheme));
  EXPECT_FALSE(manager_.IsDataEnrolled("a"));
  EXPECT_FALSE(manager_.IsDataEnrolled("b"));
  // Both ids are gone by now, so repeating the withdrawal fails; it is not idempotent in its
  // result.
  EXPECT_FALSE(manager_.WithdrawDataScheme(scheme));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
