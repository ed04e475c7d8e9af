// The four extensions of the translation formats are registered when the program starts.
// This test names none of them, and no other code of the executable does: only the
// extended messages, and the bytes of their extension fields.
#include <string>

#include "gtest/gtest.h"
#include "google/protobuf/extension_set.h"
#include "translation_formats/aligner.pb.h"
#include "translation_formats/experimental_feature_config.pb.h"
#include "translation_formats/retranslation.pb.h"

namespace {

using google::protobuf::MessageLite;
using google::protobuf::internal::ExtensionInfo;
using google::protobuf::internal::GeneratedExtensionFinder;
using google::protobuf::internal::WireFormatLite;

struct Registration {
  const char* name;
  const MessageLite* extendee;
  int number;
  WireFormatLite::FieldType type;
  // A serialized instance of the extended message holding the extension.
  std::string wire;
};

TEST(ExtensionRegistrationTest, FourExtensionsAreRegisteredAtStartUp) {
  const Registration registrations[] = {
      {"return_sentence_alignment", &translate::aligner::AlignRequestExtensionSet::default_instance(),
       1001, WireFormatLite::TYPE_BOOL, std::string("\xC8\x3E\x01", 3)},
      {"sentence_alignment", &translate::aligner::AlignResponseExtensionSet::default_instance(), 1001,
       WireFormatLite::TYPE_MESSAGE, std::string("\xCA\x3E\x00", 3)},
      {"retranslation",
       &translate::text_translation::TranslateRequestExtensionSet::default_instance(), 1005,
       WireFormatLite::TYPE_MESSAGE, std::string("\xEA\x3E\x03\x0A\x01\x78", 6)},
      // 487057670 takes a five-byte tag.
      {"rewriter_context", &translating::frontend::ExperimentalFeatureConfig::default_instance(),
       487057670, WireFormatLite::TYPE_MESSAGE, std::string("\xB2\x90\xFD\xC1\x0E\x00", 6)},
  };
  // The two aligner extensions share 1001 on different messages, with different types.
  for (const Registration& r : registrations) {
    SCOPED_TRACE(r.name);
    ExtensionInfo info;
    ASSERT_TRUE(GeneratedExtensionFinder(r.extendee).Find(r.number, &info));
    EXPECT_EQ(info.type, r.type);
    EXPECT_FALSE(info.is_repeated);
    EXPECT_FALSE(info.is_packed);

    // A registered extension is parsed into the extension set, not kept as unknown bytes,
    // and written back unchanged.
    MessageLite* message = r.extendee->New();
    ASSERT_TRUE(message->ParseFromString(r.wire));
    EXPECT_EQ(message->SerializeAsString(), r.wire);
    delete message;
  }
}

TEST(ExtensionRegistrationTest, ParsedExtensionsLeaveNoUnknownFields) {
  translate::aligner::AlignResponseExtensionSet response;
  ASSERT_TRUE(response.ParseFromString(std::string("\xCA\x3E\x00", 3)));
  EXPECT_TRUE(response.unknown_fields().empty());

  translating::frontend::ExperimentalFeatureConfig config;
  ASSERT_TRUE(config.ParseFromString(std::string("\xB2\x90\xFD\xC1\x0E\x00", 6)));
  EXPECT_TRUE(config.unknown_fields().empty());

  // A number in the range that nothing registered stays unknown.
  translate::text_translation::TranslateRequestExtensionSet request;
  ASSERT_TRUE(request.ParseFromString(std::string("\xE0\x3E\x05", 3)));
  EXPECT_EQ(request.unknown_fields(), std::string("\xE0\x3E\x05", 3));
}

}  // namespace
