// Stand-ins for the platform's application framework, as far as the app shell uses it:
// the application object with its delegate and lifecycle, window scenes with their
// sessions and delegates, windows with a root view controller, URLs and user
// activities. ApplicationMain() drives one process's lifecycle on the main queue.
//
// Thread safety: everything here belongs to the main thread.
#ifndef LEXORA_APP_UI_H_
#define LEXORA_APP_UI_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lexora::app {

struct URL {
  std::string absoluteString;
  bool operator==(const URL& other) const { return absoluteString == other.absoluteString; }
};

struct UserActivity {
  std::string activityType;
  std::optional<std::string> webpageURL;
};

using LaunchOptions = std::map<std::string, std::string>;
using OpenURLOptions = std::map<std::string, std::string>;
// Receives the objects that restore the activity's state.
using RestorationHandler = std::function<void(const std::vector<std::string>&)>;

class Responder {
 public:
  virtual ~Responder() = default;
};

class ViewController : public Responder {
 public:
  // Called once, when the controller's window first becomes visible.
  virtual void viewDidLoad() {}
};

class Scene {
 public:
  virtual ~Scene() = default;
  virtual bool isWindowScene() const { return false; }
};

class WindowScene : public Scene {
 public:
  bool isWindowScene() const override { return true; }
};

class Window {
 public:
  explicit Window(std::shared_ptr<WindowScene> window_scene)
      : window_scene_(std::move(window_scene)) {}

  const std::shared_ptr<WindowScene>& windowScene() const { return window_scene_; }
  const std::shared_ptr<ViewController>& rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<ViewController> root) { root_ = std::move(root); }
  // Shows the window; the root view controller loads its view the first time.
  void makeKeyAndVisible();
  bool isKeyWindow() const { return key_; }
  bool isHidden() const { return hidden_; }

 private:
  std::shared_ptr<WindowScene> window_scene_;
  std::shared_ptr<ViewController> root_;
  bool key_ = false;
  bool hidden_ = true;
  bool loaded_ = false;
};

inline constexpr char kWindowSceneSessionRoleApplication[] = "lexora.scene-role.application";

struct SceneSession {
  std::string role;
  std::string persistentIdentifier;
};

struct SceneConnectionOptions {
  std::vector<URL> URLContexts;
  std::vector<UserActivity> userActivities;
};

class WindowSceneDelegate : public Responder {
 public:
  virtual void sceneWillConnectToSessionOptions(const std::shared_ptr<Scene>& /*scene*/,
                                                const SceneSession& /*session*/,
                                                const SceneConnectionOptions& /*options*/) {}
  virtual void sceneOpenURLContexts(const std::shared_ptr<Scene>& /*scene*/,
                                    const std::vector<URL>& /*url_contexts*/) {}
  virtual void sceneContinueUserActivity(const std::shared_ptr<Scene>& /*scene*/,
                                         const UserActivity& /*user_activity*/) {}
};

struct SceneConfiguration {
  std::string name;
  std::string role;
  // Makes the scene's delegate (the "delegate class").
  std::function<std::shared_ptr<WindowSceneDelegate>()> delegateClass;
};

class Application;

class ApplicationDelegate : public Responder {
 public:
  virtual bool applicationDidFinishLaunchingWithOptions(Application& /*application*/,
                                                        const LaunchOptions& /*options*/) {
    return true;
  }
  virtual void applicationWillResignActive(Application& /*application*/) {}
  virtual void applicationDidEnterBackground(Application& /*application*/) {}
  virtual void applicationWillEnterForeground(Application& /*application*/) {}
  virtual void applicationDidBecomeActive(Application& /*application*/) {}
  virtual void applicationWillTerminate(Application& /*application*/) {}
  virtual bool applicationOpenURLOptions(Application& /*application*/, const URL& /*url*/,
                                         const OpenURLOptions& /*options*/) {
    return false;
  }
  virtual bool applicationContinueUserActivityRestorationHandler(
      Application& /*application*/, const UserActivity& /*user_activity*/,
      RestorationHandler /*restoration_handler*/) {
    return false;
  }
  virtual SceneConfiguration applicationConfigurationForConnectingSceneSessionOptions(
      Application& /*application*/, const SceneSession& session,
      const SceneConnectionOptions& /*options*/) {
    return {"", session.role, nullptr};
  }
};

// The running application: its delegate and its connected scenes.
class Application {
 public:
  explicit Application(std::shared_ptr<ApplicationDelegate> delegate,
                       std::vector<std::string> arguments = {})
      : delegate_(std::move(delegate)), arguments_(std::move(arguments)) {}

  const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

  // Launches: tells the delegate, connects one window scene through the configuration
  // the delegate chooses, and makes the application active. False when the delegate
  // refused to launch.
  bool Launch(const LaunchOptions& options = {});
  // Resigns, enters the background and tells the delegate that the application ends.
  void Terminate();

  // The connected scene and its delegate (none before Launch()).
  const std::shared_ptr<WindowScene>& scene() const { return scene_; }
  const std::shared_ptr<WindowSceneDelegate>& sceneDelegate() const { return scene_delegate_; }

 private:
  std::shared_ptr<ApplicationDelegate> delegate_;
  std::vector<std::string> arguments_;
  std::shared_ptr<WindowScene> scene_;
  std::shared_ptr<WindowSceneDelegate> scene_delegate_;
  bool active_ = false;
};

// Makes the application with a delegate from `delegate_class`, launches it, runs the
// main loop until QuitMainLoop() (platform/dispatch.h), then terminates it. Returns the
// process exit status.
int ApplicationMain(int argc, char** argv,
                    const std::function<std::shared_ptr<ApplicationDelegate>()>& delegate_class);

}  // namespace lexora::app

#endif  // LEXORA_APP_UI_H_
