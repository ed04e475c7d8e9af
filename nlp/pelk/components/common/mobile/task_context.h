// The in-memory configuration every component of the analysis framework is set up from:
// named string parameters with typed getters, and input names mapped to file names.
// Copyable. Not thread-safe for writes; const use from several threads is fine.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_TASK_CONTEXT_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_TASK_CONTEXT_H_

#include <map>
#include <string>

namespace nlp_pelk::mobile {

class TaskContext {
 public:
  // The file name stored for the input, or "".
  std::string GetInputPath(const std::string& name) const;
  void SetInputPath(const std::string& name, const std::string& file_name);

  // The stored value (also when it is ""), or `default_value` when absent.
  std::string Get(const std::string& name, const char* default_value) const;
  // LiteAtoi / LiteAtof of the stored value; `default_value` when absent, empty or malformed.
  int Get(const std::string& name, int default_value) const;
  float Get(const std::string& name, float default_value) const;
  // `default_value` when absent or empty; true for exactly "true", false for anything else.
  bool Get(const std::string& name, bool default_value) const;

  void SetParameter(const std::string& name, const std::string& value);

  const std::map<std::string, std::string>& parameters() const { return parameters_; }
  const std::map<std::string, std::string>& input_paths() const { return input_paths_; }

 private:
  std::map<std::string, std::string> input_paths_;
  std::map<std::string, std::string> parameters_;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_TASK_CONTEXT_H_
