#include "platform/files.h"

#include <unistd.h>

#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/bundle.h"

namespace lexora::platform::files {
namespace {

TEST(FilesTest, RootsFollowTheOverrides) {
  SetDataRootForTesting("/data/root");
  SetTemporaryDirectoryForTesting("/scratch");
  EXPECT_EQ(DataRoot(), "/data/root");
  EXPECT_EQ(ApplicationSupportDirectory(), "/data/root/Application Support");
  EXPECT_EQ(TemporaryDirectory(), "/scratch");
  SetDataRootForTesting(std::nullopt);
  SetTemporaryDirectoryForTesting(std::nullopt);
  EXPECT_NE(DataRoot(), "/data/root");
}

TEST(FilesTest, CreateListMoveAndRemove) {
  lexora::testing::TempDir dir;
  const std::string nested = dir.Path("a/b/c");
  EXPECT_EQ(CreateDirectory(nested, true), nullptr);
  EXPECT_EQ(CreateDirectory(nested, true), nullptr);  // existing is fine
  EXPECT_NE(CreateDirectory(nested, false), nullptr);
  EXPECT_TRUE(IsDirectory(nested));
  dir.WriteFile("a/file.txt", "hello");

  ErrorPtr error;
  auto entries = ListDirectory(dir.Path("a"), &error);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "b");
  EXPECT_TRUE((*entries)[0].is_directory);
  EXPECT_EQ((*entries)[1].name, "file.txt");
  EXPECT_FALSE((*entries)[1].is_directory);
  EXPECT_FALSE(ListDirectory(dir.Path("missing"), &error).has_value());
  EXPECT_TRUE(IsNoSuchFileError(error));

  EXPECT_EQ(FileSize(dir.Path("a/file.txt"), &error), 5);
  EXPECT_EQ(FileSize(dir.Path("nope"), &error), std::nullopt);
  EXPECT_NE(error, nullptr);

  EXPECT_EQ(MoveItem(dir.Path("a/b"), dir.Path("moved")), nullptr);
  EXPECT_TRUE(IsDirectory(dir.Path("moved/c")));
  EXPECT_FALSE(IsReachable(dir.Path("a/b")));
  // An existing destination is refused.
  EXPECT_NE(MoveItem(dir.Path("a/file.txt"), dir.Path("moved")), nullptr);

  EXPECT_EQ(RemoveItem(dir.Path("moved")), nullptr);
  EXPECT_FALSE(IsReachable(dir.Path("moved")));
  EXPECT_TRUE(IsNoSuchFileError(RemoveItem(dir.Path("moved"))));
}

TEST(FilesTest, AtomicWriteReadBackupMarkAndFreeSpace) {
  lexora::testing::TempDir dir;
  const std::string path = dir.Path("x.json");
  EXPECT_EQ(WriteFileAtomically(path, "one"), nullptr);
  EXPECT_EQ(WriteFileAtomically(path, "two"), nullptr);
  ErrorPtr error;
  EXPECT_EQ(ReadFile(path, &error), "two");
  EXPECT_EQ(ListDirectory(dir.path(), &error)->size(), 1u);  // no temporary left
  EXPECT_EQ(ReadFile(dir.Path("none"), &error), std::nullopt);
  EXPECT_TRUE(IsNoSuchFileError(error));
  EXPECT_NE(WriteFileAtomically(dir.Path("no/dir/file"), "x"), nullptr);

  EXPECT_EQ(IsExcludedFromBackup(dir.path(), &error), false);
  EXPECT_EQ(SetExcludedFromBackup(dir.path(), true), nullptr);
  EXPECT_FALSE(IsExcludedFromBackup(dir.Path("none"), &error).has_value());

  auto free = FreeSpace(dir.path(), &error);
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0);
  EXPECT_FALSE(FreeSpace(dir.Path("none"), &error).has_value());
  SetFreeSpaceForTesting([](std::string_view, ErrorPtr*) { return int64_t{499}; });
  EXPECT_EQ(FreeSpace("/anywhere", &error), 499);
  SetFreeSpaceForTesting(nullptr);
}

TEST(FilesTest, PathPieces) {
  EXPECT_EQ(DirectoryName("/a/b/c"), "/a/b");
  EXPECT_EQ(DirectoryName("/a"), "/");
  EXPECT_EQ(BaseName("/a/b/c.zip"), "c.zip");
}

TEST(BundleTest, ResourcesAndInfoEntries) {
  lexora::testing::TempDir dir;
  dir.WriteFile("Res.bundle/profiles.json", "{}");
  Bundle::SetMainForTesting(Bundle("com.example.app", {{"CFBundleVersion", "1.2"}}, 7,
                                   dir.path()));
  const Bundle& bundle = Bundle::Main();
  EXPECT_EQ(bundle.identifier(), "com.example.app");
  EXPECT_EQ(bundle.InfoValue("CFBundleVersion"), "1.2");
  EXPECT_EQ(bundle.InfoValue("CFBundleShortVersionString"), std::nullopt);
  EXPECT_EQ(bundle.numeric_version(), 7u);
  EXPECT_EQ(bundle.PathForResource("profiles", "json", "Res.bundle"),
            dir.Path("Res.bundle/profiles.json"));
  EXPECT_EQ(bundle.PathForResource("missing", "json", "Res.bundle"), std::nullopt);
  Bundle::SetMainForTesting(std::nullopt);
  EXPECT_EQ(Bundle::Main().identifier(), kDefaultBundleIdentifier);
}

}  // namespace
}  // namespace lexora::platform::files
