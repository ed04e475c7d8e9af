/*
 * Checks the way from a type name to a loaded model: the factory, the name-header route, the
 * creator registered as GenericDataModelCreator, and the reference-counted holder. The helpers
 * build images in the layout the loaders read, so tests can state exact byte counts and offsets.
 * PayloadOf turns a model into its payload text, or a marker for null, so one comparison covers
 * both success and content. Several tests also capture the log, because silence on certain
 * failures is part of the behavior they pin down.
 */
#include "i18n/input/engine/hmm/internal/storage/model_creation.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/hmm/internal/storage/data_info.h"
#include "i18n/input/engine/hmm/internal/storage/generic_data_model_creator.h"
#include "i18n/input/engine/hmm/internal/storage/registerer_model_factory.h"
#include "i18n/input/engine/hmm/internal/storage/tagged_refcounted_ptr.h"
#include "i18n/input/engine/hmm/internal/storage/testing/registered_test_model.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using engine::testing::ChunkBytes;
using engine::testing::ChunkOf;
using engine::testing::U32;
using hmm::testing::kTestModelAlias;
using hmm::testing::kTestModelKey;
using hmm::testing::PayloadModel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The registered model's image: its payload as an 8-aligned string.
std::string ModelImage(const std::string& payload) {
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  EXPECT_TRUE(buffer_utils::PersistStringAligned(payload, 8, &sink));
  return ChunkBytes(out);
}

// A type-name header for `name`, then the model's image.
std::string NamedBlob(const std::string& name, const std::string& payload) {
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  EXPECT_TRUE(buffer_utils::PersistStringAligned(name, 8, &sink));
  const std::string image = ModelImage(payload);
  // The image is already a multiple of 8 long, so no padding is added here, and the header before
  // it ends on a multiple of 8, so the model starts aligned.
  EXPECT_TRUE(buffer_utils::PersistAligned(image.data(), image.size(), 8, &sink));
  return ChunkBytes(out);
}

std::string PayloadOf(DataModelInterface* model) {
  // Deletes the model on return, so a caller must not use its pointer after this call.
  std::unique_ptr<DataModelInterface> owned(model);
  if (owned == nullptr) return "<no model>";
  // The cast is unchecked: pass in models created under the test key or one of its aliases, which
  // are of this class.
  return ChunkBytes(static_cast<PayloadModel*>(owned.get())->payload());
}

