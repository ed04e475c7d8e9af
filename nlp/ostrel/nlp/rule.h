// The target-side rule of a derivation hyperedge: terminal tokens (output text) and
// nonterminal tokens (slots filled, in tail order, by the yields of the hyperedge's
// antecedents).
#ifndef LEXORA_NLP_OSTREL_NLP_RULE_H_
#define LEXORA_NLP_OSTREL_NLP_RULE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nlp/ostrel/nlp/rule.pb.h"

namespace ostrel_nlp {

using RulePB_Type = RulePB::Type;

class Rule {
 public:
  struct Token {
    Token(std::string text, RulePB_Type type) : text(std::move(text)), type(type) {}
    std::string text;
    RulePB_Type type;
  };

  class Yield : public std::vector<Token> {
   public:
    int Arity() const;
    // Token outputs joined by `separator`; a nonterminal prints as kNonterminalSymbol. No
    // separator goes before the first output, nor before a token whose own text is empty.
    std::string AsString(const std::string& separator) const;
  };

  static const char kNonterminalSymbol[];

  Rule() = default;
  Rule(const std::string& text, RulePB_Type type);
  explicit Rule(const Yield& yield);

  int Arity() const { return arity; }

  // The yield with each nonterminal replaced by the next antecedent yield. The number of
  // antecedents must equal the number of nonterminals (a check failure otherwise).
  Yield Apply(const std::vector<Yield>& ants) const;

  void Serialize(RulePB* pb) const;
  // The arity is counted from the tokens; the stored arity is not read.
  void Deserialize(const RulePB& pb);

  Yield yield;
  int32_t arity = 0;
};

}  // namespace ostrel_nlp

#endif  // LEXORA_NLP_OSTREL_NLP_RULE_H_
