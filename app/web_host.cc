#include "app/web_host.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <istream>
#include <ostream>

#include "platform/bundle.h"
#include "platform/dispatch.h"

namespace lexora::app {
namespace {

constexpr int64_t kInvalidArgument = 3;
constexpr int64_t kUnimplemented = 12;

struct HostState {
  std::mutex mu;
  std::map<std::string, WebHostBridgeViewController::PluginFactory> factories;
  std::weak_ptr<WebHostBridge> active_bridge;
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
};

HostState& State() {
  static HostState* state = new HostState;
  return *state;
}

nlohmann::json ErrorJSON(const std::string& domain, int64_t code, const std::string& message) {
  return {{"domain", domain}, {"code", code}, {"message", message}};
}

void SendToWebLayer(const std::string& url) {
  if (auto bridge = WebHostBridgeViewController::activeBridge()) {
    bridge->notifyListeners("appUrlOpen", {{"url", url}});
  }
}

std::atomic<int> output_errno{0};
std::atomic<int> input_errno{0};

// Whether the brackets of `text` nest no deeper than `max_depth`, skipping strings.
// Text that is not JSON may pass; the parser rejects it.
bool NestsWithin(const std::string& text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Reads one line (its end dropped) into `line`, keeping at most kMaxCallLineBytes + 1 of
// its bytes; false at the end of the input with nothing read. Standard input is read byte
// by byte from its stdio stream, the way the command line reads it.
bool ReadCallLine(std::istream& in, std::string* line) {
  line->clear();
  bool read = false;
  const auto keep = [&](int c) {
    read = true;
    if (line->size() <= kMaxCallLineBytes) line->push_back(static_cast<char>(c));
  };
  if (&in == &std::cin) {
    int c = EOF;
    while ((c = getc_unlocked(stdin)) != EOF && c != '\n') keep(c);
    if (c == EOF) in.setstate(std::ios::eofbit);
    return read || c == '\n';
  }
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return false;
  using Traits = std::char_traits<char>;
  for (int c = buffer->sbumpc();; c = buffer->sbumpc()) {
    if (Traits::eq_int_type(c, Traits::eof())) {
      in.setstate(std::ios::eofbit);
      return read;
    }
    if (c == '\n') return true;
    keep(c);
  }
}

}  // namespace

nlohmann::json ParseCallLine(const std::string& line, std::string* why) {
  // The parser would take a NUL byte for the end of the text and answer what stood before.
  if (line.find('\0') != std::string::npos) {
    if (why != nullptr) *why = "not JSON";
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  if (!NestsWithin(line, kMaxCallNestingDepth)) {
    if (why != nullptr) *why = "nested deeper than " + std::to_string(kMaxCallNestingDepth);
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  nlohmann::json parsed = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() && why != nullptr) *why = "not JSON";
  return parsed;
}

int WebHostOutputErrno() { return output_errno.load(); }
int WebHostInputErrno() { return input_errno.load(); }

// --- WebHostCall ---

WebHostCall::WebHostCall(std::weak_ptr<WebHostBridge> bridge, nlohmann::json id,
                         std::string plugin, std::string method, nlohmann::json options)
    : bridge_(std::move(bridge)),
      id_(std::move(id)),
      plugin_(std::move(plugin)),
      method_(std::move(method)),
      options_(std::move(options)) {}

void WebHostCall::resolve(nlohmann::json result) {
  Answer({{"id", id_}, {"result", std::move(result)}});
}

void WebHostCall::reject(const std::string& domain, int64_t code, const std::string& message) {
  Answer({{"id", id_}, {"error", ErrorJSON(domain, code, message)}});
}

void WebHostCall::rejectWithError(nlohmann::json error) {
  Answer({{"id", id_}, {"error", std::move(error)}});
}

void WebHostCall::Answer(nlohmann::json answer) {
  if (answered_.exchange(true)) return;
  std::shared_ptr<WebHostBridge> bridge = bridge_.lock();
  if (bridge == nullptr) return;
  bridge->WriteLine(answer);
  platform::DispatchQueue::Main()->Async(
      [weak = std::weak_ptr<WebHostBridge>(bridge)] {
        if (auto bridge = weak.lock()) bridge->CallAnswered();
      });
}

// --- WebHostBridge ---

std::shared_ptr<WebHostBridge> WebHostBridge::Create(std::istream& in, std::ostream& out) {
  return std::shared_ptr<WebHostBridge>(new WebHostBridge(in, out));
}

WebHostBridge::WebHostBridge(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

WebHostBridge::~WebHostBridge() {
  // A reader still blocked on its input cannot be joined; it holds no reference to the
  // bridge and ends with the process.
  if (reader_.joinable()) reader_.detach();
}

void WebHostBridge::registerPlugin(const std::string& name, std::shared_ptr<WebHostPlugin> plugin) {
  if (plugin == nullptr) return;
  plugins_[name] = plugin;
  plugin->load(shared_from_this());
}

void WebHostBridge::Start(std::function<void()> on_finished) {
  on_finished_ = std::move(on_finished);
  std::weak_ptr<WebHostBridge> weak = weak_from_this();
  // Standard input is tied to standard output, so every read would flush the answers from
  // the reader's thread: a write lost there would leave its errno on that thread and the
  // answer's own check with none. Each answer is flushed as it is written already.
  in_.tie(nullptr);
  reader_ = std::thread([weak, &in = in_] {
    std::string line;
    errno = 0;
    while (ReadCallLine(in, &line)) {
      platform::DispatchQueue::Main()->Async([weak, line] {
        if (auto bridge = weak.lock()) bridge->HandleLine(line);
      });
    }
    // Standard input that failed (a directory, a closed stream) is not its end.
    if (&in == &std::cin && std::ferror(stdin)) input_errno = errno != 0 ? errno : EIO;
    platform::DispatchQueue::Main()->Async([weak] {
      if (auto bridge = weak.lock()) {
        bridge->input_ended_ = true;
        bridge->MaybeFinish();
      }
    });
  });
}

void WebHostBridge::HandleLine(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  // Parts of the request are moved out, never copied: a copy walks the value recursively.
  std::string unparsed;
  nlohmann::json request;
  if (line.size() > kMaxCallLineBytes) {
    unparsed = "longer than " + std::to_string(kMaxCallLineBytes) + " bytes";
  } else {
    request = ParseCallLine(line, &unparsed);
  }
  nlohmann::json id = nullptr;
  if (request.is_object() && request.contains("id")) id = std::move(request["id"]);
  // A number that is not a 64-bit integer comes back rounded (or in another notation), and
  // its answer would no longer match its call by id.
  if (id.is_number_float()) {
    WriteLine({{"id", nullptr},
               {"error", ErrorJSON(kWebHostErrorDomain, kInvalidArgument,
                                   "A call's id must be a string or an integer of 64 bits.")}});
    return;
  }
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  std::optional<std::string> plugin_name = text("plugin");
  std::optional<std::string> method = text("method");
  // Options are required, as for every other part of a call: a call without them is
  // malformed, even where the method would take an empty object.
  nlohmann::json options;
  if (request.is_object() && request.contains("options")) options = std::move(request["options"]);
  if (!plugin_name.has_value() || !method.has_value() || !options.is_object()) {
    const std::string message = unparsed.empty()
                                    ? "A call needs a plugin, a method and options."
                                    : "The call line is " + unparsed + ".";
    WriteLine({{"id", id}, {"error", ErrorJSON(kWebHostErrorDomain, kInvalidArgument, message)}});
    return;
  }
  auto call = std::make_shared<WebHostCall>(weak_from_this(), std::move(id), *plugin_name,
                                            *method, std::move(options));
  ++pending_calls_;
  auto it = plugins_.find(*plugin_name);
  if (it == plugins_.end()) {
    call->reject(kWebHostErrorDomain, kUnimplemented,
                 "Plugin " + *plugin_name + " is not implemented.");
    return;
  }
  it->second->handleCall(call);
}

void WebHostBridge::notifyListeners(const std::string& event, const nlohmann::json& data) {
  WriteLine({{"event", event}, {"data", data}});
}

void WebHostBridge::WriteLine(const nlohmann::json& json) {
  // Invalid UTF-8 from a plug-in is replaced rather than breaking the line.
  const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard<std::mutex> lock(out_mu_);
  out_ << text << '\n';
  out_.flush();
  if (!out_) {
    int expected = 0;
    output_errno.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
  }
}

void WebHostBridge::CallAnswered() {
  if (pending_calls_ > 0) --pending_calls_;
  MaybeFinish();
}

void WebHostBridge::MaybeFinish() {
  if (!input_ended_ || pending_calls_ > 0 || finishing_ || finished_) return;
  finishing_ = true;
  // Work a call started may outlive its answer (a download of two packages answers at the
  // first failure); its events are still owed to the web layer.
  auto waiting = std::make_shared<std::atomic<size_t>>(plugins_.size() + 1);
  std::weak_ptr<WebHostBridge> weak = weak_from_this();
  auto one_idle = [waiting, weak] {
    if (waiting->fetch_sub(1) != 1) return;
    platform::DispatchQueue::Main()->Async([weak] {
      if (auto bridge = weak.lock()) bridge->Finish();
    });
  };
  for (const auto& [name, plugin] : plugins_) plugin->whenIdle(one_idle);
  one_idle();
}

void WebHostBridge::Finish() {
  if (finished_) return;
  finished_ = true;
  std::function<void()> on_finished = std::move(on_finished_);
  on_finished_ = nullptr;
  if (reader_.joinable()) reader_.join();
  if (on_finished) on_finished();
}

// --- WebHostBridgeViewController ---

void WebHostBridgeViewController::registerPluginFactory(const std::string& name,
                                                        PluginFactory factory) {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  state.factories[name] = std::move(factory);
}

std::shared_ptr<WebHostBridge> WebHostBridgeViewController::activeBridge() {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  return state.active_bridge.lock();
}

void WebHostBridgeViewController::setStreamsForTesting(std::istream* in, std::ostream* out) {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  state.in = in;
  state.out = out;
}

void WebHostBridgeViewController::viewDidLoad() {
  std::map<std::string, PluginFactory> factories;
  {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mu);
    bridge_ = WebHostBridge::Create(state.in != nullptr ? *state.in : std::cin,
                                    state.out != nullptr ? *state.out : std::cout);
    factories = state.factories;
    state.active_bridge = bridge_;
  }
  for (const auto& [name, factory] : factories) bridge_->registerPlugin(name, factory());
  bridge_->Start([] { platform::QuitMainLoop(); });
}

// --- WebHostInfoPlugin ---

void WebHostInfoPlugin::handleCall(const std::shared_ptr<WebHostCall>& call) {
  if (call->method() != "info") {
    call->reject(kWebHostErrorDomain, kUnimplemented,
                 "Method " + call->method() + " is not implemented.");
    return;
  }
  const platform::Bundle& bundle = platform::Bundle::Main();
  call->resolve({{"identifier", bundle.identifier()},
                 {"version", bundle.InfoValue(platform::kBundleShortVersionKey).value_or("")}});
}

// --- Delegate proxies ---

WebHostApplicationDelegateProxy& WebHostApplicationDelegateProxy::shared() {
  static WebHostApplicationDelegateProxy* proxy = new WebHostApplicationDelegateProxy;
  return *proxy;
}

bool WebHostApplicationDelegateProxy::applicationOpenURLOptions(
    Application& /*application*/, const URL& url, const OpenURLOptions& /*options*/) {
  if (WebHostBridgeViewController::activeBridge() == nullptr) return false;
  SendToWebLayer(url.absoluteString);
  return true;
}

bool WebHostApplicationDelegateProxy::applicationContinueUserActivityRestorationHandler(
    Application& /*application*/, const UserActivity& user_activity,
    const RestorationHandler& /*handler*/) {
  if (!user_activity.webpageURL.has_value()) return false;
  if (WebHostBridgeViewController::activeBridge() == nullptr) return false;
  SendToWebLayer(*user_activity.webpageURL);
  return true;
}

WebHostSceneDelegateProxy& WebHostSceneDelegateProxy::shared() {
  static WebHostSceneDelegateProxy* proxy = new WebHostSceneDelegateProxy;
  return *proxy;
}

void WebHostSceneDelegateProxy::sceneWillConnectToSessionOptions(
    const std::shared_ptr<Scene>& scene, const SceneSession& /*session*/,
    const SceneConnectionOptions& options) {
  sceneOpenURLContexts(scene, options.URLContexts);
  for (const UserActivity& activity : options.userActivities) {
    sceneContinueUserActivity(scene, activity);
  }
}

void WebHostSceneDelegateProxy::sceneOpenURLContexts(const std::shared_ptr<Scene>& /*scene*/,
                                                     const std::vector<URL>& url_contexts) {
  for (const URL& url : url_contexts) SendToWebLayer(url.absoluteString);
}

void WebHostSceneDelegateProxy::sceneContinueUserActivity(
    const std::shared_ptr<Scene>& /*scene*/, const UserActivity& user_activity) {
  if (user_activity.webpageURL.has_value()) SendToWebLayer(*user_activity.webpageURL);
}

}  // namespace lexora::app
