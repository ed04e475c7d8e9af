/*
 * Exercises spec parsing, type-name lookup, the caching factory, shared instances and one-off
 * creation against a small component base registered in a group of its own. Two trivial subclasses
 * go into the process-wide registry during static initialisation, so the tests can ask for them by
 * name. Whether a factory built something new is read from a construction counter, and release of
 * shared instances from captured log lines. The registry, the counter and the table of shared
 * instances outlive a single test, while a locally declared caching factory starts empty.
 */
#include "nlp/components/nlp_component_factory.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "nlp/components/component_spec.h"

namespace nlp::factory_test {

// A component base of its own group, with a construction counter so that tests can see
// whether a factory made something.
class Piece : public RegistrableNLPComponent {
 public:
  using SpecType = ComponentWorkerSpec;
  // Atomic because the two-thread test may construct from either thread. It is never reset, so
  // tests compare it with a value taken beforehand.
  static std::atomic<int> constructed;
  Piece() { ++constructed; }
  // The text "fail" is the switch that lets a test provoke an initialisation error through an
  // ordinary specification.
  virtual absl::Status Initialize(std::string_view options) {
    options_ = std::string(options);
    if (options_ == "fail") return absl::InvalidArgumentError("refused options");
    // Widens the window in which a second thread could race the first.
    std::this_thread::yield();
    return absl::OkStatus();
  }
  void SetSpec(std::unique_ptr<ComponentWorkerSpec> spec) { spec_ = std::move(spec); }
  // Needs SetSpec first, since spec_ is null until then. ComponentFactory calls SetSpec before
  // Initialize and registration; NLPComponentFactory does not call it, so its components must not
  // be asked for a short name.
  std::string GetShortName() const { return spec_->GetShortName(); }
  const std::string& options() const { return options_; }

 private:
  std::unique_ptr<ComponentWorkerSpec> spec_;
  std::string options_;
};
std::atomic<int> Piece::constructed{0};

class PieceLowercaser : public Piece {};
class Other : public Piece {};

// SharedOf is protected in the base, so a derived class has to expose it.
class PieceFactory : public ComponentFactory<Piece> {
 public:
  static std::shared_ptr<PieceFactory> GetSharedFactory() { return SharedOf<PieceFactory>(); }
};

}  // namespace nlp::factory_test

// The enclosing namespace is closed around these two macros because they specialise a member of a
// template that lives in the global namespace.
DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::factory_test::Piece);
DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::factory_test::Piece, "test::Piece");

namespace nlp::factory_test {
namespace {

// Registered in the opposite of alphabetical order; the listings expected below still start with
// Other because the table sorts its keys.
REGISTER_NLP_COMPONENT(Piece, PieceLowercaser);
REGISTER_NLP_COMPONENT(Piece, Other);

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::HasSubstr;

TEST(ParseSpecTest, TypeBeforeTheFirstColon) {
  std::string type;
  std::string options;
  // Only the first colon splits: the short name stays in the type as "A/a", and the second colon
  // stays in the options.
  EXPECT_TRUE(NLPComponentFactoryImpl::ParseSpec("A/a:x=1:y=2", &type, &options));
  EXPECT_EQ(type, "A/a");
  EXPECT_EQ(options, "x=1:y=2");
  EXPECT_TRUE(NLPComponentFactoryImpl::ParseSpec("Plain", &type, &options));
  EXPECT_EQ(type, "Plain");
  EXPECT_EQ(options, "");
  EXPECT_FALSE(NLPComponentFactoryImpl::ParseSpec(":x=1", &type, &options));
}

TEST(FindValidTypeTest, CandidatesInOrder) {
  std::string found;
  // As given; then with the base name appended and capitalised.
  EXPECT_TRUE(NLPComponentFactoryImpl::FindValidTypeImpl("test::Piece", "Other", "", &found));
  EXPECT_EQ(found, "Other");
  // "piece" and "pieceLowercaser" are not registered; the third candidate, "PieceLowercaser",
  // matches.
  EXPECT_TRUE(
      NLPComponentFactoryImpl::FindValidTypeImpl("test::Piece", "piece", "Lowercaser", &found));
  EXPECT_EQ(found, "PieceLowercaser");
  lexora::testing::ScopedLogCapture logs;
  EXPECT_FALSE(NLPComponentFactoryImpl::FindValidTypeImpl("test::Piece", "Nope", "", nullptr));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].message,
            "Couldn't match type Nope in group test::Piece (should compile components with "
            "'alwayslink = 1'). Available types: test::Piece::Other,test::Piece::PieceLowercaser");
}

TEST(ComponentFactoryTest, SameSpecAndShortNameGiveOneComponent) {
  PieceFactory factory;
  const int before = Piece::constructed;
  absl::StatusOr<Piece*> first = factory.CreateComponent("PieceLowercaser/lc:a=1");
  ASSERT_THAT(first.status(), IsOk());
  EXPECT_EQ((*first)->options(), "a=1");
  EXPECT_EQ(*factory.CreateComponent("PieceLowercaser/lc:a=1"), *first);
  // A short name works here because the cache is consulted before parsing: "lc" maps to the full
  // specification, so it is never looked up as a class name.
  EXPECT_EQ(*factory.CreateComponent("lc"), *first);
  EXPECT_EQ(factory.GetComponent("lc"), *first);
  EXPECT_EQ(Piece::constructed - before, 1);
  EXPECT_THAT(factory.GetShortNames(), ::testing::ElementsAre("lc"));

  // Specifications compare as written: another option order is another specification,
  // and then the short name collides.
  EXPECT_THAT(factory.CreateComponent("PieceLowercaser/lc:b=2").status(),
              StatusIs(absl::StatusCode::kAlreadyExists,
                       HasSubstr("and short name 'lc'. Short names must be unique.")));
  // The second component was built and initialised before registration refused it. The refusal
  // comes before either map is changed, so "lc" still leads to the first one.
  EXPECT_EQ(factory.GetComponent("PieceLowercaser/lc:b=2"), nullptr);
}

