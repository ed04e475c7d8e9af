// The address test of UPP2Utilities: a parsing-expression grammar over bytes. Every
// expression either matches at a position, consuming some bytes, or fails and consumes
// nothing; a choice commits to its first matching alternative and a repetition is greedy
// and never gives back. The rules are built together on first use and only read after, and
// a parse keeps its position on the caller's stack, so checks may run on many threads.
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nlp/preproc/upp2/upp2_utilities.h"

namespace nlp::universal_preprocessor {
namespace {

// Decides whether a text is an address by running a graph of small matchers over its bytes and
// comparing the matched length with the text's size. The building blocks match a byte set, a fixed
// string, a sequence, a choice, an option or a repetition. AddressGrammar wires them into named
// rules that point at one another, and a Scanner carries the position through a parse.
// IsValidAddress lets the first start rule that matches a prefix give the verdict.
constexpr size_t kMaxAddressLength = 320;
// Has to differ from 0, which is a successful match of no bytes, as an absent option or an empty
// repetition gives.
constexpr int kNoMatch = -1;

// The input of one parse: the current position and the end.
struct Scanner {
  // Unsigned, so that bytes from 0x80 up index a Chset as 128 to 255 and not as negative numbers.
  const unsigned char* position;
  const unsigned char* end;
};

class Parser {
 public:
  virtual ~Parser() = default;
  // The number of bytes matched at scanner->position (which then advances by as much), or
  // kNoMatch with the position unchanged.
  virtual int32_t Parse(Scanner* scanner) const = 0;
};

using Chset = std::bitset<256>;

class ChsetParser : public Parser {
 public:
  explicit ChsetParser(const Chset& set) : set_(set) {}
  int32_t Parse(Scanner* scanner) const override {
    // The end test comes first, since the end pointer must not be read.
    if (scanner->position == scanner->end || !set_.test(*scanner->position)) return kNoMatch;
    ++scanner->position;
    return 1;
  }

 private:
  Chset set_;
};

class StrlitParser : public Parser {
 public:
  explicit StrlitParser(std::string text) : text_(std::move(text)) {}
  int32_t Parse(Scanner* scanner) const override {
    if (static_cast<size_t>(scanner->end - scanner->position) < text_.size()) return kNoMatch;
    for (size_t i = 0; i < text_.size(); ++i) {
      if (scanner->position[i] != static_cast<unsigned char>(text_[i])) return kNoMatch;
    }
    scanner->position += text_.size();
    return static_cast<int32_t>(text_.size());
  }

 private:
  std::string text_;
};

class Sequence : public Parser {
 public:
  explicit Sequence(std::vector<const Parser*> parts) : parts_(std::move(parts)) {}
  int32_t Parse(Scanner* scanner) const override {
    const unsigned char* const start = scanner->position;
    int32_t length = 0;
    for (const Parser* part : parts_) {
      const int32_t matched = part->Parse(scanner);
      if (matched == kNoMatch) {
        // Earlier parts may have moved the position. On "john.@" the dot of kDotAtomTxt matches
        // but no atom follows; the rewind leaves the dot unread and the rule ends after "john".
        scanner->position = start;
        return kNoMatch;
      }
      length += matched;
    }
    return length;
  }

 private:
  std::vector<const Parser*> parts_;
};

class Alternative : public Parser {
 public:
  explicit Alternative(std::vector<const Parser*> choices) : choices_(std::move(choices)) {}
  int32_t Parse(Scanner* scanner) const override {
    for (const Parser* choice : choices_) {
      const int32_t matched = choice->Parse(scanner);
      // A failed choice has left the position alone, so the next one starts at the same byte.
      // After a match the later choices are not tried, even if the caller then fails.
      if (matched != kNoMatch) return matched;
    }
    return kNoMatch;
  }

 private:
  std::vector<const Parser*> choices_;
};

class OptionalParser : public Parser {
 public:
  explicit OptionalParser(const Parser* inner) : inner_(inner) {}
  int32_t Parse(Scanner* scanner) const override {
    const int32_t matched = inner_->Parse(scanner);
    return matched == kNoMatch ? 0 : matched;
  }

