// The engine's file layer: whole-file reads and writes, existence tests, lines, and
// protocol-buffer messages in wire form. Paths under "/memfile/" read the in-memory file
// system of compiled-in data.
#ifndef LEXORA_BASE_FILE_H_
#define LEXORA_BASE_FILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace google::protobuf {
class MessageLite;
}

namespace lexora::file {

// NOT_FOUND for a missing file, other codes as errno maps them.
absl::StatusOr<std::string> GetContents(std::string_view path);

// The whole of a regular file of at most `max_bytes`, read from outside (a data home, a
// package): a symbolic link is not followed, and a link, a special file (a pipe, a device)
// or a larger file gives FAILED_PRECONDITION without a byte of it read; a missing file
// NOT_FOUND. The bound holds whatever the file's size says while it is read.
absl::StatusOr<std::string> GetBoundedContents(std::string_view path, size_t max_bytes);

// Writes the bytes atomically: a temporary file in the same directory, then a rename.
absl::Status SetContents(std::string_view path, std::string_view contents);

bool Exists(std::string_view path);
bool IsDirectory(std::string_view path);

// The file's lines without their "\n" (and "\r\n") endings; a final line without an
// ending is kept.
absl::StatusOr<std::vector<std::string>> ReadLines(std::string_view path);

// Parses the whole file as one message; DATA_LOSS when the bytes do not parse.
absl::Status GetBinaryProto(std::string_view path, google::protobuf::MessageLite* message);

// The message's wire form with map entries in key order, so that a file written twice from
// the same message is the same bytes (protobuf otherwise writes a map in hash order, which
// changes from one process to the next).
std::string SerializeDeterministic(const google::protobuf::MessageLite& message);

// Creates the directory and its missing parents; an existing directory is success.
absl::Status RecursivelyCreateDir(std::string_view path);

}  // namespace lexora::file

#endif  // LEXORA_BASE_FILE_H_
