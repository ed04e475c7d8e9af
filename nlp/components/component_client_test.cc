/*
 * Runs the client factory end to end with two small registered clients: services are added, a
 * client is created from a specification string, and its bound identifiers or lookup results are
 * checked. Each test builds its own factory, so service tables are not shared between them.
 */
#include "nlp/components/component_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace nlp {
namespace {

// Answers inside BatchLookup itself, so the inherited Wait, which does nothing, is enough.
class EchoClient : public ComponentClient {
 public:
  void BatchLookup(const std::string& request, std::vector<std::string>* results,
                   bool* flag) const override {
    *flag = true;
    results->push_back(request);
  }
};
REGISTER_NLP_COMPONENT(ComponentClient, EchoClient);

// Overrides nothing, so a lookup reaches the base implementation that stops the process.
class BareClient : public ComponentClient {};
REGISTER_NLP_COMPONENT(ComponentClient, BareClient);

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;

TEST(ComponentClientFactoryTest, AddServicesKeepsTheFirstBinding) {
  ComponentClientFactory factory;
  EXPECT_TRUE(factory.AddServices({{"dict", "id1"}}));
  EXPECT_TRUE(factory.AddServices({{"dict", "id1"}}));
  // The conflict on dict makes the result false, yet lm is still added; the client below depends
  // on it.
  EXPECT_FALSE(factory.AddServices({{"dict", "id2"}, {"lm", "id3"}}));
  // dict gives id1; x is unknown, so the second name falls through to lm and gives id3.
  absl::StatusOr<ComponentClient*> client =
      factory.CreateComponent("EchoClient/echo:service_name=dict:service_name1=x|lm");
  ASSERT_THAT(client.status(), IsOk());
  EXPECT_THAT((*client)->GetServiceIds(), ::testing::ElementsAre("id1", "id3"));
  std::vector<std::string> results;
  (*client)->Lookup("q", &results);
  EXPECT_THAT(results, ::testing::ElementsAre("q"));
}

TEST(ComponentClientFactoryTest, MissingServiceIsAStatusNotAStop) {
  ComponentClientFactory factory;
  EXPECT_THAT(factory.CreateComponent("EchoClient/echo:service_name=absent").status(),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       "Missing services. See list above for available ones."));
  // A client whose binding failed must not stay registered under its short name.
  EXPECT_EQ(factory.GetComponent("echo"), nullptr);
  // Without configured services a client is bound to "NONE".
  absl::StatusOr<ComponentClient*> plain = factory.CreateComponent("EchoClient/plain");
  ASSERT_THAT(plain.status(), IsOk());
  EXPECT_THAT((*plain)->GetServiceIds(), ::testing::ElementsAre("NONE"));
}

TEST(ComponentClientDeathTest, BaseLookupStops) {
  ComponentClientFactory factory;
  ComponentClient* client = *factory.CreateComponent("BareClient/bare");
  std::vector<std::string> results;
  EXPECT_DEATH(client->Lookup("q", &results), "MUST BE IMPLEMENTED:BareClient");
}

}  // namespace
}  // namespace nlp
