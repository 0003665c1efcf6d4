/*
 * Drives the editor end to end through its ways of bringing in a picture: the photo picker with
 * its in-app file chooser, the permission pages, a scripted camera, the setting for saving the
 * camera original, and the clipboard row of the Load menu. In SetUp, EditorPhotoPickGLTest points
 * the photo library and the chooser's start folder at the test's temporary folder and swaps in an
 * in-memory pasteboard; TearDown puts each of these globals back. StandingMenuManager records what
 * the editor presents, and ScriptedCameraDevice hands frames in from the test's own threads. Each
 * test steps the main loop with advance, runUntil or runUntilIdle before it looks at alerts, the
 * HUD or the size of the loaded photo. PicturesFolderAccessGLTest adds a pictures library, read
 * from the folder, for the editor's own photo browser.
 */
#include "EditorTestSupport.h"

#include "AnalyticsCapture.h"

#include "CameraSource.h"
#include "ErrorViewController.h"
#include "HUDManager.h"
#include "ImageAcquisitionManager.h"
#include "ImageDecoderTestEncoders.h"
#include "ImageFileChooserController.h"
#include "ImageEncoder.h"
#include "ImageSource.h"
#include "JPEGTestSupport.h"
#include "MenuItem.h"
#include "MenuManager.h"
#include "MenuSection.h"
#include "ModalManager.h"
#include "NSItemProvider.h"
#include "PHAsset.h"
#include "PHPhotoLibrary.h"
#include "PHPickerViewController.h"
#include "PasteboardSource.h"
#include "PhotoKitMomentPrefetcher.h"
#include "PhotosSystem.h"
#include "PicturesLibrary.h"
#include "ProgressOverlayView.h"
#include "ScopedUserFileAccess.h"
#include "UIAlertController.h"
#include "UIButton.h"
#include "UINavigationController.h"
#include "UIDevice.h"
#include "UIImagePickerController.h"
#include "UIKeyCommand.h"
#include "UIScreen.h"

#include <fstream>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace tavric::test;

namespace {

// A menu that is always up: pages pushed onto it are kept; a system screen it is asked to show is
// presented on the editor at once.
class StandingMenuManager : public MenuManager {
public:
    // Builds a menu whose navigation stack starts with one blank root controller. A test that
    // finds two view controllers therefore knows the editor pushed exactly one page. The modal
    // manager passed in is where presented system screens go.
    static std::shared_ptr<StandingMenuManager> make(std::shared_ptr<ModalManager> modal)
    {
        auto menu = std::make_shared<StandingMenuManager>();
        menu->setUpNavigationControllerWithRootBlock([] { return UIViewController::init(); });
        menu->modal = std::move(modal);
        return menu;
    }
    // Records each system screen the editor asks for and presents it at once on the modal manager,
    // so tests can count the requests in presented and also find the controller as the top modal.
    // The animated flag is ignored.
    void presentModalSystemVC_animated(const std::shared_ptr<UIViewController>& controller, bool) override
    {
        presented.push_back(controller);
        modal->presentNewTopViewController(controller);
    }
    std::shared_ptr<ModalManager> modal;
    // Kept in the order the editor asked for them; presentPicker expects exactly one entry.
    std::vector<std::shared_ptr<UIViewController>> presented;
};

// A camera that delivers the frames the test hands it, from the test's thread, and can go away.
class ScriptedCameraDevice : public CameraDevice {
public:
    std::string make() const override { return "Scripted"; }
    std::string model() const override { return "Camera 1"; }
    // Stores the editor's frame and failure callbacks under the mutex and counts the start. It
    // always reports success, so a test that reaches the preview knows the device opened.
    bool start(std::function<void(std::shared_ptr<Image>)> onFrame, std::function<void(const std::string&)> onFailure) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        frameSink = std::move(onFrame);
        failureSink = std::move(onFailure);
        ++starts;
        return true;
    }
    // Drops both callbacks, so frames delivered after the editor stopped the camera go nowhere.
    // The stops count lets a test check that the shutter stopped the device exactly once.
    void stop() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        frameSink = nullptr;
        failureSink = nullptr;
        ++stops;
    }
    // Passes a frame to the editor on whichever thread calls it. The mutex is held so a concurrent
    // stop or vanish cannot clear the callback mid-call. With no callback set, the frame is
    // dropped.
    void deliver(std::shared_ptr<Image> frame)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (frameSink)
            frameSink(std::move(frame));
    }
    // Reports the failure first and only then forgets the callbacks. The editor hears of the loss
    // once, and any later delivery does nothing.
    void vanish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (failureSink)
            failureSink("the device was unplugged");
        frameSink = nullptr;
        failureSink = nullptr;
    }
    // Guards the two callbacks, which the test's threads and the editor's stop can reach at the
    // same time.
    std::mutex mutex;
    std::function<void(std::shared_ptr<Image>)> frameSink;
    std::function<void(const std::string&)> failureSink;
    int starts = 0;
    int stops = 0;
};

// Denied hides the device and reports the camera unavailable. Authorized and Restricted both hand
// out the same scripted device, which is why a restricted camera still opens in the permission
// test.
class ScriptedCameraSource : public CameraSource {
public:
    bool isAvailable() override { return status != CameraAuthorizationStatus::Denied; }
    CameraAuthorizationStatus authorizationStatus() override { return status; }
    std::shared_ptr<CameraDevice> open() override { return status == CameraAuthorizationStatus::Denied ? nullptr : device; }
    CameraAuthorizationStatus status = CameraAuthorizationStatus::Authorized;
    std::shared_ptr<ScriptedCameraDevice> device = std::make_shared<ScriptedCameraDevice>();
};

// Encodes an image's pixels as PNG bytes, reading each pixel as RGBX with its last byte skipped.
// Tests use it to write photos into the chooser's folder or to put them on the clipboard.
Data pngOf(const Image& image)
{
    return *ImageEncoder::PNGRepresentation(image.pixels().data(), image.pixelWidth(), image.pixelHeight(), image.bytesPerRow(),
                                            EncoderPixelLayout::RGBXSkipLast, 6);
}