TEST(DataModelFactoryTest, NamesResolveAsKeyThenAlias) {
  using storage_utils::DataModelFactory;
  for (const char* name : {kTestModelKey, kTestModelAlias}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(DataModelFactory::IsValidTypeName(name));
    std::unique_ptr<DataModelInterface> model(DataModelFactory::CreateByTypeName(name));
    // The dynamic_cast gives null for a missing model as well as for one of another class, so this
    // covers both.
    EXPECT_NE(dynamic_cast<PayloadModel*>(model.get()), nullptr);
  }
  // An unknown or empty name has to come back as false and null, which the creation functions turn
  // into an error status or a null model.
  for (const char* name : {"TrigramModel", "TensorFlowLstmModel", "registeredpayload", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(DataModelFactory::IsValidTypeName(name));
    EXPECT_EQ(DataModelFactory::CreateByTypeName(name), nullptr);
  }
}

// The base class can be instantiated, and its loaders answer with a status.
// CreateModelFromFileByName depends on the unimplemented code to choose its log message.
TEST(DataModelInterfaceTest, DefaultsAreUnimplemented) {
  DataModelInterface model;
  absl::StatusOr<size_t> loaded = model.LoadFromMemoryChunk(MemoryChunk(), "");
  EXPECT_TRUE(absl::IsUnimplemented(loaded.status()));
  EXPECT_EQ(loaded.status().message(),
            "LoadFromMemoryChunk is not implemented for this data model.");
  const absl::Status from_file = model.LoadFromFile("/nonexistent", "");
  EXPECT_TRUE(absl::IsUnimplemented(from_file));
  EXPECT_EQ(from_file.message(), "LoadFromFile is not implemented for this data model.");
}

TEST(ModelCreationTest, NameHeaderedBlobUnderKeyAndAlias) {
  struct Case {
    const char* name;
    size_t header_bytes;  // 4 + name, padded to 8
  };
  // The sizes follow from 4 + name length rounded up to 8: 32 holds for a key of 21 to 28 bytes,
  // 24 for an alias of 13 to 20. A renamed test model may need new numbers.
  const Case cases[] = {{kTestModelKey, 32}, {kTestModelAlias, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryChunk blob = ChunkOf(NamedBlob(c.name, "payload"));
    size_t bytes_used = 0;
    DataModelInterface* model = storage_utils::CreateModelWithNameHeader(blob, "opt", &bytes_used);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(static_cast<PayloadModel*>(model)->load_option(), "opt");
    EXPECT_EQ(bytes_used, c.header_bytes + 16);  // 4 + 7 payload bytes, padded
    // Has to stay last, since PayloadOf deletes the model that the checks above read.
    EXPECT_EQ(PayloadOf(model), "payload");
  }
  // The payload is read in place, sharing the blob's bytes.
  const MemoryChunk blob = ChunkOf(NamedBlob(kTestModelKey, "shared"));
  // Passing null for bytes_used is allowed; the count is then dropped.
  std::unique_ptr<DataModelInterface> model(
      storage_utils::CreateModelWithNameHeader(blob, "", nullptr));
  ASSERT_NE(model, nullptr);
  // The payload begins after the 32-byte header and its own 4-byte length, at offset 36. Equal
  // addresses show that no copy was made.
  EXPECT_EQ(static_cast<PayloadModel*>(model.get())->payload().GetConstBasePointer(),
            blob.GetConstBasePointer() + 32 + 4);
}

TEST(ModelCreationTest, RefusedHeadersCreateNothingSilently) {
  // Aliases that only a header at the limit, or one with a high byte, could name.
  const std::string longest(128, 'N');
  const std::string too_long(129, 'N');
  const std::string high_byte = "Caf\xC3\xA9";
  for (const std::string& alias : {longest, too_long, high_byte}) {
    // With these aliases registered, a refusal of the 129-byte or high-byte name has to come from
    // reading the header, not from a missing class.
    DataModelInterfaceRegisterer::Global().RegisterAlias(alias, kTestModelKey);
  }
  lexora::testing::ScopedLogCapture log;
  // A name at the limit still loads: 4 + 128 bytes, padded to a 136-byte header.
  EXPECT_EQ(PayloadOf(storage_utils::CreateModelWithNameHeader(
                ChunkOf(NamedBlob(longest, "x")), "", nullptr)),
            "x");
  struct Case {
    const char* name;
    std::string blob;
  };
  // The cases fail at successive stages. The first two names are refused by the header reader, the
  // third has no class, and an empty payload makes the model's own load fail. Cutting at 32 keeps
  // the whole header and leaves the model an empty chunk, while the last two blobs are too short
  // to hold even the 4-byte length.
  const Case cases[] = {
      {"129-byte name", NamedBlob(too_long, "x")},
      {"byte above 127", NamedBlob(high_byte, "x")},
      {"unknown name", NamedBlob("TrigramModel", "x")},
      {"failing load", NamedBlob(kTestModelKey, "")},
      {"header only", NamedBlob(kTestModelKey, "x").substr(0, 32)},
      {"short length", U32(22).substr(0, 3)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker value: a failed creation must leave it untouched, neither zeroed nor set to the
    // header size.
    size_t bytes_used = 99;
    EXPECT_EQ(storage_utils::CreateModelWithNameHeader(ChunkOf(c.blob), "", &bytes_used),
              nullptr);
    EXPECT_EQ(bytes_used, 99u);
  }
  EXPECT_THAT(log.messages(), IsEmpty());
}

TEST(GenericDataModelCreatorTest, TypeIdMapHasTheFixedNames) {
  const auto& names = GenericDataModelCreator::TypeIdNameMap();
  // Pins the size of the map, so adding or removing a type has to be matched by a change here.
  EXPECT_EQ(names.size(), 37u);
  EXPECT_EQ(names.at(proto::WORD_ID_TABLE_DATA), "WordIDTable");
  EXPECT_EQ(names.at(proto::FIXTABLE_TRIGRAM_MODEL_DATA), "TrigramModel");
  EXPECT_EQ(names.at(proto::SIMPLE_BINARY_SEARCH_BIGRAM_MODEL_DATA), "SimpleBigramModel");
  // These types must have no fixed name. For SPECIFIED_TYPE_NAME, for instance, the name travels
  // in the DataInfo.
  for (proto::DataType absent : {proto::UNKNOWN_DATA_TYPE, proto::TOKEN_DICTIONARY_DATA,
                                 proto::DEPRECATED_BINARY_SEARCH_BIGRAM_MODEL_DATA,
                                 proto::SPECIFIED_TYPE_NAME, proto::POLYPHONE_DICTIONARY_DATA}) {
    EXPECT_FALSE(names.contains(absent)) << absent;
  }
}

class GenericDataModelCreatorFilesTest : public ::testing::Test {
 protected:
  // Looks the creator up by its registered name, which also tests the registration. The creator is
  // destroyed on return, so the model handed back must not depend on it; the caller owns that
  // model.
  DataModelInterface* Create(const DataInfo& info) {
    std::unique_ptr<DataModelCreatorInterface> creator =
        DataModelCreatorInterfaceRegisterer::Global().CreateByNameOrDie("GenericDataModelCreator",
                                                                       nullptr);
    return creator->Create("data_id", &info);
  }

  lexora::testing::TempDir dir_;
};

TEST_F(GenericDataModelCreatorFilesTest, SelfDescribingFileByPathAndByDescriptor) {
  const std::string blob = NamedBlob(kTestModelAlias, "from a file");
  const std::string path = dir_.WriteFile("model.bin", blob);
  EXPECT_EQ(PayloadOf(Create(DataInfo(proto::AUTOMATIC_DATA_TYPE, path))), "from a file");

  // The prefix is 8 characters long, matching the offset passed with the descriptor, and the
  // trailer lies beyond the passed length.
  const std::string framed_path = dir_.WriteFile("framed.bin", "8 bytes:" + blob + "trailer");
  const int fd = open(framed_path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(PayloadOf(Create(DataInfo(proto::AUTOMATIC_DATA_TYPE, fd, 8,
                                      static_cast<int32_t>(blob.size())))),
            "from a file");
  // The test opened the descriptor and closes it itself, once the model has been read and deleted.
  close(fd);
}

TEST_F(GenericDataModelCreatorFilesTest, SpecifiedTypeNameOverMemoryAndFile) {
  const MemoryChunk image = ChunkOf(ModelImage("in memory"));
  // The image has no name header, so the class has to come from type_name, set on the next line.
  DataInfo info(proto::SPECIFIED_TYPE_NAME, image);
  info.type_name = kTestModelAlias;
  EXPECT_EQ(PayloadOf(Create(info)), "in memory");

  const std::string path = dir_.WriteFile("plain.bin", ModelImage("mapped"));
  EXPECT_EQ(PayloadOf(Create(DataInfo(std::string(kTestModelKey), path))), "mapped");
  // An empty chunk of a self-describing type has no header to read.
  EXPECT_EQ(Create(DataInfo(proto::TOKEN_DICTIONARY_DATA, MemoryChunk())), nullptr);
}

TEST_F(GenericDataModelCreatorFilesTest, NamesWithoutClassesGiveNoModelAndNoLog) {
  // The file exists, so the null results below come from the type names and not from a bad path.
  const std::string path = dir_.WriteFile("lstm.bin", ModelImage("weights"));
  lexora::testing::ScopedLogCapture log;
  EXPECT_EQ(Create(DataInfo(proto::LSTM_MODEL_DATA, path)), nullptr);
  // This type maps to TrigramModel, a name the factory does not know, so being in the map is not
  // enough to get a model.
  EXPECT_EQ(Create(DataInfo(proto::FIXTABLE_TRIGRAM_MODEL_DATA, path)), nullptr);
  EXPECT_EQ(Create(DataInfo(proto::LSTM_MODEL_DATA, ChunkOf(ModelImage("weights")))), nullptr);
  DataInfo named("TrigramModel", path);
  EXPECT_EQ(Create(named), nullptr);
  EXPECT_EQ(Create(DataInfo(proto::UNKNOWN_DATA_TYPE, path)), nullptr);
  EXPECT_THAT(log.messages(), IsEmpty());
}

// The cause of a failure comes back with the file: the mapped load's, since the models
// cannot read files directly, which the file road's fallback logs; a missing file says so.
TEST_F(GenericDataModelCreatorFilesTest, AFailedLoadNamesTheFileAndTheCause) {
  // An empty payload is well formed as an aligned string, but the test model refuses to load it.
  const std::string path = dir_.WriteFile("broken.bin", ModelImage(""));
  std::unique_ptr<DataModelCreatorInterface> creator =
      DataModelCreatorInterfaceRegisterer::Global().CreateByNameOrDie("GenericDataModelCreator",
                                                                     nullptr);
  lexora::testing::ScopedLogCapture log;
  EXPECT_EQ(Create(DataInfo(std::string(kTestModelKey), path)), nullptr);
  const DataInfo broken(std::string(kTestModelKey), path);
  absl::StatusOr<std::unique_ptr<DataModelInterface>> model = creator->Load("data_id", &broken);
  ASSERT_FALSE(model.ok());
  // The message puts the path and a colon before the cause, so a reader of the status can tell
  // which file failed.
  EXPECT_THAT(model.status().message(), HasSubstr(path + ": "));
  const std::string unsupported =
      "Reading file into memory chunk directly is not supported on this platform (" +
      std::string(kTestModelKey) + ", " + path + ")";
  // Create and Load each ran once on the broken file and each logged the same line, so the text is
  // expected twice.
  EXPECT_THAT(log.messages(), ElementsAre(unsupported, unsupported));
  // Loaded after the log check, so anything logged for the missing file does not affect the
  // expected list.
  const DataInfo missing(std::string(kTestModelKey), dir_.Path("missing.bin"));
  model = creator->Load("data_id", &missing);
  EXPECT_EQ(model.status().code(), absl::StatusCode::kNotFound);
  EXPECT_THAT(model.status().message(), HasSubstr(dir_.Path("missing.bin") + " does not exist"));
}

// Counts its own destruction.
class CountedModel : public DataModelInterface {
 public:
  explicit CountedModel(int* destroyed) : destroyed_(destroyed) {}
  ~CountedModel() override { ++*destroyed_; }

 private:
  // Not owned: the counter must outlive the model, because the destructor writes through it.
  int* destroyed_;
};

TEST(DataModelHandleTest, LastReleaseDestroysTheModel) {
  int destroyed = 0;
  // The holder starts with a count of 1, which belongs to this test until a handle takes it over.
  DataModelHolder* holder = DataModelHolder::Create(std::make_unique<CountedModel>(&destroyed));
  holder->IncRef();  // count 2: the owner's and one handle's
  {
    // The handle adopts the reference added above instead of taking another, so the count stays 2;
    // copying it does add one, giving 3. Both handles release at the end of the block, which
    // brings the count back to 1.
    DataModelHandle handle(holder);
    EXPECT_EQ(handle->ref_count(), 2);
    DataModelHandle copy = handle;
    EXPECT_EQ(holder->ref_count(), 3);
  }
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(holder->ref_count(), 1);
  // Adopts the last remaining reference, so the reset below brings the count to 0 and destroys the
  // model; holder must not be used after that.
  refcount::ReffedBasePtr<DataModelHolder, CountedModel> typed(holder);
  EXPECT_NE(typed.get(), nullptr);
  typed.reset();
  EXPECT_EQ(destroyed, 1);

  DataModelHandle empty;
  empty.reset();  // a null handle releases nothing
  EXPECT_FALSE(empty);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
