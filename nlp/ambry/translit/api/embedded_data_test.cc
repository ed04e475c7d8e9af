/*
 * Checks the data tables compiled into the program and the initialisation that mounts them. The
 * table tests compare each record with its stored digest, parse the locale tags directly from
 * their record and confirm that mounted files share the records' memory. The last test needs a
 * process in which nothing has been initialised, so it runs in a child process and reports through
 * the exit code. A probe module registered at program start counts how often the initialisation
 * runs.
 */
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>

#include "absl/flags/flag.h"
#include "base/file.h"
#include "base/init.h"
#include "base/memfile.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/translit/embedded_rules.h"
#include "nlp/ambry/translit/api/embedded_tables.h"
#include "nlp/ambry/translit/api/locale_tag.pb.h"
#include "nlp/ambry/translit/api/portable_init.h"

namespace {

constexpr char kOnDeviceConfig[] =
    "/memfile/nlp/ambry/translit/api/config/translate_ondevice.binarypb";

// Atomic because the probe runs on whichever thread performs the initialisation, while another
// thread reads the count.
std::atomic<int> probe_runs{0};

// Runs with the transliteration modules, to count how often the initialisation runs.
const bool kProbeRegistered = [] {
  // Registered during static initialisation, hence before a test can make the first call that runs
  // the modules.
  lexora::RegisterModuleInitializer({"module", "embedded_data_test_probe",
                                     [] { probe_runs.fetch_add(1); }, {"mem"}});
  return true;
}();

// Returns the 16 raw digest bytes, not hexadecimal text, to match the form stored in the records.
std::string Md5(const char* data, size_t size) {
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

TEST(EmbeddedTablesTest, RecordsCarryTheirDigestsAndEndWithAZeroRecord) {
  struct Table {
    const char* name;
    const lexora::FileToc* toc;
    size_t size;
    size_t expected_size;
  };
  const Table tables[] = {
      {"configurations", memfiles_embed_internal_create(), memfiles_embed_internal_size(), 3},
      {"pipeline graphs", exec_graphs_embed_internal_create(), exec_graphs_embed_internal_size(),
       2},
      {"locale tags", translit::api::locale_tags_embed_create(),
       translit::api::locale_tags_embed_size(), 1},
      {"rule files", embedded_transliteration_data_create(), embedded_transliteration_data_size(),
       27},
  };
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    ASSERT_EQ(table.size, table.expected_size);
    for (size_t i = 0; i < table.size; ++i) {
      const lexora::FileToc& record = table.toc[i];
      SCOPED_TRACE(record.name);
      // The length is given explicitly because a raw digest may contain zero bytes, which would
      // end a C string early.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.md5), 16),
                Md5(record.data, record.size));
    }
    // The reported size leaves out the closing zero record, so indexing with the size itself is
    // valid and lands on that record.
    const lexora::FileToc& end = table.toc[table.size];
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.data, nullptr);
    EXPECT_EQ(end.size, 0u);
  }
  EXPECT_STREQ(memfiles_embed_internal_create()[1].name,
               "nlp/ambry/translit/api/config/translate_ondevice.binarypb");
}

TEST(EmbeddedTablesTest, LocaleTagsParseStraightFromTheRecord) {
  const lexora::FileToc& record = translit::api::locale_tags_embed_create()[0];
  EXPECT_STREQ(record.name, "locale_tags_binary_proto.binarypb");
  translit::api::LocaleTags tags;
  ASSERT_TRUE(tags.ParseFromArray(record.data, static_cast<int>(record.size)));
  ASSERT_EQ(tags.tag_size(), 84);
  for (const translit::api::LocaleTag& tag : tags.tag()) {
    SCOPED_TRACE(tag.code());
    // Tests presence rather than content: each tag must have all three fields explicitly set.
    EXPECT_TRUE(tag.has_code() && tag.has_name() && tag.has_script());
    EXPECT_EQ(tag.script().size(), 4u);
  }
  // Nothing mounts the table.
  nlp_ambry::utils::PortableInitCorvane();
  EXPECT_THAT(lexora::memfile::List("/memfile/"),
              ::testing::Not(::testing::Contains(::testing::HasSubstr("locale_tags"))));
}

TEST(EmbeddedTablesTest, MountedFilesAreTheRecordsBytes) {
  nlp_ambry::utils::PortableInitCorvane();
  const lexora::FileToc* toc = memfiles_embed_internal_create();
  for (size_t i = 0; i < memfiles_embed_internal_size(); ++i) {
    SCOPED_TRACE(toc[i].name);
    // A mounted path is "/memfile/" followed by the record's name.
    auto bytes = lexora::memfile::Find(std::string("/memfile/") + toc[i].name);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->data(), toc[i].data);  // mounted in place, not copied
    EXPECT_EQ(bytes->size(), toc[i].size);
  }
  EXPECT_EQ(absl::GetFlag(FLAGS_translit_rules_dir), "/memfile/corvanedata/i18n/translit");
}

// Checks the very first initialisation of a process; returns the failures, one a line.
std::string FirstInitialisationFailures() {
  std::string failures;
  // Failures are collected as text instead of being asserted, because this runs in the child
  // process, where the parent sees only the exit code and the error output.
  auto expect = [&failures](bool ok, const char* what) {
    if (!ok) failures += std::string(what) + "\n";
  };
  // These three checks have to come before any call that initialises the process, including a read
  // through ConfigReader.
  expect(!lexora::ProcessInitialized(), "process initialised before the first call");
  expect(!nlp_ambry::utils::kInitCorvaneDone.load(), "flag set before the first call");
  expect(!lexora::file::Exists(kOnDeviceConfig), "configuration readable before the first call");

  // Two threads make the very first call together.
  std::latch start(2);
  // The latch opens when the second thread arrives, so neither enters the initialisation before
  // both are running.
  auto first_call = [&start] {
    start.arrive_and_wait();
    nlp_ambry::utils::PortableInitCorvane();
  };
  std::thread a(first_call), b(first_call);
  a.join();
  b.join();
  // Read after both joins, when both calls have returned; a count of 2 would mean that each thread
  // had run the modules.
  expect(probe_runs.load() == 1, "the initialisation did not run exactly once");
  expect(nlp_ambry::utils::kInitCorvaneDone.load(), "flag not set after the first call");
  auto bytes = lexora::file::GetContents(kOnDeviceConfig);
  expect(bytes.ok() && bytes->size() == 42, "configuration not readable, or not 42 bytes");
  expect(lexora::ModuleInitialized("icutranslitruleloader"), "rule files not mounted");

  nlp_ambry::utils::PortableInitCorvane();
  expect(probe_runs.load() == 1, "a second call ran the initialisation again");
  return failures;
}

TEST(PortableInitDeathTest, FirstCallFromTwoThreadsMountsOnce) {
  ASSERT_TRUE(kProbeRegistered);
  // "threadsafe" runs the check in a freshly started copy of this program, where no other
  // test has initialised anything yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement has to end the child itself: status 0 when no failure was collected, otherwise 1
  // after the failures are printed.
  EXPECT_EXIT(
      {
        const std::string failures = FirstInitialisationFailures();
        std::fputs(failures.c_str(), stderr);
        std::exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
