/*
 * Exercises LanguageCode as a value: its text, the offsets into that text, parent chains,
 * extensions, copying, printing and memory estimates. Build lays out a tag from Parts without
 * using the tag parser, records where each piece lies, and passes text and offsets to one of two
 * LanguageCode factories; Code is its short form for language, script and region. The tests
 * compare what the accessors cut out of the text with literal strings, so an offset wrong by one
 * shows up as a wrong subtag.
 */
#include "i18n/identifiers/languagecode.h"

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/identifiers/scriptcodeconverter.h"

namespace i18n_identifiers {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Stands for an absent script. It lies just past the script codes, so it must be tested for before
// a script's text is looked up.
constexpr ScriptCode kNoScript = static_cast<ScriptCode>(kNumScriptCodes);

// The parts of a tag, assembled the way the converter lays out canonical strings. The
// expected strings in the tests are written out by hand.
struct Parts {
  // Designated initializers must follow this member order; members that a test leaves out keep
  // their empty defaults.
  std::string language{};
  ScriptCode script = kNoScript;
  std::string region{};
  std::vector<std::string> variants{};
  std::optional<LanguageCode> transform_language{};
  std::vector<std::pair<std::string, std::string>> transform_fields{};  // sorted by key
  std::vector<std::pair<std::string, std::string>> options{};  // sorted by key
  std::string private_use{};
};

// Appends the present parts to one string and notes offsets on the way. For zh, Hant and TW the
// text is "zh-Hant-TW", with language_end 2, parent_end 7, region_start 8 and a region length of
// 2.
LanguageCode Build(const Parts& parts) {
  std::string text = parts.language;
  const int language_end = static_cast<int>(text.size());
  int parent_end = 0;
  if (parts.script != kNoScript) {
    text += "-" + std::string(ScriptCodeConverter::GetSingleton()->ToOther(parts.script));
    // The parent is the prefix that ends here. Each later part of the base moves the mark to the
    // text's length before that part, so the last part present wins; a bare language keeps 0,
    // whose parent is the root.
    parent_end = language_end;
  }
  int region_start = 0;
  if (!parts.region.empty()) {
    parent_end = static_cast<int>(text.size());
    region_start = parent_end + 1;
    text += "-" + parts.region;
  }
  auto extra = std::make_unique<LanguageCode::Extra>();
  std::vector<LanguageCode::Extra::StringView> variants;
  // Set once, before the loop, so that the parent drops all variants in one step rather than one
  // at a time.
  if (!parts.variants.empty()) parent_end = static_cast<int>(text.size());
  for (const std::string& variant : parts.variants) {
    // Taken before the hyphen is appended, hence the + 1. For "ca-VALENCIA" the variant starts at
    // 3 and has length 8.
    variants.push_back({text.size() + 1, variant.size()});
    text += "-" + variant;
  }
  extra->variants.assign(variants.begin(), variants.end());
  // Variant offsets count from the start of the text, but those of extension fields count from
  // here, so they stay right when the base in front of them gets shorter.
  const size_t base_end = text.size();
  extra->base_end = base_end;
  auto add_fields = [&](const auto& fields, auto& list) {
    for (const auto& [key, value] : fields) {
      // In "en-t-ja-m0-abc" the base ends at 2 and the key m0 stands at 8, so its start is stored
      // as 6. A key without a value keeps zeros for the value and adds no second hyphen.
      LanguageCode::Extra::KeyValue kv{text.size() + 1 - base_end, key.size(), 0, 0};
      text += "-" + key;
      if (!value.empty()) {
        kv.value_start = text.size() + 1 - base_end;
        kv.value_length = value.size();
        text += "-" + value;
      }
      // Pushing at the front leaves the list in descending key order, which is also how the
      // converter builds it.
      list.push_front(kv);
    }
  };
  if (parts.transform_language || !parts.transform_fields.empty()) {
    text += "-t";
    if (parts.transform_language) {
      text += "-" + std::string(parts.transform_language->ToString());
      extra->transform_language = std::make_unique<LanguageCode>(*parts.transform_language);
    }
    add_fields(parts.transform_fields, extra->transform_options);
  }
  if (!parts.options.empty()) {
    text += "-u";
    add_fields(parts.options, extra->options);
  }
  if (!parts.private_use.empty()) {
    text += "-x-";
    // The hyphen after the x is already in the text, so no + 1 is needed here, unlike for keys and
    // variants.
    extra->private_use_start = text.size() - base_end;
    extra->private_use_length = parts.private_use.size();
    text += parts.private_use;
  }
  const int region_length = static_cast<int>(parts.region.size());
  // Variants need the extra for their offsets even when no extension follows them, so a short text
  // alone does not make a code inline.
  if (parts.variants.empty() && text.size() == base_end) {
    return LanguageCode::CreateInline(text, language_end, parent_end, parts.script,
                                      region_start, region_length);
  }
  extra->canonicalized = text;
  return LanguageCode::CreateWithExtra(std::move(extra), language_end, parent_end,
                                       parts.script, region_start, region_length);
}

LanguageCode Code(std::string language, ScriptCode script = kNoScript, std::string region = "") {
  return Build({.language = std::move(language), .script = script, .region = std::move(region)});
}

// The root is its own parent and its own language subtag, so a loop that climbs parents has to
// test for the root itself. "und" is a separate value with a text of three letters.
TEST(LanguageCodeTest, Constants) {
  const LanguageCode& root = LanguageCode::ROOT();
  EXPECT_EQ(root.ToString(), "");
  EXPECT_EQ(root.parent(), root);
  EXPECT_EQ(root.language_subtag(), root);
  EXPECT_EQ(root.written_language(), root);
  EXPECT_EQ(&LanguageCode::ROOT(), &root);

  const LanguageCode& und = LanguageCode::UNDEFINED();
  EXPECT_EQ(und.ToString(), "und");
  EXPECT_EQ(und.language_end(), 3);
  EXPECT_NE(und, root);
  EXPECT_EQ(und.language_subtag(), und);
  EXPECT_EQ(LanguageCode(), root);
}

// The text constructor fills in no offsets: a full tag reads back unchanged, yet reports no
// script, no region and a language end of 0.
TEST(LanguageCodeTest, TextConstructorStoresTextUnparsed) {
  const LanguageCode code("zh-Hant-TW");
  EXPECT_EQ(code.ToString(), "zh-Hant-TW");
  EXPECT_EQ(code.language_end(), 0);
  EXPECT_FALSE(code.has_script());
  EXPECT_FALSE(code.has_region());
  EXPECT_EQ(LanguageCode("abcdefghijkl").ToString(), "abcdefghijkl");  // 12 fit
}

// The check wants a length below the size of the buffer, so twelve characters pass and these
// thirteen do not. The message is matched as a regular expression, hence the escaped parentheses.
TEST(LanguageCodeDeathTest, InlineTextLongerThanTwelveStopsTheProcess) {
  EXPECT_DEATH(LanguageCode("abcdefghijklm"), "Check failed: length < sizeof\\(canonicalized\\)");
}

TEST(LanguageCodeTest, Subtags) {
  const LanguageCode zh_hant_tw = Code("zh", ScriptCode::kHant, "TW");
  const LanguageCode es_419 = Code("es", kNoScript, "419");
  // One built code with its expected text, language subtag, written language and region; "ZZ" is
  // the region expected of a code that has none.
  struct Case {
    LanguageCode code;
    const char* text;
    const char* language;
    const char* written;
    const char* region;
  } cases[] = {
      {Code("en"), "en", "en", "en", "ZZ"},
      {Code("en", kNoScript, "US"), "en-US", "en", "en", "US"},
      {Code("zh", ScriptCode::kHant), "zh-Hant", "zh", "zh-Hant", "ZZ"},
      {zh_hant_tw, "zh-Hant-TW", "zh", "zh-Hant", "TW"},
      {es_419, "es-419", "es", "es", "419"},
      {Code("yue", ScriptCode::kHant, "HK"), "yue-Hant-HK", "yue", "yue-Hant", "HK"},
      {Build({.language = "ca", .variants = {"VALENCIA"}}), "ca-VALENCIA", "ca", "ca", "ZZ"},
      {Build({.language = "ar", .private_use = "gulf"}), "ar-x-gulf", "ar", "ar", "ZZ"},
      // A code whose language is too short to stand alone.
      {Build({.language = "x", .private_use = "abc"}), "x-x-abc", "und", "und", "ZZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.code.ToString(), c.text);
    EXPECT_EQ(c.code.language_subtag().ToString(), c.language);
    EXPECT_EQ(c.code.written_language().ToString(), c.written);
    EXPECT_EQ(c.code.region_subtag(), RegionCode(c.region));
  }
  // The shortened code needs offsets of its own: "zh-Hant" has its parent at 2, while the code it
  // came from has it at 7.
  const LanguageCode written = zh_hant_tw.written_language();
  EXPECT_EQ(written.parent_end(), 2);
  EXPECT_EQ(written.script_code(), ScriptCode::kHant);
  EXPECT_FALSE(written.has_region());
  EXPECT_FALSE(zh_hant_tw.language_subtag().has_script());

  // A string of three characters or fewer is its own language subtag, whatever its fields.
  EXPECT_EQ(LanguageCode("a-b").language_subtag().ToString(), "a-b");
}

TEST(LanguageCodeTest, ParentChains) {
  auto chain = [](LanguageCode code) {
    std::vector<std::string> result;
    // The bound of six steps ends the loop even if parent() never reached the root; the test then
    // fails on the list instead of hanging.
    for (int i = 0; i < 6 && code != LanguageCode::ROOT(); ++i) {
      code = code.parent();
      result.emplace_back(code.ToString());
    }
    return result;
  };
  EXPECT_THAT(chain(Code("en", kNoScript, "US")), ElementsAre("en", ""));
  EXPECT_THAT(chain(Code("en")), ElementsAre(""));
  EXPECT_THAT(chain(Code("zh", ScriptCode::kHant, "TW")), ElementsAre("zh-Hant", "zh", ""));
  // With nothing but a language in its base, the code goes straight to the root, and the
  // private-use part goes with it.
  EXPECT_THAT(chain(Build({.language = "ar", .private_use = "gulf"})), ElementsAre(""));
  EXPECT_THAT(chain(Build({.language = "sl",
                           .script = ScriptCode::kLatn,
                           .region = "IT",
                           .variants = {"NEDIS", "ROZAJ"}})),
              ElementsAre("sl-Latn-IT", "sl-Latn", "sl", ""));
  // Extensions outlive the loss of variant and region, and vanish in the last step only. The three
  // parts of the base give a chain of three: without POSIX, without US, then the root.
  EXPECT_THAT(chain(Build({.language = "en",
                           .region = "US",
                           .variants = {"POSIX"},
                           .options = {{"ca", "gregory"}},
                           .private_use = "a-b"})),
              ElementsAre("en-US-u-ca-gregory-x-a-b", "en-u-ca-gregory-x-a-b", ""));

  const LanguageCode zh_hant = Code("zh", ScriptCode::kHant).parent();
  EXPECT_FALSE(zh_hant.has_script());
  // Once the variant is gone nothing needs the extra, so the parent is an inline code again, with
  // its own parent_end of 2.
  const LanguageCode sl_it = Build({.language = "sl", .region = "IT", .variants = {"NEDIS"}});
  const LanguageCode parent = sl_it.parent();
  EXPECT_EQ(parent.region_subtag(), RegionCode("IT"));
  EXPECT_EQ(parent.parent_end(), 2);
  EXPECT_FALSE(parent.has_extra());
  EXPECT_THAT(parent.variants(), IsEmpty());
}

TEST(LanguageCodeTest, ParentKeepsExtensionsAndTheirIndices) {
  const LanguageCode code = Build({.language = "de",
                                   .region = "CH",
                                   .variants = {"1996"},
                                   .transform_language = Code("en"),
                                   .transform_fields = {{"m0", "ungegn"}},
                                   .options = {{"ca", "gregory"}, {"kn", ""}},
                                   .private_use = "twain"});
  ASSERT_EQ(code.ToString(), "de-CH-1996-t-en-m0-ungegn-u-ca-gregory-kn-x-twain");
  const LanguageCode parent = code.parent();
  ASSERT_EQ(parent.ToString(), "de-CH-t-en-m0-ungegn-u-ca-gregory-kn-x-twain");
  // The parent's text is five characters shorter, having lost "-1996", yet both codes must give
  // the same fields, transform language and region.
  for (const LanguageCode* c : {&code, &parent}) {
    SCOPED_TRACE(c->ToString());
    EXPECT_THAT(c->options(), ElementsAre(Pair("ca", "gregory"), Pair("kn", "")));
    EXPECT_THAT(c->transform_options(), ElementsAre(Pair("m0", "ungegn")));
    EXPECT_EQ(c->private_use(), "twain");
    ASSERT_TRUE(c->transform_language().has_value());
    EXPECT_EQ(c->transform_language()->ToString(), "en");
    EXPECT_EQ(c->region_subtag(), RegionCode("CH"));
  }
  EXPECT_THAT(code.variants(), ElementsAre("1996"));
  EXPECT_THAT(parent.variants(), IsEmpty());
  EXPECT_EQ(parent.parent().ToString(), "de-t-en-m0-ungegn-u-ca-gregory-kn-x-twain");
}

// Without an extra, these accessors must give empty results rather than reach through a pointer
// that is not there.
TEST(LanguageCodeTest, AccessorsOfAnInlineCode) {
  const LanguageCode code = Code("en", kNoScript, "US");
  EXPECT_FALSE(code.has_extra());
  EXPECT_THAT(code.variants(), IsEmpty());
  EXPECT_THAT(code.options(), IsEmpty());
  EXPECT_THAT(code.transform_options(), IsEmpty());
  EXPECT_FALSE(code.transform_language().has_value());
  EXPECT_EQ(code.private_use(), "");
}

TEST(LanguageCodeTest, EqualityComparesCanonicalStringsOnly) {
  const LanguageCode built = Code("en", kNoScript, "US");
  const LanguageCode copy = built;
  EXPECT_EQ(copy, built);
  EXPECT_EQ(LanguageCode("en-US"), built);  // other fields differ, strings agree
  EXPECT_NE(LanguageCode("en-us"), built);  // case-sensitive
  EXPECT_NE(Code("en"), built);
}

// The source lives on the heap so that resetting it really frees its extra; a copy that shared the
// extra would then read freed memory.
TEST(LanguageCodeTest, CopiesAreDeepAndMovesLeaveSafeSources) {
  auto source = std::make_unique<LanguageCode>(
      Build({.language = "en", .variants = {"FONIPA"}, .private_use = "twain"}));
  LanguageCode copy(*source);
  LanguageCode assigned = Code("fr");
  assigned = *source;
  ASSERT_TRUE(copy.has_extra());
  EXPECT_NE(copy.extra(), source->extra());
  source.reset();
  EXPECT_EQ(copy.ToString(), "en-FONIPA-x-twain");
  EXPECT_EQ(assigned.ToString(), "en-FONIPA-x-twain");
  EXPECT_THAT(copy.variants(), ElementsAre("FONIPA"));

  LanguageCode& self = assigned;
  // Assigning a code to itself must keep its text; an assignment that released its own extra
  // before copying from the source would lose it.
  assigned = self;
  EXPECT_EQ(assigned.ToString(), "en-FONIPA-x-twain");

  LanguageCode moved(std::move(copy));
  EXPECT_EQ(moved.ToString(), "en-FONIPA-x-twain");
  EXPECT_FALSE(copy.has_extra());  // NOLINT: a moved-from code may be destroyed or reused
  copy = Code("de");
  EXPECT_EQ(copy.ToString(), "de");
  LanguageCode target = Code("ja");
  target = std::move(moved);
  EXPECT_EQ(target.ToString(), "en-FONIPA-x-twain");
}

// The stream operator for pointers prints the code pointed to, or the word nullptr, so a null
// pointer can be logged.
TEST(LanguageCodeTest, Printing) {
  std::ostringstream os;
  const LanguageCode code = Code("zh", ScriptCode::kHant);
  const LanguageCode* null_code = nullptr;
  os << null_code << " " << &code << " " << code;
  EXPECT_EQ(os.str(), "nullptr zh-Hant zh-Hant");
}

// The two sums come to 130 and 212 bytes. They follow the layout of the code and its extra, so a
// change to either type has to be matched here.
TEST(LanguageCodeTest, EstimateMemoryOwned) {
  EXPECT_EQ(EstimateMemoryOwned(Code("en", kNoScript, "US")), 16u);
  // "en-FONIPA-x-twain" is 17 characters, so 18 bytes with the NUL.
  EXPECT_EQ(EstimateMemoryOwned(Build({.language = "en",
                                       .variants = {"FONIPA"},
                                       .private_use = "twain"})),
            16u + 72 + 18 + 24);
  // "en-t-ja-m0-abc-u-ca-gregory": 28 bytes; two keywords; an inline transform language.
  EXPECT_EQ(EstimateMemoryOwned(Build({.language = "en",
                                       .transform_language = Code("ja"),
                                       .transform_fields = {{"m0", "abc"}},
                                       .options = {{"ca", "gregory"}}})),
            16u + 72 + 28 + 2 * 40 + 16);
}

}  // namespace
}  // namespace i18n_identifiers
