// Collects the error-level lines that the calling thread logs while a collector lives: the
// cause of a failure that a call reports only as a bool or an error number, for the caller
// to hand on in a status.
//
//   lexora::ErrorLineCollector causes;
//   if (manager.LoadDictionary(spec) != kDictOk) {
//     return absl::NotFoundError(causes.Joined("the load failed"));
//   }
//
// A collected line still reaches every log sink; on standard error it shows only when
// information lines do, since the caller reports it. Collectors nest; a line goes to the
// innermost.
// Thread safety: a collector is made, read and destroyed on one thread and sees that
// thread's lines only.
#ifndef LEXORA_BASE_ERROR_LINES_H_
#define LEXORA_BASE_ERROR_LINES_H_

#include <string>
#include <string_view>
#include <vector>

namespace lexora {

class ErrorLineCollector {
 public:
  ErrorLineCollector();
  ~ErrorLineCollector();
  ErrorLineCollector(const ErrorLineCollector&) = delete;
  ErrorLineCollector& operator=(const ErrorLineCollector&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  // The lines joined by "; ", or `otherwise` when there are none.
  std::string Joined(std::string_view otherwise) const;

 private:
  friend bool CollectErrorLine(std::string_view message);
  ErrorLineCollector* outer_;
  std::vector<std::string> lines_;
};

// For the logging facility: hands an error-level line to the thread's innermost collector;
// false when none lives.
bool CollectErrorLine(std::string_view message);

}  // namespace lexora

#endif  // LEXORA_BASE_ERROR_LINES_H_
