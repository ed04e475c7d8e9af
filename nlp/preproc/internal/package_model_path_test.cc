/*
 * Checks that a model path joined onto a package directory cannot leave that directory, and that
 * nested package directory scopes hide one another and give the outer value back when they end.
 */
#include "nlp/preproc/internal/package_model_path.h"

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nlp {
namespace {

using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;

TEST(ResolvePackageModelPathTest, StaysInsideThePackage) {
  EXPECT_THAT(ResolvePackageModelPath("/pkg/de_en", "spm/src.model"),
              IsOkAndHolds("/pkg/de_en/spm/src.model"));
  // Two dots inside a name are not a parent step, and a base that already ends in a slash gets no
  // second one.
  EXPECT_THAT(ResolvePackageModelPath("/pkg/", "a..b.model"), IsOkAndHolds("/pkg/a..b.model"));
  EXPECT_THAT(ResolvePackageModelPath("", "src.model"), IsOkAndHolds("src.model"));
  // An empty path, an absolute path and a parent step that leads out of the package are refused,
  // even when the path first goes down, as in "spm/../../x".
  for (const char* bad : {"", "/etc/passwd", "../other/src.model", "spm/../../x", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(ResolvePackageModelPath("/pkg", bad), StatusIs(absl::StatusCode::kInvalidArgument));
  }
}

TEST(ScopedPackageDirectoryTest, NestsAndRestores) {
  EXPECT_EQ(ScopedPackageDirectory::Current(), "");
  {
    ScopedPackageDirectory outer("/a");
    EXPECT_EQ(ScopedPackageDirectory::Current(), "/a");
    {
      ScopedPackageDirectory inner("/b");
      EXPECT_EQ(ScopedPackageDirectory::Current(), "/b");
    }
    EXPECT_EQ(ScopedPackageDirectory::Current(), "/a");
  }
  EXPECT_EQ(ScopedPackageDirectory::Current(), "");
}

}  // namespace
}  // namespace nlp
