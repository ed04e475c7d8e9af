#include "nlp/postproc/korean_postprocessor.h"

#include "absl/strings/str_split.h"

namespace nlp::legacy_postproc {
namespace {

// Particles and verb endings that attach to the word before them, one per line. The
// common ones: a word of the list that is also a word of its own ("나", "이") is left out,
// so such a word keeps its space.
constexpr char kKoreanEndings[] = R"(
가
가는
가요
간에
갑니다
같이
같은
과
과는
까지
까지는
께
께서
께서는
냐
는
는데
는지
니까
다가
대로
도
든지
라고
라는
라도
라면
랑
로
로는
로도
로부터
로서
로써
를
마다
마저
만
만으로
만큼
보다
보다는
부터
부터는
뿐
뿐만
아서
어서
어요
었다
에
에게
에게는
에게도
에게서
에는
에도
에서
에서는
에서도
에서의
에의
와
와는
와의
으로
으로는
으로도
으로부터
으로서
으로써
은
을
의
이나
이는
이다
이든지
이라고
이라는
이라도
이라면
이랑
이며
이었다
이에요
이여
인데
입니까
입니다
조차
처럼
치고
커녕
하고
한테
한테서
했다
했습니다
해요
화한
화할
)";

}  // namespace

KoreanPostProcessor::KoreanPostProcessor(Language language) : BasePostProcessor(language) {
  for (absl::string_view ending : absl::StrSplit(kKoreanEndings, '\n', absl::SkipEmpty())) {
    endings_.emplace(ending);
  }
}

absl::Status KoreanPostProcessor::PostProcess(const Language& /*language*/,
                                              std::string_view /*source*/,
                                              bool /*is_partial_sentence*/,
                                              bool /*is_title_or_headline*/,
                                              PreProcText* pptext) const {
  SetSpace(pptext);
  return absl::OkStatus();
}

void KoreanPostProcessor::SetSpace(PreProcText* pptext) const {
  int single_quote_count = 0;
  int double_quote_count = 0;
  for (int u = 0; u < pptext->NUnits(); ++u) {
    SetSpaceUnit(pptext->GetUnit(u), &single_quote_count, &double_quote_count);
  }
}

void KoreanPostProcessor::SetSpaceUnit(TextUnit* unit, int* single_quote_count,
                                       int* double_quote_count) const {
  bool before = false;
  bool after = true;
  ::Token* previous = nullptr;
  for (int i = 0; i < unit->NTokens(); ++i) {
    ::Token* current = unit->GetToken(i);
    std::string& text = current->text;
    if (text == "-") {
      after = false;
      before = false;
    } else if (text == "--") {
      text = "-";
      current->raw = "-";
      after = true;
    } else {
      after = true;
    }
    // Every rule but the endings applies to a text of exactly one character, which the
    // character classes test.
    bool keeps_previous = false;
    if (text == "\"" || text == "'") {
      int* counter = text == "\"" ? double_quote_count : single_quote_count;
      ++*counter;
      before = *counter % 2 == 1;
      after = false;
    } else if (CharClasses::IsCloseQuote(text)) {
      before = false;
      after = false;
    } else if (CharClasses::IsOpenQuote(text)) {
      current->space_precedes = true;
      after = false;
      keeps_previous = true;
    } else if (CharClasses::IsEndSentencePunctuation(text) ||
               CharClasses::IsCloseExpressionPunctuation(text) || text == "," || text == ";") {
      before = false;
    } else if (CharClasses::IsOpenExpressionPunctuation(text)) {
      after = false;
    } else if (IsEnding(text)) {
      before = false;
    }
    if (!keeps_previous) {
      current->space_precedes = before;
      if (previous != nullptr && !before) previous->attach_to_next = true;
    }
    before = after;
    previous = current;
  }
  if (unit->NTokens() > 0) unit->GetToken(0)->space_precedes = false;
}

}  // namespace nlp::legacy_postproc
