// DataInfo: what the data manager knows of one enrolled data id, and what a model creator
// reads to make its model: the kind of data, the class name where the kind does not fix
// it, and where the bytes come from (a file path, a descriptor range, or a memory chunk).
// A plain copyable value; copies share the memory chunk.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DATA_INFO_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DATA_INFO_H_

#include <cstdint>
#include <string>

#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

struct DataInfo {
  enum FileType : int32_t {
    MMAP_FILE = 0,              // map the file read-only
    NON_MMAP_FILE = 1,          // read without mapping
    MEMORY_CHUNK = 2,           // the bytes are `memory_chunk`
    UNSPECIFIED_FILE_TYPE = 3,  // a default-constructed info
  };

  DataInfo() = default;
  DataInfo(proto::DataType type, const std::string& path, FileType file = MMAP_FILE)
      : data_type(type), file_type(file), data_path(path) {}
  // The class is named by `name` (a registry key or alias).
  DataInfo(const std::string& name, const std::string& path, FileType file = MMAP_FILE)
      : data_type(proto::SPECIFIED_TYPE_NAME), type_name(name), file_type(file),
        data_path(path) {}
  // [offset, offset + length) of an open descriptor.
  DataInfo(proto::DataType type, int32_t descriptor, int32_t byte_offset, int32_t byte_length)
      : data_type(type), file_type(MMAP_FILE), fd(descriptor), offset(byte_offset),
        length(byte_length) {}
  // In-memory bytes, shared with the caller's chunk.
  DataInfo(proto::DataType type, const MemoryChunk& chunk)
      : data_type(type), file_type(MEMORY_CHUNK), memory_chunk(chunk) {}

  // Whether the data manager may enrol the info; logs the first problem at error level.
  bool IsValid() const;
  // The fields on several lines (not the load option), for verbose logs.
  std::string DebugString() const;

  proto::DataType data_type = proto::UNKNOWN_DATA_TYPE;
  std::string type_name;          // used with SPECIFIED_TYPE_NAME; informative otherwise
  std::string creator_type_name;  // empty: "GenericDataModelCreator"
  FileType file_type = UNSPECIFIED_FILE_TYPE;
  std::string data_path;
  int32_t fd = -1;
  int32_t offset = 0;
  int32_t length = 0;
  MemoryChunk memory_chunk;
  // For messages: the name of the file `memory_chunk` holds, when it came from one.
  std::string source_name;
  std::string load_option;  // a serialised LoadOption, handed unchanged to the model
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DATA_INFO_H_