// Replaces the file with exactly these bytes. The stream is a temporary, so it is flushed and
// closed before the call returns, and an empty Data leaves a zero-length file.
void writeFile(const std::filesystem::path& path, const Data& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class EditorPhotoPickGLTest : public EditorAppTest {
protected:
    // Every global set here points into this test's temporary folder: the photo library, and the
    // picker forced onto its in-app chooser, which starts in an empty Pictures folder that the
    // tests fill. The general pasteboard becomes the fixture's in-memory board.
    void SetUp() override
    {
        EditorAppTest::SetUp();
        PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting((folder.path() / "Library").string());
        PHPickerViewController::setRoadForTesting(PHPickerViewController::Road::InApp);
        std::filesystem::create_directories(folder.path() / "Pictures");
        PHPickerViewController::setStartDirectoryForTesting((folder.path() / "Pictures").string());
        PasteboardSource::setGeneral(board);
    }
    // Dismisses whatever is still presented and lets the loop run two steps, so the dismissal
    // finishes while the editor still exists. It then restores every global before the base class
    // tears the app down, so a test that changed the screen, the device or the authorization need
    // not undo that itself.
    void TearDown() override
    {
        if (auto modal = modalManager())
            modal->dismissAllPresented();
        loop.advance(2);
        CameraSource::setShared(nullptr);
        PasteboardSource::setGeneral(nullptr);
        PHPickerViewController::setRoadForTesting(PHPickerViewController::Road::Automatic);
        PHPickerViewController::setStartDirectoryForTesting("");
        MainViewController::setUsesSystemPhotoPicker(true);
        UIScreen::mainScreen().resetForTesting();
        UIDevice::currentDevice().resetForTesting();
        PHPhotoLibrary::resetAuthorizationStatusForTesting();
        PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting("");
        EditorAppTest::TearDown();
    }

    std::shared_ptr<ModalManager> modalManager() const { return AlertManager::sharedAlertManager().modalManager(); }
    // The top modal as an alert. It is null when nothing is presented or when the top is some
    // other controller, such as the picker.
    std::shared_ptr<UIAlertController> shownAlert() const
    {
        return std::dynamic_pointer_cast<UIAlertController>(modalManager()->topModalViewController());
    }
    // True when a progress overlay whose label matches this text in full is among the HUD's
    // displayed subviews.
    bool hudShows(const std::string& text) const
    {
        for (const auto& view : controller->hudManager()->displayView()->subviews())
            if (auto overlay = std::dynamic_pointer_cast<ProgressOverlayView>(view); overlay && overlay->labelText() == text)
                return true;
        return false;
    }
    // The screen as a PNG beside the test program, to look at.
    void screenshot(const std::string& name) const
    {
        // On Linux, read_symlink of /proc/self/exe gives the test binary's own path, so the PNG
        // lands beside it. Layout is forced first so that pending changes appear in the image.
        const auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
        delegate->window()->layoutIfNeeded();
        EXPECT_TRUE(delegate->window()->renderToPNG(path.string(), 1)) << path;
    }
    // The size of the editor's bottom texture, which the tests use to tell which picture is
    // loaded. The photo from loadPhoto shows as 300 wide; each test photo shows its own width.
    QMSize photoSize() const { return controller->editSession()->bottomTextureContentSize(); }
    // Counts every asset in the shared library, so save tests can tell whether a camera original
    // was stored.
    size_t assetsInLibrary() const { return PHAsset::fetchAllAssetsInLibrary(*PHPhotoLibrary::sharedPhotoLibrary()).size(); }
    // Walks the whole temporary folder for files whose names begin with cameraImage; rfind from
    // position 0 is a prefix test. An empty result means the camera's temporary original has been
    // removed.
    std::vector<std::string> cameraTemporaryFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
            if (entry.path().filename().string().rfind("cameraImage", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }
    // A picker on the screen, as the library row shows it.
    std::shared_ptr<PHPickerViewController> presentPicker()
    {
        // Runs the Load menu's photo-library action against a standing menu for one loop step,
        // then expects exactly one presented screen. It returns null if nothing was presented or
        // if that screen is not a PHPickerViewController; the caller's ASSERT_TRUE then reports
        // it.
        auto menu = StandingMenuManager::make(modalManager());
        controller->iOS14PhotoPickerActionBlock()(menu);
        loop.advance(1);
        EXPECT_EQ(menu->presented.size(), 1u);
        return menu->presented.empty() ? nullptr : std::dynamic_pointer_cast<PHPickerViewController>(menu->presented[0]);
    }
    // Returns one list of row titles per section, in the editor's order, so a test can compare the
    // whole Load menu at once.
    std::vector<std::vector<std::string>> loadMenuTitles()
    {
        std::vector<std::vector<std::string>> titles;
        for (const auto& section : controller->loadMenuItems()) {
            titles.emplace_back();
            for (const auto& item : section->menuItems())
                titles.back().push_back(item->title());
        }
        return titles;
    }

    // The in-memory pasteboard installed in SetUp. Tests set its types and bytes to decide what
    // the clipboard offers.
    std::shared_ptr<InMemoryPasteboardSource> board = std::make_shared<InMemoryPasteboardSource>();
};

// ---- Which type of a picked item loads ------------------------------------------------------------

TEST_F(EditorPhotoPickGLTest, TheTypeToLoadPrefersRawThenPNGThenHEICThenJPEG)
{
    // Each case lists the types an item offers, in order, and the type expected: raw beats JPEG,
    // HEIC beats JPEG, PNG beats HEIC, and JPEG beats TIFF. With none of those four offered, WebP
    // is expected over TIFF, and an empty offer yields no type.
    const struct {
        std::vector<std::string> offered;
        std::optional<std::string> chosen;
    } cases[] = {
        { { "public.jpeg", "com.adobe.raw-image" }, "com.adobe.raw-image" },
        { { "public.jpeg", "public.heic" }, "public.heic" },
        { { "public.heic", "public.png" }, "public.png" },
        { { "public.tiff", "public.jpeg" }, "public.jpeg" },
        { { "org.webmproject.webp", "public.tiff" }, "org.webmproject.webp" },
        { {}, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainViewController::selectBestImageUTIToLoad(c.offered), c.chosen) << ::testing::PrintToString(c.offered);
}

// ---- The system picker's answers ----------------------------------------------------------------

TEST_F(EditorPhotoPickGLTest, APickedFileLoadsOnceTheChooserHasClosedAndASecondAnswerIsIgnored)
{
    launch();
    // A PNG, a subfolder and a text file go into the chooser's start folder. The listing checked
    // below shows the folder and the PNG but not the text file.
    writeFile(folder.path() / "Pictures" / "beach.png", pngOf(*makeTestPhoto(120, 80)));
    std::filesystem::create_directories(folder.path() / "Pictures" / "Holidays");
    writeFile(folder.path() / "Pictures" / "notes.txt", { 'n' });
    auto picker = presentPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->modalPresentationStyle(), UIModalPresentationStyle::FullScreen);
    // The in-app chooser lists the file; choosing it is the picker's answer.
    auto page = std::dynamic_pointer_cast<ImageFileChooserController>(picker->chooserNavigationController()->topViewController());
    ASSERT_TRUE(page);
    using Entry = ImageFileChooserController::Entry;
    EXPECT_EQ(page->entries(), (std::vector<Entry> { { "Holidays", true }, { "beach.png", false } }));
    screenshot("photo-picker-chooser.png");
    // Index 1 is beach.png in the listing above.
    page->chooseEntryAtIndex(1);
    // A second choice of the same entry must not load again or raise an alert. The checks below
    // still see one 120 x 80 photo and no alert.
    page->chooseEntryAtIndex(1);
    // runUntil steps the loop until the decoded photo reaches the editor, because the load does
    // not finish within one step.
    ASSERT_TRUE(runUntil([&] { return photoSize().width == 120; }));
    EXPECT_EQ(photoSize().height, 80u);
    EXPECT_NE(modalManager()->topModalViewController(), picker);
    EXPECT_FALSE(shownAlert());
}

// Load photo over painted work: the pick asks first. Escape keeps the painting and opens nothing;
// "Don't save" opens the pick. (Without unsaved work the pick opens unasked, above.)
TEST_F(EditorPhotoPickGLTest, APickOverUnsavedWorkAsksFirstAndEscapeOpensNothing)
{
    launch();
    writeFile(folder.path() / "Pictures" / "beach.png", pngOf(*makeTestPhoto(120, 80)));
    loadPhoto();
    auto session = controller->editSession();
    // One finished stroke gives the session unsaved changes, which makes the pick ask first.
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 70, 40 }, CGAffineTransformIdentity);
    session->finishBrushStroke();
    // Escape runs first, so the painting is still unsaved when "Don't save" is tried, and the
    // question comes a second time.
    for (const std::string& answer : { std::string(UIKeyInputEscape), std::string("Don't save") }) {
        SCOPED_TRACE(answer == UIKeyInputEscape ? "Escape" : answer);
        auto picker = presentPicker();
        ASSERT_TRUE(picker);
        auto page = std::dynamic_pointer_cast<ImageFileChooserController>(picker->chooserNavigationController()->topViewController());
        ASSERT_TRUE(page);
        page->chooseEntryAtIndex(0);
        // Waits for either the question or a load. A pick that loads without asking also ends the
        // wait, and then fails the assertion below.
        ASSERT_TRUE(runUntil([&] { return shownAlert() || photoSize().width == 120; }));
        auto question = shownAlert();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->title(), "Unsaved changes");
        // 300 is the width of the photo that loadPhoto put in.
        EXPECT_EQ(photoSize().width, 300u) << "nothing loads before the answer";
        if (answer == UIKeyInputEscape)
            EXPECT_TRUE(application.sendKeyInput(answer, 0));
        else
            EXPECT_TRUE(question->tapButtonForTesting(answer));
        question.reset();
        // Both the alert and the loading HUD must be gone before the photo's size means anything.
        ASSERT_TRUE(runUntil([&] { return !shownAlert() && !controller->hudManager()->isHUDBeingDisplayed(); }));
        loop.advance(2);
        // Escape keeps the 300-wide photo and its unsaved stroke. "Don't save" opens the 120-wide
        // pick and leaves nothing unsaved.
        EXPECT_EQ(photoSize().width, answer == UIKeyInputEscape ? 300u : 120u);
        EXPECT_EQ(session->hasUnsavedChanges(), answer == UIKeyInputEscape);
    }
}

