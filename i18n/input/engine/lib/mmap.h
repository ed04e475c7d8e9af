// Memory maps of files and of byte ranges of open descriptors, through which the input
// engine's model files are read in place.
//
// A map is immutable once made; its bytes may be read from several threads at once.
#ifndef LEXORA_I18N_INPUT_ENGINE_LIB_MMAP_H_
#define LEXORA_I18N_INPUT_ENGINE_LIB_MMAP_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace z18a_vuvir::engine {

// The system's memory page size, read once when the program starts.
extern const int64_t kPageSize;

class MMap {
 public:
  // How a file is opened and mapped:
  //   kReadOnly     opened for reading, read protection, shared;
  //   kReadWrite    opened for reading and writing, read-write protection, shared (writes
  //                 reach the file);
  //   kCopyOnWrite  opened for reading, read-write protection, private (writes stay in
  //                 the process).
  enum AccessAttribute { kReadOnly = 0, kReadWrite = 1, kCopyOnWrite = 2 };

  virtual ~MMap() = default;
  virtual AccessAttribute GetAccessAttribute() const = 0;
  virtual const uint8_t* GetBasePointer() const = 0;
  virtual uint64_t GetSize() const = 0;
};

// Holds the three fields every map reports.
class MMapBase : public MMap {
 public:
  AccessAttribute GetAccessAttribute() const override { return access_attribute_; }
  const uint8_t* GetBasePointer() const override { return base_pointer_; }
  uint64_t GetSize() const override { return size_; }

 protected:
  AccessAttribute access_attribute_ = kReadOnly;
  const uint8_t* base_pointer_ = nullptr;
  uint64_t size_ = 0;
};

// The whole of a file named by its path. The descriptor stays open while the file is
// mapped; destruction unmaps the file and closes the descriptor.
class FileMMap : public MMapBase {
 public:
  explicit FileMMap(std::string path) : path_(std::move(path)) {}
  FileMMap(const FileMMap&) = delete;
  FileMMap& operator=(const FileMMap&) = delete;
  ~FileMMap() override;

  bool FileExists() const;
  // Undoes any previous mapping, opens the file and maps all of it. On failure returns
  // the FileMMapFactory::Status number of the failing step and leaves nothing mapped.
  int Initialize(AccessAttribute access);
  const std::string& path() const { return path_; }

 private:
  void Reset();

  std::string path_;
  int fd_ = -1;
};

// A byte range of a descriptor that stays the caller's: destruction only unmaps.
class FileMMapByFileDescriptor : public MMapBase {
 public:
  FileMMapByFileDescriptor(int fd, int offset, int length)
      : fd_(fd), offset_(offset), length_(length) {}
  FileMMapByFileDescriptor(const FileMMapByFileDescriptor&) = delete;
  FileMMapByFileDescriptor& operator=(const FileMMapByFileDescriptor&) = delete;
  ~FileMMapByFileDescriptor() override;

  // Maps from the page boundary at or below the offset; the base pointer is the offset's
  // byte. Returns the FileMMapFactory::Status number of the outcome.
  int Initialize(AccessAttribute access);

 private:
  void Reset();

  int fd_;
  int offset_;
  int length_;
  void* mapping_ = nullptr;
  int mapped_length_ = 0;
};

class FileMMapFactory {
 public:
  enum Status {
    kCreated = 0,            // the file was missing and has been created and mapped
    kOpened = 1,             // an existing file, or a descriptor range, has been mapped
    kCreateFailed = 3,       // creating or sizing the missing file failed
    kStatFailedOrEmpty = 7,  // reading the file's size failed, or the size is 0
    kNotFound = 9,           // the file is missing and creation was not asked for
    kEmptyPath = 10,
    kNoSizeForNewFile = 11,  // creation was asked for with size 0
    kMapFailed = 12,         // the system refused the mapping, or it would reach 2 GiB
    kOpenFailed = 13,
    kNegativeOffset = 15,
    kNegativeLength = 16,
  };

  // A new map of the whole file, owned by the caller, or null. A missing file is created
  // `size` bytes long (permissions 0600) when `create_if_missing`. `status` may be null.
  static MMap* Create(const std::string& path, MMap::AccessAttribute access,
                      bool create_if_missing, size_t size, Status* status);
  // A new map of [offset, offset + length) of the descriptor, or null. The descriptor is
  // never closed by the map.
  static MMap* CreateByFileDescriptor(int fd, int offset, int length,
                                      MMap::AccessAttribute access, Status* status);
};

}  // namespace z18a_vuvir::engine

#endif  // LEXORA_I18N_INPUT_ENGINE_LIB_MMAP_H_