 private:
  const Parser* inner_;
};

class LoopParser : public Parser {
 public:
  static constexpr uint32_t kUnbounded = UINT32_MAX;

  LoopParser(const Parser* inner, uint32_t min, uint32_t max)
      : inner_(inner), min_(min), max_(max) {}
  int32_t Parse(Scanner* scanner) const override {
    const unsigned char* const start = scanner->position;
    int32_t length = 0;
    uint32_t count = 0;
    while (count < max_) {
      const int32_t matched = inner_->Parse(scanner);
      // An empty match would repeat forever; no repeated rule of the grammar has one.
      if (matched == kNoMatch || matched == 0) break;
      length += matched;
      ++count;
    }
    if (count < min_) {
      scanner->position = start;
      return kNoMatch;
    }
    return length;
  }

 private:
  const Parser* inner_;
  uint32_t min_;
  uint32_t max_;
};

// A named rule: its expression, by identity.
class Rule : public Parser {
 public:
  // Rules refer to each other by address, so one may be named in an expression before it is
  // defined. It must be defined before the first Parse, which follows the pointer unchecked.
  void Define(const Parser* expression) { expression_ = expression; }
  int32_t Parse(Scanner* scanner) const override { return expression_->Parse(scanner); }

 private:
  const Parser* expression_ = nullptr;
};

Chset Bytes(std::initializer_list<std::pair<int, int>> ranges) {
  Chset set;
  for (const auto& [first, last] : ranges) {
    // Both ends are included. The counter is an int because a byte-sized one would wrap from 0xFF
    // to 0 and never end the loop.
    for (int b = first; b <= last; ++b) set.set(b);
  }
  return set;
}

// The 46 rules, built once.
class AddressGrammar {
 public:
  AddressGrammar() {
    // Multi-byte characters match one byte at a time: the character C3 BC takes two matches, and
    // whether the bytes form valid UTF-8 is not examined.
    const Chset utf8 = Bytes({{0x7F, 0xFF}});
    const Chset no_ws_ctrl = Bytes({{0x01, 0x08}, {0x0B, 0x0B}, {0x0C, 0x0C}, {0x0E, 0x1F},
                                    {0x7F, 0x7F}});
    // A choice between single bytes is the byte set of their union.
    kUtf8.Define(Set(utf8));
    kQuotedPair.Define(Seq({Lit("\\"), Set(Bytes({{0x01, 0xFF}}))}));
    kNoWsCtrl.Define(Set(no_ws_ctrl));
    kWS.Define(Set(Bytes({{0x09, 0x09}, {0x20, 0x20}})));
    // The two-byte form comes first: with the lone carriage return ahead of it, the choice would
    // take that and leave the line feed behind.
    kCRLF.Define(Alt({Lit("\r\n"), Lit("\n"), Lit("\r")}));
    kFWS.Define(Seq({Opt(Seq({Star(&kWS), &kCRLF})), Plus(&kWS)}));
    kCText.Define(
        Set(no_ws_ctrl | Bytes({{0x21, 0x27}, {0x2A, 0x5B}, {0x5D, 0x7E}}) | utf8));
    // The innermost level offers no nested comment and kCText has no parentheses, so a fifth open
    // parenthesis fails unless a backslash precedes it. Writing the levels out keeps the rules
    // free of cycles, which bounds the depth of the Parse calls.
    kCContent3.Define(Alt({&kCText, &kQuotedPair}));
    kComments3.Define(Enclosed("(", &kCContent3, ")"));
    kCContent2.Define(Alt({&kCText, &kQuotedPair, &kComments3}));
    kComments2.Define(Enclosed("(", &kCContent2, ")"));
    kCContent1.Define(Alt({&kCText, &kQuotedPair, &kComments2}));
    kComments1.Define(Enclosed("(", &kCContent1, ")"));
    kCContent.Define(Alt({&kCText, &kQuotedPair, &kComments1}));
    kComment.Define(Enclosed("(", &kCContent, ")"));
    kCFWS.Define(Seq({Star(Seq({Opt(&kFWS), &kComment})), Opt(&kFWS)}));
    kQuote.Define(Lit("\""));
    const Chset qtext = no_ws_ctrl | Bytes({{0x21, 0x21}, {0x23, 0x5B}, {0x5D, 0x7E}}) | utf8;
    kQText.Define(Set(qtext));
    kQContent.Define(Alt({&kQText, &kQuotedPair}));
    kQuoteTxt.Define(Seq({&kQuote, Star(Seq({Opt(&kFWS), &kQContent})), Opt(&kFWS), &kQuote}));
    kUtf8QContent.Define(Alt({&kQText, &kQuotedPair}));
    kUtf8QInner.Define(Seq({Star(Seq({Opt(&kFWS), &kUtf8QContent})), Opt(&kFWS)}));
    // The delimiters of other rules, such as the dot, comma, colon, semicolon, at sign and
    // brackets, are left out. Loops never give bytes back, so with "@" in this set an unquoted
    // local part would swallow it and kAddrSpec would not find its literal.
    const Chset atext = Bytes({{0x21, 0x21}, {0x23, 0x27}, {0x2A, 0x2B}, {0x2D, 0x2D},
                               {0x2F, 0x39}, {0x3D, 0x3D}, {0x3F, 0x3F}, {0x41, 0x5A},
                               {0x5E, 0x7E}}) |
                        utf8;
    kAText.Define(Set(atext));
    kDotAtomTxt.Define(Seq({Plus(&kAText), Star(Seq({Lit("."), Plus(&kAText)}))}));
    kUtf8AText.Define(Alt({&kAText, &kUtf8}));
    kUtf8Atom.Define(Seq({Opt(&kCFWS), Plus(&kUtf8AText), Opt(&kCFWS)}));
    kUtf8QuotedStr.Define(
        Seq({Opt(&kCFWS), &kQuote, &kUtf8QInner, &kQuote, Opt(&kCFWS)}));
    kUtf8Word.Define(Alt({&kUtf8Atom, &kUtf8QuotedStr}));
    kUtf8Phrase.Define(Plus(&kUtf8Word));
    kDText.Define(Set(no_ws_ctrl | Bytes({{0x21, 0x5A}, {0x5E, 0x7E}}) | utf8));
    kDContent.Define(Alt({&kDText, &kQuotedPair}));
    kDomainLitTxt.Define(Enclosed("[", &kDContent, "]"));
    kDomainLit.Define(Seq({Opt(&kCFWS), &kDomainLitTxt, Opt(&kCFWS)}));
    kDDotAtom.Define(Seq({Opt(&kCFWS), &kDotAtomTxt, Opt(&kCFWS)}));
    kDomain.Define(Alt({&kDDotAtom, &kDomainLit}));
    kADotAtom.Define(Seq({Opt(&kCFWS), &kDotAtomTxt, Opt(&kCFWS)}));
    kAQuotedStr.Define(Seq({Opt(&kCFWS), &kQuoteTxt, Opt(&kCFWS)}));
    kLocalPart.Define(Alt({&kADotAtom, &kAQuotedStr}));
    kAddrSpec.Define(Seq({&kLocalPart, Lit("@"), &kDomain}));
    kSep.Define(Lit(","));
    kDisplayName.Define(Plus(&kUtf8Word));
    kAngleAddr.Define(Seq({Opt(&kCFWS), Lit("<"), &kAddrSpec, Lit(">"), Opt(&kCFWS)}));
    kNameAddr.Define(Seq({Opt(&kDisplayName), &kAngleAddr}));
    kMailbox.Define(Alt({&kNameAddr, &kAddrSpec}));
    kMailboxList.Define(Seq({&kMailbox, Star(Seq({&kSep, &kMailbox}))}));
    // The mailbox list has to come before the optional filler, which matches even nothing and
    // would shut it out. The filler lets "nobody:;" through: 6 + 1 + 0 + 1 = 8 bytes. Nothing may
    // follow the semicolon, not even a blank.
    kGroup.Define(
        Seq({&kUtf8Phrase, Lit(":"), Alt({&kMailboxList, Opt(&kCFWS)}), Lit(";")}));
  }

