/*
 * Pins the wire format of the decoder options: the exact bytes of a message with some fields set,
 * and the empty form of one with none.
 */
#include <string>

#include "gtest/gtest.h"
#include "nlp/glossight/nmt_decoder/nmt_decoder_options.pb.h"

namespace nlp {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  // Building the string byte by byte keeps the zero bytes, at which a plain C string would end.
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST(NMTDecoderOptionsTest, WireBytesInFieldOrder) {
  NMTDecoderOptions options;
  options.set_reserved_14("z");
  options.set_batch_size(16);
  options.set_log_length_factor(0.5f);
  options.set_min_length(4);
  options.set_max_length_factor(2.0f);
  options.set_num_lstms(2);
  // An explicitly set zero is still written, as 08 00. Each tag is the field number times 8 plus
  // the wire type, so float field 8 gives 0x45.
  options.set_reserved_1(0);
  EXPECT_EQ(options.SerializeAsString(), Bytes({0x08, 0x00,                    // 1
                                                0x20, 0x02,                    // 4
                                                0x45, 0x00, 0x00, 0x00, 0x40,  // 8 float 2.0
                                                0x50, 0x04,                    // 10
                                                0x5D, 0x00, 0x00, 0x00, 0x3F,  // 11 float 0.5
                                                0x60, 0x10,                    // 12
                                                0x72, 0x01, 'z'}));            // 14
  NMTDecoderOptions empty;
  EXPECT_EQ(empty.num_buckets(), 0);
  EXPECT_EQ(empty.max_length_factor(), 0.0f);
  EXPECT_EQ(empty.SerializeAsString(), "");
}

}  // namespace
}  // namespace nlp
