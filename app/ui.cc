/*
 * Shows windows and drives one application through launch, main loop and termination, calling the
 * application and scene delegates in a fixed order along the way.
 */
#include "app/ui.h"

#include "platform/dispatch.h"

namespace lexora::app {

void Window::makeKeyAndVisible() {
  key_ = true;
  hidden_ = false;
  // Without a root controller loaded_ stays false, so a later call can still load one. Setting the
  // flag before viewDidLoad keeps a nested call from loading twice.
  if (!loaded_ && root_ != nullptr) {
    loaded_ = true;
    root_->viewDidLoad();
  }
}

bool Application::Launch(const LaunchOptions& options) {
  // A refusal leaves no scene and active_ false; ApplicationMain then returns 1 without running
  // the main loop or Terminate.
  if (!delegate_->applicationDidFinishLaunchingWithOptions(*this, options)) return false;
  const SceneSession session{kWindowSceneSessionRoleApplication, "main"};
  const SceneConnectionOptions connection;
  SceneConfiguration configuration =
      delegate_->applicationConfigurationForConnectingSceneSessionOptions(*this, session,
                                                                          connection);
  scene_ = std::make_shared<WindowScene>();
  // The default configuration has no delegateClass, which leaves the scene without a delegate.
  if (configuration.delegateClass) {
    scene_delegate_ = configuration.delegateClass();
    if (scene_delegate_ != nullptr) {
      scene_delegate_->sceneWillConnectToSessionOptions(scene_, session, connection);
    }
  }
  delegate_->applicationDidBecomeActive(*this);
  active_ = true;
  return true;
}

void Application::Terminate() {
  if (active_) {
    delegate_->applicationWillResignActive(*this);
    delegate_->applicationDidEnterBackground(*this);
    active_ = false;
  }
  delegate_->applicationWillTerminate(*this);
}

int ApplicationMain(int argc, char** argv,
                    const std::function<std::shared_ptr<ApplicationDelegate>()>& delegate_class) {
  std::vector<std::string> arguments(argv, argv + argc);
  Application application(delegate_class(), std::move(arguments));
  if (!application.Launch()) return 1;
  platform::RunMainLoop();
  application.Terminate();
  return 0;
}

}  // namespace lexora::app
