/*
 * Serializes memory images by building one string from front to back. The three image writers are
 * layered: the model image adds the task specification to the files, the data store image turns
 * entries into blobs with a header and an index, and the raw image lays out the bytes.
 */
#include "tools/memory_image_writer/memory_image_writer.h"

namespace lexora::memory_image_writer {
namespace {

constexpr char kSignature[] = "Memory image $5%1#o3-1x32";
constexpr char kTaskSpecEntry[] = "TASK-SPEC-#@";

void AppendU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string WriteRawImage(const nlp_pelk::mobile::MemoryImageHeader& header,
                          const std::string& index, const std::vector<std::string>& blobs) {
  // The explicit length leaves out the literal's terminating zero byte.
  std::string out(kSignature, 25);
  const std::string header_bytes = header.SerializeAsString();
  AppendU32(&out, static_cast<uint32_t>(header_bytes.size()));
  out += header_bytes;
  AppendU32(&out, static_cast<uint32_t>(index.size()));
  out += index;
  // Padding comes before a blob and depends on the bytes written so far: with alignment 16, a
  // string of 70 bytes grows to 80 first. Nothing is padded after the last blob.
  for (const std::string& blob : blobs) {
    if (header.alignment() > 0) {
      while (out.size() % static_cast<size_t>(header.alignment()) != 0) out.push_back('\xAA');
    }
    out += blob;
  }
  return out;
}

std::string WriteDataStoreImage(const std::map<std::string, std::string>& entries,
                                int32_t alignment) {
  nlp_pelk::mobile::MemoryImageHeader header;
  header.set_alignment(alignment);
  nlp_pelk::mobile::memory_image::DataStoreProto index;
  std::vector<std::string> blobs;
  // The blob index is read before the push, so index, header sizes and blobs share one order.
  for (const auto& [name, bytes] : entries) {
    (*index.mutable_entries())[name].set_blob_index(static_cast<int32_t>(blobs.size()));
    header.add_blob_info()->set_num_bytes(bytes.size());
    blobs.push_back(bytes);
  }
  return WriteRawImage(header, index.SerializeAsString(), blobs);
}

std::string WriteModelImage(const nlp_pelk::mobile::TaskSpec& spec,
                            const std::map<std::string, std::string>& files, int32_t alignment) {
  std::map<std::string, std::string> entries = files;
  // Replaces a caller's file of the same name.
  entries[kTaskSpecEntry] = spec.SerializeAsString();
  return WriteDataStoreImage(entries, alignment);
}

void AddTaskInput(nlp_pelk::mobile::TaskSpec* spec, const std::string& name,
                  const std::string& file_name) {
  nlp_pelk::mobile::TaskInput* input = spec->add_input();
  input->set_name(name);
  input->add_part()->set_file_name(file_name);
}

void AddTaskParameter(nlp_pelk::mobile::TaskSpec* spec, const std::string& name,
                      const std::string& value) {
  nlp_pelk::mobile::TaskSpec::Parameter* parameter = spec->add_parameter();
  parameter->set_name(name);
  parameter->set_value(value);
}

}  // namespace lexora::memory_image_writer
