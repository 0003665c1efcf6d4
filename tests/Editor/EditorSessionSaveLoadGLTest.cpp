// Saving the session as a saved session and loading one back: the overlays and their delays, the
// review prompt, the unsaved-changes question, and what the user is told when a stored session
// cannot be used. All on the virtual clock.
#include "EditorAnalyticsTestSupport.h"

#include "AtomicWriteFailure.h"
#include "DispatchQueue.h"
#include "HUDManager.h"
#include "ImageAcquisitionManager.h"
#include "ModalManager.h"
#include "ProgressOverlayView.h"
#include "RateAndReviewManager.h"
#include "SavedSession.h"
#include "TavricSavedSession.h"
#include "UIAlertController.h"
#include "UIKeyCommand.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

using namespace platform;
using namespace tavric::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* storageFullMessage
    = "An error occurred saving the session.\nMost likely this is because your device's storage space is completely full.";
constexpr const char* unusableSessionPrefix = "Sorry, we were unable to load the saved session:";

class EditorSessionSaveLoadGLTest : public EditorAnalyticsGLTest {
protected:
    void SetUp() override
    {
        EditorAnalyticsGLTest::SetUp();
        RateAndReviewManager::resetSharedInstanceForTesting();
    }
    void TearDown() override
    {
        if (auto modal = modalManager())
            modal->dismissAllPresented();
        loop.advance(3);
        EditorAnalyticsGLTest::TearDown();
        RateAndReviewManager::resetSharedInstanceForTesting();
    }

    std::shared_ptr<ModalManager> modalManager() const { return AlertManager::sharedAlertManager().modalManager(); }
    std::shared_ptr<UIAlertController> shownAlert() const
    {
        auto modal = modalManager();
        return modal ? std::dynamic_pointer_cast<UIAlertController>(modal->topModalViewController()) : nullptr;
    }
    // Whether an overlay with the text is on screen, one on its way out included (the success
    // overlay is on its way out from the start: it goes by itself).
    bool overlayShows(const std::string& text) const
    {
        for (const auto& view : controller->hudManager()->displayView()->subviews())
            if (auto overlay = std::dynamic_pointer_cast<ProgressOverlayView>(view); overlay && overlay->labelText() == text)
                return true;
        return false;
    }
    std::optional<std::string> hudText() const
    {
        auto overlay = ProgressOverlayView::HUDForView(*controller->hudManager()->displayView());
        return overlay ? std::optional<std::string>(overlay->labelText()) : std::nullopt;
    }
    // An alert's action runs once the alert has faded: small steps, at most two seconds.
    template<typename Predicate>
    bool advanceUntil(Predicate done)
    {
        for (int step = 0; step < 400 && !done(); ++step)
            loop.advance(0.005);
        return done();
    }
    int64_t significantActions() const
    {
        return NSUserDefaults::standardUserDefaults().integerForKey(RateAndReviewManager::significantEventCountKey);
    }
    bool recorded(const std::string& event, const std::string& attributes) const
    {
        for (const std::string& line : recordedLines())
            if (line.find("\"event\":\"" + event + "\"") != std::string::npos && line.find(attributes) != std::string::npos)
                return true;
        return false;
    }
    size_t savedCount() const { return controller->dataStore()->allSavedSessions().size(); }

    // The photo with a stroke of colour, saved as a saved session (the newest one, returned) and
    // its mask; the session then has no unsaved changes.
    std::shared_ptr<SavedSession> paintAndSave(Data* mask = nullptr)
    {
        loadPhoto();
        auto& session = *controller->editSession();
        session.setDrawingErasesAlpha(true);
        session.addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 200, 150 }, CGAffineTransformIdentity);
        session.finishBrushStroke();
        EXPECT_TRUE(controller->saveSessionNoHUD());
        if (mask)
            *mask = session.blendMaskTexture()->pixelData();
        auto sessions = controller->dataStore()->allSavedSessions();
        return sessions.empty() ? nullptr : sessions.front();
    }
    // Another photo on screen, of another size, without unsaved changes.
    void openOtherPhoto()
    {
        controller->acquisitionManagerDidAcquireImage_withMetadata(makeTestPhoto(120, 90), Value());
        loop.advance(2);
        controller->editSession()->setHasUnsavedChanges(false);
    }
    QMSize photoSize() const { return controller->editSession()->bottomTextureContentSize(); }
};

