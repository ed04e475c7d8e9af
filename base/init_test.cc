/*
 * Follows one process through initialisation. Static initialisers register modules that append
 * their names to a shared list, and a single test then initialises the process and reads the list.
 * It is one test because initialisation happens once per process and cannot be undone, so the
 * checks made before, during and after it must run in that order.
 */
#include "base/init.h"

#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

ABSL_FLAG(int, init_test_level, 7, "a flag with a compiled-in default");

namespace lexora {
namespace {

// Built on first call, so a module can append whenever it runs, whatever the order of static
// initialisation.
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

// The macro turns the name into the string "init_test_macro" and passes an empty dependency list.
LX_REGISTER_MODULE_INITIALIZER(init_test_macro, Order().push_back("macro"))

namespace {

TEST(InitTest, RunsModulesOnceDependenciesFirst) {
  ASSERT_TRUE(registered);
  // Holds only if nothing, such as the test's main, has initialised the process before this point.
  EXPECT_FALSE(ProcessInitialized());
  EXPECT_FALSE(ModuleInitialized("init_test_top"));
  EXPECT_EQ(absl::GetFlag(FLAGS_init_test_level), 7);
  int argc = 3;
  char name[] = "prog";
  char flag[] = "--init_test_level=9";
  char rest[] = "input.txt";
  // The array ends in a null pointer like a real argv, and it is rewritten in place when the flags
  // are removed.
  char* args[] = {name, flag, rest, nullptr};
  char** argv = args;
  InitializeProcess("prog", &argc, &argv, true);
  EXPECT_EQ(absl::GetFlag(FLAGS_init_test_level), 9);
  // Of the three arguments the flag is gone, leaving the program name and "input.txt".
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[1], "input.txt");
  // The repeated call must change nothing: were the modules run again, the chain below would hold
  // more than three names.
  InitializeProcess("prog", &argc, &argv, true);
  EXPECT_TRUE(ProcessInitialized());
  EXPECT_TRUE(ModuleInitialized("init_test_top"));
  EXPECT_THAT(Order(), ::testing::Contains("macro"));
  std::vector<std::string> chain;
  for (const std::string& step : Order()) {
    // "macro" depends on nothing, so its place among the others is not promised and it is left out
    // of the comparison.
    if (step != "macro") chain.push_back(step);
  }
  EXPECT_THAT(chain, ::testing::ElementsAre("bottom", "middle", "top"));
  EXPECT_EQ(argc, 2);

  // A module registered afterwards runs at once.
  RegisterModuleInitializer({"module", "init_test_late", [] { Order().push_back("late"); }, {}});
  EXPECT_EQ(Order().back(), "late");
}

}  // namespace
}  // namespace lexora
