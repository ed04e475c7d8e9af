// Our stand-in for the hybrid web-app host: the bridge that carries the web layer's
// plug-in calls to native plug-ins and their answers back, the view controller that
// owns it, and the proxies that hand application and scene events to it.
//
// On this platform the web layer speaks JSON lines. Each input line is one call:
//   {"id": <any>, "plugin": "<name>", "method": "<name>", "options": {...}}
// and each call is answered by one output line, in the order the answers come:
//   {"id": <id>, "result": {...}}   or
//   {"id": <id>, "error": {"domain": "...", "code": <n>, "message": "..."}}
// Plug-ins and the host also send events: {"event": "<name>", "data": {...}}.
// So a web page, a script or a person can drive the executable over a pipe.
//
// Thread safety: calls are handled on the main thread; answers and events may be sent
// from any thread, and each goes out as one whole line.
#ifndef LEXORA_APP_WEB_HOST_H_
#define LEXORA_APP_WEB_HOST_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/ui.h"
#include "nlohmann/json.hpp"

namespace lexora::app {

// Domain of the bridge's own errors (malformed calls, unknown plug-ins or methods).
inline constexpr char kWebHostErrorDomain[] = "lexora.webhost";

class WebHostBridge;

// Deepest nesting of arrays and objects a call line may have. Real calls stay within a
// handful of levels; the bound keeps a hostile line from exhausting the stack in the
// recursive walks (copy, dump) over the parsed value.
inline constexpr int kMaxCallNestingDepth = 256;

// Longest call line the bridge reads, its line end not counted: a call of the longest text
// the translator takes, written with every byte escaped, fits. A longer line is refused
// as it is read, so that it costs bounded memory, and the rest of it is skipped.
inline constexpr size_t kMaxCallLineBytes = 1 << 20;

// Parses one call line; a line that is not JSON (a NUL byte anywhere makes it so) or nests
// deeper than kMaxCallNestingDepth gives a discarded value, and `why` (when given) says
// which of the two. The depth is checked before anything is built, so no deep value ever
// exists.
nlohmann::json ParseCallLine(const std::string& line, std::string* why = nullptr);

// The errno of the first answer or event line the bridges could not write; 0 while none.
int WebHostOutputErrno();
// The errno of a read error that ended a bridge's standard input; 0 while none.
int WebHostInputErrno();

// One plug-in call. Only its first answer counts.
class WebHostCall {
 public:
  WebHostCall(std::weak_ptr<WebHostBridge> bridge, nlohmann::json id, std::string plugin,
              std::string method, nlohmann::json options);

  const std::string& pluginName() const { return plugin_; }
  const std::string& method() const { return method_; }
  const nlohmann::json& options() const { return options_; }

  void resolve(nlohmann::json result = nlohmann::json::object());
  void reject(const std::string& domain, int64_t code, const std::string& message);
  // Answers with an error object already made ({"domain", "code", "message", ...}).
  void rejectWithError(nlohmann::json error);

 private:
  void Answer(nlohmann::json answer);

  std::weak_ptr<WebHostBridge> bridge_;
  nlohmann::json id_;
  std::string plugin_;
  std::string method_;
  nlohmann::json options_;
  std::atomic<bool> answered_{false};
};

class WebHostPlugin {
 public:
  virtual ~WebHostPlugin() = default;
  // Handles a call on the main thread; the answer may come later, from any thread.
  virtual void handleCall(const std::shared_ptr<WebHostCall>& call) = 0;
  // Called once the plug-in is registered with a bridge.
  virtual void load(const std::shared_ptr<WebHostBridge>& /*bridge*/) {}
  // Calls `done` (on any thread) once the work the plug-in started for its calls has
  // ended, with every event it sends written; at once by default. A bridge whose input
  // has ended waits for this before it finishes.
  virtual void whenIdle(std::function<void()> done) { done(); }
};

class WebHostBridge : public std::enable_shared_from_this<WebHostBridge> {
 public:
  // Reads calls from `in` and writes answers and events to `out`; both must outlive the
  // bridge's reading.
  static std::shared_ptr<WebHostBridge> Create(std::istream& in, std::ostream& out);
  ~WebHostBridge();