// ---- Save ----

TEST_F(EditorSessionSaveLoadGLTest, ASaveShowsItsOverlaysOnTimeAndAsksForAReviewASecondAfterTheSave)
{
    launch();
    loadPhoto();
    controller->editSession()->setHasUnsavedChanges(true);
    const size_t before = savedCount();
    const int64_t actions = significantActions();

    controller->saveSession();
    EXPECT_EQ(hudText(), "Saving session");
    loop.advance(0.009);
    EXPECT_EQ(savedCount(), before) << "the overlay is drawn before the save";
    loop.advance(0.002);
    EXPECT_EQ(savedCount(), before + 1);
    EXPECT_FALSE(controller->editSession()->hasUnsavedChanges());
    EXPECT_TRUE(overlayShows("Session saved"));
    EXPECT_TRUE(recorded("sessionSave", "\"userSelectedSave\":\"YES\""));

    loop.advance(0.98);
    EXPECT_EQ(significantActions(), actions);
    loop.advance(0.04);
    EXPECT_EQ(significantActions(), actions + 1) << "asked 1.0 s after the save, while the overlay still shows";
    EXPECT_TRUE(overlayShows("Session saved"));
    loop.advance(0.45);
    EXPECT_TRUE(overlayShows("Session saved"));
    loop.advance(1.5);
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    EXPECT_FALSE(shownAlert());
}

TEST_F(EditorSessionSaveLoadGLTest, ASaveWithoutAPhotoShowsTheStorageAlertAndNoSuccess)
{
    launch();
    if (auto modal = modalManager())
        modal->dismissAllPresented(); // the Load menu a launch without a session opens
    loop.advance(1);
    const int64_t actions = significantActions();
    controller->saveSession();
    loop.advance(0.02);
    EXPECT_FALSE(overlayShows("Session saved"));
    ASSERT_TRUE(advanceUntil([&] { return shownAlert() != nullptr; }));
    EXPECT_EQ(shownAlert()->message(), storageFullMessage);
    loop.advance(2);
    EXPECT_EQ(significantActions(), actions);
    EXPECT_EQ(savedCount(), 0u);
}

namespace {

// Fails every atomic write of a file named `name` with `err` until it goes.
class FailingWrites {
public:
    FailingWrites(std::string name, int err)
    {
        setAtomicWriteFailureForTesting(
            [name = std::move(name), err](const std::string& path) { return fs::path(path).filename() == name ? err : 0; });
    }
    ~FailingWrites() { setAtomicWriteFailureForTesting({}); }
    FailingWrites(const FailingWrites&) = delete;
    FailingWrites& operator=(const FailingWrites&) = delete;
};

} // namespace

// The alert of a failed save says what failed, from the file system's error, and names the
// session's folder, not the hidden copy the save was writing.
TEST_F(EditorSessionSaveLoadGLTest, ASaveThatFailsNamesItsCause)
{
    launch();
    loadPhoto();
    auto& session = *controller->editSession();
    session.setDrawingErasesAlpha(true);
    session.addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 200, 150 }, CGAffineTransformIdentity);
    session.finishBrushStroke();
    const std::string documents = fs::path(controller->dataStore()->currentSessionDir()).parent_path().string();
    const struct {
        int err;
        std::string cause;
    } cases[] = {
        { ENOSPC, "The folder " + documents + " is full." },
        { EROFS, "The folder " + documents + " is read-only." },
        { EACCES, "Permission to write in the folder " + documents + " was denied." },
    };
    for (const auto& [err, cause] : cases) {
        SCOPED_TRACE(cause);
        FailingWrites failing("alphaTexture", err);
        controller->saveSession();
        ASSERT_TRUE(advanceUntil([&] { return shownAlert() != nullptr; }));
        EXPECT_EQ(shownAlert()->message(), "An error occurred saving the session.\n" + cause);
        EXPECT_EQ(savedCount(), 0u);
        modalManager()->dismissAllPresented();
        loop.advance(1);
    }
}