  // The start rules in the order they are tried.
  std::vector<const Parser*> StartRules() const {
    return {&kGroup, &kAddrSpec, &kNameAddr, &kAngleAddr};
  }

 private:
  // Nodes are owned here and linked by plain pointers; these stay good when the vector grows,
  // since it moves the unique_ptrs and not the parsers.
  const Parser* Keep(std::unique_ptr<Parser> parser) {
    nodes_.push_back(std::move(parser));
    return nodes_.back().get();
  }
  const Parser* Set(const Chset& set) { return Keep(std::make_unique<ChsetParser>(set)); }
  const Parser* Lit(std::string text) {
    return Keep(std::make_unique<StrlitParser>(std::move(text)));
  }
  const Parser* Seq(std::vector<const Parser*> parts) {
    return Keep(std::make_unique<Sequence>(std::move(parts)));
  }
  const Parser* Alt(std::vector<const Parser*> choices) {
    return Keep(std::make_unique<Alternative>(std::move(choices)));
  }
  const Parser* Opt(const Parser* inner) { return Keep(std::make_unique<OptionalParser>(inner)); }
  const Parser* Star(const Parser* inner) {
    return Keep(std::make_unique<LoopParser>(inner, 0, LoopParser::kUnbounded));
  }
  const Parser* Plus(const Parser* inner) {
    return Keep(std::make_unique<LoopParser>(inner, 1, LoopParser::kUnbounded));
  }
  // open *([kFWS] content) [kFWS] close
  const Parser* Enclosed(const char* open, const Parser* content, const char* close) {
    return Seq({Lit(open), Star(Seq({Opt(&kFWS), content})), Opt(&kFWS), Lit(close)});
  }

