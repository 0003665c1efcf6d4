// Photo files handed to the application (a launch argument, a second start): what is not a
// readable photo is refused without blocking and without touching the current photo; a photo
// waits for the answer about unsaved work; bytes that pass the header check but do not decode
// leave the current photo and its edits as they were.
#include "EditorTestSupport.h"

#include "DiskCachedImage.h"
#include "FileURL.h"
#include "HandedPhotoFile.h"
#include "HUDManager.h"
#include "JPEGTestSupport.h"
#include "ModalManager.h"
#include "UIAlertController.h"
#include "UIKeyCommand.h"

#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace tavric::test;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

class EditorHandedFileGLTest : public EditorAppTest {
protected:
    void SetUp() override
    {
        EditorAppTest::SetUp();
        fs::create_directories(files);
    }

    // A 300 x 200 photo with one stroke painted on it.
    void paintOnNewPhoto()
    {
        loadPhoto();
        auto session = controller->editSession();
        session->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 70, 40 }, CGAffineTransformIdentity);
        session->finishBrushStroke();
        ASSERT_TRUE(session->hasUnsavedChanges());
    }

    // Hands the file over and runs the loop until the editor is done with it or asks about it:
    // the reading queue's result is waited for, never slept on.
    void open(const fs::path& path)
    {
        controller->openImageFileAtPath(path.string());
        settle();
    }
    void settle()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (controller->isOpeningHandedPhoto() && !controller->modalManager()->presentedViewController()
               && std::chrono::steady_clock::now() < limit) {
            loop.runOnce(0.05);
            loop.advance(0.02);
        }
        loop.advance(0.1);
    }

    fs::path jpeg(const std::string& name, uint32_t width, uint32_t height)
    {
        const fs::path path = files / name;
        EXPECT_TRUE(writeTestJPEG(path, width, height, smoothTestPicture(width, height)));
        return path;
    }

    QMSize shownSize() const { return controller->editSession()->fullResolutionOutputSize(); }

    const fs::path files = folder.path() / "handed";
};

