// The app shell: the application and scene delegates. The shell holds no translation
// logic; it gives the window to the web host's bridge view controller and hands the
// lifecycle events the host cares about to the host's delegate proxies.
#ifndef LEXORA_APP_APP_DELEGATE_H_
#define LEXORA_APP_APP_DELEGATE_H_

#include <memory>
#include <optional>

#include "app/ui.h"

namespace lexora::app {

class AppDelegate : public ApplicationDelegate {
 public:
  // Set to none at construction; the scene delegate owns the window.
  const std::shared_ptr<Window>& window() const { return window_; }

  bool applicationDidFinishLaunchingWithOptions(Application& application,
                                                const LaunchOptions& options) override;
  void applicationWillResignActive(Application& application) override;
  void applicationDidEnterBackground(Application& application) override;
  void applicationWillEnterForeground(Application& application) override;
  void applicationDidBecomeActive(Application& application) override;
  void applicationWillTerminate(Application& application) override;
  bool applicationOpenURLOptions(Application& application, const URL& url,
                                 const OpenURLOptions& options) override;
  bool applicationContinueUserActivityRestorationHandler(
      Application& application, const UserActivity& user_activity,
      RestorationHandler restoration_handler) override;
  SceneConfiguration applicationConfigurationForConnectingSceneSessionOptions(
      Application& application, const SceneSession& session,
      const SceneConnectionOptions& options) override;

 private:
  std::shared_ptr<Window> window_;
};

class SceneDelegate : public WindowSceneDelegate {
 public:
  const std::shared_ptr<Window>& window() const { return window_; }

  // For a window scene: makes the window, gives it a new bridge view controller as
  // root, shows it, then tells the host. Other scenes are ignored.
  void sceneWillConnectToSessionOptions(const std::shared_ptr<Scene>& scene,
                                        const SceneSession& session,
                                        const SceneConnectionOptions& options) override;
  void sceneOpenURLContexts(const std::shared_ptr<Scene>& scene,
                            const std::vector<URL>& url_contexts) override;
  void sceneContinueUserActivity(const std::shared_ptr<Scene>& scene,
                                 const UserActivity& user_activity) override;

 private:
  std::shared_ptr<Window> window_;
};

}  // namespace lexora::app

#endif  // LEXORA_APP_APP_DELEGATE_H_
