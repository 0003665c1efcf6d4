/*
 * Tests the microblog compose sheet against a mock microblog service running in its own process.
 * The fixture points a client with an in-memory keychain at the mock and records each URL the
 * client asks to open, so no browser is launched. It then builds a sheet with initial text, one
 * grey image and a completion handler that appends every result it reports. The first test posts
 * while signed out and finishes sign-in by fetching the recorded URL itself. The second stores a
 * session the mock refuses, then cancels. TearDown drains the main loop before the temporary
 * directory is cleared.
 */
#include "../MicroblogClient/MockMicroblogServiceProcess.h"
#include "../Network/SharedClientTrust.h"

#include "Image.h"
#include "Keychain.h"
#include "MicroblogClient.h"
#include "MicroblogComposeViewController.h"
#include "NSFileManager.h"
#include "TestSupport.h"
#include "UIButton.h"
#include "UILabel.h"
#include "UITextView.h"

#include <gtest/gtest.h>

using namespace platform;

namespace tavric::test {
namespace {

// Builds an RGBA buffer of width × height × 4 bytes, every byte 0x80; for 64 × 48 that is 12288
// bytes.
std::shared_ptr<Image> greyImage(uint32_t width, uint32_t height)
{
    // The size_t cast comes first, so the multiplication is done in size_t and not in 32 bits.
    return Image::imageWithPixels(width, height, std::vector<uint8_t>(size_t(width) * height * 4, 0x80), ImageAlphaInfo::Last);
}

class MicroblogComposeSheetTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The first test fetches the opened sign-in URL through the shared client, so its trust
        // must be ready before any test starts.
        ASSERT_TRUE(trust.ready());
        setTemporaryDirectoryForTesting(folder.path().string());
        service = std::make_unique<MockMicroblogServiceProcess>();
        ASSERT_TRUE(service->isRunning()) << "the mock service did not start (python3-oauthlib?)";
        keychain = std::make_shared<InMemoryKeychain>();
        client = MicroblogClient::initWithSessionStore(std::make_shared<MicroblogSessionStore>(keychain));
        client->startWithConsumerKey_consumerSecret(MockMicroblogServiceProcess::consumerKey,
                                                    MockMicroblogServiceProcess::consumerSecret);
        client->setAPIBaseURL(service->baseURL());
        // Returning true tells the client the URL was opened; the tests read the recorded URL to
        // play the browser's part.
        client->setURLOpener([this](const std::string& url) {
            openedURLs.push_back(url);
            return true;
        });
        sheet = MicroblogComposeViewController::initWithClient(client);
        sheet->setInitialText("Created with #Tavric");
        sheet->addImage(greyImage(64, 48));
        sheet->setCompletionHandler([this](int32_t result) { results.push_back(result); });
        // Lays the view out once, before any test reads the post button, text view or status
        // label.
        sheet->view()->layoutIfNeeded();
    }
    void TearDown() override
    {
        // Pending main-loop work runs while the test folder is still the temporary directory.
        RunLoop::main().runUntilIdle();
        setTemporaryDirectoryForTesting("");
    }

    SharedClientTrust trust;
    TemporaryFolder folder;
    std::unique_ptr<MockMicroblogServiceProcess> service;
    std::shared_ptr<InMemoryKeychain> keychain;
    std::shared_ptr<MicroblogClient> client;
    std::shared_ptr<MicroblogComposeViewController> sheet;
    std::vector<std::string> openedURLs;
    std::vector<int32_t> results;
};

// Post with nobody signed in: the browser sign-in first, then the image (as a JPEG) and the text
// as the user left it; the sheet reports 1, once.
TEST_F(MicroblogComposeSheetTest, PostSignsInThroughTheBrowserThenPostsTheEditedTextAndReportsOne)
{
    EXPECT_TRUE(sheet->postButton()->isEnabled());
    sheet->textView()->setText("My painting \xe2\x80\x94 created with #Tavric");
    sheet->post();
    // Sign-in begins by opening a URL, so a non-empty list means the sheet has reached the browser
    // step and is busy.
    ASSERT_TRUE(runMainLoopUntil([&] { return !openedURLs.empty(); }));
    EXPECT_TRUE(sheet->isBusy());
    EXPECT_FALSE(sheet->postButton()->isEnabled()) << "no second post while one runs";
    // This second post comes while the first still runs; the single opened URL and the three
    // logged calls below show it was ignored.
    sheet->post();

    // Fetching the authorization URL makes the mock answer with the callback URL, which the client
    // then handles as if the browser had returned.
    EXPECT_TRUE(client->handleCallbackURL(fetchWithSharedClient(openedURLs.front())));
    ASSERT_TRUE(runMainLoopUntil([&] { return !results.empty(); })) << sheet->statusLabel()->text();
    EXPECT_EQ(results, std::vector<int32_t> { MicroblogComposeViewController::Done });
    sheet->cancel();
    EXPECT_EQ(results.size(), 1u) << "a finished sheet reports nothing more";

    const Value calls = service->callLog();
    // Exactly three calls: index 1 is the image upload and index 2 the status text; index 0 is not
    // checked here.
    ASSERT_EQ(calls.count(), 3u) << calls.description();
    EXPECT_EQ(calls.at(1)["type"].stringValue(), "image/jpeg");
    EXPECT_TRUE(calls.at(1)["jpeg"].boolValue());
    EXPECT_EQ(calls.at(2)["status"].stringValue(), "My painting \xe2\x80\x94 created with #Tavric");
    EXPECT_EQ(openedURLs.size(), 1u);
}

// A post the service refuses stays on the sheet with its reason and Post on again; Cancel then
// reports 0.
TEST_F(MicroblogComposeSheetTest, AFailedPostStaysOnTheSheetAndCancelReportsZero)
{
    // A stored session skips the browser step, but the mock refuses this token, so the image
    // upload fails.
    ASSERT_TRUE(client->sessionStore().saveSession({ "at-revoked", "secret", "someone" }));
    sheet->post();
    ASSERT_TRUE(runMainLoopUntil([&] { return !sheet->isBusy(); }));
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(sheet->statusLabel()->text().starts_with("The image could not be posted.")) << sheet->statusLabel()->text();
    EXPECT_TRUE(sheet->postButton()->isEnabled());
    EXPECT_TRUE(openedURLs.empty()) << "a signed-in user is not sent to the browser";
    sheet->cancel();
    EXPECT_EQ(results, std::vector<int32_t> { MicroblogComposeViewController::Cancelled });
}

} // namespace
} // namespace tavric::test
