#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ModalManager;

namespace platform {
class UIAlertController;
}

// The process-wide alert service: a simple alert (a title, a message, one "OK" button), the
// error alert titled "Error", any prepared alert controller, and the upload-failure alert of the
// two online services. Every alert is presented, animated, on the top-most modal controller of
// the editor screen; an alert asked for before the modal manager is set is not shown. Main
// thread only.
class AlertManager {
public:
    static AlertManager& sharedAlertManager();

    const std::shared_ptr<ModalManager>& modalManager() const { return m_modalManager; }
    void setModalManager(std::shared_ptr<ModalManager> manager) { m_modalManager = std::move(manager); }

    // An absent or empty title reads "Error".
    void presentSimpleAlertWithTitle_message(const std::optional<std::string>& title, const std::string& message);
    void presentErrorAlertWithMessage(const std::string& message);
    void presentAlertController(const std::shared_ptr<platform::UIAlertController>& alert);
    // 0 the photo-sharing service, 1 the file-hosting service; any other number shows nothing.
    void presentUploadErrorForService(int32_t service);

    // The localised text of the key with each "%@" (or "%1$@", "%2$@", …) replaced by the
    // arguments, then the product placeholders expanded. The translation is never used as a
    // printf format, so a translated text with other % sequences cannot misread the arguments.
    static std::string localizedStringWithArguments(const std::string& key, const std::vector<std::string>& arguments);

private:
    AlertManager() = default;

    std::shared_ptr<ModalManager> m_modalManager;
};