TEST_F(EditorPhotoPickGLTest, CancelAndAnAnswerWithoutDataOrErrorBothCloseThePickerWithoutLoading)
{
    launch();
    for (const bool cancel : { true, false }) {
        SCOPED_TRACE(cancel ? "cancel" : "neither data nor error");
        auto picker = presentPicker();
        ASSERT_TRUE(picker);
        ASSERT_EQ(modalManager()->topModalViewController(), picker);
        // The other branch answers with a result whose item provider is null, which carries
        // neither data nor an error.
        if (cancel)
            picker->cancel();
        else
            controller->picker_didFinishPicking(picker, { PHPickerResult { nullptr } });
        loop.advance(1);
        EXPECT_NE(modalManager()->topModalViewController(), picker);
        // No session ready for drawing and no HUD show that nothing was loaded and no load was
        // begun.
        EXPECT_FALSE(controller->editSession()->isReadyForDrawing());
        EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    }
}

// Whatever the chosen path turns out to be, the picker closes and the intake's failure alert
// explains it; nothing is loaded and nothing crashes.
TEST_F(EditorPhotoPickGLTest, FilesThatCannotBeLoadedEndInTheFailureAlert)
{
    launch();
    const auto pictures = folder.path() / "Pictures";
    // A directory and a FIFO, both named like PNGs, then a zero-length file; none of them holds
    // image bytes to decode.
    std::filesystem::create_directories(pictures / "folder.png");
    ::mkfifo((pictures / "pipe.png").c_str(), 0600);
    writeFile(pictures / "empty.png", {});
    // Larger than any photo is allowed to be; sparse, so it costs no disk.
    { std::ofstream(pictures / "huge.png"); std::filesystem::resize_file(pictures / "huge.png", NSItemProvider::maximumFileSize + 1); }
    // A PNG signature over a header that is garbage.
    Data hostile = pngOf(*makeTestPhoto(4, 4));
    // The eight-byte PNG signature stays intact while the bytes after it are overwritten, so the
    // file still starts like a PNG.
    std::fill(hostile.begin() + 12, hostile.begin() + 29, 0xff);
    writeFile(pictures / "hostile.png", hostile);
    // gone.png and replaced.png start out as valid PNGs; their case hooks change them after the
    // provider has been made.
    writeFile(pictures / "gone.png", pngOf(*makeTestPhoto(4, 4)));
    writeFile(pictures / "replaced.png", pngOf(*makeTestPhoto(4, 4)));

    const struct {
        std::string name;
        std::function<void()> betweenChoiceAndRead;
    } cases[] = {
        { "folder.png", nullptr },
        { "pipe.png", nullptr },
        { "empty.png", nullptr },
        { "huge.png", nullptr },
        { "hostile.png", nullptr },
        { "gone.png", [&] { std::filesystem::remove(pictures / "gone.png"); } },
        { "replaced.png", [&] { writeFile(pictures / "replaced.png", Data(64, 'x')); } },
    };
    // The provider is made from the path first and the hook runs after that. Removing gone.png, or
    // overwriting replaced.png with 64 'x' bytes, therefore happens between the choice and the
    // read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto picker = presentPicker();
        ASSERT_TRUE(picker);
        auto provider = NSItemProvider::initWithContentsOfFile((pictures / c.name).string());
        if (c.betweenChoiceAndRead)
            c.betweenChoiceAndRead();
        controller->picker_didFinishPicking(picker, { PHPickerResult { provider } });
        // Every case must end in the alert; a case that loaded or hung would time out here.
        ASSERT_TRUE(runUntil([&] { return shownAlert() != nullptr; }));
        EXPECT_EQ(shownAlert()->title(), "Failed to load image");
        EXPECT_NE(modalManager()->topModalViewController(), picker);
        EXPECT_FALSE(controller->editSession()->isReadyForDrawing());
        // Clears the alert so that the next case's picker becomes the top modal again.
        modalManager()->dismissAllPresented();
        loop.advance(1);
    }
}

