#pragma once

#include <functional>
#include <memory>
#include <string>

class AppDelegate;

namespace platform {
class DesktopWindowHost;
class UIAlertController;
} // namespace platform

// The program's scripted run (--script FOLDER), used where nobody watches the window: once the
// photo handed on has faded to grey, one stroke paints colour back across its middle, and the
// screen (screenshot.png) and the exported photo (export.jpg) are written into the folder; then
// the program quits. Deterministic: the stroke is the same for every photo and window size. Work
// an earlier run left unsaved is kept as a saved session first, as nobody is there to be asked.
class AppScript {
public:
    AppScript(std::string folder, std::shared_ptr<AppDelegate> delegate, platform::DesktopWindowHost* host,
              std::function<void(int status)> quit);
    void start();

private:
    void waitForPhoto(int attemptsLeft);
    void playStroke();
    void writeResults();

    std::string m_folder;
    std::weak_ptr<AppDelegate> m_delegate;
    platform::DesktopWindowHost* m_host;
    std::function<void(int)> m_quit;
    std::weak_ptr<platform::UIAlertController> m_answeredQuestion;
};
