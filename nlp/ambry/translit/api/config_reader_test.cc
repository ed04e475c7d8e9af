/*
 * Checks the compiled-in configurations twice over: as raw bytes, then through the reader. The
 * byte tests rebuild each file with a small encoder, so that a change in content, order or field
 * layout shows up. The reader tests load a service and compare the method and store it resolves
 * for a list of tags, which covers overrides, fallbacks and unconfigured tags. Tables are kept for
 * the whole process, so a test that looks at log output depends on which services were loaded
 * before it.
 */
#include "nlp/ambry/translit/api/config_reader.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/file.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ambry/translit/api/portable_init.h"

namespace translit::api {
namespace {

using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;

// An encoder of Config written from the message layout alone, independent of protoc.
struct WireEntry {
  std::string src, tgt;
  int method = 0;
  std::string store;
};

// Encodes a length-delimited field: a key byte of field number and wire type 2, a length byte,
// then the content. Field(1, "ja") gives 0a 02 6a 61. The key fits in one byte only for field
// numbers up to 15.
std::string Field(int number, const std::string& bytes) {
  std::string out(1, static_cast<char>(number << 3 | 2));
  out += static_cast<char>(bytes.size());  // every entry is shorter than 128 bytes
  return out + bytes;
}

std::string EncodeConfig(const std::vector<WireEntry>& entries, const std::string& store) {
  std::string out;
  for (const WireEntry& e : entries) {
    std::string entry;
    // Unset values are left out altogether rather than written as empty fields, because the result
    // is compared with the embedded file byte for byte.
    if (!e.src.empty()) entry += Field(1, e.src);
    if (!e.tgt.empty()) entry += Field(2, e.tgt);
    // The key of field 3 with wire type 0, a varint: 3 << 3 | 0 = 0x18. A method below 128 takes a
    // single byte after it.
    if (e.method != 0) entry += std::string{0x18, static_cast<char>(e.method)};
    if (!e.store.empty()) entry += Field(4, e.store);
    out += Field(1, entry);
  }
  // Written last because the fields of the message stand in order of their numbers: the entries
  // are field 1, the default store is field 2.
  if (!store.empty()) out += Field(2, store);
  return out;
}

// Makes one entry for each code of a list separated by a comma and a space, all with the same
// target, method and store.
std::vector<WireEntry> Group(const char* codes, const std::string& tgt, int method,
                             const std::string& store) {
  std::vector<WireEntry> entries;
  for (absl::string_view code : absl::StrSplit(codes, ", ")) {
    entries.push_back({std::string(code), tgt, method, store});
  }
  return entries;
}

// Returns the mounted file of a service. A failed read is recorded without stopping the test, and
// the empty result then fails the caller's size check too.
std::string ReadEmbedded(const std::string& service) {
  nlp_ambry::utils::PortableInitCorvane();
  auto bytes = lexora::file::GetContents(std::string(kConfigPath) + "/" + service + ".binarypb");
  EXPECT_TRUE(bytes.ok()) << bytes.status();
  return bytes.ok() ? *bytes : "";
}

TEST(EmbeddedConfigTest, DefaultConfigurationIsSortedByTags) {
  std::vector<WireEntry> entries;
  for (const auto& group : {
           Group("ar, as, awa, bho, bn, doi, el, fa, gu, hi, iw, kn, kok, mai, min_fst_test, ml, "
                 "mr, mwr, ne, or, pa, ps, sa, sat, sd, sd_deva, si, ta, tcy, te, th, ur, yue",
                 "", 0, ""),
           Group("ar_latn, as_latn, awa_latn, bho_latn, bn_latn, doi_latn, el_latn, fa_latn, "
                 "gu_latn, hi_latn, iw_latn, kn_latn, kok_latn, mai_latn, ml_latn, mr_latn, "
                 "mwr_latn, ne_latn, or_latn, pa_latn, ps_latn, sa_latn, sat_latn, sd_latn, "
                 "si_latn, ta_latn, tcy_latn, te_latn, th_latn, ur_latn",
                 "", 0, ""),
           Group("bn, gu, hi, kn, ml, mr, or, pa, si, ta, te, ur", "und_x_xsampa", 0, "compact"),
           Group("ru_latn, und_x_xsampa", "", 0, "compact"),
           Group("sd", "deva", 0, ""),
           Group("sd_deva", "latn", 0, ""),
           Group("sd_latn", "deva", 0, ""),
           Group("ko, zh", "", 3, "compact"),
           Group("ja, km, lo, my, yi, zh_TW", "", 6, ""),
       }) {
    entries.insert(entries.end(), group.begin(), group.end());
  }
  // The groups add up to 33 + 30 + 12 + 2 + 1 + 1 + 1 + 2 + 6 = 88.
  ASSERT_EQ(entries.size(), 88u);
  // Orders by source tag and then by target, both bytewise, so "sd" without a target comes before
  // "sd" to "deva", and "zh" before "zh_TW". No pair occurs twice, so the order is fully
  // determined although std::sort is not stable.
  std::sort(entries.begin(), entries.end(), [](const WireEntry& a, const WireEntry& b) {
    return std::tie(a.src, a.tgt) < std::tie(b.src, b.tgt);
  });
  const std::string bytes = ReadEmbedded("default");
  EXPECT_EQ(bytes.size(), 1084u);
  // The empty store means that the default file must carry no default_store field at all.
  EXPECT_EQ(bytes, EncodeConfig(entries, ""));
}

TEST(EmbeddedConfigTest, ServiceConfigurations) {
  const std::string ondevice = ReadEmbedded("translate_ondevice");
  // Three entries with two-letter tags take 8 bytes each, "yue" takes 9, and the store "compact"
  // takes 2 + 7 = 9: 24 + 9 + 9 = 42.
  EXPECT_EQ(ondevice.size(), 42u);
  EXPECT_EQ(ondevice, EncodeConfig({{"ja", "", 4, ""}, {"ne", "", 2, ""}, {"si", "", 2, ""},
                                    {"yue", "", 2, ""}},
                                   "compact"));
  // The first entry worked out by hand.
  EXPECT_EQ(ondevice.substr(0, 8), std::string("\x0a\x06\x0a\x02ja\x18\x04", 8));

  std::vector<WireEntry> server = {{"ar", "", 6, ""}};
  for (const WireEntry& e : Group("bn, el, gu, hi, kn, ko, mr, ne, pa, si, ta, te, th", "", 2, "")) {
    server.push_back(e);
  }
  // Added after the group to keep the source tags in the file's order.
  server.push_back({"zh", "", 6, ""});
  const std::string server_bytes = ReadEmbedded("translate_server");
  // Fifteen entries of 8 bytes and 9 bytes for the store: 120 + 9 = 129.
  EXPECT_EQ(server_bytes.size(), 129u);
  EXPECT_EQ(server_bytes, EncodeConfig(server, "compact"));
}

TEST(MethodTypeTest, EngineNames) {
  // A std::map iterates by key, so this also pins the numeric order of the methods, and it fails
  // if METHOD_UNSPECIFIED ever gets an engine name.
  EXPECT_THAT(kMethodTypeToEngineName,
              ::testing::ElementsAre(::testing::Pair(METHOD_FST, "FSTTranslitModel"),
                                     ::testing::Pair(METHOD_ICU, "ICUTranslitModel"),
                                     ::testing::Pair(METHOD_HMM, "HMMTranslitModel"),
                                     ::testing::Pair(METHOD_KESTRUN, "KestrunTranslitModel"),
                                     ::testing::Pair(METHOD_CACHE, "CacheTranslitModel"),
                                     ::testing::Pair(METHOD_DELEGATE, "DelegateTranslitModel")));
  EXPECT_EQ(MethodType_Name(METHOD_KESTRUN), "METHOD_KESTRUN");
  MethodType parsed;
  ASSERT_TRUE(MethodType_Parse("METHOD_DELEGATE", &parsed));
  EXPECT_EQ(parsed, METHOD_DELEGATE);
}

struct Resolution {
  std::string language, src_script, tgt_script;
  MethodType method;  // METHOD_UNSPECIFIED: not configured
  std::string store;
};

// Loads the service into a fresh reader and checks method and store for each case.
void ExpectResolutions(const std::string& service, const std::vector<Resolution>& cases) {
  ConfigReader reader;
  ASSERT_THAT(reader.Load(service), ::lexora::testing::IsOk());
  for (const Resolution& c : cases) {
    SCOPED_TRACE(service + ": " + c.language + " " + c.src_script + " " + c.tgt_script);
    auto method = reader.GetMethodType(c.language, c.src_script, c.tgt_script);
    if (c.method == METHOD_UNSPECIFIED) {
      // The expected message quotes the language alone, which equals the whole tag only when both
      // scripts are empty. Unconfigured cases therefore have to leave the scripts out.
      EXPECT_THAT(method, StatusIs(absl::StatusCode::kInvalidArgument,
                                   "Translit tag '" + c.language + "' is not configured."));
    } else {
      EXPECT_THAT(method, IsOkAndHolds(c.method));
    }
    // Checked for unconfigured tags as well, since GetModelStore does not fail but falls back to a
    // default store.
    EXPECT_EQ(reader.GetModelStore(c.language, c.src_script, c.tgt_script), c.store);
  }
}

// This service sets default_store to "compact", so tags without a store of their own, and even
// unconfigured ones, resolve to it.
TEST(ConfigReaderTest, OnDeviceService) {
  ExpectResolutions(
      "translate_ondevice",
      {
          {"ja", "", "", METHOD_KESTRUN, "compact"},  // overrides the default's delegate
          {"ko", "", "", METHOD_HMM, "compact"},
          {"zh", "", "", METHOD_HMM, "compact"},
          {"hi", "", "", METHOD_FST, "compact"},
          {"hi", "", "Latn", METHOD_FST, "compact"},
          {"ne", "", "", METHOD_ICU, "compact"},
          {"yue", "", "", METHOD_ICU, "compact"},
          {"km", "", "", METHOD_DELEGATE, "compact"},
          {"zh_TW", "", "", METHOD_DELEGATE, "compact"},
          {"cs", "", "", METHOD_ICU, "compact"},  // unconfigured romanization
          {"ru", "", "", METHOD_ICU, "compact"},
          {"", "", "", METHOD_ICU, "compact"},
          {"ru_latn", "", "", METHOD_FST, "compact"},
          {"hi", "", "und_x_xsampa", METHOD_FST, "compact"},
          {"de", "", "", METHOD_UNSPECIFIED, "compact"},
          {"fr", "", "", METHOD_UNSPECIFIED, "compact"},
      });
}

// The default file sets no default_store, so "full" comes from kDefaultModelStore, and "compact"
// appears only where the entry itself names it.
TEST(ConfigReaderTest, DefaultService) {
  const std::vector<Resolution> cases = {
      {"ja", "", "", METHOD_DELEGATE, "full"},
      {"ne", "", "", METHOD_FST, "full"},
      {"ko", "", "", METHOD_HMM, "compact"},
      {"hi", "", "", METHOD_FST, "full"},
      {"hi", "", "und_x_xsampa", METHOD_FST, "compact"},
      {"ru_latn", "", "", METHOD_FST, "compact"},
      {"und_x_xsampa", "", "", METHOD_FST, "compact"},
      {"ru", "", "", METHOD_ICU, "full"},
      {"hi", "Latn", "", METHOD_FST, "full"},           // hi_latn
      {"sd", "", "deva", METHOD_FST, "full"},           // sd/deva
      {"sd_deva", "", "latn", METHOD_FST, "full"},      // sd_deva/latn
      {"sd_deva", "Latn", "", METHOD_FST, "full"},      // sd_latn/deva
      {"en", "", "", METHOD_UNSPECIFIED, "full"},
  };
  ExpectResolutions("default", cases);
  // An empty service name reads the default file alone, so the same expectations hold.
  ExpectResolutions("", cases);
}

// The service's entries replace those with exactly the same tag. Its "hi" entry therefore leaves
// "hi" to "und_x_xsampa" with the default's method, while "ja", which it does not list, keeps the
// delegate.
TEST(ConfigReaderTest, ServerService) {
  ExpectResolutions("translate_server", {
                                            {"ar", "", "", METHOD_DELEGATE, "compact"},
                                            {"zh", "", "", METHOD_DELEGATE, "compact"},
                                            {"ko", "", "", METHOD_ICU, "compact"},
                                            {"th", "", "", METHOD_ICU, "compact"},
                                            {"ja", "", "", METHOD_DELEGATE, "compact"},
                                            {"yue", "", "", METHOD_FST, "compact"},
                                            {"hi", "", "und_x_xsampa", METHOD_FST, "compact"},
                                        });
}

TEST(ConfigReaderTest, ServiceWithoutAFileGetsTheDefaultSilently) {
  ConfigReader defaults;
  ASSERT_THAT(defaults.Load("default"), ::lexora::testing::IsOk());
  ConfigReader reader;
  // Started after the default tables are loaded, so that their own log line is not captured.
  lexora::testing::ScopedLogCapture capture;
  ASSERT_THAT(reader.Load("no_such_service"), ::lexora::testing::IsOk());
  EXPECT_EQ(reader.config().SerializeAsString(), defaults.config().SerializeAsString());
  // One line is expected because the default file is read again for the new name, and the failed
  // read of the service's file logs nothing. The name must not have been loaded earlier in the
  // process, since kept tables are returned without logging.
  EXPECT_THAT(capture.messages(),
              ::testing::ElementsAre("Read the config for 88 input language-scripts from: "
                                     "/memfile/nlp/ambry/translit/api/config/default.binarypb"));
  EXPECT_THAT(reader.GetMethodType("ne", "", ""), IsOkAndHolds(METHOD_FST));
}

TEST(ConfigReaderTest, MergedConfigurationAppendsServiceEntries) {
  ConfigReader reader;
  ASSERT_THAT(reader.Load("translate_ondevice"), ::lexora::testing::IsOk());
  // 88 default entries and 4 of the service. Overridden entries stay in the list, where "ja"
  // occurs twice; only the lookup map reduces them to one.
  ASSERT_EQ(reader.config().entry_size(), 92);
  // Index 88 is the first position after the default entries, so the service's entries begin here.
  EXPECT_EQ(reader.config().entry(88).src_tag(), "ja");
  EXPECT_EQ(reader.config().default_store(), "compact");
}

}  // namespace
}  // namespace translit::api