// A file whose header reads but whose pixels do not: the chooser closes, the photo on screen stays,
// and the same alert as for a file that is no image says why. A picture beyond the decoders'
// limits is refused from its header, with the limit named.
TEST_F(EditorPhotoPickGLTest, FilesWhosePixelsCannotBeReadSayWhyAndThePhotoStays)
{
    launch();
    loadPhoto();
    const auto pictures = folder.path() / "Pictures";
    const TestPicture picture = patternPicture(48, 32, false);

    Bytes badChecksum = encodePNG(picture, false);
    // The search starts at 8 to skip the PNG signature and stops at the first IDAT chunk type. i +
    // 6 is two bytes into that chunk's data, past the zlib header, so the flipped bits land in the
    // deflate stream while the stored chunk checksum is left as it was.
    for (size_t i = 8; i + 8 < badChecksum.size(); ++i)
        if (std::memcmp(badChecksum.data() + i, "IDAT", 4) == 0) {
            badChecksum[i + 6] ^= 0x55; // inside the compressed rows, under the chunk's checksum
            break;
        }
    // One lossless frame in an animation's chunks.
    const Bytes frame = encodeWebP(picture, true, false);
    // The encoded WebP is a RIFF file: its first chunk's size is a little-endian 32-bit value in
    // bytes 16 to 19, and the payload starts at byte 20. The ANMF chunk below embeds that payload
    // as the frame.
    const size_t frameLength = size_t(frame[16]) | size_t(frame[17]) << 8 | size_t(frame[18]) << 16 | size_t(frame[19]) << 24;
    // VP8X flags with the animation bit set, then the canvas width and height, each stored minus
    // one in three little-endian bytes. For 48 x 32 that gives 47 and 31.
    Bytes features = { 0x02, 0, 0, 0 };
    appendLittleEndian(features, picture.width - 1, 3);
    appendLittleEndian(features, picture.height - 1, 3);
    // The ANIM payload is six zero bytes: a background colour and a loop count.
    Bytes animation = { 0, 0, 0, 0, 0, 0 };
    // The ANMF payload holds six zero bytes of frame offset, the frame size minus one, a duration
    // of 100 and a zero flags byte. The lossless frame follows it as its own chunk.
    Bytes animationFrame = { 0, 0, 0, 0, 0, 0 };
    appendLittleEndian(animationFrame, picture.width - 1, 3);
    appendLittleEndian(animationFrame, picture.height - 1, 3);
    appendLittleEndian(animationFrame, 100, 3);
    animationFrame.push_back(0);
    appendChunk(animationFrame, "VP8L", Bytes(frame.begin() + 20, frame.begin() + 20 + long(frameLength)));
    Bytes chunks;
    appendChunk(chunks, "VP8X", features);
    appendChunk(chunks, "ANIM", animation);
    appendChunk(chunks, "ANMF", animationFrame);
    // Half floats, which libtiff's RGBA reader refuses.
    const TIFFSampleLayout halfFloat { .bitsPerSample = 16, .sampleFormat = SAMPLEFORMAT_IEEEFP };
    // A JPEG whose frame claims 16384 x 12288, just over 200 megapixels.
    Bytes tooLarge = encodeJPEG(picture);
    // Looks for the baseline SOF0 marker FF C0. After it come a two-byte length and a one-byte
    // precision, so bytes 5–6 and 7–8 past the marker are the big-endian height and width. They
    // are set to 0x3000 and 0x4000, giving 12288 by 16384.
    for (size_t i = 2; i + 9 < tooLarge.size(); ++i)
        if (tooLarge[i] == 0xFF && tooLarge[i + 1] == 0xC0) {
            tooLarge[i + 5] = 0x30;
            tooLarge[i + 6] = 0x00;
            tooLarge[i + 7] = 0x40;
            tooLarge[i + 8] = 0x00;
            break;
        }
    writeFile(pictures / "bad-checksum.png", badChecksum);
    writeFile(pictures / "animated.webp", riffWebP(chunks));
    // Four by four pixels of three 16-bit samples each, all flagged as IEEE floats.
    writeFile(pictures / "half-float.tif", encodeTIFFSamples(4, 4, Bytes(4 * 4 * 3 * 2, 0x3C), halfFloat, folder.path()));
    writeFile(pictures / "too-large.jpg", tooLarge);

    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        // The reader lets the chunk's checksum pass; the damaged rows themselves do not inflate.
        { "bad-checksum.png", "The image could not be decoded: IDAT: invalid stored block lengths." },
        { "animated.webp", "The image could not be decoded: animated WebP files are not read." },
        { "half-float.tif", "The image could not be decoded: Sorry, can not handle images with IEEE floating-point samples." },
        { "too-large.jpg", "The image is larger than 200 megapixels." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The header must report a positive width for each file. The failure met afterwards
        // therefore comes from the pixels or from the size limit, not from a file that is no image
        // at all.
        ASSERT_TRUE(ImageSource::propertiesOfFirstImageAtPath((pictures / c.name).string())["PixelWidth"].integerValue() > 0);
        auto picker = presentPicker();
        ASSERT_TRUE(picker);
        auto page = std::dynamic_pointer_cast<ImageFileChooserController>(picker->chooserNavigationController()->topViewController());
        ASSERT_TRUE(page);
        const auto entries = page->entries();
        // Finds the entry by name rather than by position, so the chooser's order does not matter.
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == c.name; });
        ASSERT_NE(entry, entries.end());
        page->chooseEntryAtIndex(size_t(entry - entries.begin()));
        ASSERT_TRUE(runUntil([&] { return shownAlert() != nullptr; }));
        EXPECT_EQ(shownAlert()->title(), "Failed to load image");
        EXPECT_EQ(shownAlert()->message(), c.message);
        EXPECT_NE(modalManager()->topModalViewController(), picker);
        // The photo from loadPhoto, 300 wide, stays on screen after each failure.
        EXPECT_EQ(photoSize().width, 300u);
        EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
        screenshot(std::string("undecodable-") + c.name + ".png");
        modalManager()->dismissAllPresented();
        loop.advance(1);
    }
}

