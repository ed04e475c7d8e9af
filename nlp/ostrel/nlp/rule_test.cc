/*
 * Checks slot counting, printing, substitution and the message round trip on rules of one to three
 * tokens, including inputs whose stored arity or token type disagrees with what the rule should
 * hold.
 */
#include "nlp/ostrel/nlp/rule.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace ostrel_nlp {
namespace {

Rule::Yield Terminals(const std::vector<std::string>& words) {
  Rule::Yield y;
  for (const std::string& w : words) y.emplace_back(w, RulePB::TERMINAL);
  return y;
}

TEST(RuleTest, OneTokenRules) {
  const Rule word("house", RulePB::TERMINAL);
  EXPECT_EQ(word.Arity(), 0);
  EXPECT_EQ(word.yield.AsString(" "), "house");
  const Rule slot("house", RulePB::NONTERMINAL);
  EXPECT_EQ(slot.Arity(), 1);
  EXPECT_EQ(slot.yield.AsString(" "), "<X>");
}

TEST(RuleTest, ApplyFillsSlotsInOrder) {
  Rule::Yield y;
  y.emplace_back(Rule::kNonterminalSymbol, RulePB::NONTERMINAL);
  y.emplace_back("house", RulePB::TERMINAL);
  y.emplace_back("", RulePB::NONTERMINAL);
  const Rule rule(y);
  EXPECT_EQ(rule.Arity(), 2);
  // An empty nonterminal text prints without a separator before it.
  EXPECT_EQ(rule.yield.AsString(" "), "<X> house<X>");
  // The first slot takes two words and the last takes one; the printed text of a slot has no
  // effect on filling it.
  const Rule::Yield out = rule.Apply({Terminals({"the", "big"}), Terminals({"now"})});
  EXPECT_EQ(out.AsString(" "), "the big house now");
  EXPECT_EQ(out.Arity(), 0);
}

TEST(RuleTest, MessageRoundTripCountsArityFromTokens) {
  RulePB pb;
  auto* t = pb.add_token();
  t->set_text("<X>");
  t->set_type(RulePB::NONTERMINAL);
  // The type is left unset and reads as TERMINAL, so only the first token counts towards the
  // arity.
  pb.add_token()->set_text("a");
  // Deliberately wrong: a Deserialize that trusted it would report 5 instead of 1.
  pb.set_arity(5);
  Rule rule;
  rule.Deserialize(pb);
  EXPECT_EQ(rule.Arity(), 1);
  EXPECT_EQ(rule.yield.AsString(" "), "<X> a");
  RulePB back;
  rule.Serialize(&back);
  EXPECT_EQ(back.arity(), 1);
  ASSERT_EQ(back.token_size(), 2);
  EXPECT_EQ(back.token(1).type(), RulePB::TERMINAL);

  // A type value outside 1..2 on the wire leaves the default TERMINAL.
  const std::string wire("\x0a\x05\x0a\x01z\x10\x07", 7);
  RulePB odd;
  ASSERT_TRUE(odd.ParseFromString(wire));
  // Reuses a rule that held two tokens, so the size of 1 also shows that the old ones are cleared.
  rule.Deserialize(odd);
  ASSERT_EQ(rule.yield.size(), 1u);
  EXPECT_EQ(rule.yield[0].type, RulePB::TERMINAL);
  EXPECT_FALSE(RulePB::Type_IsValid(7));
  EXPECT_EQ(RulePB::Type_Name(RulePB::NONTERMINAL), "NONTERMINAL");
}

TEST(RuleDeathTest, ApplyWithTooManyAntecedents) {
  const Rule rule("x", RulePB::NONTERMINAL);
  // The single slot takes the first antecedent; the second is left over and trips the check after
  // the loop.
  EXPECT_DEATH(rule.Apply({Terminals({"a"}), Terminals({"b"})}), "it == ants.end\\(\\)");
}

}  // namespace
}  // namespace ostrel_nlp
