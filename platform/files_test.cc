/*
 * Runs the file functions against a real file system inside temporary directories, covering single
 * calls, whole-tree installs, racing writers and rewrites that should be skipped. One further test
 * covers Bundle lookups. Overrides of the data root, the temporary directory, free space and the
 * main bundle are process-wide, so tests that set one clear it again for those that follow.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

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
  // The restored root depends on the machine's environment, so the test can only tell that the
  // override is gone.
  EXPECT_NE(DataRoot(), "/data/root");
}

// The steps build on one tree: the listing expects what the creation steps left, and the moves and
// removals then take it apart.
TEST(FilesTest, CreateListMoveAndRemove) {
  lexora::testing::TempDir dir;
  const std::string nested = dir.Path("a/b/c");
  EXPECT_EQ(CreateDirectory(nested, true), nullptr);
  EXPECT_EQ(CreateDirectory(nested, true), nullptr);  // existing is fine
  // Without `intermediates` the same existing directory is an error, mkdir's EEXIST.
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
  // The second removal finds nothing and must say so, although remove_all alone would count a
  // missing path as success.
  EXPECT_TRUE(IsNoSuchFileError(RemoveItem(dir.Path("moved"))));
}

// A tree of two files whose contents both say `tag`; a reader that sees a part of one
// install and a part of another (or of none) finds them unequal or missing.
void WriteTree(lexora::testing::TempDir& dir, const std::string& name, const std::string& tag) {
  dir.WriteFile(name + "/one.txt", tag);
  dir.WriteFile(name + "/sub/two.txt", tag);
}

TEST(FilesTest, ReplaceDirectorySwapsWholeTreesAndRemovalIsOneStep) {
  lexora::testing::TempDir dir;
  // The target lies below this root, so the error texts checked at the end must shorten it to
  // "models/m".
  SetDataRootForTesting(dir.Path("data"));
  const std::string target = dir.Path("data/models/m");
  WriteTree(dir, "first", "1");
  // Neither the target nor its parent exists yet, so this covers creating data/models and the
  // plain rename.
  ASSERT_EQ(ReplaceDirectory(dir.Path("first"), target), nullptr);
  EXPECT_EQ(ReadFile(target + "/sub/two.txt", nullptr), "1");
  EXPECT_FALSE(IsReachable(dir.Path("first")));
  WriteTree(dir, "second", "2");
  // A file that the first tree lacks shows that the second arrived. The target is a non-empty
  // directory this time, so the install has to go through the exchange or its fallback.
  dir.WriteFile("second/only-new.txt", "");
  ASSERT_EQ(ReplaceDirectory(dir.Path("second"), target), nullptr);
  EXPECT_EQ(ReadFile(target + "/one.txt", nullptr), "2");
  EXPECT_TRUE(IsReachable(target + "/only-new.txt"));
  // Nothing but the lock file is left beside the tree.
  auto entries = ListDirectory(dir.Path("data/models"), nullptr);
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(entry.name);
  // Sorted by name, '.' comes before 'm'. A staged or old tree left behind would show up as a
  // further hidden entry.
  EXPECT_THAT(names, ::testing::ElementsAre(".m.lock", "m"));

  EXPECT_EQ(RemoveDirectoryAtomically(target), nullptr);
  EXPECT_FALSE(IsReachable(target));
  // data/models still exists, so the lock can be taken and ENOENT comes from the rename of the
  // missing tree.
  const ErrorPtr missing = RemoveDirectoryAtomically(target);
  EXPECT_TRUE(IsNoSuchFileError(missing));
  // Error texts name paths below the data root relative to it.
  ASSERT_NE(missing, nullptr);
  EXPECT_THAT(missing->localized_description, ::testing::HasSubstr("remove models/m"));
  EXPECT_THAT(missing->localized_description, ::testing::Not(::testing::HasSubstr(dir.Path(""))));
  // The missing source is refused before anything is staged or locked; its text shortens both
  // paths, data/none to "none" and the target to "models/m".
  const ErrorPtr not_a_tree = ReplaceDirectory(dir.Path("data/none"), target);
  ASSERT_NE(not_a_tree, nullptr);
  EXPECT_THAT(not_a_tree->localized_description, ::testing::HasSubstr("install none at models/m"));
  SetDataRootForTesting(std::nullopt);
}

constexpr char kMissing[] = "(missing)";

// Opening relative to a directory descriptor keeps both reads in the tree that was opened, even
// after it is renamed. By path, the second read could land in a newer install. Any failed open
// counts as missing.
std::string ReadAt(int directory, const char* name) {
  const int fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kMissing;
  // The longest tag, such as "staged3_24", has 10 bytes, so one read into this buffer takes in the
  // whole file.
  char buffer[64];
  const ssize_t n = ::read(fd, buffer, sizeof(buffer));
  ::close(fd);
  return n < 0 ? "(unreadable)" : std::string(buffer, static_cast<size_t>(n));
}

TEST(FilesTest, RacingInstallsAndRemovalsLeaveAWholeTreeOrNone) {
  lexora::testing::TempDir dir;
  const std::string target = dir.Path("models/m");
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  // Each thread appends to its own string and the vector is never resized, so no lock is needed;
  // the strings are checked after the join.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // The name is unique to thread and round and is also the contents of both files, so two
        // differing tags prove that installs were mixed.
        const std::string name = "staged" + std::to_string(t) + "_" + std::to_string(round);
        WriteTree(dir, name, name);
        if (ErrorPtr e = ReplaceDirectory(dir.Path(name), target)) {
          failures[t] += "install: " + e->localized_description + "\n";
        }
        // What a reader that opened the tree sees: files of one install (an old tree
        // being removed may lose files the reader has not opened yet, never gain others).
        const int tree = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Another thread may have removed the tree just before, so a failed open is no failure.
        if (tree >= 0) {
          const std::string one = ReadAt(tree, "one.txt");
          const std::string two = ReadAt(tree, "sub/two.txt");
          if (one != two && one != kMissing && two != kMissing) {
            failures[t] += "mixed or partial tree\n";
          }
          ::close(tree);
        }
        // Rounds 2, 5 and so on up to 23 remove the tree, 8 removals per thread among 25 installs,
        // so installs meet both an occupied and an empty target.
        if (round % 3 == 2) {
          ErrorPtr e = RemoveDirectoryAtomically(target);
          // Another thread may have removed the tree first, so ENOENT is an expected outcome of
          // the race.
          if (e != nullptr && !IsNoSuchFileError(e)) {
            failures[t] += "remove: " + e->localized_description + "\n";
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  auto entries = ListDirectory(dir.Path("models"), nullptr);
  ASSERT_TRUE(entries.has_value());
  // Names left over from staging or from old trees would fail here, which shows that each install
  // and removal cleaned up after itself.
  for (const auto& entry : *entries) {
    EXPECT_TRUE(entry.name == "m" || entry.name == ".m.lock") << entry.name;
  }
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
  // The temporary file is created beside the target, so a missing parent directory fails at once;
  // parents are not created.
  EXPECT_NE(WriteFileAtomically(dir.Path("no/dir/file"), "x"), nullptr);

  // This holds with or without support for extended attributes, as a missing mark and a missing
  // feature both read as false. For the same reason the mark set next is not read back.
  EXPECT_EQ(IsExcludedFromBackup(dir.path(), &error), false);
  EXPECT_EQ(SetExcludedFromBackup(dir.path(), true), nullptr);
  EXPECT_FALSE(IsExcludedFromBackup(dir.Path("none"), &error).has_value());

  auto free = FreeSpace(dir.path(), &error);
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0);
  EXPECT_FALSE(FreeSpace(dir.Path("none"), &error).has_value());
  SetFreeSpaceForTesting([](std::string_view, ErrorPtr*) { return int64_t{499}; });
  // The path need not exist, because the override answers before statvfs is reached.
  EXPECT_EQ(FreeSpace("/anywhere", &error), 499);
  SetFreeSpaceForTesting(nullptr);
}

TEST(FilesTest, WriteIfChangedLeavesTheSameBytesAloneAndRepairsTheRest) {
  lexora::testing::TempDir dir;
  dir.WriteFile("target", "rules");
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file; "->": a link to "target"; "/": a directory
    bool kept;
  };
  // Expected contents are "rules". "rules!" is refused for its size, "rulez" has the right length
  // and fails the comparison, and the link is refused unfollowed although its target holds the
  // same bytes.
  const Case cases[] = {
      {"same bytes", "rules", true},  {"missing", nullptr, false}, {"empty", "", false},
      {"shorter", "rule", false},     {"longer", "rules!", false}, {"one byte off", "rulez", false},
      {"a link to the same bytes", "->", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path(c.name);
    if (c.before != nullptr && std::string(c.before) == "->") {
      ASSERT_EQ(::symlink(dir.Path("target").c_str(), path.c_str()), 0);
    } else if (c.before != nullptr) {
      dir.WriteFile(c.name, c.before);
    }
    // An old time, so that a rewrite shows in the time even where the clock is coarse.
    const timespec old_times[2] = {{1000, 0}, {1000, 0}};
    if (c.before != nullptr) {
      // AT_SYMLINK_NOFOLLOW puts the old time on the link itself, which is what the lstat calls
      // below examine.
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // Zeroed because lstat fails in the missing case; the inode number then stays 0 and cannot
    // match that of the new file.
    struct stat before {};
    ::lstat(path.c_str(), &before);
    ASSERT_EQ(WriteFileAtomicallyIfChanged(path, "rules", 0644), nullptr);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(ReadFile(path, nullptr), "rules");
    // A rewrite puts a new file under the name, with another inode and a current time; a kept file
    // must show both old values.
    EXPECT_EQ(after.st_ino == before.st_ino && after.st_mtim.tv_sec == 1000, c.kept);
  }
  // Replacing the link must not write through it to the file it points to.
  EXPECT_EQ(ReadFile(dir.Path("target"), nullptr), "rules");
  // What cannot be replaced by a file is still an error.
  dir.WriteFile("full/x", "x");
  // The directory is refused as a non-regular file when read, and then the rename of a file over a
  // directory fails.
  EXPECT_NE(WriteFileAtomicallyIfChanged(dir.Path("full"), "rules"), nullptr);
}

TEST(FilesTest, PathPieces) {
  EXPECT_EQ(DirectoryName("/a/b/c"), "/a/b");
  // The root keeps its slash; cutting at it would leave an empty string.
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
  // A lookup tells by nullopt that the resource is absent, instead of returning a path that leads
  // nowhere.
  EXPECT_EQ(bundle.PathForResource("missing", "json", "Res.bundle"), std::nullopt);
  // Clearing the override brings back the default bundle, which the next line recognizes by its
  // identifier.
  Bundle::SetMainForTesting(std::nullopt);
  EXPECT_EQ(Bundle::Main().identifier(), kDefaultBundleIdentifier);
}

}  // namespace
}  // namespace lexora::platform::files