// Closing the window while the session cannot be saved asks first; quitting anyway is the user's
// choice, and a session that saves closes without a word.
TEST_F(EditorSessionSaveLoadGLTest, ClosingTheWindowWhenTheSessionCannotBeSavedAsksFirst)
{
    launch();
    loadPhoto();
    const std::string documents = fs::path(controller->dataStore()->currentSessionDir()).parent_path().string();
    int quits = 0;
    {
        FailingWrites failing("alphaTexture", ENOSPC);
        EXPECT_FALSE(controller->sessionMayBeClosed([&] { ++quits; }));
        EXPECT_FALSE(controller->sessionMayBeClosed([&] { ++quits; })) << "a second close while the question shows";
    }
    auto question = shownAlert();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message(), "The session could not be saved: The folder " + documents + " is full. Quit anyway?");
    ASSERT_TRUE(question->tapButtonForTesting("Quit anyway"));
    EXPECT_TRUE(advanceUntil([&] { return quits == 1; }));
    loop.advance(1);
    EXPECT_EQ(quits, 1);

    EXPECT_TRUE(controller->sessionMayBeClosed([&] { ++quits; }));
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(TavricSavedSession::initWithSaveDir(controller->dataStore()->currentSessionDir())->isComplete());
}

// ---- Load ----

TEST_F(EditorSessionSaveLoadGLTest, ALoadedSessionComesBackUnderTheLoadingOverlay)
{
    launch();
    Data paintedMask;
    auto saved = paintAndSave(&paintedMask);
    ASSERT_TRUE(saved);
    const QMSize painted = photoSize();
    openOtherPhoto();
    ASSERT_NE(photoSize().width, painted.width);

    controller->requestLoadSession(saved);
    EXPECT_FALSE(shownAlert()) << "nothing unsaved: no question";
    EXPECT_EQ(hudText(), "Loading");
    loop.advance(0.009);
    EXPECT_NE(photoSize().width, painted.width);
    loop.advance(0.002);
    EXPECT_EQ(photoSize().width, painted.width);
    EXPECT_EQ(controller->editSession()->blendMaskTexture()->pixelData(), paintedMask);
    EXPECT_TRUE(recorded("sessionLoad", "\"session\":\"saved\""));
    EXPECT_EQ(controller->interactionMode(), InteractionModeColor);
    loop.advance(2);
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());

    // The session on screen is the store's current one: asking for it again does nothing.
    auto current = controller->dataStore()->currentSession();
    controller->requestLoadSession(current);
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
}

// The saved session's picture is read while the "Loading" overlay gets its moment on screen, and
// the restore takes that read when the current folder then holds the very file that was read; a
// file put in its place meanwhile is read again. The probe spoils the picture once read: emptied
// in place it is still the file that was read, renamed over it another one.
TEST_F(EditorSessionSaveLoadGLTest, ALoadRestoresThePictureReadUnderItsOverlayOnlyFromThatFile)
{
    launch();
    for (const bool sameFile : { true, false }) {
        SCOPED_TRACE(sameFile ? "emptied in place" : "replaced by an empty file");
        Data paintedMask;
        auto saved = paintAndSave(&paintedMask);
        ASSERT_TRUE(saved);
        const QMSize painted = photoSize();
        openOtherPhoto();
        const fs::path picture = fs::path(saved->saveDir()) / "bottomTexture";
        ASSERT_TRUE(fs::is_regular_file(picture));

        controller->requestLoadSession(saved);
        ASSERT_EQ(hudText(), "Loading");
        DispatchQueue::global().waitUntilAllBlocksHaveRun();
        if (sameFile) {
            std::ofstream(picture, std::ios::binary | std::ios::trunc).flush();
        } else {
            const fs::path spare = picture.string() + ".spare";
            std::ofstream(spare, std::ios::binary).flush();
            fs::rename(spare, picture);
        }
        loop.advance(0.011);
        if (sameFile) {
            ASSERT_TRUE(controller->editSession()->isReadyForDrawing());
            EXPECT_EQ(photoSize().width, painted.width);
            EXPECT_EQ(photoSize().height, painted.height);
            EXPECT_EQ(controller->editSession()->blendMaskTexture()->pixelData(), paintedMask);
        } else {
            EXPECT_FALSE(controller->editSession()->isReadyForDrawing());
            EXPECT_TRUE(recorded("sessionRestoreFailed", "\"error\":\""));
        }
        loop.advance(2);
    }
}

