/*
 * Checks how the provider registry treats names, ownership and repeated registration.
 * TableProvider adjusts a counter owned by the test, which shows whether a provider was deleted
 * and not just removed. The registry is shared by the tests in the process and plain registrations
 * stay in it, so the tests use distinct names.
 */
#include "nlp/pelk/components/common/mobile/model_provider.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nlp_pelk::mobile::segmenter {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A provider with three-entry character tables; counts its live instances.
class TableProvider : public ModelProvider {
 public:
  explicit TableProvider(int* live = nullptr) : live_(live) {
    // The counter is optional and must outlive the provider, whose destructor decrements it.
    if (live_ != nullptr) ++*live_;
    context_.SetParameter("bin_segmenter_features", "char");
  }
  ~TableProvider() override {
    if (live_ != nullptr) --*live_;
  }
  const TaskContext* GetTaskContext() const override { return &context_; }
  const EmbeddingNetworkParams* GetNnParams() const override { return nullptr; }
  const CharMap& GetCharMap() const override { return chars_; }
  const CharMap& GetCharBigramMap() const override { return bigrams_; }

 private:
  int* live_;
  TaskContext context_;
  // String literals meet the rule that the bytes of the keys outlive the map. "\xE4\xB8\x80" is
  // three bytes but one UTF-8 character.
  CharMap chars_ = {{"a", 0}, {"\xE4\xB8\x80", 1}, {" ", 2}};
  CharMap bigrams_ = {{"ab", 0}, {"\xE4\xB8\x80\xE4\xBA\x8C", 1}, {"b ", 2}};
};

TEST(ModelProviderTest, ScopedProviderStandsInThroughTheTaskContext) {
  int live = 0;
  TaskContext context;
  {
    ScopedModelProviderRegistrar registrar(std::make_unique<TableProvider>(&live));
    // Each of the 16 numbers is one digit, or two without a leading zero.
    EXPECT_THAT(registrar.name(), MatchesRegex("scoped-provider([0-9a-f]|[1-9a-f][0-9a-f]){16}"));
    EXPECT_EQ(GetModelProvider(&context), nullptr);  // no parameter yet

    // The context stores the name and not a pointer, so the same context finds nothing once the
    // registrar is gone.
    context.SetParameter(ModelProvider::GetTaskContextParameterName(), registrar.name());
    ModelProvider* provider = GetModelProvider(&context);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider, GetModelProvider(registrar.name()));
    EXPECT_EQ(provider->GetCharMap().size(), 3u);
    EXPECT_EQ(provider->GetCharMap().at("\xE4\xB8\x80"), 1);
    EXPECT_EQ(provider->GetCharBigramMap().at("b "), 2);
    EXPECT_EQ(provider->GetTaskContext()->Get("bin_segmenter_features", ""), "char");
    // TableProvider does not override Init, so this is the base version.
    EXPECT_FALSE(provider->Init("anything"));
    EXPECT_EQ(live, 1);
  }
  // The registrar removed and deleted its provider.
  EXPECT_EQ(live, 0);
  EXPECT_EQ(GetModelProvider(&context), nullptr);
  EXPECT_EQ(ModelProvider::GetTaskContextParameterName(), "segmentation-model-provider-#%12");
}

TEST(ModelProviderTest, ScopedRegistrarGivesUpAfterEightTakenNames) {
  // The names the registrar will try, from the same seeded C library generator.
  std::srand(4242);
  int live = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = "scoped-provider";
    // Must mirror the name generator in model_provider.cc: the same prefix, 16 pieces and a shift
    // by 23. A change there makes the predicted names miss.
    for (int i = 0; i < 16; ++i) absl::StrAppend(&name, absl::Hex(std::rand() >> 23));
    // No counter is passed, so `live` follows only the provider given to the registrar.
    ASSERT_TRUE(RegisterModelProvider(name, std::make_unique<TableProvider>()));
  }
  // Rewinds the sequence: the registrar's 8 * 16 = 128 draws repeat those above, so each name it
  // tries is already taken.
  std::srand(4242);
  ScopedModelProviderRegistrar registrar(std::make_unique<TableProvider>(&live));
  EXPECT_EQ(registrar.name(), "");
  // Checked while the registrar still exists, so the deletion happened during construction, not in
  // its destructor.
  EXPECT_EQ(live, 0);
}

TEST(ModelProviderTest, FirstRegistrationUnderANameStays) {
  int live = 0;
  ASSERT_TRUE(RegisterModelProvider("first-wins", std::make_unique<TableProvider>()));
  ModelProvider* first = GetModelProvider("first-wins");
  EXPECT_FALSE(RegisterModelProvider("first-wins", std::make_unique<TableProvider>(&live)));
  EXPECT_EQ(live, 0);  // the refused provider was deleted
  // The equal address shows that the refusal left the first provider in place.
  EXPECT_EQ(GetModelProvider("first-wins"), first);
  EXPECT_EQ(GetModelProvider("never-registered"), nullptr);
}

TEST(ModelProviderTest, CachedRegistrationCallsItsFactoryOnce) {
  int calls = 0;
  auto succeed = [&calls](std::unique_ptr<ModelProvider>* provider) {
    ++calls;
    *provider = std::make_unique<TableProvider>();
    return true;
  };
  EXPECT_EQ(RegisterModelProviderCached("cached-ok", succeed), "cached-ok");
  EXPECT_EQ(RegisterModelProviderCached("cached-ok", succeed), "cached-ok");
  // The second call returned the stored outcome without running the factory.
  EXPECT_EQ(calls, 1);
  EXPECT_NE(GetModelProvider("cached-ok"), nullptr);

  auto fail = [&calls](std::unique_ptr<ModelProvider>*) {
    ++calls;
    return false;
  };
  EXPECT_EQ(RegisterModelProviderCached("cached-failed", fail), "");
  // The failure is stored too: a factory that would succeed is not tried, so `calls` goes from 1
  // to 2 through `fail` alone.
  EXPECT_EQ(RegisterModelProviderCached("cached-failed", succeed), "");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(GetModelProvider("cached-failed"), nullptr);
}

TEST(ModelProviderTest, NullContextIsLogged) {
  ScopedLogCapture capture;
  // The cast selects the TaskContext overload rather than the lookup by name.
  EXPECT_EQ(GetModelProvider(static_cast<const TaskContext*>(nullptr)), nullptr);
  // ElementsAre with one matcher also requires that nothing else was logged during the capture.
  EXPECT_THAT(capture.messages(), ElementsAre(HasSubstr(": context is nullptr")));
}

}  // namespace
}  // namespace nlp_pelk::mobile::segmenter
