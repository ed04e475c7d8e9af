/*
 * Loads the token expanders that a setting names and runs them as one chain over a token. A
 * changed setting or an obsolete expander leads to ReloadTokenExpansionData, which rebuilds
 * expanders_ from the listed data ids, grouped by expansion type. GetIterator gathers the
 * iterators for the wanted types, and ManagerIterator::Reset feeds the results of one into the
 * next. Reset computes the whole result map; Get, Next and Done then only walk it.
 */
#include "i18n/input/engine/hmm/internal/storage/token_expander_manager.h"

#include <utility>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/setting_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr proto::SettingType kSettingTypes[] = {proto::TOKEN_EXPANDER_DATA_SETTING};

}  // namespace

TokenExpanderManager::ManagerIterator::ManagerIterator(
    std::vector<TokenExpanderInterface::Iterator*> iterators)
    : iterators_(std::move(iterators)) {}

TokenExpanderManager::ManagerIterator::~ManagerIterator() {
  for (TokenExpanderInterface::Iterator* iterator : iterators_) iterator->Destroy();
}

// Each pass turns the previous result map into the next, starting from the token itself at score
// 0. Without iterators that single entry is the result.
bool TokenExpanderManager::ManagerIterator::Reset(const TokenValue& value) {
  results_.clear();
  results_.emplace(value, 0.0f);
  for (TokenExpanderInterface::Iterator* iterator : iterators_) {
    Results old = std::move(results_);
    // A moved-from map is valid but not guaranteed to be empty.
    results_.clear();
    for (const auto& [source, score] : old) {
      // False means the expander does not apply, and the value goes on to the next one; true with
      // nothing to yield drops the value.
      if (!iterator->Reset(source)) {
        results_.emplace(source, score);
        continue;
      }
      for (; !iterator->Done(); iterator->Next()) {
        TokenValue expansion = source;
        float expansion_score = 0;
        if (!iterator->Get(&expansion, &expansion_score)) break;
        const float total = score + expansion_score;
        auto [it, inserted] = results_.emplace(std::move(expansion), total);
        // Two sources can lead to one value: a total of -5 followed by -2 raises the entry to -2,
        // and the reverse order leaves it at -2.
        if (!inserted && total > it->second) it->second = total;
      }
    }
  }
  position_ = results_.begin();
  return true;
}

bool TokenExpanderManager::ManagerIterator::Get(TokenValue* value, float* score) const {
  if (Done()) return false;
  *value = position_->first;
  *score = position_->second;
  return true;
}

void TokenExpanderManager::ManagerIterator::Next() {
  if (!Done()) ++position_;
}

bool TokenExpanderManager::ManagerIterator::Done() const { return position_ == results_.end(); }

TokenExpanderManager::TokenExpanderManager(DataManagerInterface* data_manager,
                                           SettingManagerInterface* setting_manager,
                                           const std::string& engine_id,
                                           const std::string& user_id)
    : data_manager_(data_manager),
      setting_client_(setting_manager, engine_id, user_id, kSettingTypes, 1, this),
      engine_id_(engine_id),
      user_id_(user_id) {}

void TokenExpanderManager::OnSettingChanged(proto::SettingType type, const std::string& setting) {
  if (type == proto::TOKEN_EXPANDER_DATA_SETTING) ReloadTokenExpansionData(setting);
}

// While expanders_ is empty the second step does nothing, so the first load arrives through
// OnSettingChanged. The second step covers data enrolled again under an unchanged setting.
void TokenExpanderManager::RefreshData() {
  setting_client_.RefreshSetting();
  ReloadIfObsolete();
}

void TokenExpanderManager::ResetUserId(const std::string& user_id) {
  user_id_ = user_id;
  setting_client_.ResetUserId(user_id);
  ReloadIfObsolete();
}

void TokenExpanderManager::ReloadIfObsolete() {
  for (const auto& [type, handles] : expanders_) {
    for (const ExpanderHandle& handle : handles) {
      if (handle.handle()->tag() != 1) continue;
      const std::string* setting = setting_client_.GetSetting(proto::TOKEN_EXPANDER_DATA_SETTING);
      if (setting != nullptr) ReloadTokenExpansionData(*setting);
      // The reload has cleared the map this loop walks, so the loop must not continue.
      return;
    }
  }
}

void TokenExpanderManager::ReloadTokenExpansionData(const std::string& setting) {
  // Cleared before parsing, so a malformed setting leaves no expanders instead of the old ones.
  expanders_.clear();
  std::vector<std::string> data_ids;
  if (!setting_utils::ParseDataIds(setting, &data_ids)) {
    LX_LOG(ERROR) << "Parse token expansion setting failed.";
    return;
  }
  for (const std::string& data_id : data_ids) {
    DataModelHolder* holder = data_manager_->RefAndGetDataModel(data_id);
    // A model of another kind under the id is as unusable as none.
    if (holder == nullptr || dynamic_cast<TokenExpanderInterface*>(holder->get()) == nullptr) {
      // No handle has taken over the reference yet, so it is given back by hand.
      if (holder != nullptr) holder->DecRef();
      LX_LOG(ERROR) << "Could not find token expander interface with id " << data_id;
      continue;
    }
    ExpanderHandle handle(holder);
    const proto::TokenExpansionType type = handle->GetExpansionType();
    if (type == proto::UNDEFINED) {
      LX_LOG(ERROR) << "The type of token expander " << data_id << "is invalid.";
      continue;
    }
    expanders_[type].push_back(std::move(handle));
  }
}

// The chain follows the order of the types, and within a type the order of the data ids in the
// setting. Expanders that return no iterator are left out.
TokenExpanderManager::ManagerIterator* TokenExpanderManager::GetIterator(
    std::span<const proto::TokenExpansionType> types) const {
  std::vector<TokenExpanderInterface::Iterator*> iterators;
  for (proto::TokenExpansionType type : types) {
    auto it = expanders_.find(type);
    if (it == expanders_.end()) continue;
    for (const ExpanderHandle& handle : it->second) {
      if (TokenExpanderInterface::Iterator* iterator = handle->GetIterator()) {
        iterators.push_back(iterator);
      }
    }
  }
  return new ManagerIterator(std::move(iterators));
}

bool TokenExpanderManager::IsExpanderSupported(proto::TokenExpansionType type) const {
  auto it = expanders_.find(type);
  return it != expanders_.end() && !it->second.empty();
}

}  // namespace z18a_vuvir::engine::hmm
