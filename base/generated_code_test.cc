// The build's code generators: protoc (lite) and flatc.
#include "base/testdata/test_message.pb.h"
#include "base/testdata/test_table_generated.h"
#include "gtest/gtest.h"

namespace lexora::testing {
namespace {

TEST(GeneratedCodeTest, LiteMessageWritesWireBytes) {
  TestMessage message;
  message.set_name("ab");
  // 0x0a is field 1 with wire type 2 (1 << 3 | 2) and 0x02 is the length. The literal is split
  // because "a" and "b" are hex digits and would otherwise join the \x02 escape.
  EXPECT_EQ(message.SerializeAsString(), std::string("\x0a\x02" "ab"));
}

TEST(GeneratedCodeTest, FlatBufferRoundTripWithIdentifierAndDefault) {
  flatbuffers::FlatBufferBuilder builder;
  // Strings must be finished before the table that refers to them is started.
  auto name = builder.CreateString("x");
  FinishTestTableBuffer(builder, CreateTestTable(builder, name));
  const uint8_t* data = builder.GetBufferPointer();
  ASSERT_TRUE(TestTableBufferHasIdentifier(data));
  flatbuffers::Verifier verifier(data, builder.GetSize());
  ASSERT_TRUE(VerifyTestTableBuffer(verifier));
  const TestTable* table = GetTestTable(data);
  EXPECT_EQ(table->name()->str(), "x");
  // CreateTestTable was given no count, so this reads the schema's default.
  EXPECT_EQ(table->count(), 3u);
}

}  // namespace
}  // namespace lexora::testing