TEST_F(EditorPhotoPickGLTest, ThePickerIsAPageSheetOnlyOnAPadWhoseScreenIsLargerThan1300Points)
{
    launch();
    const struct {
        UIDevice::UserInterfaceIdiom idiom;
        CGFloat width, height;
        UIModalPresentationStyle style;
    } cases[] = {
        { UIDevice::UserInterfaceIdiom::Pad, 1024, 768, UIModalPresentationStyle::FullScreen },
        { UIDevice::UserInterfaceIdiom::Pad, 1300, 1000, UIModalPresentationStyle::FullScreen },
        { UIDevice::UserInterfaceIdiom::Pad, 1000, 1301, UIModalPresentationStyle::PageSheet },
        { UIDevice::UserInterfaceIdiom::Phone, 1366, 1024, UIModalPresentationStyle::FullScreen },
    };
    // The page sheet needs both a pad and a screen side larger than 1300 points. A pad at 1024 x
    // 768 or 1300 x 1000 stays full screen, while 1000 x 1301 gets the sheet, so a tall screen
    // counts as well as a wide one. A phone at 1366 x 1024 stays full screen.
    for (const auto& c : cases) {
        // The device idiom and screen bounds set here are reset in TearDown.
        UIDevice::currentDevice().setUserInterfaceIdiomForTesting(c.idiom);
        UIScreen::mainScreen().setBounds(CGRect { { 0, 0 }, { c.width, c.height } });
        auto picker = presentPicker();
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->modalPresentationStyle(), c.style) << c.width << " x " << c.height;
        modalManager()->dismissAllPresented();
        loop.advance(1);
    }
}

// ---- Permission pages --------------------------------------------------------------------------

TEST_F(EditorPhotoPickGLTest, DeniedAccessPushesThePermissionPageAndARestrictedCameraStillOpens)
{
    launch();
    auto camera = std::make_shared<ScriptedCameraSource>();
    CameraSource::setShared(camera);
    // With the system picker off, the library row goes through the editor's own permission check;
    // both the library and the camera are denied.
    MainViewController::setUsesSystemPhotoPicker(false);
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::ReadWrite, PHAuthorizationStatus::Denied);
    camera->status = CameraAuthorizationStatus::Denied;
    // For each row, two view controllers means the blank root plus one pushed page. That page must
    // be the permission page, with nothing presented.
    for (auto action : { controller->photoPickerLibraryActionBlock(), controller->photoPickerCameraActionBlock() }) {
        auto menu = StandingMenuManager::make(modalManager());
        action(menu);
        loop.runUntilIdle();
        ASSERT_EQ(menu->viewControllers().size(), 2u);
        EXPECT_TRUE(std::dynamic_pointer_cast<ErrorViewController>(menu->viewControllers().back()));
        EXPECT_TRUE(menu->presented.empty());
    }
    // Restricted is not Denied, so the scripted source still opens the device. The camera picker
    // is presented, and no page is pushed.
    camera->status = CameraAuthorizationStatus::Restricted;
    auto menu = StandingMenuManager::make(modalManager());
    controller->photoPickerCameraActionBlock()(menu);
    ASSERT_EQ(menu->presented.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<UIImagePickerController>(menu->presented[0]));
    EXPECT_EQ(menu->viewControllers().size(), 1u);
}