TEST_F(EditorSessionSaveLoadGLTest, UnsavedChangesAreAskedAboutBeforeTheLoad)
{
    launch();
    auto saved = paintAndSave();
    ASSERT_TRUE(saved);
    const QMSize painted = photoSize();
    for (const std::string answer : { "Don't save", "Save" }) {
        SCOPED_TRACE(answer);
        openOtherPhoto();
        controller->editSession()->setHasUnsavedChanges(true);
        const size_t before = savedCount();
        controller->requestLoadSession(saved);
        auto question = shownAlert();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->title(), "Unsaved changes");
        loop.advance(1);
        EXPECT_NE(photoSize().width, painted.width) << "nothing loads before the answer";
        ASSERT_TRUE(question->tapButtonForTesting(answer));
        ASSERT_TRUE(advanceUntil([&] { return photoSize().width == painted.width; }));
        EXPECT_EQ(savedCount(), answer == "Save" ? before + 1 : before);
        if (answer == "Save") {
            EXPECT_TRUE(recorded("sessionSave", "\"userSelectedSave\":\"NO\""));
        }
        loop.advance(2);
        EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    }
}

// Leaving for the background keeps the session without saving the work: a saved session chosen
// on the way back still asks, and Escape leaves the painting in place with nothing loaded.
TEST_F(EditorSessionSaveLoadGLTest, TheBackgroundSaveDoesNotCountAsSavingBeforeASavedSessionLoads)
{
    launch();
    auto saved = paintAndSave();
    ASSERT_TRUE(saved);
    openOtherPhoto();
    auto& session = *controller->editSession();
    session.addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 60, 40 }, CGAffineTransformIdentity);
    session.finishBrushStroke();
    application.enterBackground();
    DataStore::waitForAllAsyncWriteTasksToFinish();
    application.enterForeground();
    loop.advance(1);
    EXPECT_TRUE(session.hasUnsavedChanges());
    const size_t before = savedCount();
    controller->requestLoadSession(saved);
    auto question = shownAlert();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->title(), "Unsaved changes");
    EXPECT_TRUE(application.sendKeyInput(UIKeyInputEscape, 0));
    question.reset();
    ASSERT_TRUE(advanceUntil([&] { return !shownAlert(); }));
    loop.advance(1);
    EXPECT_EQ(photoSize().width, 120u) << "nothing loaded";
    EXPECT_TRUE(session.hasUnsavedChanges());
    EXPECT_EQ(savedCount(), before);
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
}

// "Save" in the question, and the save fails: the load must not replace the unsaved work.
TEST_F(EditorSessionSaveLoadGLTest, ASaveThatFailsInTheQuestionStopsTheLoad)
{
    launch();
    auto saved = paintAndSave();
    ASSERT_TRUE(saved);
    const QMSize painted = photoSize();
    openOtherPhoto();
    controller->editSession()->setHasUnsavedChanges(true);
    controller->requestLoadSession(saved);
    auto question = shownAlert();
    ASSERT_TRUE(question);
    ASSERT_TRUE(question->tapButtonForTesting("Save"));
    ASSERT_TRUE(advanceUntil([&] { return hudText() == "Saving"; }));
    OpenGLUtils::setOpenGLCallsProhibited(true);
    loop.advance(0.01);
    OpenGLUtils::setOpenGLCallsProhibited(false);
    loop.advance(1);
    EXPECT_NE(photoSize().width, painted.width);
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_NE(alert, question);
    EXPECT_EQ(alert->message(), storageFullMessage);
}

TEST_F(EditorSessionSaveLoadGLTest, AnIncompleteSessionIsRefusedWithoutAWord)
{
    launch();
    auto saved = paintAndSave();
    ASSERT_TRUE(saved);
    openOtherPhoto();
    fs::remove(fs::path(saved->saveDir()) / "bottomTexture");
    SystemLogCapture log;
    controller->requestLoadSession(saved);
    loop.advance(1);
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    EXPECT_FALSE(shownAlert());
    bool logged = false;
    for (const auto& entry : log.entries())
        logged = logged || entry.message == "Error: Attempted to load incomplete session";
    EXPECT_TRUE(logged);
}

