/*
 * Pins down how the generated service messages behave and what the helpers over them return. The
 * message tests compare serialised bytes and presence: field order, unknown enum values, map
 * entries, oneof switching and merging. The expected bytes are spelled out through Bytes, so a
 * changed field number or wire type shows up as a failed comparison. The remaining tests cover
 * enum names and ranges, language matching, package ids and the equality of dictionary specs.
 */
#include <string>

#include "gtest/gtest.h"
#include "translating/offline/service/service.pb.h"
#include "translating/offline/service/service_util.h"

namespace translating::offline::service {
namespace {

// Built byte by byte so that zero bytes are kept; a plain C string would end at the first one.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST(ServiceMessagesTest, RequestWireBytes) {
  TranslateRequest request;
  request.set_text("a");
  // A tag is the field number times 8 plus the wire type: 0x0A is field 1 with a length, 0x28 is
  // field 5 as a varint.
  EXPECT_EQ(request.SerializeAsString(), Bytes({0x0A, 0x01, 0x61}));
  request.set_split_sentences(true);
  EXPECT_EQ(request.SerializeAsString(), Bytes({0x0A, 0x01, 0x61, 0x28, 0x01}));

  // What the front end sends: fields 1, 3, 4 and 5 present, 2 unset.
  TranslateRequest front_end;
  front_end.set_text("a");
  // Setting false is not the same as leaving the field unset: presence is tracked, so the zero
  // goes out on the wire.
  front_end.set_return_transliteration(false);
  front_end.set_return_lexicon(false);
  front_end.set_split_sentences(true);
  EXPECT_EQ(front_end.SerializeAsString(),
            Bytes({0x0A, 0x01, 0x61, 0x18, 0x00, 0x20, 0x00, 0x28, 0x01}));
}

TEST(ServiceMessagesTest, ResponseWireBytes) {
  TranslateResponse response;
  response.set_translation("x");
  response.set_result(RESULT_SUCCESS);
  // Touching the sub-message makes it present, so it is written as 0x2A 0x00, field 5 with no
  // content.
  response.mutable_execution_info();
  EXPECT_EQ(response.SerializeAsString(), Bytes({0x0A, 0x01, 0x78, 0x20, 0x01, 0x2A, 0x00}));

  response.mutable_execution_info()->set_source(SOURCE_TARLIN);
  // Each level adds a tag and a length: the item holds 3 + 3 = 6 bytes, so the lexicon around it
  // holds 2 + 6 = 8.
  TranslateResponse::LexiconItem* item = response.mutable_lexicon()->add_items();
  item->set_part_of_speech("n");
  item->add_translations("t");
  // Known fields go out in field-number order whatever order they were set in.
  EXPECT_EQ(response.SerializeAsString(),
            Bytes({0x0A, 0x01, 0x78,                                      // 1 translation
                   0x1A, 0x08, 0x0A, 0x06, 0x0A, 0x01, 0x6E, 0x12, 0x01, 0x74,  // 3 lexicon
                   0x20, 0x01,                                            // 4 result
                   0x2A, 0x02, 0x08, 0x06}));                             // 5 execution_info
}

TEST(ServiceMessagesTest, OutOfRangeEnumIsKeptAsUnknownField) {
  // The last two bytes set field 4 to 12, outside the enum. The parse succeeds, the field reads as
  // unset, and the raw value is written back unchanged.
  const std::string wire = Bytes({0x0A, 0x01, 0x78, 0x20, 0x0C});
  TranslateResponse response;
  ASSERT_TRUE(response.ParseFromString(wire));
  EXPECT_FALSE(response.has_result());
  EXPECT_EQ(response.result(), RESULT_DEFAULT);
  EXPECT_EQ(response.SerializeAsString(), wire);

  ExecutionInfo info;
  ASSERT_TRUE(info.ParseFromString(Bytes({0x08, 0x07})));
  EXPECT_FALSE(info.has_source());
  EXPECT_EQ(info.SerializeAsString(), Bytes({0x08, 0x07}));
}

TEST(ServiceMessagesTest, StringsAreNotCheckedForUtf8) {
  TranslateRequest request;
  // 0xC3 opens a two-byte sequence that 0x28 cannot continue, yet the text is kept as it came. The
  // rule file of STTRapidResponse refuses such bytes.
  ASSERT_TRUE(request.ParseFromString(Bytes({0x0A, 0x02, 0xC3, 0x28})));
  EXPECT_EQ(request.text(), Bytes({0xC3, 0x28}));
}

TEST(ServiceMessagesTest, DictSpecDefaultsAndMaps) {
  DictSpec spec;
  EXPECT_FALSE(spec.has_dictionary_version());
  EXPECT_EQ(spec.dictionary_version(), "25");
  EXPECT_EQ(spec.SerializeAsString(), "");
  (*spec.mutable_package_checksums())["merged_dict_de_en_25_both.bin"] = "ab";
  // 0x5A is field 11. The map entry takes 35 bytes (0x23): 2 + 29 for the key and 2 + 2 for the
  // value.
  EXPECT_EQ(spec.SerializeAsString(),
            Bytes({0x5A, 0x23, 0x0A, 0x1D}) + "merged_dict_de_en_25_both.bin" +
                Bytes({0x12, 0x02}) + "ab");
}

TEST(ServiceMessagesTest, PackageInfoOneofTakesTheLastMember) {
  DictSpec::PackageInfo info;
  info.set_directory_path("/pkg");
  EXPECT_EQ(info.file_info_case(), DictSpec::PackageInfo::kDirectoryPath);
  auto* map = new CaskholdFileURIMap;
  (*map->mutable_file_uris())["a"] = "file:/a";
  // Ownership of the map passes to info, which also drops the directory path, since a oneof holds
  // one member at a time.
  info.set_allocated_caskhold_file_uri_map(map);
  EXPECT_EQ(info.file_info_case(), DictSpec::PackageInfo::kCaskholdFileUriMap);
  EXPECT_FALSE(info.has_directory_path());
  EXPECT_EQ(info.directory_path(), "");
  info.set_allocated_caskhold_file_uri_map(nullptr);
  EXPECT_EQ(info.file_info_case(), DictSpec::PackageInfo::FILE_INFO_NOT_SET);

  DictSpec::PackageInfo source;
  source.set_directory_path("/other");
  // The two messages hold different members here; the merge takes the member of its source, so the
  // path replaces the map.
  info.mutable_caskhold_file_uri_map();
  info.MergeFrom(source);
  EXPECT_EQ(info.directory_path(), "/other");
}

TEST(ServiceMessagesTest, MergeAndSelfCopy) {
  DictSpec a;
  a.set_source_language("de");
  (*a.mutable_package_checksums())["x"] = "1";
  DictSpec b;
  b.set_target_language("en");
  (*b.mutable_package_checksums())["x"] = "2";
  (*b.mutable_package_checksums())["y"] = "3";
  // Fields set in b win and unset ones leave a alone. Map entries merge by key: "x" is overwritten
  // and "y" is added, hence 2 entries.
  a.MergeFrom(b);
  EXPECT_EQ(a.source_language(), "de");
  EXPECT_EQ(a.target_language(), "en");
  EXPECT_EQ(a.package_checksums().at("x"), "2");
  EXPECT_EQ(a.package_checksums().size(), 2u);
  // CopyFrom clears its target before merging, so a self-copy has to do nothing or the language
  // would be lost.
  a.CopyFrom(a);
  EXPECT_EQ(a.source_language(), "de");

  TranslateResponse r1, r2;
  r1.mutable_lexicon()->add_items()->add_translations("a");
  r2.mutable_lexicon()->add_items()->add_translations("b");
  r1.MergeFrom(r2);
  EXPECT_EQ(r1.lexicon().items_size(), 2);
}

TEST(ServiceEnumsTest, NamesAndParsing) {
  EXPECT_TRUE(Result_IsValid(0));
  EXPECT_TRUE(Result_IsValid(9));
  EXPECT_FALSE(Result_IsValid(10));
  EXPECT_FALSE(Result_IsValid(-1));
  EXPECT_TRUE(Source_IsValid(6));
  EXPECT_FALSE(Source_IsValid(7));
  EXPECT_EQ(Result_Name(RESULT_ERROR_NOT_READY), "RESULT_ERROR_NOT_READY");
  EXPECT_EQ(Result_Name(static_cast<Result>(10)), "");
  EXPECT_EQ(Source_Name(SOURCE_MULTIPLE_SENTENCES), "SOURCE_MULTIPLE_SENTENCES");

  Source source = SOURCE_TARLIN;
  EXPECT_TRUE(Source_Parse("SOURCE_STT", &source));
  EXPECT_EQ(source, SOURCE_STT);
  source = SOURCE_TARLIN;
  // Names match case-sensitively, and a failed parse leaves the output alone, which is why source
  // is reset first.
  EXPECT_FALSE(Source_Parse("source_stt", &source));
  EXPECT_EQ(source, SOURCE_TARLIN);
  Result result = RESULT_SUCCESS;
  EXPECT_FALSE(Result_Parse("RESULT_UNKNOWN", &result));
  EXPECT_EQ(result, RESULT_SUCCESS);
}

TEST(ServiceUtilTest, IsFromCJK) {
  struct Case {
    const char* source;
    bool cjk;
  } cases[] = {{"ja", true},     {"ko", true},     {"zh", true},     {"zh-Hans", true},
               {"zh-Hant", true}, {"zh-TW", false}, {"ZH", false},    {"zh-hans", false},
               {"ja-JP", false},  {"de", false},    {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    DictSpec spec;
    spec.set_source_language(c.source);
    EXPECT_EQ(IsFromCJK(spec), c.cjk);
  }
  EXPECT_FALSE(IsFromCJK(DictSpec()));
}

TEST(ServiceUtilTest, PackageId) {
  EXPECT_EQ(GetPackageId("en", "de"), "de_en");
  EXPECT_EQ(GetPackageId("fr", "en"), "en_fr");
  EXPECT_EQ(GetPackageId("en", "en"), "en_en");
  // A code that is a prefix of the other sorts first.
  EXPECT_EQ(GetPackageId("zh-Hant", "zh"), "zh_zh-Hant");
  DictSpec spec;
  spec.set_source_language("iw");
  spec.set_target_language("en");
  EXPECT_EQ(GetPackageId(spec), "en_iw");
}

TEST(ServiceUtilTest, DictSpecEquivalent) {
  DictSpec base;
  base.set_source_language("de");
  base.set_target_language("en");
  base.set_dictionary_dir("/models/de_en");

  DictSpec with_version = base;
  with_version.set_dictionary_version("25");
  EXPECT_TRUE(DictSpecEquivalent(base, with_version));

  DictSpec other_version = base;
  other_version.set_dictionary_version("24");
  EXPECT_FALSE(DictSpecEquivalent(base, other_version));

  DictSpec other_rules = base;
  other_rules.set_nmt_rapid_response_rules_path("/rules.pb.bin");
  other_rules.set_source_translit_rules_path("/t");
  (*other_rules.mutable_package_checksums())["f"] = "0";
  other_rules.mutable_packages()->mutable_package_5()->set_directory_path("/d");
  EXPECT_TRUE(DictSpecEquivalent(base, other_rules));

  DictSpec empty_dir = base;
  empty_dir.clear_dictionary_dir();
  DictSpec explicit_empty_dir = base;
  explicit_empty_dir.set_dictionary_dir("");
  EXPECT_TRUE(DictSpecEquivalent(empty_dir, explicit_empty_dir));

  const auto differs = [&](auto mutate) {
    DictSpec changed = base;
    mutate(changed);
    // Tested in both argument orders, so a comparison that is not symmetric fails.
    return !DictSpecEquivalent(base, changed) && !DictSpecEquivalent(changed, base);
  };
  EXPECT_TRUE(differs([](DictSpec& s) { s.set_source_language("fr"); }));
  EXPECT_TRUE(differs([](DictSpec& s) { s.set_target_language("de"); }));
  EXPECT_TRUE(differs([](DictSpec& s) { s.set_dictionary_dir("/models/other"); }));
  EXPECT_TRUE(differs([](DictSpec& s) { s.set_extra_key_1("k"); }));
  EXPECT_TRUE(differs([](DictSpec& s) { s.set_extra_key_2("k"); }));
  // The explicit length keeps the zero byte; a comparison that stopped there would see "de" on
  // both sides.
  EXPECT_TRUE(differs([](DictSpec& s) { s.set_source_language(std::string("de\0", 3)); }));
}

}  // namespace
}  // namespace translating::offline::service