  std::vector<std::unique_ptr<Parser>> nodes_;
  // The nodes hold the addresses of these members, so a grammar has to stay where it was built; a
  // moved one would still point at the rules of the old object.
  Rule kUtf8, kQuotedPair, kNoWsCtrl, kWS, kCRLF, kFWS, kCText, kCContent3, kComments3,
      kCContent2, kComments2, kCContent1, kComments1, kCContent, kComment, kCFWS, kQuote,
      kQText, kQContent, kQuoteTxt, kUtf8QContent, kUtf8QInner, kAText, kDotAtomTxt,
      kUtf8AText, kUtf8Atom, kUtf8QuotedStr, kUtf8Word, kUtf8Phrase, kDText, kDContent,
      kDomainLitTxt, kDomainLit, kDDotAtom, kDomain, kADotAtom, kAQuotedStr, kLocalPart,
      kAddrSpec, kSep, kDisplayName, kAngleAddr, kNameAddr, kMailbox, kMailboxList, kGroup;
};

const AddressGrammar& Grammar() {
  // Initialisation of a local static runs once even with several threads calling, and the object
  // is never deleted, so no parse can outlive it.
  static const AddressGrammar* const grammar = new AddressGrammar;
  return *grammar;
}

// The length `rule` matches at the beginning of `text`, or kNoMatch.
int32_t Validate(std::string_view text, const Parser& rule) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  Scanner scanner{begin, begin + text.size()};
  return rule.Parse(&scanner);
}

}  // namespace

bool UPP2Utilities::IsValidAddress(std::string_view text) {
  if (text.size() > kMaxAddressLength) return false;
  static const std::vector<const Parser*>* const kStartRules =
      new std::vector<const Parser*>(Grammar().StartRules());
  for (const Parser* rule : *kStartRules) {
    const int32_t matched = Validate(text, *rule);
    if (matched != kNoMatch) return static_cast<size_t>(matched) == text.size();
  }
  return false;
}

}  // namespace nlp::universal_preprocessor