// Every unreadable file, refused or failing to decode: the current photo, its stroke and its mask
// stay, nothing is left opening, and nothing blocks the editor. The hostile files kept beside the
// reader tests (a few bytes that claim up to 200 megapixels) either fail the same way or, where
// the codec decodes what is readable, open as a consistent new photo.
TEST_F(EditorHandedFileGLTest, WhatIsNotAReadablePhotoLeavesTheCurrentPhotoAndItsEdits)
{
    launch();
    struct Case {
        fs::path path;
        bool mayOpen;
    };
    std::vector<Case> cases;
    writeFileBytes(files / "empty.jpg", {});
    cases.push_back({ files / "empty.jpg", false });
    writeTextFile(files / "notes.jpg", "not a photo at all");
    cases.push_back({ files / "notes.jpg", false });
    fs::create_directory(files / "folder.jpg");
    cases.push_back({ files / "folder.jpg", false });
    ASSERT_EQ(::mkfifo((files / "pipe.jpg").c_str(), 0600), 0);
    cases.push_back({ files / "pipe.jpg", false });
    cases.push_back({ "/dev/null", false });
    cases.push_back({ "/dev/zero", false });
    fs::create_symlink(files / "loop-b.jpg", files / "loop-a.jpg");
    fs::create_symlink(files / "loop-a.jpg", files / "loop-b.jpg");
    cases.push_back({ files / "loop-a.jpg", false });
    cases.push_back({ files / "missing.jpg", false });
    {
        // Sparse: just over the limit without the disk space.
        const int fd = ::open((files / "huge.jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const Bytes start = readFileBytes(jpeg("start.jpg", 64, 48));
        ASSERT_EQ(::write(fd, start.data(), start.size()), ssize_t(start.size()));
        ASSERT_EQ(::ftruncate(fd, off_t(513) << 20), 0);
        ::close(fd);
        cases.push_back({ files / "huge.jpg", false });
    }
    {
        // A real JPEG cut before its scan: headers and no pixels.
        const Bytes whole = readFileBytes(jpeg("whole.jpg", 640, 480));
        Bytes cut;
        for (size_t i = 2; i + 1 < whole.size(); ++i) {
            if (whole[i] == 0xFF && whole[i + 1] == 0xDA) {
                cut.assign(whole.begin(), whole.begin() + ptrdiff_t(i));
                break;
            }
        }
        ASSERT_FALSE(cut.empty());
        writeFileBytes(files / "truncated.jpg", cut);
        cases.push_back({ files / "truncated.jpg", false });
    }
    // A header that reads and pixels that cannot: the session's own decode refuses it.
    cases.push_back({ testDataDirectory() / "fuzz/corpus/JPEGSizeClaim/claims-200mp-cut.jpg", false });
    for (const char* corpus : { "fuzz/corpus/ImageSizeClaim", "fuzz/corpus/JPEGSizeClaim", "Platform/fixtures/fuzz-finds/ImageDecoder" }) {
        for (const auto& entry : fs::directory_iterator(testDataDirectory() / corpus)) {
            if (entry.path().filename().string().find("claim") != std::string::npos)
                cases.push_back({ entry.path(), true });
        }
    }

    auto session = controller->editSession();
    paintOnNewPhoto();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto color = session->colorImageTexture();
        const auto mask = session->blendMaskTexture();
        const size_t steps = session->undoStack().size();
        SystemLogCapture log;
        open(c.path);
        // A file whose header reads is a photo to the question about the unsaved stroke; past
        // "Don't save", the session's decode decides.
        if (auto question = std::dynamic_pointer_cast<UIAlertController>(controller->modalManager()->presentedViewController())) {
            EXPECT_EQ(question->title(), "Unsaved changes");
            question->tapButtonForTesting("Don't save");
            loop.advance(1);
            settle();
        }
        EXPECT_FALSE(controller->isOpeningHandedPhoto());
        EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
        EXPECT_FALSE(controller->modalManager()->presentedViewController());
        ASSERT_TRUE(session->isReadyForDrawing());
        if (c.mayOpen && session->colorImageTexture() != color) {
            EXPECT_FALSE(session->hasUnsavedChanges());
            EXPECT_FALSE(session->canUndo());
            EXPECT_TRUE(log.contains("the session is set up"));
            paintOnNewPhoto();
            continue;
        }
        EXPECT_EQ(session->colorImageTexture(), color);
        EXPECT_EQ(session->blendMaskTexture(), mask);
        EXPECT_EQ(session->undoStack().size(), steps);
        EXPECT_TRUE(session->hasUnsavedChanges());
        EXPECT_EQ(shownSize().width, 300u);
        EXPECT_TRUE(log.contains("ignored") || log.contains("could not be loaded"));
    }
}

// A photo just over the decoders' limits is refused from its header as it is handed over, with
// the limit in the log: nothing is copied into the session or decoded.
TEST_F(EditorHandedFileGLTest, APictureBeyondTheSizeLimitIsRefusedFromItsHeaderAtOnce)
{
    launch();
    paintOnNewPhoto();
    Bytes bytes = readFileBytes(jpeg("over.jpg", 64, 48));
    bool patched = false;
    for (size_t i = 2; i + 9 < bytes.size() && !patched; ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            // 12288 rows of 16384: 201 megapixels.
            bytes[i + 5] = 0x30;
            bytes[i + 6] = 0x00;
            bytes[i + 7] = 0x40;
            bytes[i + 8] = 0x00;
            patched = true;
        }
    ASSERT_TRUE(patched);
    writeFileBytes(files / "over.jpg", bytes);

    const HandedPhotoFile file = HandedPhotoFile::readAtPath((files / "over.jpg").string());
    EXPECT_FALSE(file.isPhoto());
    EXPECT_EQ(file.refusal(), "is larger than 200 megapixels (16384 x 12288)");

    const auto color = controller->editSession()->colorImageTexture();
    SystemLogCapture log;
    open(files / "over.jpg");
    EXPECT_TRUE(log.contains("the file handed to the application was ignored: it is larger than 200 megapixels"));
    EXPECT_FALSE(log.contains("could not be loaded"));
    EXPECT_FALSE(controller->modalManager()->presentedViewController()) << "no question about the unsaved stroke";
    EXPECT_EQ(controller->editSession()->colorImageTexture(), color);
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());
}

