/*
 * Checks the corpus tools from raw bytes to finished sets: message catalogues, plain-text
 * filtering, word lists, fortune texts, registry files, the dev/test/train split and the pinned
 * catalogue list. Inputs are built in memory, with PutWord and Mo assembling binary catalogues
 * byte by byte; one test instead reads the checked-in list from the source tree. ASSERT macros
 * guard the status or size that later lines dereference or index, so a failed parse ends the test
 * there, while EXPECT lets the remaining cases run.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "base/file.h"
#include "base/testing/environment.h"
#include "gtest/gtest.h"
#include "tools/corpus/corpus.h"
#include "tools/corpus/mo_catalogue.h"
#include "tools/corpus/registry.h"

namespace lexora::corpus {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Appends v as four bytes by shifting, so the result does not depend on the host's byte order. For
// 0x950412de the little-endian form is de 12 04 95 and the big-endian form 95 04 12 de.
void PutWord(std::string* out, uint32_t v, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 8 * (3 - i) : 8 * i;
    out->push_back(static_cast<char>((v >> shift) & 0xFF));
  }
}

// A catalogue of (original, translation) strings as the gettext compiler lays it out.
std::string Mo(const std::vector<std::pair<std::string, std::string>>& strings,
               bool big_endian = false) {
  const uint32_t n = static_cast<uint32_t>(strings.size());
  // The header is seven words, 28 bytes, and each table record is a length and an offset, 8 bytes.
  // With two strings the originals table starts at 28, the translations table at 44 and the string
  // data at 60.
  const uint32_t originals = 28, translations = originals + 8 * n;
  std::string head, data;
  uint32_t at = translations + 8 * n;
  std::string table_o, table_t;
  // The offset counter and the data string must advance together: each string takes its size plus
  // one NUL, but the stored length leaves the NUL out. A plural entry's inner NUL does count,
  // because size() covers it.
  for (const auto& [o, t] : strings) {
    PutWord(&table_o, static_cast<uint32_t>(o.size()), big_endian);
    PutWord(&table_o, at, big_endian);
    data += o + '\0';
    at += static_cast<uint32_t>(o.size() + 1);
  }
  // A second pass is needed because the translations' bytes follow those of all the originals;
  // `at` simply carries on from where the first loop stopped.
  for (const auto& [o, t] : strings) {
    PutWord(&table_t, static_cast<uint32_t>(t.size()), big_endian);
    PutWord(&table_t, at, big_endian);
    data += t + '\0';
    at += static_cast<uint32_t>(t.size() + 1);
  }
  // The order of the words is the file format: magic, revision, count, the two table offsets, then
  // two zeros for a hash table that is left out.
  for (const uint32_t v : {0x950412deu, 0u, n, originals, translations, 0u, 0u}) {
    PutWord(&head, v, big_endian);
  }
  return head + table_o + table_t + data;
}

// Four strings give three entries, since the one with the empty original is the catalogue's
// header. The same assertions run on both byte orders, so a reader that forgot to swap any word
// would fail in the second round.
TEST(MoCatalogueTest, ReadsEntriesContextsAndPluralsInEitherByteOrder) {
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"", "Content-Type: text/plain; charset=UTF-8\n"},
      {"menu\x04Open", "Abrir"},
      {std::string("file\0files", 10), std::string("archivo\0archivos", 16)},
      {"Save", "Guardar"}};
  for (const bool big : {false, true}) {
    auto entries = ParseMoCatalogue(Mo(strings, big));
    ASSERT_TRUE(entries.ok()) << entries.status();
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].context, "menu");
    EXPECT_EQ((*entries)[0].source, "Open");
    EXPECT_EQ((*entries)[0].target, "Abrir");
    EXPECT_TRUE((*entries)[1].plural);
    EXPECT_EQ((*entries)[1].source, "file");
    EXPECT_EQ((*entries)[1].target, "archivo");
    EXPECT_FALSE((*entries)[2].plural);
    EXPECT_EQ((*entries)[2].target, "Guardar");
  }
}

TEST(MoCatalogueTest, RefusesDamagedFiles) {
  const std::string good = Mo({{"Save", "Guardar"}, {"Open", "Abrir"}});
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  std::string past_end = good;
  // The low byte of the first offset changes from 60 to 127 in a file of 84 bytes, so only the
  // per-string bounds check can notice it.
  past_end[28 + 4] = '\x7f';  // the first original's offset points far away
  std::string huge_count = good;
  // Byte 11 is the top byte of the little-endian count, which becomes 2 + 0x10000000. This has to
  // be refused by the table size check, before memory is reserved for that many entries.
  huge_count[8 + 3] = '\x10';
  const std::pair<std::string, std::string> cases[] = {
      {"", "shorter than the header"},
      {wrong_magic, "wrong magic"},
      {good.substr(0, good.size() - 3), "past the end"},
      {past_end, "past the end"},
      {huge_count, "past the end"},
  };
  for (const auto& [bytes, message] : cases) {
    auto entries = ParseMoCatalogue(bytes);
    ASSERT_FALSE(entries.ok()) << message;
    EXPECT_THAT(std::string(entries.status().message()), HasSubstr(message));
  }
  // With no strings the file is exactly the 28-byte header, the smallest size that is accepted.
  EXPECT_TRUE(ParseMoCatalogue(Mo({}))->empty());
}

TEST(PlainTextTest, KeepsPlainTextWithoutAcceleratorsAndSaysWhyOthersGo) {
  struct Case {
    const char* text;
    const char* plain;  // nullptr: dropped
    Drop why;
  };
  // Several rows are near misses that pin a boundary: "10%." and "5% + tax" stay while "%+d" goes,
  // a lone # stays while #PAGENUMBER# goes, and a leading underscore is an accelerator while one
  // inside "file_name" marks an identifier. The last row is a UTF-8 lead byte without its
  // continuation byte.
  const Case cases[] = {
      {"~Save Document", "Save Document", {}},
      {"_Open…", "Open…", {}},
      {"&Close", "Close", {}},
      {"Save _As", "Save As", {}},
      {"Fish && Chips", "Fish & Chips", {}},
      {"  Page 50 %  ", "Page 50 %", {}},
      {"Año", "Año", {}},
      {"Cannot open %s", nullptr, Drop::kFormat},
      {"%1$s of %2$s", nullptr, Drop::kFormat},
      {"%(count)d files", nullptr, Drop::kFormat},
      {"Line %.*s", nullptr, Drop::kFormat},
      {"%'d rows", nullptr, Drop::kFormat},
      {"Offset %+d", nullptr, Drop::kFormat},
      {"Value %#x", nullptr, Drop::kFormat},
      {"Grow 10%.", "Grow 10%.", {}},
      {"Up 5% + tax", "Up 5% + tax", {}},
      {"{0} selected", nullptr, Drop::kFormat},
      {"Set $HOME", nullptr, Drop::kFormat},
      {"\"Page \" & #PAGENUMBER#", nullptr, Drop::kFormat},
      {"Press # to dial", "Press # to dial", {}},
      {"<b>Bold</b>", nullptr, Drop::kMarkup},
      {"Tom &amp; Jerry", nullptr, Drop::kMarkup},
      {"one\ntwo", nullptr, Drop::kMultiLine},
      {"   ", nullptr, Drop::kEmpty},
      {"~", nullptr, Drop::kEmpty},
      {"...", nullptr, Drop::kNoLetters},
      {"file_name", nullptr, Drop::kIdentifier},
      {"\xC3(", nullptr, Drop::kNotUtf8},
  };
  for (const Case& c : cases) {
    // Starts at a reason that no row expects, so a PlainText that returned nothing without setting
    // `why` would be caught.
    Drop why = Drop::kPlural;
    const std::optional<std::string> plain = PlainText(c.text, &why);
    if (c.plain == nullptr) {
      EXPECT_FALSE(plain.has_value()) << c.text;
      EXPECT_EQ(why, c.why) << c.text << ": " << DropName(why);
    } else {
      EXPECT_EQ(plain.value_or("(dropped)"), c.plain);
    }
  }
  // One word plus kMaxWords more is one over the limit, the shortest text that must be refused.
  std::string long_text = "word";
  for (size_t k = 0; k < kMaxWords; ++k) long_text += " word";
  Drop why = Drop::kPlural;
  EXPECT_FALSE(PlainText(long_text, &why).has_value());
  EXPECT_EQ(why, Drop::kTooLong);
}

TEST(WordListTest, TakesEachAlternativesFirstSynonymWithoutNotes) {
  // The list has German on the left and English on the right, while the pairs come out with
  // English as the source. Alternatives are matched by position across the two sides, so "Hausbau"
  // goes with "house building".
  EXPECT_THAT(
      WordListPairs("Haus {n}; Häuser {pl} [arch.] | Hausbau {m} :: house; home | house building"),
      ElementsAre(::testing::FieldsAre("house", "Haus", ""),
                  ::testing::FieldsAre("house building", "Hausbau", "")));
  // Alternatives that are not parallel: only the first pair is taken.
  EXPECT_THAT(WordListPairs("Aal {m} | Aale {pl} :: eel"),
              ElementsAre(::testing::FieldsAre("eel", "Aal", "")));
  // Each line must yield nothing for a different cause: a comment, no "::", an abbreviation with a
  // slash, a long phrase, and a side that is empty once its note is removed.
  const char* nothing[] = {"# comment :: line", "no separator", "etw. tun / lassen :: to do",
                           "ein sehr langer Ausdruck hier :: a phrase", "(nur Notiz) :: note"};
  for (const char* line : nothing) EXPECT_TRUE(WordListPairs(line).empty()) << line;
}

TEST(TextTest, ModernSpellingAndFortuneSentences) {
  // Only the one-letter words á, é and ó lose their accent, in either case; "sí", "irá" and "allá"
  // keep theirs.
  EXPECT_EQ(ModernSpanishSpelling("Y dijo á ellas: Ó sí, é irá allá. Á él."),
            "Y dijo a ellas: O sí, e irá allá. A él.");
  // A single line break inside a sentence becomes a space, the "--" attribution is left out, and a
  // line holding just "%" separates two fortunes.
  EXPECT_THAT(FortuneSentences("Erster Satz.  Zweiter\nTeil? Ja\n\t\t-- Jemand\n%\nNoch einer!\n%\n"),
              ElementsAre("Erster Satz.", "Zweiter Teil?", "Ja", "Noch einer!"));
}

// Two registry files laid out as the office suite's: the English in one with the
// schema's other text around it, the Spanish in the other.
TEST(RegistryTest, PairsTheStringsAtTheSamePlace) {
  // The tag inside the XML comment has no closing partner, so a parser that did not skip comments
  // would lose its nesting. The integer property has no language and must not be collected.
  const std::string english = R"(<?xml version="1.0"?>
<oor:data xmlns:oor="http://openoffice.org/2001/registry">
 <!-- a comment with <node oor:name="x"> inside -->
 <oor:component-data oor:name="GenericCommands" oor:package="org.openoffice.Office.UI">
  <node oor:name="Commands">
   <node oor:name=".uno:Save" oor:op="replace">
    <prop oor:name="Label" oor:type="xs:string"><value xml:lang="en-US">~Save</value></prop>
    <prop oor:name="TooltipLabel"><value xml:lang="en-US">Save &amp; Close</value></prop>
    <prop oor:name="Properties" oor:type="xs:int"><value>1</value></prop>
   </node>
   <node oor:name=".uno:Open"><prop oor:name="Label"><value xml:lang="en-US">Open...</value>
   </prop></node>
   <node oor:name=".uno:Cut"><prop oor:name="Label"><value xml:lang="en-US">Cu~t</value>
   </prop></node>
   <node oor:name=".uno:Arg"><prop oor:name="Label"><value xml:lang="en-US">Page %1</value>
   </prop></node>
   <node oor:name=".uno:Empty"/>
  </node>
 </oor:component-data>
 <oor:component-data oor:name="Other" oor:package="org.openoffice.Office">
  <node oor:name="A"><prop oor:name="Label"><value xml:lang="en-US">Zoom</value></prop></node>
 </oor:component-data>
</oor:data>
)";
  const std::string spanish = R"(<?xml version="1.0"?>
<oor:data>
 <oor:component-data oor:name="GenericCommands" oor:package="org.openoffice.Office.UI">
  <node oor:name="Commands">
   <node oor:name=".uno:Save">
    <prop oor:name="Label"><value xml:lang="es">~Guardar</value></prop>
    <prop oor:name="TooltipLabel"><value xml:lang="es">Guardar y cerrar</value></prop>
   </node>
   <node oor:name=".uno:Open"><prop oor:name="Label"><value xml:lang="es">Abrir&#x2026;</value>
   <value xml:lang="de">&#214;ffnen</value></prop></node>
   <node oor:name=".uno:Arg"><prop oor:name="Label"><value xml:lang="es">P&#225;gina %1</value>
   </prop></node>
  </node>
 </oor:component-data>
</oor:data>
)";
  const absl::StatusOr<RegistryStrings> en = ParseRegistry(english, "en-US");
  const absl::StatusOr<RegistryStrings> es = ParseRegistry(spanish, "es");
  ASSERT_TRUE(en.ok()) << en.status();
  ASSERT_TRUE(es.ok()) << es.status();
  const auto& commands = es->at("org.openoffice.Office.UI.GenericCommands");
  // Strings are keyed by the node and property names joined with slashes, within a component named
  // by its package and name. Character references such as &#x2026; come out as UTF-8.
  EXPECT_EQ(commands.at("Commands/.uno:Open/Label"), "Abrir\xE2\x80\xA6");
  EXPECT_EQ(commands.at("Commands/.uno:Arg/Label"), "P\xC3\xA1gina %1");
  EXPECT_EQ(commands.size(), 4u);  // the German value is not Spanish
  // Two strings for Save and one each for Open, Cut and Arg; the self-closed node adds none.
  EXPECT_EQ(en->at("org.openoffice.Office.UI.GenericCommands").size(), 5u);
  size_t dropped[kDropReasons] = {};
  const std::vector<Package> packages = RegistryPackages("registry", *en, *es, dropped);
  ASSERT_EQ(packages.size(), 1u);  // "Other" has no Spanish
  EXPECT_EQ(packages[0].name, "registry/org.openoffice.Office.UI.GenericCommands");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const SentencePair& p : packages[0].pairs) pairs.emplace_back(p.source, p.target);
  // Cut is missing because it has no Spanish partner. Open comes before Save although the file has
  // them the other way round, which agrees with the order of their paths.
  EXPECT_THAT(pairs, ElementsAre(std::pair<std::string, std::string>("Open...",
                                                                     "Abrir\xE2\x80\xA6"),
                                 std::pair<std::string, std::string>("Save", "Guardar"),
                                 std::pair<std::string, std::string>("Save & Close",
                                                                     "Guardar y cerrar")));
  EXPECT_EQ(dropped[static_cast<size_t>(Drop::kFormat)], 1u);  // "Page %1"

  // An unclosed element, a mismatched closing tag, a tag cut short and a value cut short must each
  // fail the whole parse rather than return what was read so far.
  for (const char* bad :
       {"<node oor:name=\"a\">", "<a></b>", "<prop", "<value xml:lang=\"es\">x"}) {
    EXPECT_FALSE(ParseRegistry(bad, "es").ok()) << bad;
  }
}

// Eight packages of eleven pairs share the string "Cancel", and the given sets add a test pair, a
// training pair that matches it and a repeated verse. The final counts follow from where each of
// these is removed.
TEST(SplitTest, SplitsByWholePackageAndKeepsHeldOutSourcesOutOfTraining) {
  std::vector<Package> packages;
  for (int k = 0; k < 8; ++k) {
    Package p{"lo/module" + std::to_string(k), {}};
    for (int i = 0; i < 10; ++i) {
      p.pairs.push_back({"text " + std::to_string(k) + "." + std::to_string(i), "texto", ""});
    }
    p.pairs.push_back({"Cancel", "Cancelar", ""});  // every package has it
    packages.push_back(std::move(p));
  }
  Split given;
  given.test = {{"OK", "Aceptar", ""}};
  given.train = {{"ok", "vale", ""},
                 {"In the beginning", "En el principio", ""},
                 {"In the beginning", "En el principio", ""}};
  SplitOptions options;
  options.dev_pairs = 20;
  options.max_share = 0.5;
  const Split split = SplitByPackage(packages, given, options);
  // Two whole packages of 11 pairs reach 20; the shared string stays in dev only.
  ASSERT_EQ(split.dev_packages.size(), 2u);
  // Two packages hold 22 pairs, and the second "Cancel" is a repeat, which leaves 21.
  EXPECT_EQ(split.dev.size(), 21u);
  EXPECT_EQ(split.test.size(), 1u);
  for (const SentencePair& p : split.train) {
    EXPECT_NE(p.source, "Cancel");
    EXPECT_NE(p.source, "ok");  // case-folded match with the test set
    for (const std::string& name : split.dev_packages) {
      // Character 5 of "text 3.7" is the package digit, as is the last character of "lo/module3",
      // so no training text may come from a dev package. The verse has a letter there and cannot
      // match.
      EXPECT_NE(p.source.substr(5, 1), name.substr(name.size() - 1));
    }
  }
  // Six packages keep ten pairs each after "Cancel" goes, and the verse counts once: 61.
  EXPECT_EQ(split.train.size(), 6u * 10 + 1);
  EXPECT_EQ(split.repeats_dropped, 2u);  // "Cancel" in dev, the verse in train
  EXPECT_EQ(split.overlap_dropped, 7u);  // "Cancel" of six train packages and "ok"
}

TEST(PinnedCatalogueTest, ReadsThePinnedOnesAndNamesTheOthers) {
  // Fields are separated by tabs; the comment line and the blank line give no entries, so six
  // lines make four.
  const absl::StatusOr<std::vector<PinnedCatalogue>> list = ParseCatalogueList(
      "# language, source, package, domain\n"
      "es\tsystem\tcoreutils\tcoreutils\n"
      "es\tsystem\ttar\ttar\n"
      "\n"
      "de\tsystem\tgrep\tgrep\n"
      "es\toffice\tlibreoffice-l10n-es\tsw\n");
  ASSERT_TRUE(list.ok()) << list.status();
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[1].package, "tar");

  // gawk came with another program; tar is not on this machine; grep is pinned for German
  // and sw for the other source only.
  const PinnedChoice choice =
      ChoosePinned({"coreutils", "gawk", "grep", "sw"}, *list, "es", "system");
  EXPECT_THAT(choice.read, ElementsAre(0u));
  ASSERT_EQ(choice.missing.size(), 1u);
  EXPECT_EQ(choice.missing[0].domain, "tar");
  EXPECT_THAT(choice.unlisted, ElementsAre("gawk", "grep", "sw"));

  for (const char* bad : {"es\tsystem\tcoreutils\n", "es system coreutils coreutils\n",
                          "es\tsystem\t\tcoreutils\n", "es\ta\tb\tc\td\n"}) {
    const auto parsed = ParseCatalogueList(std::string("# head\n") + bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_THAT(parsed.status().message(), HasSubstr("line 2")) << bad;
  }
}

// The list the packages are built from, in the shape the tool reads, every source of it one
// the build script names.
TEST(PinnedCatalogueTest, TheCheckedInListReads) {
  const auto text = lexora::file::GetContents(
      lexora::testing::PathFromEnvironment("LEXORA_SOURCE_DIR") + "/scripts/catalogues.tsv");
  ASSERT_TRUE(text.ok()) << text.status();
  const absl::StatusOr<std::vector<PinnedCatalogue>> list = ParseCatalogueList(*text);
  ASSERT_TRUE(list.ok()) << list.status();
  for (const PinnedCatalogue& c : *list) {
    EXPECT_TRUE(c.language == "es" || c.language == "de") << c.language;
    EXPECT_TRUE(c.source == "office" || c.source == "system") << c.source;
  }
  for (const char* language : {"es", "de"}) {
    for (const char* source : {"office", "system"}) {
      // With no catalogue present, every pinned entry for the language and source is reported
      // missing, so a non-empty result proves the list has at least one for each combination.
      EXPECT_FALSE(ChoosePinned({}, *list, language, source).missing.empty())
          << language << "/" << source;
    }
  }
}

}  // namespace
}  // namespace lexora::corpus
