// Looks up revision, SHA-256 and size of a translate package in the model-profile table
// that the application bundle carries ("profiles_r29.json" in
// "LexoraTranslate_resource.bundle"), and builds its download URLs.
//
// The edge and origin download hosts are settings: $LEXORA_EDGE_DOWNLOAD_HOST and
// $LEXORA_ORIGIN_DOWNLOAD_HOST (base URLs such as "https://dl.example.com/"), unless set
// with setDownloadHosts(). Thread-safe.
#ifndef LEXORA_TRANSLATOR_LXK_TRANSLATE_MODEL_INFO_RETRIEVER_H_
#define LEXORA_TRANSLATOR_LXK_TRANSLATE_MODEL_INFO_RETRIEVER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model_download/lxk_model_downloader.h"
#include "nlohmann/json.hpp"

namespace lexora {

inline constexpr char kLXKTranslateResourceBundle[] = "LexoraTranslate_resource.bundle";

struct LXKDownloadHosts {
  std::string edge;
  std::string origin;
};

class LXKTranslateModelInfoRetriever
    : public LXKModelInfoRetrieverInterop,
      public std::enable_shared_from_this<LXKTranslateModelInfoRetriever> {
 public:
  LXKTranslateModelInfoRetriever(std::string translate_model_name,
                                 std::string remote_model_name)
      : translate_model_name_(std::move(translate_model_name)),
        remote_model_name_(std::move(remote_model_name)) {}

  void retrieveModelInfoForRemoteModel(
      const std::shared_ptr<LXKRemoteModel>& remote_model,
      const std::shared_ptr<platform::DispatchQueue>& callback_queue,
      std::function<void(std::shared_ptr<LXKRemoteModelInfo>, LXKError)> completion) override;

  // The profile object of the model in the table, or std::nullopt (table missing or
  // unparsable, wrong types, no entry).
  static std::optional<nlohmann::json> modelProfileFromJSON(const std::string& model_name);
  // The same lookup in the text of a table.
  static std::optional<nlohmann::json> modelProfileFromJSONText(std::string_view table_text,
                                                                const std::string& model_name);
  // The model's download information from its profile, or nullptr and an error when the
  // profile lacks a revision or a hash.
  std::shared_ptr<LXKRemoteModelInfo> modelInfoFromProfile(const nlohmann::json& profile,
                                                           LXKError* error) const;

  static std::string edgeDownloadURLFormat();
  static std::string originDownloadURLFormat();
  std::string downloadURLWithFormat(const std::string& format, const std::string& revision) const;

  static LXKDownloadHosts downloadHosts();
  // std::nullopt goes back to the environment's hosts.
  static void setDownloadHosts(std::optional<LXKDownloadHosts> hosts);

  const std::string& translateModelName() const { return translate_model_name_; }
  const std::string& remoteModelName() const { return remote_model_name_; }

 private:
  std::string translate_model_name_;
  std::string remote_model_name_;
};

}  // namespace lexora

#endif  // LEXORA_TRANSLATOR_LXK_TRANSLATE_MODEL_INFO_RETRIEVER_H_
