// Per-object tables that feature functions compute once in Preprocess and then look up
// during extraction, many times per object.
//
// Feature functions request named workspaces of a class from a WorkspaceRegistry at set-up;
// functions that request the same (class, name) share one workspace. The caller owns one
// WorkspaceSet per object being analysed (one per thread) and resets it for each object.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_WORKSPACE_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_WORKSPACE_H_

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nlp/pelk/components/common/mobile/lite_logging.h"

namespace nlp_pelk::mobile {

class Workspace {
 public:
  virtual ~Workspace() = default;
};

// The next value of a process-wide counter that starts at 0.
int GetFreshTypeId();

// A process-wide identifier per workspace class, assigned on first use.
template <typename W>
struct TypeId {
  static int type_id() {
    static const int id = GetFreshTypeId();
    return id;
  }
};

class VectorIntWorkspace : public Workspace {
 public:
  explicit VectorIntWorkspace(int size) : elements_(size, 0) {}
  VectorIntWorkspace(int size, int value) : elements_(size, value) {}
  explicit VectorIntWorkspace(std::vector<int> elements) : elements_(std::move(elements)) {}

  static std::string TypeName() { return "Vector"; }

  int size() const { return static_cast<int>(elements_.size()); }
  int element(int i) const { return elements_[i]; }
  void set_element(int i, int value) { elements_[i] = value; }
  const std::vector<int>& elements() const { return elements_; }

 private:
  std::vector<int> elements_;
};

class WorkspaceRegistry {
 public:
  // The index of `name` among W's requested workspaces, added when new.
  template <typename W>
  int Request(const std::string& name) {
    const int id = TypeId<W>::type_id();
    max_type_id_ = std::max(max_type_id_, id);
    types_[id] = W::TypeName();
    std::vector<std::string>& names = workspace_names_[id];
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      if (names[i] == name) return i;
    }
    names.push_back(name);
    return static_cast<int>(names.size()) - 1;
  }

  int max_type_id() const { return max_type_id_; }
  const std::map<int, std::vector<std::string>>& WorkspaceNames() const {
    return workspace_names_;
  }

  // "\n  <type name> :: <workspace name>" for every requested workspace.
  std::string DebugString() const;

 private:
  std::map<int, std::string> types_;
  std::map<int, std::vector<std::string>> workspace_names_;
  int max_type_id_ = 0;
};

// Owns the workspaces of one object.
class WorkspaceSet {
 public:
  // Drops every workspace and makes one empty slot per name requested from `registry`.
  void Reset(const WorkspaceRegistry& registry);

  template <typename W>
  bool Has(int index) const {
    const int id = TypeId<W>::type_id();
    return id >= 0 && id < static_cast<int>(slots_.size()) && index >= 0 &&
           index < static_cast<int>(slots_[id].size()) && slots_[id][index] != nullptr;
  }

  // REQUIRES: Has<W>(index).
  template <typename W>
  const W& Get(int index) const {
    PELKM_CHECK(Has<W>(index)) << "workspace not filled";
    return static_cast<const W&>(*slots_[TypeId<W>::type_id()][index]);
  }

  // Takes ownership. REQUIRES: `index` was requested for W from the registry of Reset.
  template <typename W>
  void Set(int index, W* workspace) {
    const int id = TypeId<W>::type_id();
    PELKM_CHECK(id < static_cast<int>(slots_.size()) &&
                index < static_cast<int>(slots_[id].size()))
        << "workspace not requested";
    slots_[id][index].reset(workspace);
  }

  // Number of slots for the workspace class with identifier `type_id`.
  int NumSlots(int type_id) const {
    return type_id < static_cast<int>(slots_.size()) ? static_cast<int>(slots_[type_id].size())
                                                     : 0;
  }

 private:
  std::vector<std::vector<std::unique_ptr<Workspace>>> slots_;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_WORKSPACE_H_
