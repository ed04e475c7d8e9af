/*
 * Checks how the specification classes split a string into names, component options and reserved
 * options, and how they put it back together. Most tests construct a specification directly, check
 * status() where that matters, and then query it. Malformed input goes through Parse() instead,
 * which returns the error in place of an object. The table-driven tests use SCOPED_TRACE so that a
 * failure names the specification or value that caused it.
 */
#include "nlp/components/component_spec.h"

#include <set>
#include <string>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nlp {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;

// A missing short name falls back to the name, and an empty id is accepted, giving a canonical
// form that starts with ":". In the fifth case iteration=2 stands between two options and moves
// behind them.
TEST(ComponentBaseSpecTest, NamesAndCanonicalForm) {
  const struct {
    const char* spec;
    const char* name;
    const char* short_name;
    const char* id;
    const char* options;
    const char* canonical;
  } cases[] = {
      {"Foo", "Foo", "Foo", "Foo/Foo", "", "Foo/Foo"},
      {"Foo/", "Foo", "Foo", "Foo/Foo", "", "Foo/Foo"},
      {"Foo/f:a=1", "Foo", "f", "Foo/f", "a=1", "Foo/f:a=1"},
      {":a=1", "", "", "", "a=1", ":a=1"},
      {"Foo:b=1:iteration=2:a=x", "Foo", "Foo", "Foo/Foo", "b=1:a=x", "Foo/Foo:b=1:a=x:iteration=2"},
      // Reserved pairs in key order, quoted where needed; raw option values kept.
      {"N:service_name=s:a=\"p:q\":cell=x,y:jobname", "N", "N", "N/N", "a=\"p:q\"",
       "N/N:a=\"p:q\":cell=\"x,y\":jobname:service_name=s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const ComponentWorkerSpec spec(c.spec);
    ASSERT_TRUE(spec.status().ok()) << spec.status();
    EXPECT_EQ(spec.GetName(), c.name);
    EXPECT_EQ(spec.GetShortName(), c.short_name);
    EXPECT_EQ(spec.GetId(), c.id);
    EXPECT_EQ(spec.GetOptions(), c.options);
    EXPECT_EQ(spec.GetSpec(), c.canonical);
    // The canonical form parses back to itself.
    EXPECT_EQ(ComponentWorkerSpec(spec.GetSpec()).GetSpec(), c.canonical);
  }
}

TEST(ComponentBaseSpecTest, ReservedKeys) {
  // A new reserved key changes this count, and it also disappears from what GetOptions() and
  // HasValue() report.
  EXPECT_EQ(ComponentBaseSpec::reserved_keys().size(), 15u);
  const ComponentWorkerSpec spec("V:veskuser=me:lang=de:lang=fr:iteration=1:iteration=3");
  EXPECT_TRUE(spec.HasReservedValue("veskuser"));
  EXPECT_EQ(spec.GetReservedValue("veskuser"), "me");
  EXPECT_EQ(spec.GetOptions(), "lang=de:lang=fr");
  // A reserved key given twice keeps the last value; an option given twice keeps both.
  EXPECT_EQ(spec.GetReservedValue("iteration"), "3");
  EXPECT_EQ(spec.GetValue("lang"), "de");
  EXPECT_TRUE(spec.HasValue("lang"));
  // HasValue() looks at component options only, so a reserved key does not count even when it was
  // given.
  EXPECT_FALSE(spec.HasValue("veskuser"));
  EXPECT_EQ(spec.GetValue("missing"), "");
  EXPECT_EQ(spec.GetReservedValue("cell"), "");
  EXPECT_FALSE(spec.HasReservedValue("cell"));
}

// "Tok:x:t" has positions 0 to 2. The component matches by name at 0 and by short name at 2, so
// iteration 2 is both the end and, as 2 + 1 = 3 entries, the final iteration. In "Tok/t:x" its id
// matches at 0 alone, which makes that position first and last at once.
TEST(ComponentWorkerSpecTest, SequentialConditions) {
  const struct {
    const char* spec;
    bool sequential;
    bool start;
    bool end;
    bool final_iteration;
  } cases[] = {
      {"Tok/t:lang=de:is_sequential:iteration=1:itinerary=\"Tok:x:t\"", true, false, false, false},
      {"Tok/t:lang=de:is_sequential:iteration=2:itinerary=\"Tok:x:t\"", true, false, true, true},
      {"Tok/t:is_sequential:iteration=0:itinerary=\"Tok:x:t\"", true, true, false, false},
      // The tests ask only whether the key was given.
      {"Tok/t:is_sequential=no:iteration=0:itinerary=\"Tok/t:x\"", false, true, true, false},
      {"Tok/t:iteration=0:itinerary=\"Tok:x:t\"", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const ComponentWorkerSpec spec(c.spec);
    ASSERT_TRUE(spec.status().ok());
    EXPECT_EQ(spec.IsSequentialComponent(), c.sequential);
    EXPECT_EQ(spec.IsStartCondition(), c.start);
    EXPECT_EQ(spec.IsEndCondition(), c.end);
    EXPECT_EQ(spec.IsFinalIteration(), c.final_iteration);
  }
  EXPECT_EQ(ComponentWorkerSpec("Tok/t:lang=de:is_sequential:iteration=1").GetOptions(),
            "lang=de");
}

// Leading blanks are skipped and the first word decides, so "  FALSE-ish" is false. "nope" is a
// different word from "no" and, like other unknown words, counts as true.
TEST(ComponentWorkerSpecTest, LeadingBooleans) {
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"", true},      {"1", true},     {"YES", true},    {" true!", true},
               {"0", false},    {"n", false},    {"No", false},    {"  FALSE-ish", false},
               {"maybe", true}, {"nope", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ComponentWorkerSpec spec(std::string("C:is_final_itinerary=\"") + c.value + "\"");
    ASSERT_TRUE(spec.status().ok());
    EXPECT_EQ(spec.IsFinalItinerary(), c.expected);
  }
}

TEST(ComponentWorkerSpecTest, MalformedSpecificationsAreRefused) {
  // The message quotes the canonical specification, with the id completed to C/C, not the input
  // text.
  EXPECT_THAT(ComponentWorkerSpec::Parse("C:iteration=x"),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Could not parse iteration 'x' in spec C/C:iteration=x"));
  EXPECT_THAT(ComponentWorkerSpec::Parse("C:=1"),
              StatusIs(absl::StatusCode::kInvalidArgument, "Found empty key in '=1'"));
  // The block announces five bytes but only three follow.
  EXPECT_THAT(ComponentWorkerSpec::Parse("C:m=#BINDATA#5:abc"),
              StatusIs(absl::StatusCode::kInvalidArgument));
  absl::StatusOr<ComponentWorkerSpec> empty_iteration = ComponentWorkerSpec::Parse("C:iteration=");
  ASSERT_TRUE(empty_iteration.ok());
  EXPECT_FALSE(empty_iteration->IsStartCondition());
  // Without an itinerary there is no last position that the iteration could equal.
  EXPECT_TRUE(ComponentWorkerSpec("C:is_sequential:iteration=").IsEndCondition() == false);
}

TEST(ComponentBaseSpecTest, ReplaceValuesChangesOnlyPresentKeys) {
  ComponentWorkerSpec spec("Tok/t:a=1:iteration=1");
  // Replacing an absent key succeeds and changes nothing.
  ASSERT_TRUE(spec.ReplaceValue("lang", "fr").ok());
  EXPECT_EQ(spec.GetSpec(), "Tok/t:a=1:iteration=1");

  ComponentWorkerSpec with_lang("Tok/t:lang=de:x=1:iteration=1");
  // One call may mix options and reserved keys. "fr:CA" contains the separator, so it is stored in
  // quotes, while GetValue() returns it without them.
  ASSERT_TRUE(with_lang.ReplaceValues({{"lang", "fr:CA"}, {"iteration", "2"}}).ok());
  EXPECT_EQ(with_lang.GetOptions(), "lang=\"fr:CA\":x=1");
  EXPECT_EQ(with_lang.GetValue("lang"), "fr:CA");
  EXPECT_EQ(with_lang.GetSpec(), "Tok/t:lang=\"fr:CA\":x=1:iteration=2");
  // Reserved values are parsed again after a replacement, so a bad number is refused here too.
  EXPECT_THAT(with_lang.ReplaceValue("iteration", "two"),
              StatusIs(absl::StatusCode::kInvalidArgument));
}

TEST(ComponentClientSpecTest, ServiceNames) {
  const ComponentClientSpec plain("Client/c:x=1");
  EXPECT_THAT(plain.GetServiceNames(), ElementsAre("NONE"));
  // The default service becomes part of the canonical form.
  EXPECT_EQ(plain.GetSpec(), "Client/c:x=1:service_name=NONE");
  EXPECT_FALSE(plain.IsSequentialClient());

  const ComponentClientSpec named("Client:service_name=NONE:service_name2=spell:is_sequential");
  EXPECT_THAT(named.GetServiceNames(), ElementsAre("NONE", "spell"));
  EXPECT_EQ(named.GetReservedValue("service_name"), "NONE");
  EXPECT_TRUE(named.IsSequentialClient());
  EXPECT_FALSE(named.IsStartCondition());

  const ComponentClientSpec first("Client:service_name5=b:service_name=a:is_sequential:"
                                  "iteration=0");
  EXPECT_THAT(first.GetServiceNames(), ElementsAre("a", "b"));
  EXPECT_TRUE(first.IsStartCondition());
  // The iteration is compared as text, so "00" is not "0".
  EXPECT_FALSE(ComponentClientSpec("Client:is_sequential:iteration=00").IsStartCondition());
}

TEST(ComponentServiceSpecTest, Sequential) {
  // Only the presence of the key counts, not its value.
  EXPECT_TRUE(ComponentServiceSpec("S:is_sequential=false").IsSequentialService());
  EXPECT_FALSE(ComponentServiceSpec("S:x=1").IsSequentialService());
  EXPECT_TRUE(ComponentServiceSpec::Parse("S:x=1").ok());
}

}  // namespace
}  // namespace nlp
