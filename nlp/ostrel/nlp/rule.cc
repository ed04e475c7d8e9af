/*
 * Keeps a rule as a token list plus a slot count taken from the token types, fills the slots with
 * antecedent yields, and copies the rule to and from its message.
 */
#include "nlp/ostrel/nlp/rule.h"

#include "base/logging.h"

namespace ostrel_nlp {

const char Rule::kNonterminalSymbol[] = "<X>";

int Rule::Yield::Arity() const {
  int n = 0;
  for (const Token& token : *this) n += token.type == RulePB::NONTERMINAL;
  return n;
}

std::string Rule::Yield::AsString(const std::string& separator) const {
  std::string out;
  for (const Token& token : *this) {
    // Looking at the token's text avoids doubled separators: "b", "", "e" prints as "b e".
    if (!out.empty() && !token.text.empty()) out += separator;
    out += token.type == RulePB::TERMINAL ? token.text : std::string(kNonterminalSymbol);
  }
  return out;
}

Rule::Rule(const std::string& text, RulePB_Type type)
    : arity(type == RulePB::TERMINAL ? 0 : 1) {
  yield.emplace_back(text, type);
}

Rule::Rule(const Yield& yield) : yield(yield), arity(yield.Arity()) {}

// One iterator walks the antecedents as slots come up, so too few fail inside the loop and too
// many after it. Antecedent tokens are copied as they are; slots among them stay open.
Rule::Yield Rule::Apply(const std::vector<Yield>& ants) const {
  Yield out;
  auto it = ants.begin();
  for (const Token& token : yield) {
    if (token.type == RulePB::TERMINAL) {
      out.push_back(token);
      continue;
    }
    LX_CHECK(it != ants.end()) << "it == ants.end()";
    out.insert(out.end(), it->begin(), it->end());
    ++it;
  }
  LX_CHECK(it == ants.end()) << "it == ants.end()";
  return out;
}

void Rule::Serialize(RulePB* pb) const {
  pb->Clear();
  for (const Token& token : yield) {
    RulePB::Token* t = pb->add_token();
    t->set_text(token.text);
    t->set_type(token.type);
  }
  pb->set_arity(arity);
}

void Rule::Deserialize(const RulePB& pb) {
  yield.clear();
  arity = 0;
  for (const RulePB::Token& t : pb.token()) {
    yield.emplace_back(t.text(), t.type());
    arity += t.type() == RulePB::NONTERMINAL;
  }
}

}  // namespace ostrel_nlp