// With the own browser, access to the photos is reading the pictures folder, which nobody is asked
// about: a folder the user can read is walked from the launch on; one they cannot read shows the
// permission page. The shared library outlives the editor, and the walk it started and the
// library's rescans for it end with the editor: the fixture finds the main loop empty after each.
class PicturesFolderAccessGLTest : public EditorPhotoPickGLTest {
protected:
    void SetUp() override
    {
        // One JPEG in a Trip subfolder gives the walk something to find. Authorization is reset so
        // that only the folder's readability decides it. The shared pictures library is rooted at
        // the folder with no file-event thread, and the user default switches on the editor's own
        // browser.
        EditorPhotoPickGLTest::SetUp();
        std::filesystem::create_directories(pictures / "Trip");
        ASSERT_TRUE(writeQuadrantJPEGWithOrientation(pictures / "Trip" / "a.jpg", 16, 12, 0));
        PHPhotoLibrary::resetAuthorizationStatusForTesting();
        setSharedPicturesLibraryForTesting(PicturesLibrary::libraryAtRoot(pictures.string(), PicturesLibrary::FileEventThread::None));
        NSUserDefaults::standardUserDefaults().setBool_forKey(true, MainViewController::ownPhotoBrowserKey);
    }
    void TearDown() override
    {
        ::chmod(pictures.c_str(), 0700);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(MainViewController::ownPhotoBrowserKey);
        EditorPhotoPickGLTest::TearDown();
        setSharedPicturesLibraryForTesting(nullptr);
    }
    // The pages the Photos row of the Load menu leaves on a menu.
    std::shared_ptr<StandingMenuManager> openPhotosRow()
    {
        // Runs the Photos row until the loop is idle, so any permission check and page push have
        // finished before the test counts pages.
        auto menu = StandingMenuManager::make(modalManager());
        controller->photoPickerLibraryActionBlock()(menu);
        loop.runUntilIdle();
        return menu;
    }

    std::filesystem::path pictures = folder.path() / "Pictures";
};

TEST_F(PicturesFolderAccessGLTest, AFolderTheUserCanReadIsWalkedFromTheLaunchOnWithoutAQuestion)
{
    launch();
    ASSERT_FALSE(MainViewController::usesSystemPhotoPicker());
    auto prefetcher = controller->imageAcquisitionManager()->momentPrefetcher();
    ASSERT_TRUE(prefetcher);
    auto moments = std::make_shared<std::optional<size_t>>();
    // Records the size of the moment table once the walk's promise settles. An error leaves the
    // value empty, so the wait below fails.
    prefetcher->promiseAllMomentAssetsFetchResults().done([moments](const auto& table) { *moments = table.size(); },
                                                           [](const Error&) { });
    ASSERT_TRUE(runUntil([&] { return moments->has_value(); })) << "the walk ran at launch";
    // The walk's table must hold exactly one entry.
    EXPECT_EQ(**moments, 1u);
    auto menu = openPhotosRow();
    ASSERT_EQ(menu->viewControllers().size(), 2u);
    EXPECT_FALSE(std::dynamic_pointer_cast<ErrorViewController>(menu->viewControllers().back())) << "the albums, not the permission page";
}

TEST_F(PicturesFolderAccessGLTest, AFolderTheUserCannotReadShowsThePermissionPage)
{
    // The folder is made unreadable before launch, so the walk started at launch meets it that
    // way; TearDown restores mode 0700.
    ASSERT_EQ(::chmod(pictures.c_str(), 0), 0);
    ScopedUserFileAccess user;
    launch();
    // An unreadable folder reads as Denied for read-write access, although nobody was asked.
    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::ReadWrite), PHAuthorizationStatus::Denied);
    auto menu = openPhotosRow();
    ASSERT_EQ(menu->viewControllers().size(), 2u);
    auto page = std::dynamic_pointer_cast<ErrorViewController>(menu->viewControllers().back());
    ASSERT_TRUE(page);
    EXPECT_TRUE(menu->presented.empty());
}

// ---- The camera ----------------------------------------------------------------------------------