TEST(ComponentFactoryTest, FailuresAreStatusesAndNothingIsRegistered) {
  PieceFactory factory;
  EXPECT_THAT(factory.CreateComponent("Missing/m").status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Failed to create test::Piece with spec 'Missing/m' Available components "
                       "are 'test::Piece::Other, test::Piece::PieceLowercaser'"));
  // Initialisation fails before registration, so neither the specification nor the short name "o"
  // is taken.
  EXPECT_THAT(factory.CreateComponent("Other/o:fail").status(),
              StatusIs(absl::StatusCode::kInvalidArgument, "refused options"));
  EXPECT_EQ(factory.GetComponent("o"), nullptr);
  EXPECT_TRUE(factory.GetShortNames().empty());
  // A callback that refuses the new component drops it too.
  EXPECT_THAT(factory
                  .CreateComponent("Other/o2",
                                   [](const ComponentWorkerSpec&, Piece*) {
                                     // The callback runs before SetSpec and Initialize, so the
                                     // component has no spec or options yet; the parsed spec
                                     // arrives as the first argument.
                                     return absl::FailedPreconditionError("no");
                                   })
                  .status(),
              StatusIs(absl::StatusCode::kFailedPrecondition));
  EXPECT_EQ(factory.GetComponent("o2"), nullptr);
}

TEST(ComponentFactoryTest, TwoThreadsCreatingOneSpecGetOneInstance) {
  for (int round = 0; round < 20; ++round) {
    // A new factory each round forces a real creation, giving the threads twenty chances to race.
    PieceFactory factory;
    const int before = Piece::constructed;
    Piece* made[2] = {nullptr, nullptr};
    std::thread a([&] { made[0] = *factory.CreateComponent("Other/same:k=v"); });
    std::thread b([&] { made[1] = *factory.CreateComponent("Other/same:k=v"); });
    a.join();
    b.join();
    ASSERT_NE(made[0], nullptr);
    EXPECT_EQ(made[0], made[1]);
    // Without the lock per specification both threads could miss the cache and build one each, and
    // the slower would get an already-exists error.
    EXPECT_EQ(Piece::constructed - before, 1);
  }
}

TEST(ComponentFactoryTest, SharedFactoryLivesWhileHeld) {
  std::shared_ptr<PieceFactory> first = PieceFactory::GetSharedFactory();
  EXPECT_EQ(PieceFactory::GetSharedFactory(), first);
  ASSERT_THAT(first->CreateComponent("Other/kept").status(), IsOk());
  // This was the last holder, as the pointer compared above was a temporary. The factory goes,
  // along with the component it owned, and the next request makes an empty one.
  first.reset();
  std::shared_ptr<PieceFactory> fresh = PieceFactory::GetSharedFactory();
  EXPECT_EQ(fresh->GetComponent("kept"), nullptr);
}

TEST(SharedInstanceTest, CountedAndDeletedByTheLastRelease) {
  NLPComponentFactory<Piece> factory;
  absl::StatusOr<std::shared_ptr<Piece>> one = factory.CreateShared("Other", "x=1");
  absl::StatusOr<std::shared_ptr<Piece>> two = factory.CreateShared("Other", "x=1");
  ASSERT_THAT(one.status(), IsOk());
  ASSERT_THAT(two.status(), IsOk());
  // Two separate shared_ptr objects with their own control blocks; what they share is the count in
  // the process-wide table, which each deleter lowers by one.
  EXPECT_EQ(one->get(), two->get());
  EXPECT_EQ((*one)->options(), "x=1");
  Piece* raw = one->get();
  lexora::testing::ScopedLogCapture logs;
  // Empties the shared_ptr inside the StatusOr. The count falls from two to one, so nothing is
  // logged yet.
  one->reset();
  EXPECT_TRUE(logs.messages().empty());
  two->reset();
  EXPECT_THAT(logs.messages(), ::testing::ElementsAre("Delete shared component test::Piece::Other:x=1"));
  EXPECT_FALSE(NLPComponentFactoryImpl::ReleaseSharedImpl(raw));
  EXPECT_EQ(logs.messages().back(), "Trying to delete non-shared component");
}

// A leftover instance would come back with is_new false, skipping Initialize and returning OK. The
// second "fail" request giving an error again is what shows the first was removed.
TEST(SharedInstanceTest, FailedInitialisationDropsTheInstance) {
  NLPComponentFactory<Piece> factory;
  EXPECT_THAT(factory.CreateShared("Other", "fail").status(),
              StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_THAT(factory.CreateShared("Nope", "").status(),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("Failed to create")));
  // Made afresh and initialised again, rather than handed out uninitialised.
  EXPECT_THAT(factory.CreateShared("Other", "fail").status(),
              StatusIs(absl::StatusCode::kInvalidArgument));
}

TEST(NLPComponentFactoryTest, CreateOwnedFromSpecOrNameAndOptions) {
  NLPComponentFactory<Piece> factory;
  absl::StatusOr<std::unique_ptr<Piece>> made = factory.Create("Other:a=b");
  ASSERT_THAT(made.status(), IsOk());
  EXPECT_EQ((*made)->options(), "a=b");
  // The type before the colon is empty, so parsing refuses it before any lookup.
  EXPECT_THAT(factory.Create(":a=b").status(), StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_THAT(factory.Create("Other", "fail").status(),
              StatusIs(absl::StatusCode::kInvalidArgument, "refused options"));
}

}  // namespace
}  // namespace nlp::factory_test
