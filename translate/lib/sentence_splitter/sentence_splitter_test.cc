/*
 * Checks how text is cut into sentences, language by language, through the different entry points
 * of SentenceSplitter and the ranges, views, pairs and messages they return. Small helpers split
 * one text and hand back the result; the tables of cases run through both the plain language and
 * the resolved one, which must agree. The abbreviation table, the flags and the log level are
 * shared by the process, so a test that changes one puts it back before it ends. Range lengths are
 * in bytes, while the limits for Thai pieces and long sentences count characters.
 */
#include "translate/lib/sentence_splitter/sentence_splitter.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/status/status.h"
#include "base/logging.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translate/lib/sentence_splitter/abbreviation_data.h"
#include "translate/lib/sentence_splitter/punctuation_mapper.h"

namespace translate::sentence_splitter {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using i18n::languages::Language;
using Range = SentenceSplitter::Range;
constexpr auto kB = SentenceSplitter::kBetween;
constexpr auto kS = SentenceSplitter::kSentence;

// The views refer to the bytes of text, so the caller must keep those alive until the comparison
// is done. A temporary built inside EXPECT_THAT lasts long enough, as it lives to the end of that
// full expression.
std::vector<std::string_view> Sentences(std::string_view text, Language language) {
  std::vector<std::string_view> out;
  SentenceSplitter::BreakTextWithStringPiece(text, language, &out);
  return out;
}

// The same through the language resolved once, as a loaded package splits its requests.
std::vector<std::string_view> ResolvedSentences(std::string_view text, Language language) {
  std::vector<std::string_view> out;
  SentenceSplitter::BreakTextWithStringPiece(SentenceSplitter::Resolve(language), text, &out);
  return out;
}

std::vector<Range> Ranges(std::string_view text, Language language) {
  std::vector<Range> out;
  SentenceSplitter::BreakTextWithType(text, language, &out);
  return out;
}


struct Case {
  const char* name;
  Language language;
  std::string text;
  std::vector<std::string> sentences;
};

TEST(SentenceSplitterTest, SpaceDelimitedLanguages) {
  // A mark alone does not settle a boundary: "Dr.", the initial "J." and the German ordinal "3."
  // hold the sentence open, and a closing quote or a "[12]" stays with the sentence it follows.
  // Thai text without Thai letters is split by its periods, like English. The literal with byte
  // 0xFF is written in two parts because the hex escape would otherwise take the following "d" as
  // another digit.
  const Case cases[] = {
      {"abbreviation", i18n::languages::ENGLISH, "Dr. Smith came. He left.",
       {"Dr. Smith came.", "He left."}},
      {"ordinal", i18n::languages::GERMAN, "Am 3. Mai kam er.", {"Am 3. Mai kam er."}},
      {"initial", i18n::languages::ENGLISH, "J. Doe left.", {"J. Doe left."}},
      {"closing straight quote", i18n::languages::ENGLISH, "He said \"Stop.\" Then he left.",
       {"He said \"Stop.\"", "Then he left."}},
      {"closing curly quote", i18n::languages::ENGLISH, "He said “Stop.” Then he left.",
       {"He said “Stop.”", "Then he left."}},
      {"parenthesis", i18n::languages::ENGLISH, "(See this. And that.) Next.",
       {"(See this. And that.) Next."}},
      {"ellipsis", i18n::languages::ENGLISH, "Wait... what?", {"Wait... what?"}},
      {"citation", i18n::languages::ENGLISH, "A fact.[12] Next.", {"A fact.[12]", "Next."}},
      {"armenian", i18n::languages::ARMENIAN, "Բարեւ: Ինչպես ես:", {"Բարեւ:", "Ինչպես ես:"}},
      {"amharic", i18n::languages::AMHARIC, "ሰላም:: እንዴት ነህ::", {"ሰላም::", "እንዴት ነህ::"}},
      {"korean ellipsis", i18n::languages::KOREAN, "가…나", {"가…", "나"}},
      {"no end mark", i18n::languages::ENGLISH, "Hello world", {"Hello world"}},
      {"question and exclamation", i18n::languages::GERMAN, "Haus. Katze? Hund!",
       {"Haus.", "Katze?", "Hund!"}},
      {"semicolon", i18n::languages::ENGLISH, "One; two", {"One;", "two"}},
      {"thai without thai letters", i18n::languages::THAI, "Dr. Who. Yes.",
       {"Dr. Who.", "Yes."}},
      {"lao never reaches the thai rule", i18n::languages::LAOTHIAN, "ສະບາຍດີ ສະບາຍດີ",
       {"ສະບາຍດີ ສະບາຍດີ"}},
      {"invalid byte kept", i18n::languages::ENGLISH, "Ba\xFF" "d byte. Next.",
       {"Ba\xFF" "d byte.", "Next."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Sentences(c.text, c.language), ElementsAreArray(c.sentences));
    // The resolved language must give the same pieces as the enumerator.
    EXPECT_THAT(ResolvedSentences(c.text, c.language), ElementsAreArray(c.sentences));
  }
}

TEST(SentenceSplitterTest, RangesCoverTheText) {
  // An empty text still gives one range, of length 0 and type between.
  EXPECT_THAT(Ranges("", i18n::languages::ENGLISH), ElementsAre(Range{0, kB}));
  EXPECT_THAT(Ranges(" \t\n ", i18n::languages::ENGLISH), ElementsAre(Range{4, kB}));
  // The lengths 2 + 3 + 1 + 4 + 2 add up to the 12 bytes of the text, with leading and trailing
  // spaces as ranges of their own.
  EXPECT_THAT(Ranges("  Hi. Bye.  ", i18n::languages::ENGLISH),
              ElementsAre(Range{2, kB}, Range{3, kS}, Range{1, kB}, Range{4, kS}, Range{2, kB}));
  EXPECT_THAT(Sentences("  Hi. Bye.  ", i18n::languages::ENGLISH), ElementsAre("Hi.", "Bye."));
  EXPECT_TRUE(Sentences("", i18n::languages::ENGLISH).empty());
  // The bool is true for a sentence and false for a gap.
  std::vector<std::pair<int, bool>> pairs;
  SentenceSplitter::BreakText("Hi. Bye.", i18n::languages::ENGLISH, &pairs);
  EXPECT_THAT(pairs, ElementsAre(std::pair{3, true}, std::pair{1, false}, std::pair{4, true}));
  // The old entry shows that the call replaces the contents of the vector instead of appending to
  // them.
  std::vector<std::string> copies = {"stale"};
  SentenceSplitter::BreakText("Hi. Bye.", i18n::languages::ENGLISH, &copies);
  EXPECT_THAT(copies, ElementsAre("Hi.", "Bye."));
}

TEST(SentenceSplitterTest, ChineseAndJapanese) {
  // No space is needed between sentences here. A full-width point between digits stays inside its
  // sentence, and so does a mark inside corner brackets or full-width parentheses, along with the
  // text after the closing one.
  const Case cases[] = {
      {"end marks", i18n::languages::CHINESE, "你好。我很好！", {"你好。", "我很好！"}},
      {"decimal point", i18n::languages::CHINESE, "价格是3．5元。", {"价格是3．5元。"}},
      {"corner brackets", i18n::languages::CHINESE, "「你好。」他说。", {"「你好。」他说。"}},
      {"full-width parentheses", i18n::languages::CHINESE_T, "（好。）是。", {"（好。）是。"}},
      {"ascii marks do not end", i18n::languages::CHINESE, "Hi. 你好", {"Hi. 你好"}},
      {"japanese", i18n::languages::JAPANESE, "はい。いいえ？", {"はい。", "いいえ？"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Sentences(c.text, c.language), ElementsAreArray(c.sentences));
    EXPECT_THAT(ResolvedSentences(c.text, c.language), ElementsAreArray(c.sentences));
  }
  // These characters take three bytes each in UTF-8, so "你好。" is 9 bytes; the space and the line
  // feed form a single 2-byte gap.
  EXPECT_THAT(Ranges("你好。 \n我好。", i18n::languages::CHINESE),
              ElementsAre(Range{9, kS}, Range{2, kB}, Range{9, kS}));
}

TEST(SentenceSplitterTest, ANulByteIsCoveredLikeAnyCharacter) {
  // The length must be passed, because a constructor reading a C string would stop at the NUL. The
  // first sentence has 3 + 1 + 3 + 3 = 10 bytes and the second 9.
  const std::string text("你\0好。再见。", 19);
  const std::vector<Range> ranges = Ranges(text, i18n::languages::CHINESE);
  EXPECT_THAT(ranges, ElementsAre(Range{10, kS}, Range{9, kS}));
  EXPECT_THAT(Sentences(text, i18n::languages::CHINESE),
              ElementsAre(std::string_view(text.data(), 10), "再见。"));
}

TEST(SentenceSplitterTest, ThaiChunksOfTwelveAndThirteenCharacters) {
  const std::string twelve = "กกกกกกกกกกกก";    // 12 letters
  const std::string thirteen = "กกกกกกกกกกกกก";  // 13 letters
  // A short piece on either side joins its neighbour; two long ones are two sentences.
  EXPECT_THAT(Sentences(twelve + " " + thirteen, i18n::languages::THAI),
              ElementsAre(twelve + " " + thirteen));
  EXPECT_THAT(Sentences(thirteen + " " + thirteen, i18n::languages::THAI),
              ElementsAre(thirteen, thirteen));
  // Vowel signs and tone marks count as characters too, which makes 10 and 11 here. Both pieces
  // are short, so the space stays inside one sentence.
  EXPECT_THAT(Sentences("สวัสดีครับ ผมชื่อสมชาย", i18n::languages::THAI),
              ElementsAre("สวัสดีครับ ผมชื่อสมชาย"));
  // A Thai letter takes three bytes, so 13 letters give 39. The double space is one gap of 2.
  EXPECT_THAT(Ranges(" " + thirteen + "  " + thirteen + "\n", i18n::languages::THAI),
              ElementsAre(Range{1, kB}, Range{39, kS}, Range{2, kB}, Range{39, kS},
                          Range{1, kB}));
  // Neighbours without Thai letters are never parted.
  EXPECT_THAT(Sentences(thirteen + " abcdefghijklmnop qrstuvwxyzabcd", i18n::languages::THAI),
              ElementsAre(thirteen, "abcdefghijklmnop qrstuvwxyzabcd"));
}

TEST(SentenceSplitterTest, ForceBreakingCutsLongSentences) {
  absl::FlagSaver flags;  // the flags set below are restored at the end
  absl::SetFlag(&FLAGS_force_breaking_long_sentences, true);
  absl::SetFlag(&FLAGS_long_sentence_limit, 10);
  // 25 characters (the ü is two bytes) become pieces of 10, 10 and 5 characters.
  const std::string text = "üaaaaaaaaabbbbbbbbbbccccc";
  // The first piece is ü plus nine letters: 10 characters but 11 bytes. No between range separates
  // the pieces, since a forced cut takes nothing out of the text.
  EXPECT_THAT(Ranges(text, i18n::languages::ENGLISH),
              ElementsAre(Range{11, kS}, Range{10, kS}, Range{5, kS}));
  // "Short." is below the limit and stays whole; the count starts anew at the long sentence.
  EXPECT_THAT(Ranges("Short. " + text, i18n::languages::ENGLISH),
              ElementsAre(Range{6, kS}, Range{1, kB}, Range{11, kS}, Range{10, kS}, Range{5, kS}));
}

TEST(SentenceSplitterTest, LongSentencesStopQuotesFromBlocking) {
  absl::FlagSaver flags;
  // The opening quote is not closed in either text. Up to the period the first has 7 characters,
  // below 12, and the quote holds the break back; the second has 17, so the break is taken despite
  // the quote.
  absl::SetFlag(&FLAGS_long_sentence_limit, 12);
  EXPECT_THAT(Sentences("\"Short. Next", i18n::languages::ENGLISH),
              ElementsAre("\"Short. Next"));
  EXPECT_THAT(Sentences("\"A long sentence. Next", i18n::languages::ENGLISH),
              ElementsAre("\"A long sentence.", "Next"));
  // With this flag an open parenthesis no longer holds a break back, even at the 5 characters of
  // "(One.".
  absl::SetFlag(&FLAGS_break_sentence_inside_quotes_and_parentheses, true);
  EXPECT_THAT(Sentences("(One. Two.)", i18n::languages::ENGLISH), ElementsAre("(One.", "Two.)"));
}

TEST(SentenceSplitterTest, OrdinalsByFlagAndLanguage) {
  absl::FlagSaver flags;
  // With the flag off the language decides: German writes ordinals with a period, so "3." is still
  // held, while "1999." ends an English sentence.
  absl::SetFlag(&FLAGS_avoid_break_after_ordinals, false);
  EXPECT_THAT(Sentences("Am 3. Mai kam er.", i18n::languages::GERMAN),
              ElementsAre("Am 3. Mai kam er."));
  EXPECT_THAT(Sentences("It was 1999. Then more.", i18n::languages::ENGLISH),
              ElementsAre("It was 1999.", "Then more."));
  // A number that opens the text stays with what follows, even in English with the flag off.
  EXPECT_THAT(Sentences("3. Then more.", i18n::languages::ENGLISH),
              ElementsAre("3. Then more."));
}

TEST(SentenceSplitterTest, InjectedAbbreviationTable) {
  // The injected list replaces the table in use, so "Dr." now ends a sentence and "Mt." does not.
  // The comment and the blank line are skipped, and either spaces or a tab may separate the code
  // from its entry.
  SentenceSplitter::SetAbbreviationsForTesting(
      "# comment\n\nen  Mt.\nde\tbzw.\nun p.m\n");
  EXPECT_THAT(Sentences("Dr. Who. Mt. Fuji.", i18n::languages::ENGLISH),
              ElementsAre("Dr.", "Who.", "Mt. Fuji."));
  // Entries belong to one language: English sees neither the German "bzw." nor the "p.m" of the
  // unknown language.
  EXPECT_TRUE(SentenceSplitter::IsAbbreviation(i18n::languages::GERMAN, "bzw."));
  EXPECT_FALSE(SentenceSplitter::IsAbbreviation(i18n::languages::ENGLISH, "bzw."));
  EXPECT_TRUE(SentenceSplitter::IsAbbreviation(i18n::languages::UNKNOWN_LANGUAGE, "p.m"));
  EXPECT_FALSE(SentenceSplitter::IsAbbreviation(i18n::languages::ENGLISH, "p.m"));
  // Puts back the table that later tests in this process read. The checks above are EXPECT and not
  // ASSERT, so a failed one does not skip this line.
  SentenceSplitter::SetAbbreviationsForTesting(AbbreviationData());
}

TEST(SentenceSplitterTest, CompiledInAbbreviations) {
  const SentenceSplitter::AbbreviationTable table =
      SentenceSplitter::ParseAbbreviations(AbbreviationData());
  // These counts pin the data: adding or removing an entry in these two lists, or a whole
  // language, means changing them here.
  EXPECT_EQ(table.at("en").size(), 267u);
  EXPECT_EQ(table.at("und").size(), 5u);
  EXPECT_EQ(table.size(), 27u);
  for (const auto& [code, entry] : std::vector<std::pair<std::string, std::string>>{
           {"en", "vs."}, {"en", "cont'd."}, {"en", "U.S.-U.S.S.R."}, {"de", "bzw."},
           {"de", "Ä."}, {"ru", "Б."}, {"el", "Ω."}, {"th", "ก."}, {"nl", "A.A.S"}}) {
    EXPECT_TRUE(table.at(code).contains(entry)) << code << " " << entry;
  }
}

using SentenceSplitterDeathTest = ::testing::Test;

// EXPECT_DEATH runs the parse in a child process and matches what it writes to standard error, so
// the failure does not end the test program. Suites whose names end in DeathTest are run before
// the others by googletest.
TEST(SentenceSplitterDeathTest, MalformedAbbreviationListsStopTheProgram) {
  // A line holds one entry after its code, so a second field is an error.
  EXPECT_DEATH(SentenceSplitter::ParseAbbreviations("en A. B.\n"), "Could not parse 'en A. B.'");
  EXPECT_DEATH(SentenceSplitter::ParseAbbreviations("en A.\nen A.\n"), "duplicate value: A.");
  EXPECT_DEATH(SentenceSplitter::ParseAbbreviations("q9q A.\n"),
               "Could not parse language code 'q9q' into a known BCP-47 code.");
}

TEST(SentenceSplitterTest, Predicates) {
  using SS = SentenceSplitter;
  // The first argument is the character before, the second the mark itself. A period after another
  // period is therefore refused, and a colon depends on the language.
  EXPECT_TRUE(SS::IsSentenceEnd("a", ".", i18n::languages::ENGLISH));
  EXPECT_FALSE(SS::IsSentenceEnd(".", ".", i18n::languages::ENGLISH));
  EXPECT_TRUE(SS::IsSentenceEnd("፡", "፡", i18n::languages::ENGLISH));  // two-character mark
  EXPECT_TRUE(SS::IsSentenceEnd("a", "|", i18n::languages::ENGLISH));
  EXPECT_FALSE(SS::IsSentenceEnd("a", ":", i18n::languages::ENGLISH));
  EXPECT_TRUE(SS::IsSentenceEnd("a", ":", i18n::languages::ARMENIAN));
  EXPECT_TRUE(SS::IsSentenceEnd("a", "…", i18n::languages::KOREAN));
  // A citation needs text, an end mark and then bracketed numbers. The two refused strings lack
  // the text before the period and the period itself.
  EXPECT_TRUE(SS::HasCitation("fact.[12][3]"));
  EXPECT_FALSE(SS::HasCitation(".[12]"));
  EXPECT_FALSE(SS::HasCitation("fact[12]"));
  EXPECT_FALSE(SS::LanguageHasOrdinalPeriod(i18n::languages::FRENCH));
  EXPECT_TRUE(SS::LanguageHasOrdinalPeriod(i18n::languages::GERMAN));
  EXPECT_TRUE(SS::ContainsSEAText("abc ສ"));
  EXPECT_FALSE(SS::ContainsSEAText("abc"));
  // The cut falls after an ellipsis, so "a……b" gives "a…", "…" and "b". A word that ends in one,
  // such as "abc…", leaves an empty piece behind, so callers can meet empty strings in the result.
  EXPECT_THAT(SS::SplitKoreanWordsOnNonSpaceDelimiters({"a……b", "abc…", "x"}),
              ElementsAre("a…", "…", "b", "abc…", "", "x"));
  EXPECT_EQ(PunctuationMapper::MapPunctuation("。"), ".");
  EXPECT_EQ(PunctuationMapper::MapPunctuation("·"), "-");
  // The byte order mark and invalid bytes are removed, while a character without a mapping comes
  // back unchanged.
  EXPECT_EQ(PunctuationMapper::MapPunctuation("\xEF\xBB\xBF"), "");
  EXPECT_EQ(PunctuationMapper::MapPunctuation("\xFF\xFE"), "");
  EXPECT_EQ(PunctuationMapper::MapPunctuation("x"), "x");
}

TEST(SentenceSplitterTest, SemicolonsAreReadWhenTheTablesAreBuilt) {
  absl::FlagSaver flags;
  // The tables are built already: the flag no longer changes them.
  SentenceSplitter::InitOnce();
  // The flag is set after InitOnce on purpose: if this test ran alone and the order were reversed,
  // the tables would be built with the flag already true.
  absl::SetFlag(&FLAGS_avoid_break_after_semicolon, true);
  EXPECT_THAT(Sentences("One; two", i18n::languages::ENGLISH), ElementsAre("One;", "two"));
}

TEST(SentenceSplitterTest, OptionsForms) {
  SentenceSplitterOptions options;
  options.language = "en";
  // Split leaves out the leading space; SplitWithTypes below reports it as a gap.
  EXPECT_THAT(SentenceSplitter::Split(options, " Hi. Bye."), ElementsAre("Hi.", "Bye."));
  const auto typed = SentenceSplitter::SplitWithTypes(options, " Hi.");
  ASSERT_EQ(typed.size(), 2u);
  EXPECT_EQ(typed[0], (std::pair<std::string_view, SentenceSplitter::RangeType>{" ", kB}));
  EXPECT_EQ(typed[1], (std::pair<std::string_view, SentenceSplitter::RangeType>{"Hi.", kS}));
  // A kept line feed stays inside the sentence.
  options.preserve_newlines = true;
  EXPECT_THAT(SentenceSplitter::Split(options, "One\ntwo. Three."),
              ElementsAre("One\ntwo.", "Three."));
  options.language = "zh";
  // With newlines preserved the line feed opens the next sentence, where the Chinese ranges tested
  // earlier count it in a gap.
  EXPECT_THAT(SentenceSplitter::SplitWithTypes(options, "好。\n好。"),
              ElementsAre(std::pair<std::string_view, SentenceSplitter::RangeType>{"好。", kS},
                          std::pair<std::string_view, SentenceSplitter::RangeType>{"\n好。", kS}));
}

TEST(SentenceSplitterTest, DiagnosticLinesCarryNoText) {
  // Level 2 turns on the lines that the Thai breaker writes while it decides.
  lexora::SetGlobalVLogLevel(2);
  lexora::testing::ScopedLogCapture logs;
  Sentences("Secret words. More secret words.", i18n::languages::ENGLISH);
  Sentences("秘密。秘密。", i18n::languages::CHINESE);
  Sentences("กกกกกกกกกกกกกกลับ กกกกกกกกกกกกกกลับ", i18n::languages::THAI);
  lexora::SetGlobalVLogLevel(0);
  // Without this check the loop would pass even if nothing had been logged.
  EXPECT_FALSE(logs.lines().empty());
  for (const std::string& line : logs.messages()) {
    // Leaving off the first letter finds both "Secret" and "secret".
    EXPECT_EQ(line.find("ecret"), std::string::npos) << line;
    EXPECT_EQ(line.find("秘密"), std::string::npos) << line;
    EXPECT_EQ(line.find("ลับ"), std::string::npos) << line;
  }
}

TEST(SentenceSplitterTest, Messages) {
  translating::util::SentenceSplitterInput input;
  input.set_text("Hi. Bye.");
  input.set_language_code("en");
  translating::util::SentenceSplitterOutput output =
      SentenceSplitter::BreakTextPassedByProto(input);
  EXPECT_EQ(output.status().code(), 0);
  // ASSERT stops the test here on a wrong size, before the ranges are indexed.
  ASSERT_EQ(output.range_size(), 3);
  EXPECT_EQ(output.range(0).length(), 3);
  EXPECT_EQ(output.range(0).type(), translating::util::SENTENCE_TEXT);
  EXPECT_EQ(output.range(1).length(), 1);
  EXPECT_EQ(output.range(1).type(), translating::util::BETWEEN_SENTENCES);
  EXPECT_EQ(output.range(2).length(), 4);
  input.set_text("");
  output = SentenceSplitter::BreakTextPassedByProto(input);
  ASSERT_EQ(output.range_size(), 1);
  EXPECT_EQ(output.range(0).length(), 0);
  EXPECT_EQ(output.range(0).type(), translating::util::BETWEEN_SENTENCES);
  // The text is still empty, yet no zero-length range comes back: an unknown code gives an error
  // status and no ranges.
  input.set_language_code("qqq-bogus");
  output = SentenceSplitter::BreakTextPassedByProto(input);
  EXPECT_EQ(output.status().code(), static_cast<int>(absl::StatusCode::kInvalidArgument));
  EXPECT_EQ(output.status().message(), "Unknown language code: qqq-bogus");
  EXPECT_EQ(output.range_size(), 0);
}

}  // namespace
}  // namespace translate::sentence_splitter