// The session itself: bytes whose header reads but whose pixels do not decode are refused before
// the current photo is let go.
TEST_F(EditorHandedFileGLTest, TheSessionDecodesANewPhotoBeforeItLetsTheCurrentOneGo)
{
    launch();
    paintOnNewPhoto();
    auto session = controller->editSession();
    const auto original = session->colorImageTexture();
    const auto mask = session->blendMaskTexture();
    const size_t steps = session->undoStack().size();
    const Bytes claim = readFileBytes(testDataDirectory() / "fuzz/corpus/JPEGSizeClaim/claims-200mp-cut.jpg");
    SystemLogCapture log;
    EXPECT_FALSE(session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(claim, 0, "jpeg", nullptr));
    EXPECT_EQ(session->colorImageTexture(), original);
    EXPECT_EQ(session->blendMaskTexture(), mask);
    EXPECT_EQ(session->undoStack().size(), steps);
    EXPECT_TRUE(session->canUndo());
    EXPECT_EQ(shownSize().width, 300u);
}

// Handed photos open in the order handed: the last one is shown, each as a new session with the
// original kept under the extension of its content, not of its name.
TEST_F(EditorHandedFileGLTest, HandedPhotosOpenInOrderAsNewSessions)
{
    launch();
    const fs::path first = jpeg("first.png", 320, 240);
    const fs::path second = jpeg("second", 200, 160);
    controller->openImageFileAtPath(first.string());
    controller->openImageFileAtPath(second.string());
    EXPECT_TRUE(controller->isOpeningHandedPhoto()) << "counted as on its way from the hand-over";
    settle();
    EXPECT_FALSE(controller->isOpeningHandedPhoto());
    auto session = controller->editSession();
    ASSERT_TRUE(session->isReadyForDrawing());
    EXPECT_EQ(shownSize().width, 200u);
    EXPECT_EQ(shownSize().height, 160u);
    ASSERT_TRUE(session->diskCachedImage());
    EXPECT_EQ(session->diskCachedImage()->imageFileExtension(), "jpeg");
    EXPECT_FALSE(session->hasUnsavedChanges());
    EXPECT_FALSE(session->canUndo());
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    EXPECT_EQ(controller->interactionMode(), InteractionModeColor);
    loop.advance(2); // the colour-to-grey fade
}

// With unsaved strokes the user is asked first: "Don't save" loads the file; a save that fails
// keeps the current photo and its strokes, and the file is not loaded.
TEST_F(EditorHandedFileGLTest, UnsavedStrokesAreNotReplacedUnasked)
{
    struct Case {
        const char* answer;
        bool saveFails;
        bool loads;
    };
    launch();
    auto session = controller->editSession();
    for (const Case c : { Case { "Don't save", false, true }, Case { "Save", true, false }, Case { "Save", false, true } }) {
        SCOPED_TRACE(std::string(c.answer) + (c.saveFails ? ", the save failing" : ""));
        paintOnNewPhoto();
        const auto original = session->colorImageTexture();
        const size_t steps = session->undoStack().size();
        const fs::path saved = controller->dataStore()->savedSessionsDir();
        if (c.saveFails) {
            fs::remove_all(saved);
            writeTextFile(saved, "a file where the saved sessions go");
        }
        const fs::path handed = jpeg("other.jpg", 240, 180);
        controller->openImageFileAtPath(handed.string());
        settle();
        auto alert = std::dynamic_pointer_cast<UIAlertController>(controller->modalManager()->presentedViewController());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Unsaved changes");
        EXPECT_EQ(session->colorImageTexture(), original) << "nothing loads before the answer";
        EXPECT_TRUE(controller->isOpeningHandedPhoto()) << "the photo is on its way while the question is open";
        // Meanwhile the name comes to stand for another photo: what loads is the file examined.
        fs::rename(jpeg("replacement.jpg", 160, 120), handed);

        ASSERT_TRUE(alert->tapButtonForTesting(c.answer));
        alert.reset();
        loop.advance(1);
        settle();
        if (auto failure = std::dynamic_pointer_cast<UIAlertController>(controller->modalManager()->presentedViewController())) {
            EXPECT_TRUE(c.saveFails) << failure->title();
            controller->modalManager()->dismissTopViewControllerAnimated_completion(false, nullptr);
            loop.advance(1);
        } else {
            EXPECT_FALSE(c.saveFails) << "the failed save is reported";
        }
        EXPECT_FALSE(controller->isOpeningHandedPhoto());
        EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
        EXPECT_EQ(shownSize().width, c.loads ? 240u : 300u);
        EXPECT_EQ(session->colorImageTexture() == original, !c.loads);
        EXPECT_EQ(session->undoStack().size(), c.loads ? 0u : steps);
        if (c.saveFails) {
            fs::remove(saved);
            fs::create_directory(saved);
        }
        loop.advance(2); // the colour-to-grey fade
    }
}