TEST_F(EditorPhotoPickGLTest, TheShutterTakesTheNewestFrameWithItsMetadataIntoTheEditor)
{
    launch();
    AnalyticsCapture analytics(folder.path());
    // Setting 2 means the original is never saved, which the end of the test checks.
    NSUserDefaults::standardUserDefaults().setInteger_forKey(2, MainViewController::savePhotosKey);
    auto camera = std::make_shared<ScriptedCameraSource>();
    CameraSource::setShared(camera);
    std::vector<std::shared_ptr<Image>> acquired;
    auto menu = StandingMenuManager::make(modalManager());
    controller->photoPickerCameraActionBlock()(menu);
    loop.advance(1);
    auto picker = std::dynamic_pointer_cast<UIImagePickerController>(modalManager()->topModalViewController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(camera->device->starts, 1);
    // Zero-size frames are not pictures; of the frames that come faster than the screen, the
    // newest is shown.
    camera->device->deliver(Image::imageWithPixels(0, 0, {}, ImageAlphaInfo::NoneSkipLast));
    // The zero-size frame, delivered on the test thread, must not count. The two real frames come
    // back to back from another thread, and one frame shown after idle means the preview drew only
    // once.
    std::thread([&] {
        camera->device->deliver(makeTestPhoto(64, 48));
        camera->device->deliver(makeTestPhoto(160, 90));
    }).join();
    loop.runUntilIdle();
    EXPECT_EQ(picker->framesShown(), 1u);
    screenshot("camera-picker.png");
    // The shutter stops the device once and loads the 160 x 90 frame, the newest one delivered,
    // not the 64 x 48 one.
    picker->shutterButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(camera->device->stops, 1);
    ASSERT_TRUE(runUntil([&] { return photoSize().width == 160; }));
    EXPECT_EQ(photoSize().height, 90u);
    EXPECT_NE(modalManager()->topModalViewController(), picker);
    loop.advance(1);
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    EXPECT_EQ(assetsInLibrary(), 0u) << "never saved with the setting at 2";
    // The whole take records exactly one analytics event.
    EXPECT_EQ(analytics.events(), (std::vector<std::string> { "photoTaken" }));
}

TEST_F(EditorPhotoPickGLTest, ACameraThatGoesAwayDuringThePreviewEndsThePickerAsACancel)
{
    launch();
    auto camera = std::make_shared<ScriptedCameraSource>();
    CameraSource::setShared(camera);
    auto menu = StandingMenuManager::make(modalManager());
    controller->photoPickerCameraActionBlock()(menu);
    loop.advance(1);
    auto picker = std::dynamic_pointer_cast<UIImagePickerController>(modalManager()->topModalViewController());
    ASSERT_TRUE(picker);
    // vanish runs on another thread and calls the editor's failure callback. One loop step later
    // the picker must be gone with nothing loaded, just as after a cancel.
    std::thread([&] { camera->device->vanish(); }).join();
    loop.advance(1);
    EXPECT_NE(modalManager()->topModalViewController(), picker);
    EXPECT_FALSE(controller->editSession()->isReadyForDrawing());
    // The shutter of a picker that has ended takes nothing.
    picker->takePicture();
    loop.advance(1);
    EXPECT_FALSE(controller->editSession()->isReadyForDrawing());
}

TEST_F(EditorPhotoPickGLTest, TheSaveSettingDecidesWhatHappensToTheCameraOriginal)
{
    launch();
    loadPhoto();
    // Orientation, an Exif date, and a TIFF make and model. The model name is what the saved file
    // is searched for at the end.
    const Value metadata = Value::dictionary({ { "Orientation", int64_t(1) },
                                               { "{Exif}", Value::dictionary({ { "DateTimeOriginal", "2026:12:14 05:00:00" } }) },
                                               { "{TIFF}", Value::dictionary({ { "Make", "Scripted" }, { "Model", "Camera 1" } }) } });
    const struct {
        int64_t setting;
        Value metadata;
        size_t assets;
    } cases[] = {
        { 0, metadata, 1 }, { 0, Value(), 1 }, { 2, metadata, 0 }, { 7, metadata, 0 }, { -1, metadata, 0 },
    };
    // Setting 0 stores one asset whether the metadata is given or empty; 2, 7 and -1 store none.
    // before keeps the running total, since assets from earlier cases stay in the library: after
    // the two setting-0 cases it is 2, and each later case must still see 2.
    size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        NSUserDefaults::standardUserDefaults().setInteger_forKey(c.setting, MainViewController::savePhotosKey);
        controller->checkForSaveWithCameraImageInfo({ makeTestPhoto(40, 30), c.metadata });
        // The temporary original goes once the library has answered.
        ASSERT_TRUE(runUntil([&] { return assetsInLibrary() == before + c.assets && cameraTemporaryFiles().empty(); }));
        // The extra step lets anything posted after the save finished run before the no-alert
        // checks.
        loop.advance(1);
        before += c.assets;
        EXPECT_FALSE(shownAlert());
        EXPECT_FALSE(hudShows("Photo saved")) << "saving without being asked says nothing";
    }
    // The saved original carries the camera's metadata.
    const auto assets = PHAsset::fetchAllAssetsInLibrary(*PHPhotoLibrary::sharedPhotoLibrary());
    bool found = false;
    for (const auto& asset : assets) {
        const Value properties = ImageSource::propertiesOfFirstImageAtPath(PHPhotoLibrary::sharedPhotoLibrary()->filePathOfPrimaryResource(*asset));
        // Only the first case passed that metadata, so one matching asset among all of them is
        // enough.
        found = found || properties["{TIFF}"]["Model"].stringValue() == "Camera 1";
    }
    EXPECT_TRUE(found);
}

TEST_F(EditorPhotoPickGLTest, AskingBeforeSavingThanksOnlyWhenTheLibraryTookThePhoto)
{
    launch();
    loadPhoto();
    // Setting 1 asks before saving.
    NSUserDefaults::standardUserDefaults().setInteger_forKey(1, MainViewController::savePhotosKey);
    for (const bool allowed : { true, false }) {
        SCOPED_TRACE(allowed ? "allowed" : "denied");
        // The allowed case runs first; the add-only authorization decides whether the library
        // takes the photo.
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::AddOnly,
                                                         allowed ? PHAuthorizationStatus::Authorized : PHAuthorizationStatus::Denied);
        controller->checkForSaveWithCameraImageInfo({ makeTestPhoto(40, 30), Value::dictionary({ { "Orientation", int64_t(1) } }) });
        auto alert = shownAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Save this photo");
        ASSERT_EQ(alert->actions().size(), 2u);
        EXPECT_EQ(alert->actions()[1]->title(), "Don't save");
        ASSERT_TRUE(alert->tapButtonForTesting("Save photo"));
        // Waits for either the thanks in the HUD or a second alert on top of the question,
        // whichever outcome this case brings.
        ASSERT_TRUE(runUntil([&] { return hudShows("Photo saved") || (shownAlert() && shownAlert() != alert); }));
        if (allowed) {
            EXPECT_EQ(assetsInLibrary(), 1u);
            EXPECT_FALSE(shownAlert() && shownAlert() != alert);
        } else {
            EXPECT_FALSE(hudShows("Photo saved"));
            // When the library refuses, an error alert comes instead of the thanks.
            EXPECT_EQ(shownAlert()->message(),
                      "An error occurred saving the photo.\n Often this is because your device's storage space is completely full.");
        }
        // Either way, the camera's temporary original is removed.
        EXPECT_TRUE(cameraTemporaryFiles().empty());
        modalManager()->dismissAllPresented();
        loop.advance(2);
    }
}

