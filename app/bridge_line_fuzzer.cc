// libFuzzer target: a line the web layer sends must get exactly one answer line (or none for
// a blank line), well-formed JSON, whatever its bytes or nesting, and never stop the
// process. The bridge carries the host's own plug-in and one that echoes its options, so
// that parsed values travel through a call and back out through the writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "app/web_host.h"
#include "base/logging.h"
#include "platform/dispatch.h"

namespace {

class EchoPlugin : public lexora::app::WebHostPlugin {
 public:
  void handleCall(const std::shared_ptr<lexora::app::WebHostCall>& call) override {
    if (call->method() == "reject") {
      call->reject("fuzz", 1, call->options().dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace));
    } else {
      call->resolve(call->options());
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  static const bool quiet = [] {
    lexora::SetLogToStderr(false);
    return true;
  }();
  (void)quiet;
  std::string line(reinterpret_cast<const char*>(data), size);
  // The reader splits its input at newlines; a line never holds one.
  if (line.find('\n') != std::string::npos) line.resize(line.find('\n'));
  std::istringstream in;
  std::ostringstream out;
  auto bridge = lexora::app::WebHostBridge::Create(in, out);
  bridge->registerPlugin("Echo", std::make_shared<EchoPlugin>());
  bridge->registerPlugin("Host", std::make_shared<lexora::app::WebHostInfoPlugin>());
  bridge->HandleLine(line);
  lexora::platform::RunMainQueueUntilIdle();
  const std::string written = out.str();
  const bool blank = line.find_first_not_of(" \t\r") == std::string::npos;
  if (blank) {
    if (!written.empty()) std::abort();
    return 0;
  }
  if (written.empty() || written.back() != '\n' ||
      written.find('\n') != written.size() - 1) {
    std::abort();
  }
  const nlohmann::json answer = nlohmann::json::parse(written, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || !answer.contains("id") ||
      (answer.contains("result") == answer.contains("error"))) {
    std::abort();
  }
  return 0;
}
