// Wire forms of the translation service's messages, worked out by hand from the encoding
// rules: presence, packing, groups, extensions, closed and open enums, unknown fields.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/hex_bytes.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/lex/part_of_speech.pb.h"
#include "nlp/ostrel/base/graph.pb.h"
#include "translation_formats/aligner.pb.h"
#include "translation_formats/decoder_io.pb.h"
#include "translation_formats/experimental_feature_config.pb.h"
#include "translation_formats/gender_annotation.pb.h"
#include "translation_formats/inflection_features.pb.h"
#include "translation_formats/mirtle_spec.pb.h"
#include "translation_formats/prepostprocess.pb.h"
#include "translation_formats/processor_specs.pb.h"
#include "translation_formats/retranslation.pb.h"
#include "translation_formats/status.pb.h"
#include "translation_formats/supported_features.pb.h"
#include "translation_formats/tensorflow_standins.pb.h"
#include "translation_formats/testing/required_payload.pb.h"
#include "translation_formats/translation_context.pb.h"
#include "translation_formats/translation_debug.pb.h"
#include "translation_formats/translation_results.pb.h"
#include "translation_formats/translation_settings.pb.h"
#include "translation_formats/translator_service.pb.h"

namespace {

using ::lexora::testing::Bytes;
using ::lexora::testing::Hex;
using ::testing::ElementsAre;

// Renders a message as the byte string that the tables below are written in: upper-case hex pairs
// with one space between them, and an empty string for a message that writes nothing. Expected
// values must keep this spelling, since they are compared as text.
template <typename M>
std::string Wire(const M& message) {
  // The partial form does not check required fields, so a case can build just the fields it is
  // about.
  return Hex(message.SerializePartialAsString());
}

// One row of the golden table. `serialize` builds its own message when the test calls it, so rows
// share no state and can be added, removed or reordered freely.
struct GoldenCase {
  const char* name;
  std::function<std::string()> serialize;
  // An empty string means that the message must write no bytes.
  const char* expected;
};

// Messages built in memory against the bytes they must serialize to.
const std::vector<GoldenCase>& GoldenCases() {
  // The table is built on the first call and held through a pointer, so no destructor runs for it
  // at exit.
  static const auto* cases = new std::vector<GoldenCase>{
      // Proto2 presence: a field set to its default is written.
      {"context gender 0", [] {
         // Tag 08 is field 1 with wire type 0 (1 << 3 | 0), and 00 is the enum's number. The next
         // row shows the contrast: the same message with nothing set writes nothing.
         translating::TranslationContext m;
         m.set_gender(nlp_lex::GENDER_UNSPECIFIED);
         return Wire(m);
       }, "08 00"},
      {"empty context", [] { return Wire(translating::TranslationContext()); }, ""},
      // Unpacked fixed32 list in proto2, one tag per element.
      {"styled word fixed32 list", [] {
         // Tag 15 is 2 << 3 | 5, field 2 as fixed32, followed by the value in four little-endian
         // bytes. The tag comes back before the second element because the list is not packed.
         StyledWord m;
         m.set_text("a");
         m.add_values_2(1);
         m.add_values_2(2);
         return Wire(m);
       }, "0A 01 61 15 01 00 00 00 15 02 00 00 00"},
      // Groups: start tag, fields, end tag.
      {"alternative group", [] {
         // A group carries no length. Field 3 opens with 1B (3 << 3 | 3) and closes with 1C (3 <<
         // 3 | 4), and the fields between them are ordinary ones: 2A 01 74 is field 5 holding "t".
         AlternativeTranslations m;
         m.set_source("s");
         m.add_alternative()->set_translation("t");
         return Wire(m);
       }, "0A 01 73 1B 2A 01 74 1C"},
      {"source offsets group", [] {
         // Inside group 14 (73 to 74) the tag size changes: field 15 still fits one byte, 15 << 3
         // = 120 = 78, while field 16 gives 128 and needs two, 80 01.
         AlternativeTranslations m;
         auto* offsets = m.add_srcunicodeoffsets();
         offsets->set_begin(1);
         offsets->set_end(2);
         return Wire(m);
       }, "73 78 01 80 01 02 74"},
      {"health request group", [] {
         // The pair is group 1 (0B to 0C). Its languages are fixed32 fields 2 and 3, tags 15 and
         // 1D, so each takes four bytes even for small numbers.
         TranslationHealthRequest m;
         auto* pair = m.add_language_pair();
         pair->set_source_language(1);
         pair->set_target_language(2);
         return Wire(m);
       }, "0B 15 01 00 00 00 1D 02 00 00 00 0C"},
      {"alternatives default true unwritten", [] { return Wire(AlternativeTranslations()); }, ""},
      {"sentence mapping backend 0", [] {
         // The backend's number is 0, yet the field is written because setting it marks it
         // present.
         SentenceMapping m;
         m.set_backend_type(BACKEND_KELDAN);
         return Wire(m);
       }, "18 00"},
      // fixed32, not varint.
      {"content type fixed32", [] {
         TranslationContentType m;
         m.set_content_type(3);
         return Wire(m);
       }, "0D 03 00 00 00"},
      {"error fixed32 fields", [] {
         TranslationError m;
         m.set_code(1);
         m.set_value_3(2);
         return Wire(m);
       }, "0D 01 00 00 00 1D 02 00 00 00"},
      {"engine default 1 unwritten", [] { return Wire(TranslationEngine()); }, ""},
      {"engine set to 1", [] {
         // The value equals the field's default, and the row above writes nothing for it. Setting
         // it explicitly is what puts 08 01 on the wire.
         TranslationEngine m;
         m.set_engine_type(1);
         return Wire(m);
       }, "08 01"},
      // Extensions: tag of 1001 with wire type 2 or 0.
      {"sentence alignment extension", [] {
         // 1001 << 3 | 2 = 8010 = 62 * 128 + 74. The low seven bits go first with the continuation
         // bit, 74 + 128 = CA, then 62 = 3E. The bool extension below has wire type 0, which turns
         // CA into C8.
         translate::aligner::AlignResponseExtensionSet m;
         // The call is made for its effect: asking for the mutable extension creates it, and an
         // empty message is written as its tag and length 00.
         m.MutableExtension(translate::aligner::sentence_alignment);
         return Wire(m);
       }, "CA 3E 00"},
      {"return alignment true", [] {
         translate::aligner::AlignRequestExtensionSet m;
         m.SetExtension(translate::aligner::return_sentence_alignment, true);
         return Wire(m);
       }, "C8 3E 01"},
      {"return alignment false", [] {
         translate::aligner::AlignRequestExtensionSet m;
         // An extension's presence is tracked apart from its value, so false is written and
         // differs on the wire from an extension that was not set.
         m.SetExtension(translate::aligner::return_sentence_alignment, false);
         return Wire(m);
       }, "C8 3E 00"},
      {"sentence alignment span", [] {
         // The span is a length-delimited field 1. Its length 04 counts the two varint fields
         // inside, 08 01 and 10 02.
         translate::aligner::SentenceAlignment m;
         auto* span = m.add_source_spans();
         span->set_begin(1);
         span->set_end(2);
         return Wire(m);
       }, "0A 04 08 01 10 02"},
      // 487057670 << 3 | 2 takes five varint bytes.
      {"rewriter context extension", [] {
         // The tag is 3896461362, above 2^28, so four groups of seven bits do not hold it. The
         // groups go lowest first: 32, 10, 7D, 41 and 0E, where the first four gain the
         // continuation bit and become B2, 90, FD and C1.
         translating::frontend::ExperimentalFeatureConfig m;
         m.MutableExtension(translating::rewriter_context);
         return Wire(m);
       }, "B2 90 FD C1 0E 00"},
      {"retranslation extension", [] {
         // EA 3E is 1005 << 3 | 2 = 8042. The length 08 is three bytes for the text (0A 01 78)
         // plus five for the float (15 and 1.0f, which is 3F800000 in little-endian order).
         translate::text_translation::TranslateRequestExtensionSet m;
         auto* r = m.MutableExtension(translate::text_translation::retranslation);
         r->set_text("x");
         r->set_value_2(1.0f);
         return Wire(m);
       }, "EA 3E 08 0A 01 78 15 00 00 80 3F"},
      // Packed closed-enum list in proto2.
      {"debug info packed features", [] {
         // A packed list has one tag, 1A for field 3 with wire type 2, and one length. The three
         // enum numbers 1, 5 and 8 follow as bare varints.
         translating::TranslationEngineDebugInfo m;
         for (auto f : {nlp::nmt::server::RETRANSLATION, nlp::nmt::server::GENDER,
                        nlp::nmt::server::LLM_TRANSLATION}) {
           m.add_supported_features(f);
         }
         return Wire(m);
       }, "1A 03 01 05 08"},
      {"inflection grammatical case NONE", [] {
         // NONE has the number 0 and is also what the unset field reads, but setting it still
         // writes the field.
         nlp_lex::InflectionFeatures m;
         m.set_grammatical_case(nlp_lex::NONE);
         return Wire(m);
       }, "18 00"},
      {"inflection two-byte tags", [] {
         // Fields 16 and 17 are the first whose tags outgrow one byte: 16 << 3 = 128 becomes 80
         // 01, and 17 << 3 = 136 becomes 88 01.
         nlp_lex::InflectionFeatures m;
         m.set_infinitive_number(nlp_lex::INFINITIVE_II);
         m.set_precedes(nlp_lex::VOWEL);
         return Wire(m);
       }, "80 01 02 88 01 01"},
      {"blob context empty options", [] {
         translating::Blob2BlobContext m;
         m.mutable_sentence_alignment_options();
         return Wire(m);
       }, "2A 00"},
      {"stochastic beam search float", [] {
         // 0.5f has the bits 3F000000, written low byte first. The -1 is sign-extended to 64 bits
         // before it is encoded, so it takes ten bytes: nine FF and a final 01.
         translating::StochasticBeamSearch m;
         m.set_value_1(0.5f);
         m.set_value_2(-1);
         return Wire(m);
       }, "0D 00 00 00 3F 10 FF FF FF FF FF FF FF FF FF 01"},
      // Proto3 implicit presence, open enums.
      {"translator spec PELLAN", [] {
         nlp::nmt::translator::TranslatorSpec m;
         m.set_decoder_type(nlp::nmt::translator::TranslatorSpec_DecoderType_PELLAN);
         return Wire(m);
       }, "20 03"},
      {"translator spec MIRTLE", [] {
         // MIRTLE is number 0. Without explicit presence a zero cannot be told from an unset
         // field, so nothing is written, unlike PELLAN's 3 above.
         nlp::nmt::translator::TranslatorSpec m;
         m.set_decoder_type(nlp::nmt::translator::TranslatorSpec_DecoderType_MIRTLE);
         return Wire(m);
       }, ""},
      {"request optional bool false", [] {
         // Both flags are set to false, but just flag_4 reaches the wire (20 00). It has explicit
         // presence, while flag_2 has none and is dropped at its default.
         nlp::nmt::translator::TranslateRequest m;
         m.set_flag_4(false);
         m.set_flag_2(false);
         return Wire(m);
       }, "20 00"},
      {"response empty qprof url", [] {
         // An empty string in a field with explicit presence is kept as a tag with length 00.
         nlp::nmt::translator::TranslateResponse m;
         m.set_qprof_url("");
         return Wire(m);
       }, "1A 00"},
      {"response cleared", [] {
         // Clear must reset the presence of the empty string as well as the list. If it emptied
         // the values and left the presence bit, 1A 00 would remain.
         nlp::nmt::translator::TranslateResponse m;
         m.set_qprof_url("");
         m.add_outputs()->add_results()->set_raw_output("r");
         m.Clear();
         return Wire(m);
       }, ""},
      {"output with results only", [] {
         nlp::nmt::translator::TranslateResponse_Output m;
         m.add_results()->set_raw_output("r");
         return Wire(m);
       }, "3A 03 0A 01 72"},
      {"decoder output empty debug output", [] {
         // Sub-messages have presence in proto3 too, so touching one is enough to write it with
         // length 00.
         nlp::nmt::translator::DecoderOutput m;
         m.mutable_debug_output();
         return Wire(m);
       }, "1A 00"},
      {"input empty Any", [] {
         // A2 06 is 100 << 3 | 2 = 802, a two-byte tag for field 100. The Any inside has neither a
         // type nor a value and so has length 00.
         nlp::nmt::translator::TranslateRequest_Input m;
         m.mutable_decoder_options();
         return Wire(m);
       }, "A2 06 00"},
      {"processed text optional false", [] {
         nlp::nmt::translator::prepostprocess::ProcessedText m;
         m.set_flag_4(false);
         return Wire(m);
       }, "20 00"},
      {"preprocess input empty data sources", [] {
         nlp::nmt::translator::prepostprocess::PreprocessInput m;
         m.set_data_sources("");
         return Wire(m);
       }, "5A 00"},
      {"prepostprocessor spec empty components", [] {
         // The single sub-message is field 4 (22) and the list is field 10 (52). Both empty list
         // elements are written, since skipping them would change the length of the list after
         // parsing.
         nlp::nmt::translator::prepostprocess::PrepostprocessorSpec m;
         m.mutable_component();
         m.add_components();
         m.add_components();
         return Wire(m);
       }, "22 00 52 00 52 00"},
      {"qnmt optional bool false and empty list element", [] {
         // flag_12 leaves no trace because it has no explicit presence, whereas flag_18 writes 90
         // 01 00. The empty string is a list element, so it is written as 8A 01 00; dropping it
         // would shorten the list from two to one.
         nlp::nmt::translator::prepostprocess::component::QNMTProcessorSpec m;
         m.set_flag_12(false);
         m.add_normalizer_components("a");
         m.add_normalizer_components("");
         m.set_flag_18(false);
         return Wire(m);
       }, "8A 01 01 61 8A 01 00 90 01 00"},
      {"qnmt config normalizer todos", [] {
         nlp::nmt::translator::prepostprocess::component::QNMTProcessorSpec_Config m;
         m.add_normalizer_todos("x");
         return Wire(m);
       }, "82 01 01 78"},
      // Packed int32 in proto3; a negative value takes ten bytes.
      {"decoder input packed", [] {
         // 300 is split as 2 * 128 + 44, so it is written AC 02 (44 with the continuation bit,
         // then 2). With the single byte for 1, the packed length is 03.
         nlp::nmt::translator::DecoderInput m;
         m.add_values_1(1);
         m.add_values_1(300);
         return Wire(m);
       }, "0A 03 01 AC 02"},
      {"inspection options negative packed", [] {
         // The length 0B is 11 bytes: one for the value 1 and ten for the sign-extended -1.
         nlp::mirtle::DecoderInspectionOptions m;
         m.add_values_3(1);
         m.add_values_3(-1);
         return Wire(m);
       }, "1A 0B 01 FF FF FF FF FF FF FF FF FF 01"},
      // A float is absent only when all its bits are zero.
      {"metric -0.0", [] {
         // Negative zero compares equal to zero but has its sign bit set, so its bytes are 00 00
         // 00 80. A writer that tested the value with == would drop the field and lose the sign.
         nlp::nmt::translator::Metric m;
         m.set_name("abcd");
         m.set_value(-0.0f);
         return Wire(m);
       }, "0A 04 61 62 63 64 15 00 00 00 80"},
      {"metric +0.0", [] {
         nlp::nmt::translator::Metric m;
         m.set_name("abcd");
         m.set_value(0.0f);
         return Wire(m);
       }, "0A 04 61 62 63 64"},
      {"inference spec beam search and rescorer", [] {
         // B2 06 is field 102, a present but empty beam search. C2 0C is field 200, whose length
         // 03 holds the rescorer's own field 100: the two-byte tag A2 06 and length 00.
         nlp::mirtle::InferenceSpec m;
         m.mutable_beam_search_spec();
         m.add_rescorers()->mutable_spec();
         return Wire(m);
       }, "B2 06 00 C2 0C 03 A2 06 00"},
      {"empty decoder spec", [] { return Wire(nlp::mirtle::DecoderSpec()); }, ""},
      {"gender ambiguity generic pronoun", [] {
         // The enum's numbers have gaps: GENERIC_PRONOUN is 20, written as 14 in hex.
         nlp::wexel::GenderAmbiguity m;
         m.set_ambiguity_type(nlp::wexel::GenderAmbiguity_GenderAmbiguityType_GENERIC_PRONOUN);
         m.set_value_2(-1);
         return Wire(m);
       }, "08 14 10 FF FF FF FF FF FF FF FF FF 01"},
  };
  return *cases;
}

TEST(WireFormatTest, GoldenBytes) {
  for (const GoldenCase& c : GoldenCases()) {
    // Names the row in a failure message, which would otherwise show just two hex strings.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.serialize(), c.expected);
  }
}

// Bytes a message reads, and the bytes it writes back.
struct RoundTripCase {
  // `make` returns a new message of the row's own type through the common MessageLite base, which
  // is all that parsing and writing need.
  const char* name;
  std::function<std::unique_ptr<google::protobuf::MessageLite>()> make;
  const char* input;
  // Kept apart from the input because writing may regroup a list or move unknown values, as
  // several rows show.
  const char* output;
};

TEST(WireFormatTest, ParseAndWriteBack) {
  using google::protobuf::MessageLite;
  // Two rows traced. "08 06 1A 00": 6 is not a declared gender, so it becomes an unknown field and
  // is written after field 3, giving "1A 00 08 06". "1A 03 02 09 04": 9 leaves the packed list,
  // whose length falls to 02, and returns at the end as a single varint of field 3, "18 09".
  // Within a group, an unknown value stays inside that group, before its end tag.
  const std::vector<RoundTripCase> cases = {
      // The packed form of an unpacked list, and the other way round.
      {"styled word packed in", [] { return std::make_unique<StyledWord>(); },
       "0A 01 61 12 08 01 00 00 00 02 00 00 00", "0A 01 61 15 01 00 00 00 15 02 00 00 00"},
      {"decoder input unpacked in", [] { return std::make_unique<nlp::nmt::translator::DecoderInput>(); },
       "08 01 08 02", "0A 02 01 02"},
      // Closed enums: an unknown value moves behind the known fields.
      {"context gender 6", [] { return std::make_unique<translating::TranslationContext>(); },
       "08 06 1A 00", "1A 00 08 06"},
      {"context undeclared 6 and 7", [] { return std::make_unique<translating::TranslationContext>(); },
       "30 01 3A 00", "30 01 3A 00"},
      {"backend features 8 9 3", [] { return std::make_unique<BackendInfoInternal>(); },
       "10 08 10 09 10 03", "10 08 10 03 10 09"},
      {"alternative backend types 0 9 10", [] { return std::make_unique<AlternativeTranslations>(); },
       "0A 00 1B 2A 00 E8 01 00 E8 01 09 E8 01 0A 1C", "0A 00 1B 2A 00 E8 01 00 E8 01 0A E8 01 09 1C"},
      {"debug info packed 2 9 4", [] { return std::make_unique<translating::TranslationEngineDebugInfo>(); },
       "1A 03 02 09 04", "1A 02 02 04 18 09"},
      {"formality level 3", [] { return std::make_unique<translating::FormalitySettings>(); },
       "08 03", "08 03"},
      {"inflection animacy 0, precedes 2", [] { return std::make_unique<nlp_lex::InflectionFeatures>(); },
       "08 00 88 01 02", "08 00 88 01 02"},
      {"model specification field 5", [] { return std::make_unique<translating::ModelSpecification>(); },
       "0A 01 61 2A 01 62", "0A 01 61 2A 01 62"},
      // Extension numbers that are not registered stay unknown, inside the range or not.
      {"request extension 1004", [] { return std::make_unique<translate::text_translation::TranslateRequestExtensionSet>(); },
       "E0 3E 05", "E0 3E 05"},
      {"request extension 2001", [] { return std::make_unique<translate::text_translation::TranslateRequestExtensionSet>(); },
       "88 7D 07", "88 7D 07"},
      // Open enums keep any number.
      {"translator spec decoder type 2", [] { return std::make_unique<nlp::nmt::translator::TranslatorSpec>(); },
       "20 02", "20 02"},
      {"quantize device 9", [] { return std::make_unique<nlp::mirtle::QuantizeSpec>(); },
       "18 09", "18 09"},
      {"mode 5", [] { return std::make_unique<nlp::nmt::translator::prepostprocess::PrepostprocessorSpec>(); },
       "18 05", "18 05"},
      {"gender ambiguity 7", [] { return std::make_unique<nlp::wexel::GenderAmbiguity>(); },
       "08 07", "08 07"},
      // Messages without fields keep everything.
      {"tokenizer spec", [] { return std::make_unique<nlp::nmt::translator::prepostprocess::component::QNMTTokenizerSpec>(); },
       "08 05", "08 05"},
      {"tensor stand-in", [] { return std::make_unique<tensorflow::TensorProto>(); },
       "08 01 12 02 03 04 2D 00 00 80 3F", "08 01 12 02 03 04 2D 00 00 80 3F"},
      {"decoder spec field 2", [] { return std::make_unique<nlp::mirtle::DecoderSpec>(); },
       "12 01 6D 20 03", "20 03 12 01 6D"},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MessageLite> m = c.make();
    // The partial parse leaves required fields out of the result, so a failure here means that the
    // bytes themselves could not be read.
    ASSERT_TRUE(m->ParsePartialFromString(Bytes(c.input)));
    EXPECT_EQ(Hex(m->SerializePartialAsString()), c.output);
  }
}

// Looks at the same inputs through the accessors: the round trip shows that undeclared numbers are
// kept, and this test shows that callers do not see them in the typed fields.
TEST(WireFormatTest, ClosedEnumValuesStayOutOfTheirFields) {
  translating::TranslationContext context;
  // An undeclared number is not a parse error. The call succeeds and the field simply stays unset.
  ASSERT_TRUE(context.ParseFromString(Bytes("08 06")));
  EXPECT_FALSE(context.has_gender());

  BackendInfoInternal backend;
  ASSERT_TRUE(backend.ParseFromString(Bytes("10 08 10 09 10 03")));
  // The list holds 8 and 3 in wire order, and the 9 between them leaves no gap or placeholder.
  EXPECT_THAT(backend.supported_features(),
              ElementsAre(nlp::nmt::server::LLM_TRANSLATION, nlp::nmt::server::STOCHASTIC_BEAM_SEARCH));

  AlternativeTranslations alternatives;
  // The numbers on the wire are 0, 9 and 10, and 9 is the one skipped, although it lies between
  // declared values.
  ASSERT_TRUE(alternatives.ParseFromString(Bytes("0A 00 1B 2A 00 E8 01 00 E8 01 09 E8 01 0A 1C")));
  EXPECT_THAT(alternatives.alternative(0).backend_types(),
              ElementsAre(BACKEND_KELDAN, BACKEND_SHORT_TEXT_TRANSLATION_FIXED_BAD_TRANSLATION));

  translating::TranslationEngineDebugInfo debug;
  // A packed list is filtered element by element: 2 and 4 stay and 9 is taken out.
  ASSERT_TRUE(debug.ParseFromString(Bytes("1A 03 02 09 04")));
  EXPECT_THAT(debug.supported_features(),
              ElementsAre(nlp::nmt::server::SUPPLEMENTAL_ENTITIES, nlp::nmt::server::DOCUMENT_TRANSLATION));

  nlp_lex::InflectionFeatures features;
  // Both fields are undeclared here for different reasons: animacy has no value 0, and precedes
  // has none for 2.
  ASSERT_TRUE(features.ParseFromString(Bytes("08 00 88 01 02")));
  EXPECT_FALSE(features.has_animacy());
  EXPECT_FALSE(features.has_precedes());

  // Open enums hold the number itself.
  nlp::nmt::translator::TranslatorSpec spec;
  ASSERT_TRUE(spec.ParseFromString(Bytes("20 02")));
  EXPECT_EQ(spec.decoder_type(), 2);
}

TEST(WireFormatTest, DefaultsReadWithoutPresence) {
  AlternativeTranslations alternatives;
  // The default is true, so the getter and the presence bit disagree on a new message. Code that
  // needs to know whether the flag was sent must ask has_flag_18.
  EXPECT_TRUE(alternatives.flag_18());
  EXPECT_FALSE(alternatives.has_flag_18());
  alternatives.set_flag_18(false);
  // Clear has to bring back the declared default of true. Zeroing the memory would leave false.
  alternatives.Clear();
  EXPECT_TRUE(alternatives.flag_18());

  TranslationError error;
  EXPECT_TRUE(error.flag_4());
  error.set_flag_4(false);
  error.Clear();
  EXPECT_TRUE(error.flag_4());

  // An unset engine type reads as 1, the same number that the golden table sees written only after
  // an explicit set.
  EXPECT_EQ(TranslationEngine().engine_type(), 1);

  // Each field reads its enum's first value: 1 where the enum has no 0.
  const nlp_lex::InflectionFeatures features;
  EXPECT_EQ(features.animacy(), nlp_lex::ANIMATE);
  EXPECT_EQ(features.grammatical_case(), nlp_lex::NONE);
  EXPECT_EQ(features.gender(), nlp_lex::GENDER_UNSPECIFIED);
  EXPECT_EQ(features.number(), nlp_lex::PLURAL_NUMBER);
  EXPECT_EQ(features.person(), nlp_lex::NONE_PERSON);
  EXPECT_EQ(features.precedes(), nlp_lex::VOWEL);
  // Reading the fields must not make them present, so after the getters above the message still
  // takes no bytes.
  EXPECT_EQ(features.ByteSizeLong(), 0u);
}

TEST(WireFormatTest, RegisteredExtensionsParse) {
  translate::text_translation::TranslateRequestExtensionSet request;
  ASSERT_TRUE(request.ParseFromString(Bytes("EA 3E 08 0A 01 78 15 00 00 80 3F")));
  // If the extension were not registered, parsing would still succeed but the bytes would land in
  // the unknown fields, so presence and the empty unknown set are both checked.
  ASSERT_TRUE(request.HasExtension(translate::text_translation::retranslation));
  const auto& retranslation = request.GetExtension(translate::text_translation::retranslation);
  EXPECT_EQ(retranslation.text(), "x");
  EXPECT_EQ(retranslation.value_2(), 1.0f);
  EXPECT_TRUE(request.unknown_fields().empty());

  translating::frontend::ExperimentalFeatureConfig config;
  // The payload 0A 00 is one empty element of a repeated message, so the list size is 1 rather
  // than 0.
  ASSERT_TRUE(config.ParseFromString(Bytes("B2 90 FD C1 0E 02 0A 00")));
  ASSERT_TRUE(config.HasExtension(translating::rewriter_context));
  EXPECT_EQ(config.GetExtension(translating::rewriter_context).rewriter_settings_size(), 1);

  translate::aligner::AlignResponseExtensionSet response;
  ASSERT_TRUE(response.ParseFromString(Bytes("CA 3E 00")));
  EXPECT_TRUE(response.HasExtension(translate::aligner::sentence_alignment));

  translate::aligner::AlignRequestExtensionSet empty_request;
  // Reading an absent extension gives its default without making it present.
  EXPECT_FALSE(empty_request.HasExtension(translate::aligner::return_sentence_alignment));
  EXPECT_FALSE(empty_request.GetExtension(translate::aligner::return_sentence_alignment));
  // Compares addresses: an absent message extension is read as a reference to the one shared
  // default instance, not to an object owned by the temporary set.
  EXPECT_EQ(&translate::aligner::AlignResponseExtensionSet().GetExtension(
                translate::aligner::sentence_alignment),
            &translate::aligner::SentenceAlignment::default_instance());
}

TEST(WireFormatTest, OneofMemberReplacesAnother) {
  nlp::mirtle::InferenceSpec spec;
  spec.mutable_sample_spec()->set_value_1(0.5f);
  // Selecting another member destroys the sample spec and its 0.5. What remains is the empty
  // greedy spec in field 101, AA 06 00.
  spec.mutable_greedy_search_spec();
  EXPECT_EQ(spec.inference_spec_case(), nlp::mirtle::InferenceSpec::kGreedySearchSpec);
  EXPECT_EQ(Wire(spec), "AA 06 00");

  // Merging a member of another kind replaces; of the same kind merges.
  nlp::mirtle::InferenceSpec beam;
  beam.mutable_beam_search_spec()->set_value_1(4);
  // The source holds a different member, so the greedy spec is replaced by a copy of the beam
  // spec: field 102, length 02, value_1 = 4.
  spec.MergeFrom(beam);
  EXPECT_EQ(Wire(spec), "B2 06 02 08 04");
  nlp::mirtle::InferenceSpec beam_more;
  beam_more.mutable_beam_search_spec()->set_value_2(1.0f);
  // Now both sides hold the beam spec, so their fields combine. value_1 = 4 survives, value_2 is
  // added, and the length grows from 02 to 07 (two bytes plus five).
  spec.MergeFrom(beam_more);
  EXPECT_EQ(Wire(spec), "B2 06 07 08 04 15 00 00 80 3F");

  // Passing null clears the whole oneof, even though the active member is the beam spec and not
  // the sample spec named in the call.
  spec.set_allocated_sample_spec(nullptr);
  EXPECT_EQ(spec.inference_spec_case(), nlp::mirtle::InferenceSpec::INFERENCE_SPEC_NOT_SET);

  translating::RewriterSettings target;
  translating::RewriterSettings source;
  source.mutable_formality_settings()->set_formality_level(translating::FORMALITY_FORMAL);
  target.MergeFrom(source);
  EXPECT_EQ(Wire(target), "0A 02 08 02");
  // Null removes the sub-message itself, so nothing is written, not even the 0A 00 of an empty
  // one.
  target.set_allocated_formality_settings(nullptr);
  EXPECT_EQ(Wire(target), "");
}

TEST(WireFormatTest, MergeRules) {
  // Proto3: a zero float or an empty string does not overwrite; lists append.
  nlp::nmt::translator::DecoderOutput_Result result;
  result.add_values_1(5);
  result.add_values_1(6);
  result.set_value_4(2.5f);
  nlp::nmt::translator::DecoderOutput_Result more;
  more.add_values_1(7);
  // `more` holds just the element 7. Its value_4 is zero and counts as absent, so the 2.5 stays.
  result.MergeFrom(more);
  EXPECT_THAT(result.values_1(), ElementsAre(5, 6, 7));
  EXPECT_EQ(result.value_4(), 2.5f);
  // Negative zero has a nonzero bit pattern and therefore does overwrite. The check uses signbit
  // because comparing with 0.0f would accept either sign. This second merge appends 7 to the list
  // again, which is why the list is checked before it.
  more.set_value_4(-0.0f);
  result.MergeFrom(more);
  EXPECT_TRUE(std::signbit(result.value_4()));

  // Proto3 `optional`: present and empty overwrites.
  nlp::nmt::translator::prepostprocess::PreprocessInput input;
  input.set_source("text");
  input.set_data_sources("sources");
  nlp::nmt::translator::prepostprocess::PreprocessInput empty;
  // The empty string is explicitly present and replaces "sources", while the unset `source` in the
  // same message leaves "text" alone.
  empty.set_data_sources("");
  input.MergeFrom(empty);
  EXPECT_EQ(input.source(), "text");
  EXPECT_TRUE(input.has_data_sources());
  EXPECT_EQ(input.data_sources(), "");

  // Proto2: sub-messages merge, repeated strings append.
  translating::TranslationEngineDebugInfo a;
  a.mutable_model_tracking()->set_text_1("a");
  a.mutable_model_tracking()->add_texts_3("x");
  translating::TranslationEngineDebugInfo b;
  b.mutable_model_tracking()->set_text_1("b");
  b.mutable_model_tracking()->add_texts_3("y");
  // Both sides have the sub-message, so it is merged field by field: the single string takes b's
  // value and the lists join with a's elements first.
  a.MergeFrom(b);
  EXPECT_EQ(a.model_tracking().text_1(), "b");
  EXPECT_THAT(a.model_tracking().texts_3(), ElementsAre("x", "y"));
}

TEST(WireFormatTest, Proto3StringsMustBeUtf8) {
  nlp::wexel::AnnotatedSentence sentence;
  // The byte FF cannot occur in UTF-8, so the whole parse fails. The rows below repeat this for
  // another message and for an element of a repeated string.
  EXPECT_FALSE(sentence.ParseFromString(Bytes("0A 01 FF")));
  nlp::nmt::translator::TranslatorSpec spec;
  EXPECT_FALSE(spec.ParseFromString(Bytes("2A 01 FF")));
  nlp::nmt::translator::prepostprocess::component::QNMTProcessorSpec_Config config;
  EXPECT_FALSE(config.ParseFromString(Bytes("82 01 01 FF")));
  // Writing one reports it and writes the bytes all the same.
  nlp::nmt::translator::Metric metric;
  // Writing is more lenient than reading: these bytes would be refused by a proto3 parse, yet the
  // serializer returns them.
  metric.set_name("\xff");
  EXPECT_EQ(Wire(metric), "0A 01 FF");
  // Proto2 strings carry bytes.
  StyledWord word;
  EXPECT_TRUE(word.ParseFromString(Bytes("0A 01 FF")));
  EXPECT_EQ(word.text(), "\xff");
}

// A styled word without its required text, deep inside a translation context.
translating::TranslationContext IncompleteContext() {
  translating::TranslationContext context;
  // Filling values_2 but not the text gives a word that is present and has content, and is still
  // incomplete.
  context.mutable_gender_context()->add_preceding_text()->add_values_2(1);
  return context;
}

TEST(WireFormatTest, RequiredFieldsThroughTranslationContext) {
  const translating::TranslationContext context = IncompleteContext();
  EXPECT_FALSE(context.IsInitialized());
  // The partial form is needed because the context lacks a required field. The bytes are well
  // formed, so the two parses below differ just in whether they check completeness.
  const std::string bytes = context.SerializePartialAsString();
  translating::TranslationContext parsed;
  EXPECT_FALSE(parsed.ParseFromString(bytes));
  EXPECT_TRUE(parsed.ParsePartialFromString(bytes));

  // The request has to look into its inputs to find the incomplete word. Removing the context
  // makes it complete again, which shows that the context was the sole cause.
  nlp::nmt::translator::TranslateRequest request;
  *request.add_inputs()->mutable_translation_context() = context;
  EXPECT_FALSE(request.IsInitialized());
  request.mutable_inputs(0)->clear_translation_context();
  EXPECT_TRUE(request.IsInitialized());

  nlp::nmt::translator::prepostprocess::PreprocessBatchInput batch;
  // The first input is complete and the second is not, so a check that stopped at the first
  // element would wrongly pass.
  batch.add_inputs();
  *batch.add_inputs()->mutable_translation_context() = context;
  EXPECT_FALSE(batch.IsInitialized());

  // The proto2 groups and the health check.
  AlternativeTranslations alternatives;
  alternatives.set_source("s");
  // The outer message has its source, but the new group element lacks its translation, and that
  // makes the outer message incomplete.
  alternatives.add_alternative();
  EXPECT_FALSE(alternatives.IsInitialized());
  AlternativeTranslations parsed_alternatives;
  EXPECT_FALSE(parsed_alternatives.ParseFromString(alternatives.SerializePartialAsString()));
  EXPECT_TRUE(parsed_alternatives.ParsePartialFromString(alternatives.SerializePartialAsString()));
  TranslationHealthCheck check;
  EXPECT_FALSE(check.IsInitialized());
  // Field 2 alone does not complete the check. The strict parse refuses it and the partial one
  // accepts the same bytes.
  EXPECT_FALSE(check.ParseFromString(Bytes("12 01 61")));
  EXPECT_TRUE(check.ParsePartialFromString(Bytes("12 01 61")));
}

TEST(WireFormatTest, RequiredFieldsThroughExtensions) {
  using translation_formats_testing::RequiredPayload;
  nlp::nmt::translator::DecoderBatchOutput batch;
  batch.add_outputs();
  // The graph belongs to the second output, so the completeness check must pass the empty first
  // one and descend through the debug output to reach its extensions.
  auto* graph = batch.add_outputs()->mutable_debug_output()->mutable_search_graph();
  EXPECT_TRUE(batch.IsInitialized());
  // Creating the payload without its required value makes the entire batch incomplete, and setting
  // the value on the next lines repairs it.
  graph->MutableExtension(RequiredPayload::graph_payload);
  EXPECT_FALSE(batch.IsInitialized());
  graph->MutableExtension(RequiredPayload::graph_payload)->set_value(1);
  EXPECT_TRUE(batch.IsInitialized());
  // The same rule one level lower, for an extension on a node within the graph.
  graph->add_node()->MutableExtension(RequiredPayload::node_payload);
  EXPECT_FALSE(batch.IsInitialized());
  // Dropping the debug output removes the incomplete node with it. `graph` points into that output
  // and must not be used after this line.
  batch.mutable_outputs(1)->clear_debug_output();
  EXPECT_TRUE(batch.IsInitialized());

  translating::TranslationEngineDebugInfo debug;
  auto* status = debug.mutable_rewriter_details()->add_rewriter_translation_detail()->mutable_status();
  // The code alone leaves the message complete; the payload added below, an extension without its
  // required value, is what makes it incomplete.
  status->set_code(3);
  EXPECT_TRUE(debug.IsInitialized());
  status->mutable_payloads()->MutableExtension(RequiredPayload::status_payload);
  EXPECT_FALSE(debug.IsInitialized());
}

TEST(WireFormatTest, StatusPayloadsUseTheMessageSetForm) {
  using translation_formats_testing::RequiredPayload;
  util::StatusProto status;
  status.set_code(5);
  // The extension number travels as a value, not in a tag: 90001 = 5 * 16384 + 63 * 128 + 17 gives
  // 91 BF 05. The outer length 0A counts ten bytes, from the group's start tag to its end tag.
  status.mutable_payloads()->MutableExtension(RequiredPayload::status_payload)->set_value(7);
  // Field 5: item group (0B), type id 90001 (10 91 BF 05), message (1A 02 08 07), end (0C).
  EXPECT_EQ(Wire(status), "08 05 2A 0A 0B 10 91 BF 05 1A 02 08 07 0C");
  util::StatusProto parsed;
  ASSERT_TRUE(parsed.ParseFromString(status.SerializeAsString()));
  EXPECT_EQ(parsed.payloads().GetExtension(RequiredPayload::status_payload).value(), 7);
}

TEST(WireFormatTest, EnumFunctions) {
  // The declared numbers have gaps, so a test against the lowest and highest value is not enough:
  // 9, 11 and 19 lie inside the range and are invalid. The number is streamed to name the one that
  // fails.
  for (int v : {0, 8, 10, 20, 21}) EXPECT_TRUE(BackendTypeInternal_IsValid(v)) << v;
  for (int v : {9, 11, 19, 22, -1}) EXPECT_FALSE(BackendTypeInternal_IsValid(v)) << v;

  EXPECT_FALSE(nlp::nmt::translator::TranslatorSpec_DecoderType_IsValid(2));
  // A number without a declared name gives an empty string. The cast is needed to form such a
  // value at all.
  EXPECT_EQ(nlp::nmt::translator::TranslatorSpec_DecoderType_Name(
                static_cast<nlp::nmt::translator::TranslatorSpec_DecoderType>(2)),
            "");
  // The variable starts at PELLAN so that the failed lookup can be seen to leave it untouched.
  // Names are case-sensitive, and the upper-case spelling then changes it to 1.
  auto decoder = nlp::nmt::translator::TranslatorSpec_DecoderType_PELLAN;
  EXPECT_FALSE(nlp::nmt::translator::TranslatorSpec_DecoderType_Parse("quorrel", &decoder));
  EXPECT_EQ(decoder, nlp::nmt::translator::TranslatorSpec_DecoderType_PELLAN);
  EXPECT_TRUE(nlp::nmt::translator::TranslatorSpec_DecoderType_Parse("QUORREL", &decoder));
  EXPECT_EQ(decoder, 1);

  EXPECT_FALSE(nlp::mirtle::QuantizeSpec_QuantizeDevice_IsValid(9));
  auto device = nlp::mirtle::QuantizeSpec_QuantizeDevice_NONE;
  EXPECT_FALSE(nlp::mirtle::QuantizeSpec_QuantizeDevice_Parse("spu_d", &device));
  EXPECT_TRUE(nlp::mirtle::QuantizeSpec_QuantizeDevice_Parse("SPU_D", &device));
  EXPECT_EQ(device, 2);

  EXPECT_FALSE(nlp::wexel::GenderAmbiguity_GenderAmbiguityType_IsValid(4));
  // 4 and 20 together show a sparse enum: the higher number is declared and the lower one is not.
  EXPECT_TRUE(nlp::wexel::GenderAmbiguity_GenderAmbiguityType_IsValid(20));
  EXPECT_EQ(nlp::wexel::GenderAmbiguity_GenderAmbiguityType_Name(
                static_cast<nlp::wexel::GenderAmbiguity_GenderAmbiguityType>(4)),
            "");

  EXPECT_EQ(TranslationError_ERROR_CODE_Name(TranslationError_ERROR_CODE_ERROR_HUGE_HTML_CHUNK_SIZE),
            "ERROR_HUGE_HTML_CHUNK_SIZE");
  EXPECT_EQ(TranslationError_ERROR_CODE_Name(static_cast<TranslationError_ERROR_CODE>(20)), "");
  EXPECT_EQ(translating::GenderInContextApproach_Name(
                static_cast<translating::GenderInContextApproach>(4)),
            "");
  // Starts from a value other than the expected one, so the final 2 must come from the successful
  // lookup.
  auto approach = translating::GENDER_IN_CONTEXT_NONE;
  EXPECT_FALSE(translating::GenderInContextApproach_Parse("gender_in_context_concat", &approach));
  EXPECT_TRUE(translating::GenderInContextApproach_Parse("GENDER_IN_CONTEXT_CONCAT", &approach));
  EXPECT_EQ(approach, 2);
  EXPECT_EQ(translating::AlignerType_Name(static_cast<translating::AlignerType>(3)), "");
  auto feature = nlp::nmt::server::UNSPECIFIED;
  EXPECT_TRUE(nlp::nmt::server::SupportedFeatures_Parse("LLM_TRANSLATION", &feature));
  EXPECT_EQ(feature, 8);
  EXPECT_EQ(translating::HallucinationType_Name(static_cast<translating::HallucinationType>(5)), "");
  auto level = translating::FORMALITY_UNSPECIFIED;
  EXPECT_FALSE(translating::FormalityLevel_Parse("formality_formal", &level));
  EXPECT_TRUE(translating::FormalityLevel_Parse("FORMALITY_FORMAL", &level));
  EXPECT_EQ(level, 2);

  // This enum has no zero, which is why an unset `precedes` reads as VOWEL and not as 0.
  EXPECT_FALSE(nlp_lex::Precedes_IsValid(0));
  EXPECT_EQ(nlp_lex::GrammaticalCase_Name(nlp_lex::OBLIQUE), "OBLIQUE");
  EXPECT_EQ(static_cast<int>(nlp_lex::OBLIQUE), 33);
  auto formality = nlp_lex::UNDEFINED_FORMALITY;
  EXPECT_TRUE(nlp_lex::Formality_Parse("FORMAL", &formality));
  EXPECT_EQ(formality, 2);
}

// The inflection enums and the part-of-speech enum share the package's value scope: both
// headers compile into one translation unit, and each keeps its own numbers.
TEST(WireFormatTest, InflectionEnumsShareThePartOfSpeechScope) {
  // Unscoped enumerators are names of the enclosing namespace, so two enums in nlp_lex cannot both
  // declare PLURAL. The two spellings here have different numbers, 18 and 1, and mixing them up
  // would still compile once cast to int.
  EXPECT_EQ(static_cast<int>(nlp_lex::PLURAL), 18);
  EXPECT_EQ(static_cast<int>(nlp_lex::PLURAL_NUMBER), 1);
  EXPECT_EQ(nlp_lex::PartOfSpeech_Name(nlp_lex::NOUN), "NOUN");
  EXPECT_EQ(nlp_lex::Gender_Name(nlp_lex::UNDEFINED_GENDER), "UNDEFINED_GENDER");
}

}  // namespace
