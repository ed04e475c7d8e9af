/*
 * Answers the platform's application and scene callbacks, passing URLs and user activities on to
 * the web host's shared proxies. The application side has no window to set up: it names a scene
 * configuration whose factory makes a SceneDelegate. That delegate builds its window when a window
 * scene connects, and only then reports the connection to the host.
 */
#include "app/app_delegate.h"

#include "app/web_host.h"

namespace lexora::app {

bool AppDelegate::applicationDidFinishLaunchingWithOptions(Application& /*application*/,
                                                           const LaunchOptions& /*options*/) {
  return true;
}

void AppDelegate::applicationWillResignActive(Application& /*application*/) {}
void AppDelegate::applicationDidEnterBackground(Application& /*application*/) {}
void AppDelegate::applicationWillEnterForeground(Application& /*application*/) {}
void AppDelegate::applicationDidBecomeActive(Application& /*application*/) {}
void AppDelegate::applicationWillTerminate(Application& /*application*/) {}

bool AppDelegate::applicationOpenURLOptions(Application& application, const URL& url,
                                            const OpenURLOptions& options) {
  return WebHostApplicationDelegateProxy::shared().applicationOpenURLOptions(application, url,
                                                                             options);
}

bool AppDelegate::applicationContinueUserActivityRestorationHandler(
    Application& application, const UserActivity& user_activity,
    RestorationHandler restoration_handler) {
  return WebHostApplicationDelegateProxy::shared()
      .applicationContinueUserActivityRestorationHandler(application, user_activity,
                                                         restoration_handler);
}

SceneConfiguration AppDelegate::applicationConfigurationForConnectingSceneSessionOptions(
    Application& /*application*/, const SceneSession& session,
    const SceneConnectionOptions& /*options*/) {
  // The role goes back as the session gave it. The factory makes a new SceneDelegate at each call,
  // so each has its own window_.
  return {"Default Configuration", session.role,
          [] { return std::make_shared<SceneDelegate>(); }};
}

void SceneDelegate::sceneWillConnectToSessionOptions(const std::shared_ptr<Scene>& scene,
                                                     const SceneSession& session,
                                                     const SceneConnectionOptions& options) {
  // Returning here leaves window_ as it was and the host untold, URLs in the options included. The
  // check also makes the cast below valid, since static_pointer_cast tests nothing at run time.
  if (scene == nullptr || !scene->isWindowScene()) return;
  window_ = std::make_shared<Window>(std::static_pointer_cast<WindowScene>(scene));
  window_->setRootViewController(std::make_shared<WebHostBridgeViewController>());
  window_->makeKeyAndVisible();
  // Told last, so the bridge view controller already exists when the host takes the URLs and
  // activities in the options.
  WebHostSceneDelegateProxy::shared().sceneWillConnectToSessionOptions(scene, session, options);
}

void SceneDelegate::sceneOpenURLContexts(const std::shared_ptr<Scene>& scene,
                                         const std::vector<URL>& url_contexts) {
  WebHostSceneDelegateProxy::shared().sceneOpenURLContexts(scene, url_contexts);
}

void SceneDelegate::sceneContinueUserActivity(const std::shared_ptr<Scene>& scene,
                                              const UserActivity& user_activity) {
  WebHostSceneDelegateProxy::shared().sceneContinueUserActivity(scene, user_activity);
}

}  // namespace lexora::app