TEST_F(EditorPhotoPickGLTest, NotSavingWhenAskedFitsThePhotoAndStoresNothing)
{
    launch();
    loadPhoto();
    NSUserDefaults::standardUserDefaults().setInteger_forKey(1, MainViewController::savePhotosKey);
    // The view is zoomed to 2x and marked as not fitted, so the fit after "Don't save" can be
    // seen.
    canvas().applyToViewTransform(CGAffineTransformMakeScale(2, 2));
    canvas().setViewIsFitToImage(false);
    controller->checkForSaveWithCameraImageInfo({ makeTestPhoto(40, 30), Value::dictionary({ { "Orientation", int64_t(1) } }) });
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->tapButtonForTesting("Don't save"));
    loop.advance(2);
    EXPECT_TRUE(canvas().viewIsFitToImage()) << "the photo is fitted at once";
    EXPECT_EQ(assetsInLibrary(), 0u);
    EXPECT_TRUE(cameraTemporaryFiles().empty());
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    EXPECT_FALSE(shownAlert());
}

// A photo taken over unsaved work asks about the work first; the camera's own question comes
// after that answer, whichever it was, never as a second alert beside it.
TEST_F(EditorPhotoPickGLTest, ThePhotoTakenOverUnsavedWorkAsksAboutTheWorkFirstThenAboutTheOriginal)
{
    launch();
    NSUserDefaults::standardUserDefaults().setInteger_forKey(1, MainViewController::savePhotosKey);
    auto camera = std::make_shared<ScriptedCameraSource>();
    CameraSource::setShared(camera);
    // Every answer starts from a fresh loadPhoto with one stroke, so each run meets unsaved work.
    for (const std::string& answer : { std::string(UIKeyInputEscape), std::string("Don't save"), std::string("Save") }) {
        SCOPED_TRACE(answer == UIKeyInputEscape ? "Escape" : answer);
        loadPhoto();
        auto session = controller->editSession();
        session->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 70, 40 }, CGAffineTransformIdentity);
        session->finishBrushStroke();
        auto menu = StandingMenuManager::make(modalManager());
        controller->photoPickerCameraActionBlock()(menu);
        loop.advance(1);
        auto picker = std::dynamic_pointer_cast<UIImagePickerController>(modalManager()->topModalViewController());
        ASSERT_TRUE(picker);
        // One frame comes from another thread; the shutter is pressed after idle, so the preview
        // already has that frame.
        std::thread([&] { camera->device->deliver(makeTestPhoto(160, 90)); }).join();
        loop.runUntilIdle();
        picker->shutterButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
        ASSERT_TRUE(runUntil([&] { return shownAlert() != nullptr; }));
        // An extra step gives a second alert time to appear; the top alert must still be the
        // question about the work.
        loop.advance(1);
        auto question = shownAlert();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->title(), "Unsaved changes") << "the one alert on screen";
        if (answer == UIKeyInputEscape)
            EXPECT_TRUE(application.sendKeyInput(answer, 0));
        else
            EXPECT_TRUE(question->tapButtonForTesting(answer));
        // Waits for an alert other than the first question; the camera's question follows every
        // answer, Escape included.
        ASSERT_TRUE(runUntil([&] { return shownAlert() && shownAlert() != question; }));
        auto next = shownAlert();
        EXPECT_EQ(next->title(), "Save this photo");
        EXPECT_FALSE(question->presentingViewController()) << "the first question is gone";
        // Escape keeps the 300-wide photo, while "Don't save" and "Save" both open the 160-wide
        // one.
        EXPECT_EQ(photoSize().width, answer == UIKeyInputEscape ? 300u : 160u);
        ASSERT_TRUE(next->tapButtonForTesting("Don't save"));
        loop.advance(2);
        EXPECT_FALSE(shownAlert());
        modalManager()->dismissAllPresented();
        loop.advance(1);
    }
}

// ---- The Load menu's rows --------------------------------------------------------------------------

TEST_F(EditorPhotoPickGLTest, TheLoadMenuOffersTheCameraAndTheClipboardOnlyWhenThereAreSome)
{
    launch();
    using Titles = std::vector<std::vector<std::string>>;
    // With no camera and an empty clipboard, the menu has two sections of one row each.
    EXPECT_EQ(loadMenuTitles(), (Titles { { "Load photo" }, { "Load saved session" } }));
    auto camera = std::make_shared<ScriptedCameraSource>();
    CameraSource::setShared(camera);
    // Text on the board is not an image, so no clipboard section appears yet, while the camera row
    // does.
    board->setData({ "text/plain" }, { 'h', 'i' });
    EXPECT_EQ(loadMenuTitles(), (Titles { { "Load photo", "Take a photo" }, { "Load saved session" } }));
    // A camera this user may not open is still offered: its row leads to the permission page.
    camera->status = CameraAuthorizationStatus::Denied;
    EXPECT_EQ(loadMenuTitles(), (Titles { { "Load photo", "Take a photo" }, { "Load saved session" } }));
    camera->status = CameraAuthorizationStatus::Authorized;
    // A PNG among the offered types adds a third section holding the clipboard row.
    board->setData({ "text/plain", "image/png" }, pngOf(*makeTestPhoto(90, 60)));
    EXPECT_EQ(loadMenuTitles(), (Titles { { "Load photo", "Take a photo" }, { "Load saved session" }, { "Use clipboard image" } }));

    // The clipboard row loads the image.
    AnalyticsCapture analytics(folder.path());
    // The clipboard row is the first item of the last section; its action is run with a null menu.
    controller->loadMenuItems().back()->menuItems().front()->actionBlock()(nullptr);
    ASSERT_TRUE(runUntil([&] { return photoSize().width == 90; }));
    EXPECT_EQ(photoSize().height, 60u);
    // The event name is compared exactly as the editor records it.
    EXPECT_EQ(analytics.events(), (std::vector<std::string> { "startSesssionWithClipboardImage" }));
}

TEST_F(EditorPhotoPickGLTest, ClipboardBytesThatAreNoImageLoadNothing)
{
    launch();
    // 4096 bytes of one repeated value, labelled image/png; the label alone must not make them
    // load.
    board->setData({ "image/png" }, Data(4096, 0x89));
    controller->startSessionWithClipboardImage();
    loop.advance(1);
    EXPECT_FALSE(controller->editSession()->isReadyForDrawing());
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
}

} // namespace
