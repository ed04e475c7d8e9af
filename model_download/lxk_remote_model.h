// The value records of model management: a downloadable model, where and what to download,
// a custom model's source, and the download conditions.
//
// Records compare field by field (strings equal or both empty, optional fields equal or
// both absent) and hash as the exclusive-or of their fields' hashes with 0x0F0F0F0F.
// Records are not changed once shared, so any thread may read them.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_REMOTE_MODEL_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_REMOTE_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "nlohmann/json.hpp"
#include "platform/component_container.h"

namespace lexora {

inline constexpr size_t kLXKHashMask = 0x0F0F0F0F;

// What the usage log records of a remote model.
struct LXKModelLoggingProtoOptions {
  std::string model_name;
  int source_kind = 3;
};

class LXKRemoteModel {
 public:
  // The identifier starts as the name.
  LXKRemoteModel(std::string name, const platform::Protocol* protocol);
  virtual ~LXKRemoteModel() = default;

  const std::string& name() const { return name_; }
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  // Selects the manager that handles the model; compared by identity.
  const platform::Protocol* protocol() const { return protocol_; }
  const LXKModelLoggingProtoOptions& loggingProtoOptions() const { return logging_options_; }

  // `other` is of this object's class or a subclass, and name, identifier (equal or both
  // empty) and protocol agree.
  virtual bool isEqual(const LXKRemoteModel& other) const;
  virtual size_t hash() const;
  virtual std::string description() const;

 protected:
  // Whether `other` is of this object's class or a subclass of it; subclasses override.
  virtual bool isKindOfReceiverClass(const LXKRemoteModel& other) const;

 private:
  std::string name_;
  std::string identifier_;
  const platform::Protocol* protocol_;
  LXKModelLoggingProtoOptions logging_options_;
};

inline bool operator==(const LXKRemoteModel& a, const LXKRemoteModel& b) {
  return a.isEqual(b);
}

class LXKRemoteModelInfo {
 public:
  LXKRemoteModelInfo(std::string name, std::string download_url, std::string sha256_hash);

  const std::string& name() const { return name_; }
  const std::string& downloadURL() const { return download_url_; }
  // 64 lower-case hexadecimal characters.
  const std::string& sha256Hash() const { return sha256_hash_; }
  // Announced size in bytes.
  const std::optional<int64_t>& size() const { return size_; }
  void setSize(std::optional<int64_t> size) { size_ = size; }
  const std::optional<nlohmann::json>& inferenceInfo() const { return inference_info_; }
  void setInferenceInfo(std::optional<nlohmann::json> info) { inference_info_ = std::move(info); }
  const std::optional<std::map<std::string, std::string>>& requestHeaders() const {
    return request_headers_;
  }
  void setRequestHeaders(std::optional<std::map<std::string, std::string>> headers) {
    request_headers_ = std::move(headers);
  }
  const std::optional<std::string>& fallbackDownloadURL() const { return fallback_url_; }
  void setFallbackDownloadURL(std::optional<std::string> url) { fallback_url_ = std::move(url); }

  bool isEqual(const LXKRemoteModelInfo& other) const;
  size_t hash() const;
  std::string description() const;

 private:
  std::string name_;
  std::string download_url_;
  std::string sha256_hash_;
  std::optional<int64_t> size_;
  std::optional<nlohmann::json> inference_info_;
  std::optional<std::map<std::string, std::string>> request_headers_;
  std::optional<std::string> fallback_url_;
};

inline bool operator==(const LXKRemoteModelInfo& a, const LXKRemoteModelInfo& b) {
  return a.isEqual(b);
}

// Names a custom remote model.
class LXKRemoteModelSource {
 public:
  explicit LXKRemoteModelSource(std::string model_name) : model_name_(std::move(model_name)) {}
  const std::string& modelName() const { return model_name_; }
  std::string description() const;

 private:
  std::string model_name_;
};

// What the usage log records of download conditions.
struct LXKModelLoggingProtoConditions {
  bool wifi_required = false;
  bool background = false;
};

class LXKModelDownloadConditions {
 public:
  // Cellular access allowed, background downloading not allowed.
  LXKModelDownloadConditions() : LXKModelDownloadConditions(true, false) {}
  LXKModelDownloadConditions(bool allows_cellular_access, bool allows_background_downloading);

  bool allowsCellularAccess() const { return allows_cellular_access_; }
  void setAllowsCellularAccess(bool allows) { allows_cellular_access_ = allows; }
  bool allowsBackgroundDownloading() const { return allows_background_downloading_; }
  void setAllowsBackgroundDownloading(bool allows) { allows_background_downloading_ = allows; }
  // Made at creation; later flag changes do not update it.
  const LXKModelLoggingProtoConditions& loggingProtoConditions() const {
    return logging_conditions_;
  }

  std::shared_ptr<LXKModelDownloadConditions> copy() const {
    return std::make_shared<LXKModelDownloadConditions>(*this);
  }
  bool isEqual(const LXKModelDownloadConditions& other) const;
  size_t hash() const;
  std::string description() const;

 private:
  bool allows_cellular_access_;
  bool allows_background_downloading_;
  LXKModelLoggingProtoConditions logging_conditions_;
};

inline bool operator==(const LXKModelDownloadConditions& a,
                       const LXKModelDownloadConditions& b) {
  return a.isEqual(b);
}

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_REMOTE_MODEL_H_