// A saved session whose folder went after the list was shown, or whose copy cannot be made:
// the user is told, and the session on screen and the current folder stay as they were.
TEST_F(EditorSessionSaveLoadGLTest, ASessionThatCannotBeCopiedInLeavesTheCurrentOneInPlace)
{
    launch();
    auto saved = paintAndSave();
    ASSERT_TRUE(saved);
    const std::string vanishing = saved->saveDir();
    std::string copied;
    struct Case {
        const char* name;
        std::function<void()> breakIt;
    };
    // Each case uses a saved session of its own.
    const Case cases[] = {
        { "the folder vanished", [&] { fs::remove_all(vanishing); } },
        // A load links the saved files rather than copying them, so the copy that runs out of
        // room is of a folder inside the session, which is still copied.
        { "the copy finds no room", [&] {
             const fs::path inner = fs::path(copied) / "extra";
             fs::create_directory(inner);
             std::ofstream(inner / "filler.bin", std::ios::binary) << std::string(8192, 'x');
         } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = std::string(c.name) == "the folder vanished" ? saved : paintAndSave();
        ASSERT_TRUE(chosen);
        copied = chosen->saveDir();
        openOtherPhoto();
        ASSERT_TRUE(controller->editSession()->saveSessionToDataStoreAllowingAsyncWriting(false));
        const QMSize shown = photoSize();
        const std::string currentDir = controller->dataStore()->currentSessionDir();
        const auto treeBefore = [&] {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(currentDir))
                names.push_back(entry.path().filename().string() + ":" + std::to_string(fs::file_size(entry.path())));
            std::sort(names.begin(), names.end());
            return names;
        };
        const auto before = treeBefore();
        c.breakIt();
        controller->requestLoadSession(chosen);
        if (std::string(c.name) == "the copy finds no room") {
            FileSizeLimit limit(1024);
            loop.advance(0.011);
        }
        ASSERT_TRUE(advanceUntil([&] { return shownAlert() != nullptr; }));
        EXPECT_TRUE(shownAlert()->message().starts_with(unusableSessionPrefix)) << shownAlert()->message();
        EXPECT_TRUE(shownAlert()->message().ends_with(".")) << shownAlert()->message();
        EXPECT_EQ(photoSize().width, shown.width);
        EXPECT_TRUE(controller->editSession()->isReadyForDrawing());
        EXPECT_TRUE(controller->dataStore()->hasValidLastSession());
        EXPECT_EQ(treeBefore(), before);
        modalManager()->dismissAllPresented();
        loop.advance(2);
    }
}

// The ways a disk, a crash or a careless copy damages a stored file.
struct Damage {
    const char* name;
    void (*apply)(Data& bytes);
};
constexpr Damage damages[] = {
    { "cut in half", [](Data& bytes) { bytes.resize(bytes.size() / 2); } },
    { "sixteen bits flipped", [](Data& bytes) {
         for (size_t bit = 0; bit < 16 && !bytes.empty(); ++bit)
             bytes[bytes.size() * (bit + 1) / 17] ^= uint8_t(1u << (bit % 8));
     } },
    { "emptied", [](Data& bytes) { bytes.clear(); } },
    // In a property list, the mask's stored size no longer the mask file's.
    { "digits changed", [](Data& bytes) {
         for (uint8_t& byte : bytes)
             byte = byte >= '0' && byte <= '8' ? uint8_t(byte + 1) : byte;
     } },
};

// A folder's files by name with their bytes.
std::map<std::string, Data> folderFiles(const fs::path& folder)
{
    std::map<std::string, Data> found;
    if (!fs::is_directory(folder))
        return found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file())
            found[entry.path().filename().string()] = *NSFileManager::defaultManager().contentsAtPath(entry.path().string());
    }
    return found;
}

// Lays the files into the folder as new files (never through a link another folder shares), the
// one named damaged as the damage leaves it.
void layFiles(const fs::path& folder, const std::map<std::string, Data>& files, const std::string& damaged, const Damage& damage)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (auto [name, bytes] : files) {
        if (name == damaged)
            damage.apply(bytes);
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
}

