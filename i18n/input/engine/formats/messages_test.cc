// Defaults, enumerations and wire forms of the input engine's messages. Expected bytes are
// worked out by hand from the encoding rules (tags, varints, little-endian floats), not
// taken from our own serialiser.
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "base/testing/hex_bytes.h"
#include "gmock/gmock.h"
#include "google/protobuf/stubs/logging.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/formats/dictionary_based_lexicon_config.pb.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/formats/forward_token_dictionary_metadata.pb.h"
#include "i18n/input/engine/formats/gesture_config.pb.h"
#include "i18n/input/engine/formats/input_model_setting.pb.h"
#include "i18n/input/engine/formats/key_personalization.pb.h"
#include "i18n/input/engine/formats/keyboard_decoder_params.pb.h"
#include "i18n/input/engine/formats/keyboard_layout.pb.h"
#include "i18n/input/engine/formats/language.pb.h"
#include "i18n/input/engine/formats/language_model_params.pb.h"
#include "i18n/input/engine/formats/prediction_setting.pb.h"
#include "i18n/input/engine/formats/runtime_status.pb.h"
#include "i18n/input/engine/formats/sequence_model.pb.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/formats/sub_state_decoder_setting.pb.h"
#include "i18n/input/engine/formats/token_decoder_setting.pb.h"
#include "i18n/input/engine/formats/touch_data.pb.h"
#include "i18n/input/engine/formats/viterbi_runtime_status.pb.h"

