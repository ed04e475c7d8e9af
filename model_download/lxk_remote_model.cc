/*
 * Implements construction, comparison, hashing and description of the model records. Each
 * isEqual() first accepts the same object or goes straight to its fields, and the matching hash()
 * combines values that equal records share, so equal records land in the same hash bucket. The
 * optional fields of a model info go through the small helpers at the top, which give absent
 * values a fixed hash or text.
 */
#include "model_download/lxk_remote_model.h"

#include <functional>

#include "model_download/lxk_format.h"
#include "model_download/lxk_utilities.h"

namespace lexora {
namespace {

size_t HashString(const std::string& text) { return std::hash<std::string>()(text); }

// Maps have no std::hash, so they are hashed entry by entry; other types use their own std::hash.
template <typename T>
size_t HashOptional(const std::optional<T>& value) {
  if (!value.has_value()) return 0;  // an absent field contributes nothing
  if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    size_t hash = value->size();
    // Exclusive-or makes the entry order irrelevant. The shift keeps an entry whose key and value
    // are the same text from cancelling to 0. An empty map hashes to 0 like an absent one, though
    // isEqual() tells them apart.
    for (const auto& [key, field] : *value) hash ^= HashString(key) ^ (HashString(field) << 1);
    return hash;
  } else {
    return std::hash<T>()(*value);
  }
}

std::string DescribeJson(const std::optional<nlohmann::json>& value) {
  return value.has_value() ? value->dump() : "(null)";
}

std::string DescribeHeaders(const std::optional<std::map<std::string, std::string>>& value) {
  // Absent headers read "(null)", while a present but empty map reads "{}".
  if (!value.has_value()) return "(null)";
  return nlohmann::json(*value).dump();
}

}  // namespace

// identifier_ copies the member name_, not the parameter, which has been moved from by then; this
// relies on name_ being declared before identifier_.
LXKRemoteModel::LXKRemoteModel(std::string name, const platform::Protocol* protocol)
    : name_(std::move(name)), identifier_(name_), protocol_(protocol) {
  logging_options_.model_name = name_;
}

bool LXKRemoteModel::isKindOfReceiverClass(const LXKRemoteModel&) const { return true; }

bool LXKRemoteModel::isEqual(const LXKRemoteModel& other) const {
  if (this == &other) return true;
  // The class check is made by the receiver, so where a subclass overrides it, a.isEqual(b) and
  // b.isEqual(a) can differ.
  return isKindOfReceiverClass(other) && LXKAreStringsEqualOrBothEmpty(name_, other.name_) &&
         LXKAreStringsEqualOrBothEmpty(identifier_, other.identifier_) &&
         protocol_ == other.protocol_;
}

// Name and protocol are left out, which is allowed because equal models have equal identifiers.
// setIdentifier() changes the hash, so it must not be called on a model used as a key in a hash
// container.
size_t LXKRemoteModel::hash() const { return HashString(identifier_) ^ kLXKHashMask; }

std::string LXKRemoteModel::description() const {
  return LXKStringWithFormat("name: %@", name_);
}

LXKRemoteModelInfo::LXKRemoteModelInfo(std::string name, std::string download_url,
                                       std::string sha256_hash)
    : name_(std::move(name)),
      download_url_(std::move(download_url)),
      sha256_hash_(std::move(sha256_hash)) {}

bool LXKRemoteModelInfo::isEqual(const LXKRemoteModelInfo& other) const {
  if (this == &other) return true;
  return name_ == other.name_ && download_url_ == other.download_url_ &&
         sha256_hash_ == other.sha256_hash_ && size_ == other.size_ &&
         inference_info_ == other.inference_info_ &&
         request_headers_ == other.request_headers_ && fallback_url_ == other.fallback_url_;
}

size_t LXKRemoteModelInfo::hash() const {
  // Fields with equal hashes cancel each other, so the hash is a hint and isEqual() decides.
  return HashString(name_) ^ HashString(download_url_) ^ HashString(sha256_hash_) ^
         HashOptional(size_) ^ HashOptional(inference_info_) ^
         HashOptional(request_headers_) ^ HashOptional(fallback_url_) ^ kLXKHashMask;
}

std::string LXKRemoteModelInfo::description() const {
  return LXKStringWithFormat(
      "name: %@, downloadURL: %@, sha256Hash: %@, size: %@, inferenceInfo: %@, "
      "requestHeaders: %@, fallbackDownloadURL: %@",
      name_, download_url_, sha256_hash_, size_, DescribeJson(inference_info_),
      DescribeHeaders(request_headers_), fallback_url_);
}

std::string LXKRemoteModelSource::description() const {
  return LXKStringWithFormat("modelName: %@", model_name_);
}

LXKModelDownloadConditions::LXKModelDownloadConditions(bool allows_cellular_access,
                                                       bool allows_background_downloading)
    : allows_cellular_access_(allows_cellular_access),
      allows_background_downloading_(allows_background_downloading) {
  // The log record states the opposite of the flag: with the default conditions, cellular access
  // allowed gives wifi_required = false.
  logging_conditions_.wifi_required = !allows_cellular_access;
  logging_conditions_.background = allows_background_downloading;
}

// The log record is not compared, so two conditions can be equal although their records differ
// after a setter call.
bool LXKModelDownloadConditions::isEqual(const LXKModelDownloadConditions& other) const {
  return allows_cellular_access_ == other.allows_cellular_access_ &&
         allows_background_downloading_ == other.allows_background_downloading_;
}

// The default (true, false) gives 1 ^ 0 ^ 0x0F0F0F0F = 0x0F0F0F0E; (true, true) and (false, false)
// both give 0x0F0F0F0F.
size_t LXKModelDownloadConditions::hash() const {
  // A boolean number hashes as its value, 0 or 1.
  return static_cast<size_t>(allows_cellular_access_) ^
         static_cast<size_t>(allows_background_downloading_) ^ kLXKHashMask;
}

std::string LXKModelDownloadConditions::description() const {
  return LXKStringWithFormat("allowsCellularAccess: %@, allowsBackgroundDownloading: %@",
                             allows_cellular_access_, allows_background_downloading_);
}

}  // namespace lexora
