/*
 * Checks the container loaders and validators against images made by hand and by the writer,
 * comparing results, bytes consumed and logged messages. The later tests join the pieces:
 * StringMapReader loads a whole string map in file order, from file code to hash seed, then
 * answers a key by way of its hash, a table and a value code. It runs on an image embedded in a
 * dictionary package and on one that ends at an inaccessible page, where reading past the end
 * faults. Whole images must be consumed to the last byte, and cut ones must fail to load.
 */
#include "nlp/approx_map/approx_container.h"

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/str_cat.h"
#include "base/testing/guarded_image.h"
#include "base/testing/log_capture.h"
#include "nlp/approx_map/value_table.h"
#include "tools/approx_map_writer/approx_map_writer.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "util/hash/hash.h"

namespace nlp {
namespace {

namespace aw = lexora::approx_writer;
using approx_map::MemReader;
using aw::U32;
using aw::U64;
using ::testing::Contains;
using ::testing::ElementsAre;

class ApproxContainerTest : public ::testing::Test {
 protected:
  // With locking off, the loads do not depend on the machine's lock limit; saver_ restores the
  // flag afterwards.
  ApproxContainerTest() { absl::SetFlag(&FLAGS_approx_map_mlock_varwidtharray, false); }
  absl::FlagSaver saver_;
};

TEST_F(ApproxContainerTest, FileCode) {
  struct Case {
    std::string bytes;
    int padding;
    bool is_container;
    // Checked for failures too: the reader stays where its last successful step ended.
    uint64_t consumed;
  };
  // A short read takes nothing, so 7 bytes leave 0 consumed. Under a factor of 16 the 8-byte code
  // needs 8 bytes of padding; without them the code is consumed and the result is still false.
  const Case cases[] = {
      {"APPROX00", 1, true, 8},
      {"APPROX01", 1, false, 8},
      {"APPROX00" + std::string(8, '\0'), 16, true, 16},
      {"APPROX00", 16, false, 8},  // the padding cannot be skipped
      {"APPROX0", 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    MemReader reader(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ApproxContainer::IsApproxContainerFile(&reader, c.padding), c.is_container);
    EXPECT_EQ(reader.GetNumLoadedBytes(), c.consumed);
  }
  lexora::testing::ScopedLogCapture log;
  // With no bytes to give, the reader must fail on the length and leave the null pointer alone.
  MemReader empty(nullptr, 0);
  EXPECT_FALSE(ApproxContainer::IsApproxContainerFile(&empty, 8));
  EXPECT_THAT(log.messages(), Contains("Can't read file code."));
}

TEST_F(ApproxContainerTest, ParameterBlock) {
  // Fields 1..5 by hand: implementation 2, rates 3, 0, 1, factor 2.0.
  const std::string params = std::string("\x08\x02\x10\x03\x18\x00\x20\x01", 8);
  aw::ParamsFields fields;
  fields.implementation = 2, fields.error_rate1 = 3, fields.error_rate2 = 0, fields.error_rate3 = 1;
  // Ties the writer's encoding to the handwritten bytes, so that maps built by the writer further
  // down carry known parameter blocks.
  ASSERT_EQ(aw::ApproxParamsBytes(fields), params);
  // n = 9 under P = 8: 4 + 9 = 13, so 3 bytes are skipped.
  ApproxParams out;
  // 129 does not fit in seven bits, so its varint takes two bytes: 0x81 gives 1 and announces
  // another byte, 0x01 adds 1 * 128. That makes the message 9 bytes long, a length that needs
  // padding.
  const std::string message9 = std::string("\x08\x02\x10\x03\x18\x00\x20\x81\x01", 9);  // third rate 129
  const std::string block9 = U32(9) + message9 + std::string(3, '\0') + "tail";
  MemReader reader9(block9.data(), block9.size());
  ASSERT_TRUE(ApproxContainer::LoadApproxParams(&reader9, 8, &out));
  // 4 + 9 + 3 = 16, so "tail" stays unread.
  EXPECT_EQ(reader9.GetNumLoadedBytes(), 16u);
  EXPECT_EQ(out.implementation(), 2);
  EXPECT_EQ(out.false_positive_rate(), 3);
  EXPECT_EQ(out.misassignment_rate(), 129);
  // The message does not carry this field, so its default comes back.
  EXPECT_EQ(out.max_approximation_factor(), 1.0);

  struct Failure {
    std::string bytes;
    const char* message;
  };
  // Two bytes cannot hold the 4-byte size, a size of 9 meets only 3 bytes, and 0x80 announces a
  // varint byte that never comes. The load uses a factor of 1, which keeps padding out of these
  // cases.
  const Failure failures[] = {
      {std::string("\x01\0", 2), "Unable to read string size"},
      {U32(9) + "abc", "Unable to read the parameter string"},
      {U32(2) + std::string("\x08\x80", 2), "Unable to parse proto from string"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.message);
    lexora::testing::ScopedLogCapture log;
    MemReader r(f.bytes.data(), f.bytes.size());
    EXPECT_FALSE(ApproxContainer::LoadApproxParams(&r, 1, &out));
    EXPECT_THAT(log.messages(), Contains(f.message));
  }
  // A structured parameter block without its required field does not parse.
  StructuredParams structured;
  const std::string missing = U32(2) + std::string("\x10\x01", 2);
  MemReader r(missing.data(), missing.size());
  EXPECT_FALSE(ApproxContainer::LoadStructuredParams(&r, 1, &structured));
}

TEST_F(ApproxContainerTest, ValidateApproxParams) {
  struct Case {
    const char* name;
    // Applied to a message that holds only defaults, so a case departs from them in one field at
    // most.
    std::function<void(ApproxParams*)> edit;
    const char* message;  // nullptr: valid
  };
  const Case cases[] = {
      {"empty", [](ApproxParams*) {}, nullptr},
      {"rate -1", [](ApproxParams* p) { p->set_false_positive_rate(-1); },
       "Invalid error rate (must be non-negative)."},
      {"third rate -1", [](ApproxParams* p) { p->set_misassignment_rate(-1); },
       "Invalid error rate (must be non-negative)."},
      {"factor 0.5", [](ApproxParams* p) { p->set_max_approximation_factor(0.5); },
       "Invalid maximum approximation factor (must be >= 1.0)."},
      {"factor NaN", [](ApproxParams* p) { p->set_max_approximation_factor(std::nan("")); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApproxParams params;
    c.edit(&params);
    lexora::testing::ScopedLogCapture log;
    EXPECT_EQ(ApproxContainer::ValidateApproxParams(params), c.message == nullptr);
    if (c.message != nullptr) {
      // Exactly one message is allowed, because validation ends at the first failed check.
      EXPECT_THAT(log.messages(), ElementsAre(c.message));
    }
  }
  // Defaults and enum numbers belong to the file format: a field left out is read as its default,
  // and an enum is stored as its number. Changing either would change what existing files mean.
  ApproxParams defaults;
  EXPECT_EQ(defaults.false_positive_rate(), 8);
  EXPECT_TRUE(ApproxParams_Implementation_IsValid(4));
  EXPECT_FALSE(ApproxParams_Implementation_IsValid(5));
  EXPECT_EQ(ApproxParams_Implementation_Name(ApproxParams::TestTable), "TestTable");
  ApproxParams_Implementation parsed;
  EXPECT_TRUE(ApproxParams_Implementation_Parse("UnaryBloomFilter", &parsed));
  EXPECT_EQ(parsed, 2);
  EXPECT_FALSE(StructuredParams_Constraint_IsValid(3));
  EXPECT_EQ(StructuredParams_Direction_Name(StructuredParams::Reverse), "Reverse");
}

TEST_F(ApproxContainerTest, ValidateStructuredParams) {
  struct Case {
    int max_key_len;
    int entries;
    // Puts a negative rate in the last entry; the ones before it keep their valid defaults.
    bool bad_entry;
    std::vector<std::string> messages;
  };
  // The checks do not hide one another: with length 0, a single entry and that entry bad, every
  // check fails and four messages appear. In the last case the bad entry has position 1 and is
  // reported as length 2. The first case shows that fewer entries than the key length are valid.
  const Case cases[] = {
      {3, 2, false, {}},
      {33, 2, false, {"Invalid max key length: 33"}},
      {2, 3, false, {"Invalid number of ApproxParams specified."}},
      {2, 0, false, {"Invalid number of ApproxParams specified."}},
      {0, 1, true,
       {"Invalid max key length: 0", "Invalid number of ApproxParams specified.",
        "Invalid error rate (must be non-negative).", "Invalid ApproxParams for length: 1"}},
      {4, 2, true, {"Invalid error rate (must be non-negative).", "Invalid ApproxParams for length: 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.max_key_len << ", " << c.entries);
    StructuredParams params;
    params.set_max_key_len(c.max_key_len);
    for (int i = 0; i < c.entries; ++i) {
      ApproxParams* p = params.add_approx_params();
      if (c.bad_entry && i == c.entries - 1) p->set_false_negative_rate(-3);
    }
    lexora::testing::ScopedLogCapture log;
    EXPECT_EQ(ApproxContainer::ValidateStructuredParams(params), c.messages.empty());
    // The whole list is compared, order included, so the valid case must log nothing.
    EXPECT_EQ(log.messages(), c.messages);
  }
}

TEST_F(ApproxContainerTest, ParseToInts) {
  // The 7 must survive, as ParseToInts appends and does not clear.
  std::vector<int> out = {7};
  EXPECT_TRUE(ApproxContainer::ParseToInts("3,0,12", &out));
  EXPECT_THAT(out, ElementsAre(7, 3, 0, 12));
  out.clear();
  // "x" has no digits and the trailing comma leaves an empty piece, so both give 0; strtol passes
  // over the blank before 5.
  EXPECT_TRUE(ApproxContainer::ParseToInts("x,-4, 5,", &out));
  EXPECT_THAT(out, ElementsAre(0, -4, 5, 0));
}

// A table set of test tables: table i maps key 100 + i to code i.
std::string TestTableSet(const std::vector<uint32_t>& indexes, int padding) {
  // Tables are written in the order given, and bad lists such as {0, 0} are written as they stand.
  // Key and code both follow from the index, so a table put in the wrong slot is noticed when
  // queried.
  aw::ImageWriter w(padding);
  aw::AppendTableSetStart(&w, static_cast<uint32_t>(indexes.size()));
  for (uint32_t index : indexes) {
    aw::AppendTableIndex(&w, index);
    aw::TableHeader header;
    header.num_keys = 1;
    aw::AppendTestTable(&w, header, {{100 + index, index}});
  }
  return w.bytes();
}

TEST_F(ApproxContainerTest, TableSets) {
  // The tables are stored in reverse, so the loader has to place them by index and not by
  // position.
  const std::string bytes = TestTableSet({1, 0}, 8);
  MemReader reader(bytes.data(), bytes.size());
  uint32_t mask = 0;
  ApproxTable** tables = ApproxBuilderUtilLoader::LoadTables(&reader, 8, &mask);
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(mask, 1u);
  EXPECT_EQ(reader.GetNumAvailableBytes(), 0u);
  for (uint32_t i = 0; i < 2; ++i) {
    // 9 is neither of the expected codes, so a Query that reports success without writing one is
    // caught.
    uint64_t code = 9;
    EXPECT_TRUE(tables[i]->Query(100 + i, &code));
    EXPECT_EQ(code, i);
  }
  ApproxBuilderUtilLoader::DeleteTables(tables, mask);
}

TEST_F(ApproxContainerTest, MalformedTableSets) {
  // A set of one table with a free choice of type pair. Zero bytes stand where the table's body
  // would be, so the type pair is what fails and not a shortage of bytes.
  auto set_of = [](uint32_t type, uint32_t subtype) {
    aw::ImageWriter w(8);
    aw::AppendTableSetStart(&w, 1);
    aw::AppendTableIndex(&w, 0);
    w.Item(U32(type) + U32(subtype));
    w.Item(std::string(28, '\0'));
    return w.bytes();
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> messages;
  };
  // Under a factor of 8 the count takes 8 bytes, an index 8 and a one-key test table 56, so the
  // second index starts at byte 72. One byte there is too short for it, and four hold it without
  // its padding. The count 0x40000000 meets 4 remaining bytes, and 4 / 12 = 0 tables fit. The last
  // case ends 8 bytes before its table does.
  const Case cases[] = {
      {"repeated index", TestTableSet({0, 0}, 8), {"Error with ApproxTable index."}},
      {"index out of range", TestTableSet({0, 3, 1}, 8), {"Error with ApproxTable index."}},
      {"no tables", U32(0) + U32(0), {"No ApproxTables in ApproxMap."}},
      {"no count", std::string("\0\0", 2), {"Could not read num_tables."}},
      {"count beyond the bytes", U32(0x40000000) + U32(0) + U32(0), {"Could not read num_tables."}},
      {"no index", TestTableSet({0, 1}, 8).substr(0, 8 + 8 + 56) + "\x01",
       {"Failed to read ApproxTable index."}},
      {"index padding", TestTableSet({0, 1}, 8).substr(0, 8 + 8 + 56 + 4),
       {"Failed to skip padding after ApproxTable index."}},
      {"BloomMap", set_of(1, 0), {"Unknown ApproxTable implementation: 1", "Failed to initialize ApproxTable 0"}},
      {"BloomFilter", set_of(3, 0), {"Unknown ApproxTable implementation: 3"}},
      {"Bloomier subtype 5", set_of(0, 5),
       {"Unrecognized Subtype of BloomierFilter.", "Failed to initialize ApproxTable."}},
      {"short test table", TestTableSet({0}, 8).substr(0, 8 + 8 + 40 + 8),
       {"Failed to read key.", "Failed to load data into ApproxTable."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lexora::testing::ScopedLogCapture log;
    MemReader reader(c.bytes.data(), c.bytes.size());
    // A marker that has to come back unchanged, since a failed load must not write the mask.
    uint32_t mask = 77;
    EXPECT_EQ(ApproxBuilderUtilLoader::LoadTables(&reader, 8, &mask), nullptr);
    EXPECT_EQ(mask, 77u);
    // Looks for each message among the others, because an outer loader adds its own warning to
    // that of the step that failed.
    for (const std::string& m : c.messages) EXPECT_THAT(log.messages(), Contains(m));
  }
}

// Reads a string map image the way the string approximate map does, and answers keys.
class StringMapReader {
 public:
  // Each step starts where the previous one left the reader, so the order is that of the file.
  // consumed_ is set only when the last step has succeeded. Use one call per object, as tables_ is
  // a raw pointer that the destructor frees.
  bool Load(const char* data, size_t size, int padding) {
    MemReader reader(data, size);
    if (!ApproxContainer::IsApproxContainerFile(&reader, padding)) return false;
    ApproxParams params;
    if (!ApproxContainer::LoadApproxParams(&reader, padding, &params) ||
        !ApproxContainer::ValidateApproxParams(params)) {
      return false;
    }
    values_.reset(ValueTable<int64_t>::LoadValueTable(&reader, padding));
    if (values_ == nullptr) return false;
    tables_ = ApproxBuilderUtilLoader::LoadTables(&reader, padding, &mask_);
    if (tables_ == nullptr) return false;
    // The seed is the last block; its 8 bytes are the length that the padding is worked out from.
    if (!approx_map::ReadValue(&reader, &seed_) || !approx_map::SkipPadding(&reader, 8, padding)) {
      return false;
    }
    consumed_ = reader.GetNumLoadedBytes();
    return true;
  }
  // Also right after a failed Load: tables_ is then null, or a complete set if only the seed could
  // not be read.
  ~StringMapReader() { ApproxBuilderUtilLoader::DeleteTables(tables_, mask_); }

  bool Get(const std::string& key, int64_t* value) const {
    // The low bits of the hash choose the table, and the whole hash is the key looked up in it.
    // With 4 tables the mask is 3, so a hash ending in binary 10 goes to table 2. The seed has to
    // be the writer's own, which is why it is read from the image.
    const uint64_t h = Lexorx_Hash64StringWithSeed(key.data(), key.size(), seed_);
    uint64_t code = ~uint64_t{0};
    return tables_[h & mask_]->Query(h, &code) && values_->CodeToValue(code, value);
  }
  uint64_t consumed() const { return consumed_; }
  uint64_t num_values() const { return values_->num_values(); }

 private:
  std::unique_ptr<ValueTable<int64_t>> values_;
  ApproxTable** tables_ = nullptr;
  uint32_t mask_ = 0;
  uint64_t seed_ = 0;
  uint64_t consumed_ = 0;
};

std::map<std::string, int64_t> Entries(int n) {
  std::map<std::string, int64_t> entries;
  // Values repeat every 20 keys and run from -7 to 18993, so 20 or more entries share 20 distinct
  // values, one of them negative.
  for (int i = 0; i < n; ++i) entries[absl::StrCat("word", i)] = (i % 20) * 1000 - 7;
  return entries;
}

// The segment's blob, found by walking the package's segment chain.
std::string_view FindBlob(std::string_view package, uint16_t type) {
  // The first segment starts at byte 48. Inside a segment the type is at 0, the length at 8, the
  // blob's size at 32 and the blob itself at 40; adding the length leads to the next segment.
  size_t pos = 48;
  while (pos + 16 <= package.size()) {
    uint16_t t;
    uint32_t length;
    std::memcpy(&t, package.data() + pos, 2);
    std::memcpy(&length, package.data() + pos + 8, 4);
    if (t == type) {
      uint64_t size;
      std::memcpy(&size, package.data() + pos + 32, 8);
      return package.substr(pos + 40, size);
    }
    // A zero length would leave pos unchanged, and the walk would never end.
    if (length == 0) break;
    pos += length;
  }
  return {};
}

TEST_F(ApproxContainerTest, StringMapFromAPackageSegment) {
  const std::map<std::string, int64_t> entries = Entries(2000);
  constexpr uint16_t kSegment = 10;
  // Subtype, padding factor and table count are crossed, which makes 16 images.
  for (uint32_t subtype : {1u, 2u, 3u, 4u}) {
    for (int padding : {1, 8}) {
      for (uint32_t tables : {1u, 4u}) {
        SCOPED_TRACE(::testing::Message() << "subtype " << subtype << ", P = " << padding << ", "
                                        << tables << " tables");
        aw::StringMapOptions options;
        options.padding_factor = padding;
        options.num_tables = tables;
        options.table.subtype = subtype;
        options.table.width = 14;
        // Pairs subtype 1 with array type 1 and the others with type 2, so both array types are
        // read.
        options.table.array_type = subtype == 1 ? 1 : 2;
        std::optional<std::string> image = aw::WriteStringApproxMap(entries, options);
        ASSERT_TRUE(image.has_value());
        lexora::dict_writer::DictFileBuilder builder("en", "de");
        builder.AddBlob(kSegment, *image);
        builder.AddEnd();
        const std::string package = builder.Finish();
        // The package as a mapped file: 8-byte aligned; the blob starts at 48 + 40.
        std::vector<uint64_t> mapped(package.size() / 8 + 1);
        // The extra word in mapped covers a size that is not a multiple of 8. As 48 + 40 = 88 is a
        // multiple of 8, the blob is aligned whenever the package is.
        std::memcpy(mapped.data(), package.data(), package.size());
        const std::string_view blob =
            FindBlob(std::string_view(reinterpret_cast<const char*>(mapped.data()), package.size()),
                     kSegment);
        ASSERT_EQ(blob, *image);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(blob.data()) % 8, 0u);

        StringMapReader map;
        ASSERT_TRUE(map.Load(blob.data(), blob.size(), padding));
        // Nothing may be left over, which requires reader and writer to agree on every stretch of
        // padding.
        EXPECT_EQ(map.consumed(), blob.size());
        // 2000 keys share 20 values, and the value table holds each of them once.
        EXPECT_EQ(map.num_values(), 20u);
        for (const auto& [key, want] : entries) {
          int64_t value = 0;
          ASSERT_TRUE(map.Get(key, &value)) << key;
          ASSERT_EQ(value, want) << key;
        }
        // Absent keys: each is reported present with probability about 20 / 2^14.
        int false_positives = 0;
        const int kAbsent = 50000;
        for (int i = 0; i < kAbsent; ++i) {
          int64_t value = 0;
          // The result counts as 0 or 1.
          false_positives += map.Get(absl::StrCat("absent", i), &value);
        }
        // 50000 * 20 / 16384 is about 61, so up to 132 false positives pass. The slack keeps
        // chance from failing the test, while a table that accepts far too many keys still does.
        const double expected = kAbsent * 20.0 / 16384.0;
        EXPECT_LT(false_positives, 2 * expected + 10);
      }
    }
  }
}

TEST_F(ApproxContainerTest, ImageEndingAtAnInaccessiblePage) {
  const std::map<std::string, int64_t> entries = Entries(300);
  for (uint32_t subtype : {1u, 3u}) {
    for (int padding : {1, 8}) {
      SCOPED_TRACE(::testing::Message() << "subtype " << subtype << ", P = " << padding);
      // The image ends at a page boundary, so it starts at -size mod 8: find the base
      // misalignment that is consistent with the size it gives.
      std::string image;
      // The size can change with the base, since the skip that aligns the cells depends on it, so
      // the starts are tried in turn. An image of 1004 bytes that ends on a page boundary starts
      // at 4 mod 8, which agrees with base 4 only. The first match stays in image.
      for (int base = 0; base < 8; ++base) {
        aw::StringMapOptions options;
        options.padding_factor = padding;
        options.base_misalignment = base;
        options.table.subtype = subtype;
        options.table.width = 12;
        image = *aw::WriteStringApproxMap(entries, options);
        if ((8 - image.size() % 8) % 8 == static_cast<size_t>(base)) break;
      }
      const lexora::testing::GuardedImage guarded(image);
      StringMapReader map;
      ASSERT_TRUE(map.Load(guarded.view().data(), guarded.size(), padding));
      // The final padding lies against the inaccessible page, so it must be consumed exactly and
      // not overrun.
      EXPECT_EQ(map.consumed(), guarded.size());
      int64_t value = 0;
      for (const auto& [key, want] : entries) {
        ASSERT_TRUE(map.Get(key, &value));
        ASSERT_EQ(value, want);
      }
      // Every cut of the image fails cleanly, reading nothing beyond what it was given.
      for (size_t cut = 0; cut < guarded.size(); cut += 1 + cut / 8) {
        // The cut image gets a guard page of its own, so a read beyond the cut faults instead of
        // finding the remaining bytes. The step is 1 up to byte 8 and then grows with the position
        // (8, 10, 12, 14, 16, 19), which cuts the small leading blocks densely and keeps the
        // number of loads low.
        const lexora::testing::GuardedImage truncated(image.substr(0, cut));
        lexora::testing::ScopedLogCapture quiet;
        // A new object for each cut, so its destructor also has to cope with whatever part had
        // been loaded when the failure came.
        StringMapReader partial;
        EXPECT_FALSE(partial.Load(truncated.view().data(), truncated.size(), padding)) << cut;
      }
    }
  }
}

}  // namespace
}  // namespace nlp
