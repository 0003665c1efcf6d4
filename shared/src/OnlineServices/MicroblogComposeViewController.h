#pragma once

#include "UIViewController.h"

#include <functional>
#include <memory>
#include <string>

class MicroblogClient;

namespace platform {
class Image;
class UIButton;
class UIImageView;
class UILabel;
class UITextView;
class UIView;
} // namespace platform

// The microblogging client's compose sheet: the text (editable), a preview of the image, Post and
// Cancel. Post signs the user in through the browser first when nobody is, then uploads the image
// and posts the text. The sheet closes itself and then reports 1 when the post went out, 0 when
// the user cancelled; a failure stays on the sheet with its reason, for another try or Cancel.
// While the client is not configured the sheet says that posting is not set up and Post is off.
// The editor screen's export flow makes it and shows it. Main thread.
class MicroblogComposeViewController : public platform::UIViewController {
public:
    enum Result : int32_t { Cancelled = 0, Done = 1 };
    using CompletionHandler = std::function<void(int32_t result)>;

    static std::shared_ptr<MicroblogComposeViewController> initWithClient(std::shared_ptr<MicroblogClient> client);

    void setInitialText(std::string text);
    void addImage(std::shared_ptr<platform::Image> image);
    void setCompletionHandler(CompletionHandler handler) { m_completionHandler = std::move(handler); }

    // The buttons' actions.
    void post();
    void cancel();

    const std::shared_ptr<platform::UITextView>& textView() const { return m_textView; }
    const std::shared_ptr<platform::UILabel>& statusLabel() const { return m_statusLabel; }
    const std::shared_ptr<platform::UIButton>& postButton() const { return m_postButton; }
    bool isBusy() const { return m_busy; }

    void loadView() override;
    void viewDidLayoutSubviews() override;

private:
    explicit MicroblogComposeViewController(std::shared_ptr<MicroblogClient> client);
    void postSignedIn();
    void showFailure(const std::string& reason);
    void setBusy(bool busy, const std::string& status);
    void finishWithResult(int32_t result);

    std::shared_ptr<MicroblogClient> m_client;
    std::string m_initialText;
    std::shared_ptr<platform::Image> m_image;
    CompletionHandler m_completionHandler;
    bool m_busy = false;
    bool m_finished = false;
    std::shared_ptr<platform::UIView> m_barView;
    std::shared_ptr<platform::UILabel> m_titleLabel;
    std::shared_ptr<platform::UIButton> m_cancelButton;
    std::shared_ptr<platform::UIButton> m_postButton;
    std::shared_ptr<platform::UITextView> m_textView;
    std::shared_ptr<platform::UIImageView> m_imageView;
    std::shared_ptr<platform::UILabel> m_statusLabel;
};
