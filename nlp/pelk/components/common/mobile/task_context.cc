/*
 * Keeps settings as strings in two maps and converts them on each read, so one stored text can
 * serve as string, int, float or bool. The converting getters all go through the string getter
 * with "" as its default, which makes an absent name and an empty value look the same to them.
 */
#include "nlp/pelk/components/common/mobile/task_context.h"

#include "nlp/pelk/components/common/mobile/lite_strings.h"

namespace nlp_pelk::mobile {

std::string TaskContext::GetInputPath(const std::string& name) const {
  auto it = input_paths_.find(name);
  return it == input_paths_.end() ? std::string() : it->second;
}

void TaskContext::SetInputPath(const std::string& name, const std::string& file_name) {
  input_paths_[name] = file_name;
}

std::string TaskContext::Get(const std::string& name, const char* default_value) const {
  auto it = parameters_.find(name);
  return it == parameters_.end() ? std::string(default_value) : it->second;
}

int TaskContext::Get(const std::string& name, int default_value) const {
  const std::string text = Get(name, "");
  int value = 0;
  // The parse result decides, not the number: a stored "0" gives 0, not the default.
  return !text.empty() && LiteAtoi(text, &value) ? value : default_value;
}

float TaskContext::Get(const std::string& name, float default_value) const {
  const std::string text = Get(name, "");
  float value = 0;
  return !text.empty() && LiteAtof(text, &value) ? value : default_value;
}

bool TaskContext::Get(const std::string& name, bool default_value) const {
  const std::string text = Get(name, "");
  if (text.empty()) return default_value;
  // A stored "1" or "True" reads as false, even when default_value is true.
  return text == "true";
}

void TaskContext::SetParameter(const std::string& name, const std::string& value) {
  parameters_[name] = value;
}

}  // namespace nlp_pelk::mobile