// Each file of a saved session damaged in each way, loaded from the list: either it comes back or
// the user is told it could not be loaded, and the listed session keeps every byte.
TEST_F(EditorSessionSaveLoadGLTest, ADamagedSavedSessionLoadedFromTheListIsSaidAndKeptWhole)
{
    launch();
    auto saved = paintAndSave();
    ASSERT_TRUE(saved);
    const QMSize savedSize = photoSize();
    const fs::path folder = saved->saveDir();
    const auto pristine = folderFiles(folder);
    ASSERT_TRUE(pristine.contains("sessionProperties"));
    ASSERT_TRUE(pristine.contains("alphaTexture"));
    ASSERT_TRUE(pristine.contains("bottomTexture"));
    size_t told = 0;
    for (const auto& [file, bytes] : pristine) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(file + " " + damage.name);
            layFiles(folder, pristine, file, damage);
            const auto before = folderFiles(folder);
            openOtherPhoto();
            controller->requestLoadSession(saved);
            loop.advance(0.011);
            auto cameBack = [&] { return controller->editSession()->isReadyForDrawing() && photoSize().width == savedSize.width; };
            advanceUntil([&] { return shownAlert() != nullptr || cameBack(); });
            loop.advance(0.5);
            if (auto alert = shownAlert()) {
                EXPECT_TRUE(alert->message().starts_with(unusableSessionPrefix)) << alert->message();
                ++told;
            } else {
                EXPECT_TRUE(cameBack()) << "neither restored nor said";
            }
            if (file == "sessionProperties") {
                EXPECT_TRUE(cameBack()) << "the picture and the mask say their own sizes";
            }
            EXPECT_EQ(folderFiles(folder), before) << "the listed session is left as it was";
            EXPECT_EQ(savedCount(), 1u);
            if (auto modal = modalManager())
                modal->dismissAllPresented();
            loop.advance(2);
        }
    }
    // A cut or emptied mask, picture or properties file cannot be restored as it is.
    EXPECT_GE(told, 3u);
}

// The same damage to the current session between two runs: the launch either restores it or moves
// its folder whole into damagedSessions, starts afresh and says where the files were kept. Nothing
// is deleted, and the next launch is quiet.
TEST_F(EditorSessionSaveLoadGLTest, AtLaunchADamagedCurrentSessionIsRestoredOrKeptAsideWithAWord)
{
    {
        launch();
        loadPhoto();
        auto& session = *controller->editSession();
        session.setDrawingErasesAlpha(true);
        session.addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 200, 150 }, CGAffineTransformIdentity);
        session.finishBrushStroke();
        ASSERT_TRUE(session.saveSessionToDataStoreAllowingAsyncWriting(false));
    }
    const fs::path currentDir = controller->dataStore()->currentSessionDir();
    const fs::path asideDir = currentDir.parent_path() / "damagedSessions";
    auto stop = [&] {
        if (auto modal = modalManager())
            modal->dismissAllPresented();
        loop.advance(2);
        delegate->tearDown();
        application.setDelegate(nullptr);
        controller.reset();
        delegate.reset();
        loop.runUntilIdle();
        application.resetLifeCycleForTesting();
    };
    auto start = [&] {
        delegate = MainInterfaceFile::instantiate(recordingInterface());
        ASSERT_TRUE(delegate);
        controller = std::dynamic_pointer_cast<RecordingEditorController>(delegate->mainViewController());
        application.setDelegate(delegate);
        launch();
    };
    stop();
    const auto pristine = folderFiles(currentDir);
    ASSERT_TRUE(pristine.contains("alphaTexture"));
    const std::string keptPrefix = "The last session could not be restored; its files were kept in ";
    size_t keptAside = 0;
    for (const auto& [file, bytes] : pristine) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(file + " " + damage.name);
            layFiles(currentDir, pristine, file, damage);
            fs::remove_all(asideDir);
            const auto before = folderFiles(currentDir);
            start();
            advanceUntil([&] { return shownAlert() != nullptr || controller->editSession()->isReadyForDrawing(); });
            if (auto alert = shownAlert()) {
                const std::string message = alert->message();
                ASSERT_TRUE(message.starts_with(keptPrefix) && message.ends_with(".")) << message;
                const fs::path kept = message.substr(keptPrefix.size(), message.size() - keptPrefix.size() - 1);
                EXPECT_EQ(kept.parent_path(), asideDir);
                EXPECT_EQ(folderFiles(kept), before) << "kept whole";
                EXPECT_TRUE(folderFiles(currentDir).empty()) << "a fresh session in its place";
                EXPECT_FALSE(controller->dataStore()->hasValidLastSession());
                ++keptAside;
                stop();
                // Told once: the next launch finds a fresh session and says nothing.
                start();
                loop.advance(2);
                EXPECT_FALSE(shownAlert());
                EXPECT_EQ(folderFiles(kept), before);
            } else {
                EXPECT_TRUE(controller->editSession()->isReadyForDrawing()) << "neither restored nor said";
                EXPECT_FALSE(fs::exists(asideDir));
            }
            if (file == "sessionProperties") {
                EXPECT_TRUE(controller->editSession()->isReadyForDrawing()) << "the picture and the mask say their own sizes";
                // The original and its metadata stay with the session at the next save.
                ASSERT_TRUE(controller->editSession()->saveSessionToDataStoreAllowingAsyncWriting(false));
                for (const auto& [name, content] : pristine) {
                    if (name.starts_with("originalImage") || name == "metadata") {
                        EXPECT_EQ(folderFiles(currentDir)[name], content) << name;
                    }
                }
            }
            stop();
        }
    }
    EXPECT_GE(keptAside, 3u);
}