  void registerPlugin(const std::string& name, std::shared_ptr<WebHostPlugin> plugin);
  // Starts reading on a thread of its own; each line is handled on the main queue. Once
  // the input has ended, every call has been answered and every plug-in is idle,
  // `on_finished` runs on the main queue.
  void Start(std::function<void()> on_finished);
  // Handles one input line. REQUIRES: called on the main thread.
  void HandleLine(const std::string& line);
  // Whether the input has ended, every call has been answered and the plug-ins are idle.
  // Main thread only.
  bool finished() const { return finished_; }
  // Sends an event line.
  void notifyListeners(const std::string& event, const nlohmann::json& data);

 private:
  friend class WebHostCall;
  WebHostBridge(std::istream& in, std::ostream& out);
  void WriteLine(const nlohmann::json& json);
  void CallAnswered();
  void MaybeFinish();
  void Finish();

  std::istream& in_;
  std::ostream& out_;
  std::mutex out_mu_;
  std::map<std::string, std::shared_ptr<WebHostPlugin>> plugins_;
  std::thread reader_;
  // Main thread only.
  size_t pending_calls_ = 0;
  bool input_ended_ = false;
  bool finishing_ = false;  // waiting for the plug-ins to be idle
  bool finished_ = false;
  std::function<void()> on_finished_;
};

// The root view controller of the window: it brings up the bridge over standard input
// and output with every registered plug-in; the end of input quits the main loop.
class WebHostBridgeViewController : public ViewController {
 public:
  using PluginFactory = std::function<std::shared_ptr<WebHostPlugin>()>;
  // Plug-ins that every new bridge gets, by name.
  static void registerPluginFactory(const std::string& name, PluginFactory factory);
  // The bridge of the controller whose view loaded last, or none.
  static std::shared_ptr<WebHostBridge> activeBridge();
  // The streams of bridges made from now on (standard input and output when null).
  static void setStreamsForTesting(std::istream* in, std::ostream* out);

  void viewDidLoad() override;
  const std::shared_ptr<WebHostBridge>& bridge() const { return bridge_; }

 private:
  std::shared_ptr<WebHostBridge> bridge_;
};

// The host's own plug-in "Host": its method "info" answers the app's bundle identifier
// and version.
class WebHostInfoPlugin : public WebHostPlugin {
 public:
  void handleCall(const std::shared_ptr<WebHostCall>& call) override;
};

// Receives the application events the host cares about and hands them to the web layer
// as "appUrlOpen" events ({"url": ...}).
class WebHostApplicationDelegateProxy {
 public:
  static WebHostApplicationDelegateProxy& shared();
  // True when a bridge took the URL.
  bool applicationOpenURLOptions(Application& application, const URL& url,
                                 const OpenURLOptions& options);
  // True when the activity carried a web page URL and a bridge took it.
  bool applicationContinueUserActivityRestorationHandler(Application& application,
                                                         const UserActivity& user_activity,
                                                         const RestorationHandler& handler);
};

class WebHostSceneDelegateProxy {
 public:
  static WebHostSceneDelegateProxy& shared();
  // Hands the URLs and activities the scene was opened with to the web layer.
  void sceneWillConnectToSessionOptions(const std::shared_ptr<Scene>& scene,
                                        const SceneSession& session,
                                        const SceneConnectionOptions& options);
  void sceneOpenURLContexts(const std::shared_ptr<Scene>& scene,
                            const std::vector<URL>& url_contexts);
  void sceneContinueUserActivity(const std::shared_ptr<Scene>& scene,
                                 const UserActivity& user_activity);
};

}  // namespace lexora::app

#endif  // LEXORA_APP_WEB_HOST_H_
