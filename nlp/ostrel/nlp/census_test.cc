/*
 * Checks tracker arithmetic, the exact printed text, type checks, merging and the message round
 * trip of censuses and survey groups. Most tests fill trackers through Get and compare Print()
 * with text built by Line, so a change to number formatting or field order shows up in several of
 * them. The death tests match the text of the check in Census::Get, including the tracker name
 * streamed after it.
 */
#include "nlp/ostrel/nlp/census.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ostrel_nlp {
namespace {

using ::testing::StartsWith;

// Takes the values as text, so that callers spell out the expected digits and the number
// formatting is tested as well.
std::string Line(const std::string& name, const std::string& num, const std::string& sum,
                 const std::string& mean, const std::string& std, const std::string& min,
                 const std::string& max) {
  return name + "/num=" + num + "\t" + name + "/sum=" + sum + "\t" + name + "/mean=" + mean +
         "\t" + name + "/std=" + std + "\t" + name + "/min=" + min + "\t" + name + "/max=" + max;
}

TEST(CensusTest, PrintsTrackersInNameOrder) {
  Census census;
  EXPECT_EQ(census.Print(), "");
  census.Get<int>("b");  // fresh: the extremes of int
  Tracker<int>& a = census.Get<int>("a");
  a.Add(1);
  a.Add(3);
  census.Get<unsigned int>("c").Add(7);
  // For a, sum2 is 1 + 9 = 10, so the variance is 10 / 2 - 2 * 2 = 1. For b, min and max print as
  // the untouched starting extremes.
  EXPECT_EQ(census.Print(), Line("a", "2", "4", "2", "1", "1", "3") + "\t" +
                                Line("b", "0", "0", "0", "0", "2147483647", "-2147483648") +
                                "\t" + Line("c", "1", "7", "7", "0", "7", "7"));
}

TEST(CensusTest, FloatingTrackersPrintTheShortestTextThatReadsBack) {
  Census census;
  Tracker<double>& d = census.Get<double>("d");
  d.Add(0.1);
  d.Add(0.2);
  census.Get<float>("f").Add(0.5f);
  // 2 to the power 24 takes eight digits, so it exercises the later rounds of the float search.
  census.Get<float>("h").Add(16777216.0f);
  census.Get<double>("g");
  census.Get<long long>("l").Add(-5);
  census.Get<unsigned long long>("u");
  // The lines follow name order, so g comes before h although it was created later. An untouched
  // unsigned tracker prints max as 0, the lowest unsigned value.
  const std::string expected =
      Line("d", "2", "0.30000000000000004", "0.15000000000000002", "0.049999999999999989", "0.1",
           "0.2") +
      "\t" + Line("f", "1", "0.5", "0.5", "0", "0.5", "0.5") + "\t" +
      Line("g", "0", "0", "0", "0", "1.7976931348623157e+308", "-1.7976931348623157e+308") +
      "\t" + Line("h", "1", "16777216", "16777216", "0", "16777216", "16777216") + "\t" +
      Line("l", "1", "-5", "-5", "0", "-5", "-5") + "\t" +
      Line("u", "0", "0", "0", "0", "18446744073709551615", "0");
  EXPECT_EQ(census.Print(), expected);
}

TEST(CensusTest, ANameKeepsItsType) {
  Census census;
  census.Get<int>("x");
  // The trailing x in the pattern is the tracker name that Get streams into the failure message.
  EXPECT_DEATH(census.Get<double>("x"), "Check failed: type == item->type x");
}

TEST(CensusTest, TimeStatistics) {
  Census census;
  ostrel_base::Timer::Cycle busy{3000000, 2000000, 0, 0};  // more processor than wall time
  Add("Decoder/Decode", busy, &census);
  ostrel_base::Timer::Cycle idle{1000000, 4000000, 0, 0};
  Add("Decoder/Decode", idle, &census);
  // The two intervals add up to 0.003 + 0.001 = 0.004 s of processor time and 0.002 + 0.004 =
  // 0.006 s of wall time.
  const Tracker<double>& cpu = census.Get<double>("Decoder/Decode/CPU");
  EXPECT_EQ(cpu.num, 2);
  EXPECT_DOUBLE_EQ(cpu.sum, 0.004);
  EXPECT_DOUBLE_EQ(cpu.max, 0.003);
  // The first interval gives 2000000 - 3000000, clamped to 0; the second gives 4000000 - 1000000,
  // or 0.003 s.
  const Tracker<double>& idle_seconds = census.Get<double>("Decoder/Decode/Idle");
  EXPECT_EQ(idle_seconds.min, 0);  // never negative
  EXPECT_DOUBLE_EQ(idle_seconds.max, 0.003);
  EXPECT_DOUBLE_EQ(census.Get<double>("Decoder/Decode/Wall").sum, 0.006);

  Set("Decoder/Decode", idle, &census);
  // Two values were already in each tracker, so num 1 and equal min and max show that Set dropped
  // them.
  for (const char* suffix : {"/CPU", "/Wall", "/Idle"}) {
    SCOPED_TRACE(suffix);
    const Tracker<double>& t = census.Get<double>(std::string("Decoder/Decode") + suffix);
    EXPECT_EQ(t.num, 1);
    EXPECT_EQ(t.min, t.max);
    EXPECT_EQ(t.sum, t.min);
    EXPECT_DOUBLE_EQ(t.sum2, t.sum * t.sum);
  }
  // Looking the trackers up again through Get created no new ones.
  EXPECT_EQ(census.items().size(), 3u);
}

TEST(CensusTest, Merge) {
  Census census;
  Tracker<int>& t = census.Get<int>("n");
  t.Add(2);
  t.Add(5);
  Census empty;
  empty.Merge(census);
  EXPECT_EQ(empty.Print(), census.Print());

  census.Merge(census);  // doubles counts and sums, keeps the range
  const Tracker<int>& doubled = census.Get<int>("n");
  // Before the merge num is 2, sum is 2 + 5 = 7 and sum2 is 4 + 25 = 29.
  EXPECT_EQ(doubled.num, 4);
  EXPECT_EQ(doubled.sum, 14);
  EXPECT_EQ(doubled.sum2, 58);
  EXPECT_EQ(doubled.min, 2);
  EXPECT_EQ(doubled.max, 5);

  Census other;
  // This tracker holds no values, yet merging it still fails, because Get checks the type before
  // anything is added.
  other.Get<double>("n");
  EXPECT_DEATH(census.Merge(other), "type == item->type n");
}

TEST(CensusTest, SerializesTrackerValuesInOrder) {
  Census census;
  census.Get<unsigned int>("hyps").Add(4);
  census.Get<double>("secs").Add(0.5);
  CensusPB pb;
  census.Serialize(&pb);
  ASSERT_EQ(pb.item_size(), 2);
  EXPECT_EQ(pb.item(0).name(), "hyps");
  EXPECT_EQ(pb.item(0).num().uint32_value(), 1u);
  EXPECT_EQ(pb.item(0).max().type_case(), CensusPB::UINT32);
  EXPECT_EQ(pb.item(1).sum2().double_value(), 0.25);

  Census back;
  // The stale tracker must be gone afterwards, or the printed texts would differ.
  back.Get<int>("stale");
  back.Deserialize(pb);
  EXPECT_EQ(back.Print(), census.Print());
  // An item whose values are of mixed types is not one Serialize writes; it is skipped.
  pb.mutable_item(0)->mutable_min()->set_int64_value(1);
  // Only the uint32 item now has an int64 min, so it is dropped while the double item is still
  // read.
  back.Deserialize(pb);
  EXPECT_EQ(back.items().size(), 1u);
  EXPECT_EQ(back.items().begin()->first, "secs");
}

TEST(CensusesTest, GroupsBySurvey) {
  Censuses censuses;
  censuses["s"].Get<int>("x").Add(1);
  censuses["r"].Get<int>("y").Add(2);
  // The survey name is joined to the first tracker name without a separator, so survey r with
  // tracker y starts with "ry/num=". Survey r comes first although s was created first.
  EXPECT_THAT(censuses.Print(), StartsWith("r" + Line("y", "1", "2", "2", "0", "2", "2") + "\n" +
                                           "sx/num="));
  EXPECT_EQ(censuses.Print().back(), '1');  // no trailing newline

  Censuses merged;
  merged.Merge(censuses);
  // The first merge creates the surveys and the second adds to them, which takes num from 1 to 2.
  merged.Merge(censuses);
  EXPECT_EQ(merged["s"].Get<int>("x").num, 2);

  CensusesPB pb;
  censuses.Serialize(&pb);
  ASSERT_EQ(pb.survey_size(), 2);
  EXPECT_EQ(pb.survey(0).name(), "r");
  Censuses back;
  back.Deserialize(pb);
  EXPECT_EQ(back.Print(), censuses.Print());
}

}  // namespace
}  // namespace ostrel_nlp
