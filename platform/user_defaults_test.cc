/*
 * Tests stores against real files in a temporary directory. What one store wrote is read through a
 * second store on the same path, so the checks cover the file and not just the first store's map.
 */
#include "platform/user_defaults.h"

#include <sys/stat.h>

#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "platform/files.h"

namespace lexora::platform {
namespace {

TEST(UserDefaultsTest, StringsAndDictionariesPersistAcrossStores) {
  lexora::testing::TempDir dir;
  const std::string path = dir.Path("Preferences/app.json");
  {
    auto defaults = UserDefaults::AtPath(path);
    defaults->SetString("hash", "abc");
    defaults->SetObject("record", nlohmann::json{{"hash", "h"}, {"name", "n"}});
    defaults->SetString("gone", "x");
    // Set and then removed, so its absence after the reload shows that a removal reaches the file
    // too.
    defaults->SetString("gone", std::nullopt);
    EXPECT_EQ(defaults->last_write_error(), nullptr);
  }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto reloaded = UserDefaults::AtPath(path);
  EXPECT_EQ(reloaded->StringForKey("hash"), "abc");
  EXPECT_EQ(reloaded->DictionaryForKey("record")->at("name"), "n");
  EXPECT_EQ(reloaded->StringForKey("record"), std::nullopt);  // not a string
  EXPECT_EQ(reloaded->DictionaryForKey("hash"), std::nullopt);
  EXPECT_EQ(reloaded->ObjectForKey("gone"), std::nullopt);
}

TEST(UserDefaultsTest, AnUnreadableFileStartsEmptyAndTheStandardStoreIsInjectable) {
  lexora::testing::TempDir dir;
  const std::string path = dir.WriteFile("bad.json", "not json");
  auto defaults = UserDefaults::AtPath(path);
  EXPECT_EQ(defaults->StringForKey("anything"), std::nullopt);
  defaults->SetString("k", "v");
  // The first change replaced the malformed file with a JSON object, which a new store can load.
  EXPECT_EQ(UserDefaults::AtPath(path)->StringForKey("k"), "v");

  auto memory = UserDefaults::InMemory();
  UserDefaults::SetStandardForTesting(memory);
  EXPECT_EQ(UserDefaults::Standard(), memory);
  // The override is process-wide; left in place, it would reach later tests in the same process.
  UserDefaults::SetStandardForTesting(nullptr);
  EXPECT_NE(UserDefaults::Standard(), memory);
}

}  // namespace
}  // namespace lexora::platform