// Leaving for the background keeps the session but does not count as saving the work: a photo
// handed over on the way back still asks, and Return saves the session first. Work saved as a
// session is replaced without a question.
TEST_F(EditorHandedFileGLTest, AfterTheBackgroundSaveAHandedPhotoStillAsksAboutUnsavedWork)
{
    launch();
    auto session = controller->editSession();
    const auto savedSessions = [this] {
        const fs::path saved = controller->dataStore()->savedSessionsDir();
        return fs::exists(saved) ? size_t(std::distance(fs::directory_iterator(saved), {})) : 0;
    };
    for (const bool savedAsSession : { false, true }) {
        SCOPED_TRACE(savedAsSession ? "saved as a session" : "unsaved");
        paintOnNewPhoto();
        if (savedAsSession) {
            ASSERT_TRUE(controller->saveSessionNoHUD());
        }
        const auto painted = session->colorImageTexture();
        const size_t savedBefore = savedSessions();
        application.enterBackground();
        DataStore::waitForAllAsyncWriteTasksToFinish();
        EXPECT_EQ(session->hasUnsavedChanges(), !savedAsSession) << "the background save keeps the session, not the work";
        application.openURL_options(fileURLWithPath(jpeg("other.jpg", 240, 180).string()));
        application.enterForeground();
        loop.runUntilIdle();
        settle();
        auto question = std::dynamic_pointer_cast<UIAlertController>(controller->modalManager()->presentedViewController());
        if (savedAsSession) {
            EXPECT_FALSE(question);
        } else {
            ASSERT_TRUE(question);
            EXPECT_EQ(question->title(), "Unsaved changes");
            EXPECT_EQ(session->colorImageTexture(), painted) << "nothing loads before the answer";
            EXPECT_TRUE(application.sendKeyInput("\r", 0)) << "Return is \"Save\"";
            question.reset();
            loop.advance(1);
            settle();
        }
        EXPECT_FALSE(controller->isOpeningHandedPhoto());
        EXPECT_FALSE(controller->modalManager()->presentedViewController());
        EXPECT_EQ(shownSize().width, 240u);
        EXPECT_EQ(savedSessions(), savedBefore + (savedAsSession ? 0 : 1));
        loop.advance(2); // the colour-to-grey fade
    }
}

// Escape leaves the question unanswered: the painted photo and its strokes stay, nothing opens,
// and the photo is no longer on its way.
TEST_F(EditorHandedFileGLTest, EscapeInTheQuestionKeepsThePaintingAndOpensNothing)
{
    launch();
    paintOnNewPhoto();
    auto session = controller->editSession();
    const auto painted = session->colorImageTexture();
    const size_t steps = session->undoStack().size();
    open(jpeg("other.jpg", 240, 180));
    auto question = std::dynamic_pointer_cast<UIAlertController>(controller->modalManager()->presentedViewController());
    ASSERT_TRUE(question);
    EXPECT_TRUE(application.sendKeyInput(UIKeyInputEscape, 0));
    question.reset();
    loop.advance(1);
    settle();
    EXPECT_FALSE(controller->modalManager()->presentedViewController());
    EXPECT_FALSE(controller->isOpeningHandedPhoto());
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    EXPECT_EQ(session->colorImageTexture(), painted);
    EXPECT_EQ(session->undoStack().size(), steps);
    EXPECT_TRUE(session->hasUnsavedChanges());
    EXPECT_EQ(shownSize().width, 300u);
}

} // namespace
