#include "base/init.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace lexora {
namespace {

std::vector<std::string>& Order() {
  static auto* order = new std::vector<std::string>;
  return *order;
}

// Registered out of dependency order on purpose.
const bool registered = [] {
  RegisterModuleInitializer({"module", "init_test_top", [] { Order().push_back("top"); },
                             {"init_test_middle"}});
  RegisterModuleInitializer({"module", "init_test_middle", [] { Order().push_back("middle"); },
                             {"init_test_bottom"}});
  RegisterModuleInitializer({"builtin_file", "init_test_bottom",
                             [] { Order().push_back("bottom"); }, {}});
  return true;
}();

}  // namespace

LX_REGISTER_MODULE_INITIALIZER(init_test_macro, Order().push_back("macro"))

namespace {

TEST(InitTest, RunsModulesOnceDependenciesFirst) {
  ASSERT_TRUE(registered);
  EXPECT_FALSE(ProcessInitialized());
  EXPECT_FALSE(ModuleInitialized("init_test_top"));
  int argc = 1;
  char name[] = "util_cc";
  char* args[] = {name, nullptr};
  char** argv = args;
  InitializeProcess("util_cc", &argc, &argv, true);
  InitializeProcess("util_cc", &argc, &argv, true);
  EXPECT_TRUE(ProcessInitialized());
  EXPECT_TRUE(ModuleInitialized("init_test_top"));
  EXPECT_THAT(Order(), ::testing::Contains("macro"));
  std::vector<std::string> chain;
  for (const std::string& step : Order()) {
    if (step != "macro") chain.push_back(step);
  }
  EXPECT_THAT(chain, ::testing::ElementsAre("bottom", "middle", "top"));
  EXPECT_EQ(argc, 1);

  // A module registered afterwards runs at once.
  RegisterModuleInitializer({"module", "init_test_late", [] { Order().push_back("late"); }, {}});
  EXPECT_EQ(Order().back(), "late");
}

}  // namespace
}  // namespace lexora