// What a user sees, as pictures in the folder TAVRIC_LOOK_FOLDER names (skipped without it): a
// painted photo saved, another photo opened and painted, the question, the saved one loaded
// back, and after a relaunch the same session on screen and still in the list.
TEST_F(EditorSessionSaveLoadGLTest, LookAtSaveAndLoad)
{
    const char* lookFolder = std::getenv("TAVRIC_LOOK_FOLDER");
    if (!lookFolder)
        GTEST_SKIP() << "set TAVRIC_LOOK_FOLDER to write the pictures";
    const auto picture = [&](const std::string& name) {
        delegate->window()->layoutIfNeeded();
        EXPECT_TRUE(delegate->window()->renderToPNG((fs::path(lookFolder) / name).string(), 1)) << name;
    };
    launch();
    if (auto modal = modalManager())
        modal->dismissAllPresented();
    loop.advance(1);
    loadPhoto();
    auto& session = *controller->editSession();
    session.setDrawingErasesAlpha(true);
    for (int y = 60; y < 560; y += 40)
        session.addBrushStrokeSegmentFrom_To_withViewTransform({ 150, double(y) }, { 850, double(y + 30) },
                                                               controller->glView()->viewTransform());
    session.finishBrushStroke();
    controller->glView()->drawView();
    controller->saveSession();
    picture("1-saving-session.png");
    loop.advance(0.011);
    loop.advance(0.3);
    picture("2-session-saved.png");
    loop.advance(3);
    ASSERT_EQ(savedCount(), 1u);
    auto saved = controller->dataStore()->allSavedSessions().front();

    controller->acquisitionManagerDidAcquireImage_withMetadata(makeTestPhoto(400, 400), Value());
    loop.advance(2);
    controller->editSession()->addBrushStrokeSegmentFrom_To_withViewTransform({ 300, 300 }, { 700, 500 },
                                                                            controller->glView()->viewTransform());
    controller->editSession()->finishBrushStroke();
    controller->requestLoadSession(saved);
    ASSERT_TRUE(advanceUntil([&] { return shownAlert() != nullptr; }));
    loop.advance(0.5);
    picture("3-unsaved-changes-question.png");
    ASSERT_TRUE(shownAlert()->tapButtonForTesting("Don't save"));
    ASSERT_TRUE(advanceUntil([&] { return photoSize().width == 300; }));
    loop.advance(2.5);
    picture("4-saved-session-loaded.png");

    // Quit (the background save, as closing the window does) and start again.
    application.enterBackground();
    DataStore::waitForAllAsyncWriteTasksToFinish();
    delegate->tearDown();
    application.setDelegate(nullptr);
    controller.reset();
    delegate.reset();
    loop.runUntilIdle();
    application.resetLifeCycleForTesting();
    delegate = MainInterfaceFile::instantiate(recordingInterface());
    ASSERT_TRUE(delegate);
    controller = std::dynamic_pointer_cast<RecordingEditorController>(delegate->mainViewController());
    application.setDelegate(delegate);
    launch();
    loop.advance(2.5);
    EXPECT_TRUE(controller->editSession()->isReadyForDrawing());
    EXPECT_EQ(photoSize().width, 300u);
    EXPECT_EQ(savedCount(), 1u);
    picture("5-after-relaunch.png");
}

} // namespace