namespace {

namespace hp = ::z18a_vuvir::engine::hmm::proto;
namespace gp = ::z18a_vuvir::engine::gesture::proto;
namespace kd = ::keyboard::decoder;
namespace rp = ::z18a_vuvir::tf::runtime::proto;
using ::lexora::testing::Bytes;
using ::lexora::testing::Hex;
using ::testing::ElementsAre;

// An empty parse succeeds, and the message then writes nothing: no default is present.
template <typename M>
M ParseEmpty() {
  M message;
  // EXPECT is used because ASSERT needs a function that returns void. The empty parse succeeds
  // just for messages without required fields; PerClusterParams, tested further down, rejects the
  // same input.
  EXPECT_TRUE(message.ParseFromString(""));
  EXPECT_EQ(message.ByteSizeLong(), 0u);
  EXPECT_EQ(message.SerializeAsString(), "");
  return message;
}

// One row of a check table: the name goes into the failure trace, and the check holds its own
// expectations, so it returns nothing.
struct NamedCheck {
  const char* name;
  std::function<void()> check;
};

void RunChecks(const std::vector<NamedCheck>& cases) {
  for (const NamedCheck& c : cases) {
    // The trace lasts until the end of the loop body, so a failure inside the lambda, or inside
    // ParseEmpty called from it, is reported with this name.
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// A default is not stored in the bytes: the reader's schema supplies it when a field is absent.
// Changing one in a .proto file therefore changes the meaning of settings written earlier without
// that field, and the literals below make such a change show up.
TEST(DefaultsTest, AnEmptyParseReadsTheDefaults) {
  RunChecks({
      {"DataInfo",
       [] {
         const auto m = ParseEmpty<hp::DataInfo>();
         EXPECT_EQ(m.creator_type_name(), "GenericDataModelCreator");
         // The getter above returned a full name although the field is absent; it takes the has_
         // method to tell a default from a written value.
         EXPECT_FALSE(m.has_creator_type_name());
         EXPECT_EQ(m.data_type(), hp::UNKNOWN_DATA_TYPE);
         EXPECT_EQ(m.location_type(), hp::UNKNOWN_DATA_LOCATION_TYPE);
         // Reading through an absent sub-message goes to its default instance, so no null check is
         // needed and load_option stays unset.
         EXPECT_EQ(m.load_option().token_category(), 0);
       }},
      {"DataScheme",
       [] {
         const auto m = ParseEmpty<hp::DataScheme>();
         EXPECT_EQ(m.data_info_size(), 0);
         EXPECT_FALSE(m.has_format_version());
       }},
      {"DecoderSetting",
       [] {
         const auto m = ParseEmpty<hp::DecoderSetting>();
         EXPECT_EQ(m.max_input_length(), 0);
         EXPECT_EQ(m.max_candidate_count(), 1024);
         EXPECT_EQ(m.max_multi_character_word_non_viterbi_candidates(), 10000);
         EXPECT_EQ(m.max_completion_candidates(), -1);
         EXPECT_EQ(m.beam_width(), 77);
         EXPECT_EQ(m.least_initial_filter_param(), 26);
         EXPECT_EQ(m.max_oov_candidates(), -1);
         // Exact comparison works because both sides are the float nearest to 0.1. Without the f
         // suffix the right side would be a double, the getter's value would widen to about
         // 0.1000000015, and the two would differ.
         EXPECT_EQ(m.prediction_interpolation_weight(), 0.1f);
         EXPECT_TRUE(m.allow_partial_range_candidates());  // 32
         EXPECT_TRUE(m.enable_full_range_first());         // 34
         EXPECT_TRUE(m.boost_non_completion());            // 46
         EXPECT_TRUE(m.allow_range_beyond_states());       // 50
         EXPECT_TRUE(m.disable_boundary_check());          // 56
         EXPECT_TRUE(m.boost_confident());                 // 68
         EXPECT_FALSE(m.use_bow_eow());
         EXPECT_EQ(m.composition_update_strategy(),
                   hp::DecoderSetting::COMPOSITION_UPDATE_HIGHLIGHTED_CANDIDATE);
         // Absent sub-messages read as their defaults.
         EXPECT_EQ(m.token_decoder_setting().token_decoder_name(), "TokenDecoder");
         EXPECT_FALSE(m.has_corrector_setting());
         EXPECT_EQ(m.suggestion_setting().strategy_sorted_prefix_size(), 5);
         EXPECT_EQ(m.suggestion_setting().max_non_confident_dictionary_candidates(), 5);
         EXPECT_EQ(m.suggestion_setting().max_initial_expansion_candidates(), 10);
         EXPECT_EQ(m.suggestion_setting().highlight_word_score_threshold(), 0.0f);
       }},
      {"SubStateDecoderSetting",
       [] {
         const auto m = ParseEmpty<hp::SubStateDecoderSetting>();
         EXPECT_EQ(m.decoder_type(), hp::SubStateDecoderSetting::UNKNOWN_STATE_DECODER_TYPE);
         EXPECT_EQ(m.max_auto_completion_prefixes(), 65536);
         EXPECT_TRUE(m.allow_expanded_edges());
         EXPECT_TRUE(m.token_path_fallback());
         EXPECT_TRUE(m.dictionary_search());
         EXPECT_TRUE(m.anchored_redecoding());
         EXPECT_EQ(m.length_ratio_weight(), 4.6f);
         EXPECT_EQ(m.trie_limit(), 255);
         EXPECT_FALSE(m.has_path_pruner_name());
       }},
      {"CorrectorSetting and CorrectionModelSetting",
       [] {
         const auto corrector = ParseEmpty<hp::CorrectorSetting>();
         EXPECT_EQ(corrector.prune_threshold(), 0);
         EXPECT_FALSE(corrector.has_correction_model_setting());
         const auto m = ParseEmpty<hp::CorrectionModelSetting>();
         EXPECT_TRUE(m.apply_replacement());
         EXPECT_EQ(m.viterbi_beam_width(), 10);
         EXPECT_EQ(m.viterbi_order(), 3);
         EXPECT_TRUE(m.replacement().empty());
       }},
      {"GenerationModelSetting.DictionarySetting",
       [] {
         const auto m = ParseEmpty<hp::GenerationModelSetting::DictionarySetting>();
         EXPECT_EQ(m.field_3(), 1);
         EXPECT_EQ(m.expected_prob_to_beat(), 0.0002f);
         EXPECT_TRUE(m.field_6());
         EXPECT_FALSE(m.has_data_id());
       }},
      {"MutableDictionaryAccessorSetting",
       [] {
         const auto m = ParseEmpty<hp::MutableDictionaryAccessorSetting>();
         EXPECT_TRUE(m.reversed_token_keys());
         EXPECT_EQ(m.negligible_target_chars(), " '");
         EXPECT_EQ(m.user_dictionary_class_name(), "DoubleTrieUserDictionary");
         EXPECT_EQ(m.max_entry_length(), 0);
       }},
      {"ContextModelSetting",
       [] { EXPECT_EQ(ParseEmpty<hp::ContextModelSetting>().field_4(), 0.3f); }},
      {"TouchSpatialDecoderSetting",
       [] {
         const auto m = ParseEmpty<hp::TouchSpatialDecoderSetting>();
         EXPECT_EQ(m.pruning_score_margin(), 0.0);
         EXPECT_FALSE(m.disable_spatial_model());
       }},
      {"KeyboardLayout",
       [] {
         // Plain auto copies the sub-message. The parent is a temporary that dies at the end of
         // this statement, so a reference to its keyboard_layout would dangle in the checks below.
         const auto m = ParseEmpty<hp::KeyboardLayoutSetting>().keyboard_layout();
         EXPECT_EQ(m.decode_mode(), kd::DM_VIRTUAL_KEYBOARD);
         EXPECT_FALSE(m.has_decode_mode());
         EXPECT_EQ(m.keys_size(), 0);
         EXPECT_EQ(m.default_key_width(), 0.0f);
       }},
      {"Config.SubDecoderConfig",
       [] {
         const auto m = ParseEmpty<gp::Config::SubDecoderConfig>();
         EXPECT_EQ(m.field_3(), 18);
         EXPECT_EQ(m.field_5(), 26);
         EXPECT_FALSE(m.has_field_3());
         EXPECT_EQ(m.result_segmenter_type(), gp::Config::DEFAULT_SEGMENTER);
       }},
      {"DictionaryBasedLexiconConfig",
       [] {
         const auto m = ParseEmpty<hp::DictionaryBasedLexiconConfig>();
         EXPECT_TRUE(m.encodes_codepoints());
         EXPECT_FALSE(m.has_ignored_byte());
       }},
      {"DecoderParams",
       [] {
         const auto m = ParseEmpty<kd::DecoderParams>();
         EXPECT_EQ(m.field_1(), 0.025f);
         EXPECT_EQ(m.field_2(), 100);
         EXPECT_EQ(m.field_3(), 3);
         EXPECT_EQ(m.field_4(), 1000);
         EXPECT_EQ(m.field_5(), 20);
         EXPECT_EQ(m.field_6(), -12.0f);
         EXPECT_EQ(m.field_7(), -6.0f);
         EXPECT_EQ(m.field_8(), 0.5f);
         EXPECT_EQ(m.field_9(), -5.0f);
         EXPECT_EQ(m.field_12(), 10);
         // Infinities of the same sign compare equal, so EXPECT_EQ works here as for the finite
         // defaults.
         EXPECT_EQ(m.field_13(), -std::numeric_limits<float>::infinity());
         EXPECT_EQ(m.field_16(), 0.4f);
         EXPECT_EQ(m.field_18(), 10000);
         EXPECT_EQ(m.spatial_params().field_1(), 0.25f);  // the one default that differs
         EXPECT_EQ(m.spatial_params().field_16(), 0.4f);
         EXPECT_EQ(m.spatial_params().field_18(), 10000);
       }},
      {"GestureSpatialParams",
       [] {
         const auto m = ParseEmpty<kd::GestureSpatialParams>();
         // A getter's place in this list pairs it with the same place in ElementsAre, so a field
         // added here needs its value added there. The field numbers have gaps: field_11 is the
         // seventh entry and pairs with 200.
         const std::vector<float> floats = {m.field_1(),  m.field_2(),  m.field_3(),  m.field_4(),
                                            m.field_6(),  m.field_7(),  m.field_11(), m.field_12(),
                                            m.field_13(), m.field_14(), m.field_15(), m.field_18(),
                                            m.field_19(), m.field_25(), m.field_27()};
         EXPECT_THAT(floats,
                     ElementsAre(0.9f, 0.7f, -2, -4, -2, -4, 200, 2, -8, -4, 2, -1, 0, 0.8f, -9));
         // The float nearest to 0.392699, one step below the float nearest to pi/8.
         EXPECT_EQ(std::bit_cast<uint32_t>(m.field_10()), 0x3EC90FD8u);
         // As a float, pi/8 has the bits 0x3EC90FDB, so the six decimals of the default give a
         // different number. The comparison by bits above pins down the exact value.
         EXPECT_NE(m.field_10(), static_cast<float>(std::numbers::pi / 8));
         EXPECT_EQ(m.adaptive_scale_params().field_2(), 1.0f);
         EXPECT_EQ(m.adaptive_scale_params().field_3(), 0.5f);
       }},
      {"TapSpatialParams",
       [] {
         const auto m = ParseEmpty<kd::TapSpatialParams>();
         // Fields 9 and 12 are bools and are checked below instead. That makes field_10 the ninth
         // entry, which pairs with the first 0 in the expected list.
         const std::vector<float> floats = {m.field_1(),  m.field_2(),  m.field_3(), m.field_4(),
                                            m.field_5(),  m.field_6(),  m.field_7(), m.field_8(),
                                            m.field_10(), m.field_11(), m.field_13()};
         EXPECT_THAT(floats, ElementsAre(0.7f, -4, -5, -0.5f, -8, -8, -8, -2, 0, -8, 0));
         EXPECT_TRUE(m.field_9());
         EXPECT_FALSE(m.field_12());
       }},
      {"TapSpatialRescoreParams and GestureSpatialRescoreParams",
       [] {
         const auto tap = ParseEmpty<kd::TapSpatialRescoreParams>();
         const std::vector<float> floats = {tap.field_1(), tap.field_2(), tap.field_3(),
                                            tap.field_4(), tap.field_5(), tap.field_6(),
                                            tap.field_7()};
         EXPECT_THAT(floats, ElementsAre(0.5f, 8, 6, 12, 7, 8, 3));
         EXPECT_EQ(tap.field_8(), 3);
         EXPECT_EQ(tap.field_9(), 3);
         const auto gesture = ParseEmpty<kd::GestureSpatialRescoreParams>();
         const std::vector<float> gesture_floats = {gesture.field_1(), gesture.field_2(),
                                                    gesture.field_3(), gesture.field_4(),
                                                    gesture.field_5()};
         EXPECT_THAT(gesture_floats, ElementsAre(3, 6, 0.2f, 0.1f, 0.5f));
       }},
      {"InputEdge and TokenValue",
       [] {
         EXPECT_EQ(ParseEmpty<hp::InputEdge>().language(), hp::UNKNOWN_LANGUAGE);
         const auto value = ParseEmpty<hp::TokenValue>();
         EXPECT_EQ(value.language(), hp::UNKNOWN_LANGUAGE);
         EXPECT_FALSE(value.has_language());
       }},
      {"ForwardTokenDictionaryMetaData",
       [] {
         const auto m = ParseEmpty<hp::ForwardTokenDictionaryMetaData>();
         EXPECT_TRUE(m.case_sensitive());
         EXPECT_EQ(m.escaped_byte(), -1);
         EXPECT_EQ(m.encoding_type(), hp::ForwardTokenDictionaryMetaData::VARINT);
         EXPECT_EQ(m.expanded_keys_size(), 0);
         EXPECT_FALSE(m.has_case_sensitive());
       }},
      {"DoubleLevelLanguageModelParams",
       [] {
         const auto m = ParseEmpty<hp::DoubleLevelLanguageModelParams>();
         EXPECT_EQ(m.high_level_history_bits(), 32);
         EXPECT_EQ(m.low_level_history_bits(), 32);
         EXPECT_EQ(m.high_level_model_type(), "");
         EXPECT_FALSE(m.has_common_params());
         EXPECT_FALSE(m.common_params().use_sentence_start_history());
       }},
      {"TouchPoint",
       [] {
         auto m = ParseEmpty<kd::TouchPoint>();
         EXPECT_EQ(m.code_point(), -1);
         EXPECT_EQ(m.code_point(), kd::TouchPoint::INVALID_CODEPOINT);
         EXPECT_EQ(m.action(), kd::TouchPoint::ACTION_DOWN);
         // Clear must bring the field back to its schema default of -1, not to 0. A different
         // value is set first so that a Clear that left the field alone would be noticed.
         m.set_code_point(97);
         m.Clear();
         EXPECT_EQ(m.code_point(), -1);
         // IsInitialized asks whether the required fields are set. It holds here right after
         // Clear, so TouchPoint has none.
         EXPECT_TRUE(m.IsInitialized());
       }},
  });
}

// Full type names carry the package each message belongs to.
TEST(TypeNameTest, MessagesLiveInTheirPackages) {
  struct Case {
    // Held as a string of its own, so the row does not depend on the temporary message the name
    // was read from.
    std::string type_name;
    const char* expected;
  };
  // A nested message adds one dotted part per level, as in Config.SubDecoderConfig. Such names
  // leave the program when a message is packed into an Any or looked up by name, so moving a
  // message to another package can break stored data although its field bytes stay the same.
  const Case cases[] = {
      {hp::DataScheme().GetTypeName(), "z18a_vuvir.engine.hmm.proto.DataScheme"},
      {hp::SettingScheme().GetTypeName(), "z18a_vuvir.engine.hmm.proto.SettingScheme"},
      {hp::DictionaryBasedLexiconConfig().GetTypeName(),
       "z18a_vuvir.engine.hmm.proto.DictionaryBasedLexiconConfig"},
      {hp::PhoneticMappingsData::Mapping().GetTypeName(),
       "z18a_vuvir.engine.hmm.proto.PhoneticMappingsData.Mapping"},
      {hp::RuntimeStatus().GetTypeName(), "z18a_vuvir.engine.hmm.proto.RuntimeStatus"},
      {::z18a_vuvir::engine::lib::viterbi::proto::ViterbiRuntimeStatus().GetTypeName(),
       "z18a_vuvir.engine.lib.viterbi.proto.ViterbiRuntimeStatus"},
      {gp::Config::SubDecoderConfig().GetTypeName(),
       "z18a_vuvir.engine.gesture.proto.Config.SubDecoderConfig"},
      {rp::SequenceModelOptions().GetTypeName(),
       "z18a_vuvir.tf.runtime.proto.SequenceModelOptions"},
      {kd::DecoderParams().GetTypeName(), "keyboard.decoder.DecoderParams"},
      {kd::KeyboardLayout().GetTypeName(), "keyboard.decoder.KeyboardLayout"},
      {kd::KeyPersonalizationParams::PerClusterParams().GetTypeName(),
       "keyboard.decoder.KeyPersonalizationParams.PerClusterParams"},
      {kd::TouchPoint().GetTypeName(), "keyboard.decoder.TouchPoint"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.type_name, c.expected);
}

// Validity, names and parsing of one enumeration, reached through plain int wrappers.
struct EnumCase {
  const char* name;
  // The generated functions have a different type for each enumeration. Taking plain int here lets
  // all the enumerations sit in one vector and run through one loop.
  bool (*is_valid)(int);
  std::string (*name_of)(int);
  bool (*parse)(const std::string&, int*);
  // The full set of accepted numbers; a number missing from it, in a gap or past the end, must be
  // refused.
  std::set<int> valid;
};

template <typename E, bool (*kValid)(int), const std::string& (*kName)(E),
          bool (*kParse)(const std::string&, E*)>
EnumCase Enum(const char* name, std::set<int> valid) {
  // The generated functions arrive as template arguments, so the lambdas capture nothing and
  // convert to the plain function pointers of EnumCase.
  return {name, kValid, [](int v) { return std::string(kName(static_cast<E>(v))); },
          [](const std::string& text, int* v) {
            E e;
            const bool ok = kParse(text, &e);
            // The output is written on success alone, so the caller's starting value survives a
            // failed parse.
            if (ok) *v = e;
            return ok;
          },
          std::move(valid)};
}

// Both ends are included: Range(0, 43) has 44 members. If first is greater than last, the set is
// empty.
std::set<int> Range(int first, int last) {
  std::set<int> out;
  for (int v = first; v <= last; ++v) out.insert(v);
  return out;
}

// The generated _Name functions are templates over the enum type; these pin them down.
#define LEXORA_ENUM(E) Enum<E, &E##_IsValid, &E##_Name<E>, &E##_Parse>

TEST(EnumTest, ValidNumbersNamesAndParsing) {
  // The macro pastes its suffixes onto the last word of its argument, so hp::DataType yields
  // hp::DataType_IsValid, hp::DataType_Name and hp::DataType_Parse. Enumerations declared inside a
  // message are given by their flat name, message and enumeration joined by an underscore.
  const std::vector<EnumCase> cases = {
      LEXORA_ENUM(hp::Language)("Language",
                                {0,  1,  2,  3,  4,  5,  6,  7,  9,   10,  11,  12,  13,  14, 15,
                                 16, 18, 25, 26, 27, 33, 34, 35, 37,  41,  43,  44,  46,  50, 52,
                                 53, 54, 59, 60, 64, 66, 69, 73, 104, 110, 111, 150, 300, 301}),
      LEXORA_ENUM(hp::DataType)("DataType", Range(0, 43)),
      LEXORA_ENUM(hp::DataLocationType)("DataLocationType", Range(0, 7)),
      [] {
        // SettingType accepts 0 and then 20 to 46, with 1 to 19 refused. One Range cannot express
        // that gap, so a lambda called on the spot builds the set.
        std::set<int> valid = Range(20, 46);
        valid.insert(0);
        return LEXORA_ENUM(hp::SettingType)("SettingType", valid);
      }(),
      LEXORA_ENUM(hp::DataSourceType)("DataSourceType", Range(0, 4)),
      LEXORA_ENUM(hp::DictionaryDataSetting_DictionaryType)("DictionaryType", Range(0, 3)),
      LEXORA_ENUM(hp::DecoderSetting_CompositionUpdateStrategy)("CompositionUpdateStrategy",
                                                                Range(0, 1)),
      LEXORA_ENUM(hp::DecoderSetting_CandidateHighlightStrategy)("CandidateHighlightStrategy",
                                                                 Range(0, 1)),
      LEXORA_ENUM(hp::DecoderSetting_LMScoreCombiningMode)("LMScoreCombiningMode", Range(0, 1)),
      LEXORA_ENUM(hp::DecoderSetting_CandidateCompareStrategy)("CandidateCompareStrategy",
                                                               Range(0, 1)),
      LEXORA_ENUM(hp::DecoderSetting_PinyinInitialOptimizationLevel)(
          "PinyinInitialOptimizationLevel", Range(0, 3)),
      LEXORA_ENUM(hp::SubStateDecoderSetting_SubStateDecoderType)("SubStateDecoderType",
                                                                  Range(0, 8)),
      LEXORA_ENUM(hp::SubStateDecoderSetting_LookupType)("LookupType", Range(0, 1)),
      LEXORA_ENUM(hp::SubStateDecoderSetting_GenerationModelIteratorType)(
          "GenerationModelIteratorType", Range(0, 1)),
      LEXORA_ENUM(hp::SubStateDecoderSetting_PrefixLengthType)("PrefixLengthType", Range(0, 2)),
      LEXORA_ENUM(gp::Config_DataType)("Config.DataType", Range(0, 1)),
      LEXORA_ENUM(gp::Config_StorageType)("Config.StorageType", Range(0, 3)),
      LEXORA_ENUM(gp::Config_ResultSegmenterType)("Config.ResultSegmenterType", Range(0, 1)),
      LEXORA_ENUM(kd::BaseSpatialParams_KeyCenterOffsetMode)("KeyCenterOffsetMode", Range(0, 4)),
      LEXORA_ENUM(kd::GestureAdaptiveScaleParams_AdaptMode)("AdaptMode", Range(0, 9)),
      LEXORA_ENUM(kd::DecodeMode)("DecodeMode", Range(0, 2)),
      LEXORA_ENUM(hp::CandidateStatus_Type)("CandidateStatus.Type", Range(0, 10)),
      LEXORA_ENUM(hp::ForwardTokenDictionaryMetaData_EncodingType)("EncodingType", Range(0, 2)),
      LEXORA_ENUM(kd::TouchPoint_Action)("TouchPoint.Action", {0, 1, 2, 4, 5}),
      LEXORA_ENUM(kd::TouchPoint_CodePoint)("TouchPoint.CodePoint", {-1, 0}),
      LEXORA_ENUM(kd::TouchPoint_MetaKeyStateMaskBit)("TouchPoint.MetaKeyStateMaskBit",
                                                      {0, 1, 2, 4, 8}),
  };
  for (const EnumCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The valid numbers above run from -1 to 301, so this window reaches past both ends and covers
    // the gaps between them. An enumeration that gains a number above 600 needs a wider window.
    for (int v = -3; v <= 600; ++v) {
      SCOPED_TRACE(v);
      const bool valid = c.valid.count(v) > 0;
      ASSERT_EQ(c.is_valid(v), valid);
      const std::string name = c.name_of(v);
      // The generated name function returns an empty string for an undeclared number, so an empty
      // name and an invalid number must go together.
      ASSERT_EQ(name.empty(), !valid);
      if (valid) {
        // -100 is outside the tested window, so a parse that returned true without writing its
        // output could not match v.
        int parsed = -100;
        ASSERT_TRUE(c.parse(name, &parsed));
        ASSERT_EQ(parsed, v);
      }
    }
    int ignored = 0;
    EXPECT_FALSE(c.parse("NOT_A_VALUE", &ignored));
    // An invalid number has the empty name, but the empty name must not parse back into a number.
    EXPECT_FALSE(c.parse("", &ignored));
  }
}

// Two names can share one number when an enumeration allows aliases. Parsing accepts both, but 300
// turns back into DIGIT, so text read as LANGUAGE_EXTENSION_START and printed again comes out
// under the other name.
TEST(EnumTest, AliasesNameTheFirstDeclaredValue) {
  EXPECT_EQ(hp::Language_Name(300), "DIGIT");
  hp::Language language;
  ASSERT_TRUE(hp::Language_Parse("LANGUAGE_EXTENSION_START", &language));
  EXPECT_EQ(language, 300);
  ASSERT_TRUE(hp::Language_Parse("DIGIT", &language));
  EXPECT_EQ(language, 300);

  EXPECT_EQ(hp::DecoderSetting::CandidateCompareStrategy_Name(1), "CANGJIE_COMPARE_STRATEGY");
  hp::DecoderSetting::CandidateCompareStrategy strategy;
  ASSERT_TRUE(hp::DecoderSetting::CandidateCompareStrategy_Parse(
      "CONFIDENT_FULL_RANGE_FIRST_COMPARE_STRATEGY", &strategy));
  EXPECT_EQ(strategy, 1);

  // Spot checks of names the engine's data rely on.
  EXPECT_EQ(hp::DataType_Name(35), "SPECIFIED_TYPE_NAME");
  // The loop over the valid sets would still pass if two names traded numbers, because each would
  // parse back to where it was found. Fixed pairs of number and name catch that.
  EXPECT_EQ(hp::DataLocationType_Name(3), "CORVANEDATA_HMM_ENGINE_RELATIVE_PATH_LOCATION");
  EXPECT_EQ(hp::SettingType_Name(42), "VERSION_SETTING");
  hp::DataType type;
  ASSERT_TRUE(hp::DataType_Parse("CHAR_ID_TABLE_DATA", &type));
  EXPECT_EQ(type, 43);
}

// Bytes that a message must read and write back unchanged (after its known fields): numbers
// that are not values of a closed enumeration, and field numbers the message does not have.
struct KeptCase {
  const char* name;
  const char* input;
  // Hex like the input, but kept apart from it because writing can reorder fields or change how a
  // list is encoded.
  const char* written;
  // Parses the input, checks what the message reads, and returns what it writes.
  std::function<std::string(const std::string&)> round_trip;
};

template <typename M>
std::function<std::string(const std::string&)> RoundTrip(std::function<void(const M&)> check) {
  // The check is captured by value because the returned function outlives this call. Callers spell
  // out M, since it cannot be deduced from a lambda passed as a std::function.
  return [check](const std::string& bytes) {
    M message;
    EXPECT_TRUE(message.ParseFromString(bytes));
    check(message);
    return message.SerializeAsString();
  };
}

TEST(UnknownValuesTest, AreKeptAndWrittenBackAfterTheKnownFields) {
  // A tag is the field number times 8 plus the wire type: 08 is field 1 as a varint, 12 is field 2
  // with a length. In the first row 2C is 44, one past the last DataType, so the pair 08 2C is
  // kept as unknown and moves behind the data id.
  const KeptCase cases[] = {
      {"DataType 44 beside a data id", "08 2C 12 02 6B 6F", "12 02 6B 6F 08 2C",
       RoundTrip<hp::DataInfo>([](const hp::DataInfo& m) {
         // An undeclared number does not reach the field: it stays absent and the getter gives the
         // default. Code that switches on the type sees no unlisted value, but from has_data_type
         // alone it cannot tell this case from a field that was not sent.
         EXPECT_FALSE(m.has_data_type());
         EXPECT_EQ(m.data_type(), hp::UNKNOWN_DATA_TYPE);
         EXPECT_EQ(m.data_id(), "ko");
       })},
      {"DecoderSetting field 48 = 2", "80 03 02", "80 03 02",
       RoundTrip<hp::DecoderSetting>([](const hp::DecoderSetting& m) {
         // 80 03 is a two-byte tag: 0 plus 3 times 128 is 384, which is 48 times 8. The value 2 is
         // one past the last strategy.
         EXPECT_FALSE(m.has_composition_update_strategy());
         EXPECT_EQ(m.composition_update_strategy(), 0);
       })},
      {"DecodeMode 3", "78 03", "78 03",
       RoundTrip<kd::KeyboardLayout>([](const kd::KeyboardLayout& m) {
         EXPECT_FALSE(m.has_decode_mode());
         EXPECT_EQ(m.decode_mode(), kd::DM_VIRTUAL_KEYBOARD);
       })},
      {"CandidateStatus type 11", "48 0B", "48 0B",
       RoundTrip<hp::CandidateStatus>([](const hp::CandidateStatus& m) {
         EXPECT_FALSE(m.has_type());
         EXPECT_EQ(m.type(), hp::CandidateStatus::INVALID);
       })},
      {"InputEdge language 8", "40 08", "40 08",
       RoundTrip<hp::InputEdge>([](const hp::InputEdge& m) {
         // 8 is a gap in Language, between 7 and 9. Being below the highest number is not enough
         // to be accepted.
         EXPECT_FALSE(m.has_language());
         EXPECT_EQ(m.language(), hp::UNKNOWN_LANGUAGE);
       })},
      {"TokenValue language 302", "10 AE 02", "10 AE 02",
       RoundTrip<hp::TokenValue>([](const hp::TokenValue& m) {
         // AE 02 is 46 plus 2 times 128, so 302, one past the highest Language.
         EXPECT_FALSE(m.has_language());
         EXPECT_EQ(m.language(), hp::UNKNOWN_LANGUAGE);
       })},
      {"TouchPoint action 3 before x", "08 03 1D 00 00 80 3F", "1D 00 00 80 3F 08 03",
       RoundTrip<kd::TouchPoint>([](const kd::TouchPoint& m) {
         // 3 is the gap between the actions 2 and 4. The float 00 00 80 3F, lowest byte first, is
         // 1.0 in the known field x, so it is written ahead of the action that was read before it.
         EXPECT_FALSE(m.has_action());
         EXPECT_EQ(m.action(), kd::TouchPoint::ACTION_DOWN);
         EXPECT_EQ(m.x(), 1.0f);
       })},
      {"EncodingType 5", "30 05", "30 05",
       RoundTrip<hp::ForwardTokenDictionaryMetaData>(
           [](const hp::ForwardTokenDictionaryMetaData& m) {
             EXPECT_FALSE(m.has_encoding_type());
             EXPECT_EQ(m.encoding_type(), hp::ForwardTokenDictionaryMetaData::VARINT);
           })},
      {"DecoderParams field 17 = 5", "88 01 05", "88 01 05",
       RoundTrip<kd::DecoderParams>([](const kd::DecoderParams& m) {
         // 88 01 is 136, or 17 times 8, and 5 is one past the last offset mode.
         EXPECT_FALSE(m.has_key_center_offset_mode());
         EXPECT_EQ(m.key_center_offset_mode(), kd::BaseSpatialParams::DEFAULT);
       })},
      {"Config.DataInfo fields 1 = 2 and 2 = 4", "08 02 10 04", "08 02 10 04",
       RoundTrip<gp::Config::DataInfo>([](const gp::Config::DataInfo& m) {
         // Both values are one past their enumerations, so both fields become unknown and keep the
         // order in which they were read.
         EXPECT_FALSE(m.has_data_type());
         EXPECT_FALSE(m.has_storage_type());
       })},
      {"Config.SubDecoderConfig field 7 = 2", "38 02", "38 02",
       RoundTrip<gp::Config::SubDecoderConfig>([](const gp::Config::SubDecoderConfig& m) {
         EXPECT_FALSE(m.has_result_segmenter_type());
       })},
      {"RuntimeStatus field 5", "2A 01 41", "2A 01 41",
       RoundTrip<hp::RuntimeStatus>([](const hp::RuntimeStatus&) {})},
      {"SequenceModelResult field 1 before a list", "0A 00 12 00", "12 00 0A 00",
       RoundTrip<rp::SequenceModelResult>(
           [](const rp::SequenceModelResult& m) { EXPECT_EQ(m.path_list_size(), 1); })},
      {"DoubleLevelLanguageModelParams field 8", "40 01", "40 01",
       RoundTrip<hp::DoubleLevelLanguageModelParams>(
           [](const hp::DoubleLevelLanguageModelParams&) {})},
      {"KeyboardLayoutSetting fields 4 and 10", "20 01 52 01 7A", "20 01 52 01 7A",
       RoundTrip<hp::KeyboardLayoutSetting>(
           [](const hp::KeyboardLayoutSetting& m) { EXPECT_FALSE(m.has_keyboard_layout()); })},
      // The extension range holds no registered extension: its fields are unknown fields.
      {"TouchPoint field 525000000", "80 D4 DB D2 0F 07", "80 D4 DB D2 0F 07",
       RoundTrip<kd::TouchPoint>([](const kd::TouchPoint& m) { EXPECT_TRUE(m.IsInitialized()); })},
      {"TouchPoint largest field number", "08 01 FA FF FF FF 0F 01 62",
       "08 01 FA FF FF FF 0F 01 62", RoundTrip<kd::TouchPoint>([](const kd::TouchPoint& m) {
         // The tag FA FF FF FF 0F is 0xFFFFFFFA: field 536870911, the largest a 29-bit field
         // number can be, with wire type 2. The 01 62 after it is a length and one byte of
         // content. The action before it is a declared value and reads normally.
         EXPECT_EQ(m.action(), kd::TouchPoint::ACTION_UP);
       })},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are hex text, so a mismatch prints the differing bytes in readable form.
    EXPECT_EQ(Hex(c.round_trip(Bytes(c.input))), c.written);
  }
}

struct GoldenCase {
  const char* name;
  // Builds and writes the message when the row runs, inside that row's trace.
  std::function<std::string()> serialize;
  const char* expected;
};

TEST(WireFormTest, MessagesWriteTheirFieldsAsWorkedOutByHand) {
  const GoldenCase cases[] = {
      {"float minus infinity",
       [] {
         kd::DecoderParams m;
         // 6D is 13 times 8 plus 5, the wire type for four fixed bytes. Minus infinity has the
         // bits FF800000, and the lowest byte goes first.
         m.set_field_13(-std::numeric_limits<float>::infinity());
         return m.SerializeAsString();
       },
       "6D 00 00 80 FF"},
      {"present empty sub-message with a two-byte tag",
       [] {
         kd::DecoderParams m;
         // Calling the mutable_ method is enough to make the sub-message present, so it is written
         // with length 0. Its tag, 162 for field 20, needs two bytes: A2 holds the low seven bits,
         // 34, plus the continuation bit, and 01 stands for 128.
         m.mutable_spatial_params();
         return m.SerializeAsString();
       },
       "A2 01 00"},
      {"defaults written once set",
       [] {
         gp::Config::SubDecoderConfig m;
         // 18 and 26 are the defaults of these fields, yet both are written: a field that was set
         // is present whatever its value. In hex, 18 12 is field 3 with 18, and 28 1A is field 5
         // with 26.
         m.set_field_3(18);
         m.set_field_5(26);
         return m.SerializeAsString();
       },
       "18 12 28 1A"},
      {"double 0 set explicitly",
       [] {
         hp::TouchSpatialDecoderSetting m;
         // Tag 09 is field 1 with wire type 1, eight fixed bytes. Unlike a varint, a fixed value
         // does not shrink when it is zero.
         m.set_pruning_score_margin(0);
         return m.SerializeAsString();
       },
       "09 00 00 00 00 00 00 00 00"},
      {"repeated floats, one tag each",
       [] {
         rp::SequencePath m;
         // The field is not packed, so each element carries its own tag 1D, field 3 with four
         // fixed bytes. That makes five bytes per element.
         m.add_field_3(1.0f);
         m.add_field_3(2.0f);
         m.add_field_3(0.5f);
         return m.SerializeAsString();
       },
       "1D 00 00 80 3F 1D 00 00 00 40 1D 00 00 00 3F"},
      {"float field before repeated floats",
       [] {
         rp::SequencePath m;
         m.set_field_2(0);
         m.add_field_3(1.0f);
         return m.SerializeAsString();
       },
       "15 00 00 00 00 1D 00 00 80 3F"},
      {"empty list element",
       [] {
         rp::SequenceModelResult m;
         // An element with nothing in it still takes its tag and a zero length; leaving it out
         // would change the number of paths a reader counts.
         m.add_path_list();
         return m.SerializeAsString();
       },
       "12 00"},
      {"language ENGLISH",
       [] {
         hp::TokenValue m;
         // ENGLISH is number 0. The zero is written because the field was set, which keeps an
         // English token distinct from one with no language.
         m.set_language(hp::ENGLISH);
         return m.SerializeAsString();
       },
       "10 00"},
      {"empty data scheme in the runtime status",
       [] {
         hp::RuntimeStatus m;
         m.mutable_data_scheme();
         return m.SerializeAsString();
       },
       "12 00"},
      {"repeated uint64 with a two-byte tag, unpacked",
       [] {
         hp::StateEdge m;
         // The tag 98 01 is 152, or 19 times 8, and both its bytes are repeated before each value.
         m.add_field_19(1);
         m.add_field_19(2);
         return m.SerializeAsString();
       },
       "98 01 01 98 01 02"},
      {"repeated uint64, unpacked",
       [] {
         hp::PtrList m;
         m.add_ptr(5);
         // 300 is 2 times 128 plus 44. The low seven bits go first, 44 with the continuation bit
         // making AC, followed by 02.
         m.add_ptr(300);
         return m.SerializeAsString();
       },
       "08 05 08 AC 02"},
      {"repeated int32, unpacked",
       [] {
         hp::DecoderSetting m;
         // CHINESE is 16 and KOREAN is 9, so the output also shows that elements keep the order in
         // which they were added and are not sorted.
         m.add_no_token_candidate_language(hp::CHINESE);
         m.add_no_token_candidate_language(hp::KOREAN);
         return m.SerializeAsString();
       },
       "08 10 08 09"},
      {"bool default true set to true",
       [] {
         hp::ForwardTokenDictionaryMetaData m;
         m.set_case_sensitive(true);
         return m.SerializeAsString();
       },
       "38 01"},
      {"encoding CUSTOM",
       [] {
         hp::ForwardTokenDictionaryMetaData m;
         m.set_encoding_type(hp::ForwardTokenDictionaryMetaData::CUSTOM);
         return m.SerializeAsString();
       },
       "30 02"},
      {"repeated strings with an empty one",
       [] {
         hp::ForwardTokenDictionaryMetaData m;
         // The empty string is still an element: 1A 00 holds its place, so the index of the next
         // key does not shift.
         m.add_expanded_keys("");
         m.add_expanded_keys("a");
         return m.SerializeAsString();
       },
       "1A 00 1A 01 61"},
      {"int32 0 set explicitly",
       [] {
         hp::CommonLanguageModelParams m;
         m.set_word_id_bits(0);
         return m.SerializeAsString();
       },
       "10 00"},
      {"int32 default 32 set to 32",
       [] {
         hp::DoubleLevelLanguageModelParams m;
         // The two bytes look alike but differ in role: the first 20 is the tag of field 4, the
         // second is the value 32.
         m.set_high_level_history_bits(32);
         return m.SerializeAsString();
       },
       "20 20"},
      {"negative int32 as a ten-byte varint",
       [] {
         kd::TouchPoint m;
         // A negative int32 is widened to 64 bits before it is encoded, and 64 bits take ten
         // groups of seven. The tenth group has a single bit left, hence the final 01. With its
         // tag, a code point of -1 costs eleven bytes.
         m.set_code_point(-1);
         return m.SerializeAsString();
       },
       "30 FF FF FF FF FF FF FF FF FF 01"},
      {"negative code point of a key",
       [] {
         kd::Key m;
         // The low seven bits of -5 are 7B, and the continuation bit turns them into FB. The
         // remaining groups are all ones, as for -1.
         m.set_code_point(-5);
         return m.SerializeAsString();
       },
       "08 FB FF FF FF FF FF FF FF FF 01"},
      {"action and x",
       [] {
         kd::TouchPoint m;
         m.set_action(kd::TouchPoint::ACTION_UP);
         m.set_x(1.0f);
         return m.SerializeAsString();
       },
       "08 01 1D 00 00 80 3F"},
      {"two-byte tags of fields 21 and 24",
       [] {
         kd::TouchPoint m;
         // AA 01 is 170, field 21 with a length, and the empty event adds just the length 00. C0
         // 01 is 192, field 24 as a varint.
         m.add_raw_motion_event();
         m.set_field_24(true);
         return m.SerializeAsString();
       },
       "AA 01 00 C0 01 01"},
      {"packed floats",
       [] {
         kd::KeyCorrectionData m;
         // A packed list has one tag for all its elements. 42 is field 8 with a length, and the 08
         // after it counts bytes, two floats of four bytes, not elements.
         m.add_field_8(0.5f);
         m.add_field_8(1.0f);
         return m.SerializeAsString();
       },
       "42 08 00 00 00 3F 00 00 80 3F"},
      {"required field 0 and repeated int32, unpacked",
       [] {
         kd::KeyPersonalizationParams::PerClusterParams m;
         // A required field is satisfied by being set, whatever its value, so 0 is enough and
         // appears as 08 00.
         m.set_field_1(0);
         m.add_field_2(1);
         m.add_field_2(300);
         return m.SerializeAsString();
       },
       "08 00 10 01 10 AC 02"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.serialize()), c.expected);
  }
}

// A repeated scalar is read in both encodings and written in its own one.
TEST(WireFormTest, PackedAndElementFormsReadAlike) {
  // The wire type tells the parser which form it meets, so a repeated number can change between
  // packed and unpacked in the schema and old data still reads. In the first row 9A 01 is field 19
  // with a length, 2, and the values 1 and 2; written back, each value gets the tag 98 01 of its
  // own.
  const KeptCase cases[] = {
      {"unpacked uint64 read packed", "9A 01 02 01 02", "98 01 01 98 01 02",
       RoundTrip<hp::StateEdge>(
           [](const hp::StateEdge& m) { EXPECT_THAT(m.field_19(), ElementsAre(1u, 2u)); })},
      {"unpacked int32 read packed", "0A 02 10 09", "08 10 08 09",
       RoundTrip<hp::DecoderSetting>([](const hp::DecoderSetting& m) {
         EXPECT_THAT(m.no_token_candidate_language(), ElementsAre(16, 9));
       })},
      {"required cluster list read packed", "08 00 12 03 01 AC 02", "08 00 10 01 10 AC 02",
       RoundTrip<kd::KeyPersonalizationParams::PerClusterParams>(
           [](const kd::KeyPersonalizationParams::PerClusterParams& m) {
             // The length 03 counts bytes, not elements: 01 is the first value, and AC 02 together
             // make 300.
             EXPECT_THAT(m.field_2(), ElementsAre(1, 300));
           })},
      {"packed floats read one by one", "45 00 00 00 3F 45 00 00 80 3F",
       "42 08 00 00 00 3F 00 00 80 3F",
       RoundTrip<kd::KeyCorrectionData>([](const kd::KeyCorrectionData& m) {
         // 45 is field 8 with a single four-byte value. The two occurrences add to one list, which
         // is then written behind one tag with the length 8.
         EXPECT_THAT(m.field_8(), ElementsAre(0.5f, 1.0f));
       })},
      {"unpacked floats read packed", "1A 08 00 00 80 3F 00 00 00 40",
       "1D 00 00 80 3F 1D 00 00 00 40", RoundTrip<rp::SequencePath>([](const rp::SequencePath& m) {
         EXPECT_THAT(m.field_3(), ElementsAre(1.0f, 2.0f));
       })},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.round_trip(Bytes(c.input))), c.written);
  }
}

TEST(RequiredFieldTest, CompleteParsesNeedTheClusterId) {
  using Params = kd::KeyPersonalizationParams;
  struct Case {
    const char* name;
    const char* input;
    // Whether the required field 1 is present. The bytes of each row are well formed, so a failed
    // parse here has no other cause.
    bool complete;
  };
  // A failed complete parse also logs the missing field; the failure is what counts here.
  const google::protobuf::LogSilencer silence_missing_field_reports;
  const Case cases[] = {
      {"cluster without its id", "", false},
      {"cluster with id 0", "08 00", true},
      {"cluster with only a list", "10 01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Bytes(c.input);
    Params::PerClusterParams cluster;
    // ParseFromString returns false for a missing required field even when the bytes can be read.
    // The partial parse below skips that check, so it must succeed for each row and leave
    // IsInitialized to report the gap.
    EXPECT_EQ(cluster.ParseFromString(bytes), c.complete);
    ASSERT_TRUE(cluster.ParsePartialFromString(bytes));
    EXPECT_EQ(cluster.IsInitialized(), c.complete);

    // The same cluster as field 3 of the parameters; field 2 elements never matter.
    const std::string outer = Bytes("12 00 1A") + static_cast<char>(bytes.size()) + bytes;
    // The outer bytes are an empty element of field 2, then field 3 with the cluster's length and
    // content: for the id 0 row, 12 00 1A 02 08 00. A single length byte is right for clusters
    // shorter than 128 bytes; those here have at most two.
    Params params;
    // The check for required fields goes down into sub-messages, so one cluster without its id
    // makes the whole parameters message incomplete.
    EXPECT_EQ(params.ParseFromString(outer), c.complete);
    ASSERT_TRUE(params.ParsePartialFromString(outer));
    EXPECT_EQ(params.IsInitialized(), c.complete);
    // The partial form of writing does not insist on required fields, so the incomplete rows can
    // be compared too. The bytes return unchanged because fields 2 and 3 were already in order.
    EXPECT_EQ(params.SerializePartialAsString(), outer);
  }
  Params without_clusters;
  // Field 2 appears twice, once empty and once with content. With no field 3 there is no cluster
  // whose id could be missing.
  EXPECT_TRUE(without_clusters.ParseFromString(Bytes("12 00 12 02 08 01")));
  EXPECT_TRUE(without_clusters.IsInitialized());
}

TEST(ParseTest, MalformedBytesFail) {
  struct Case {
    const char* name;
    const char* input;
  };
  // In the first row 80 announces another byte that does not come. In the second, the length is 5
  // but two bytes remain. A tag of 00 means field number 0, which the format forbids, and 0C is
  // field 1 with wire type 4, which may just close a group opened earlier.
  const Case cases[] = {
      {"truncated varint", "08 80"},
      {"length beyond the end", "0A 05 12 01"},
      {"field number 0", "00 01"},
      {"end-group without a group", "0C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows break the wire format itself, so the result must not depend on which fields a
    // message declares; two different messages both have to refuse them.
    hp::DataScheme data;
    EXPECT_FALSE(data.ParseFromString(Bytes(c.input)));
    hp::SettingScheme settings;
    EXPECT_FALSE(settings.ParseFromString(Bytes(c.input)));
  }
}

}  // namespace
