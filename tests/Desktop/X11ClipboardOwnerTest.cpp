#include "X11ClipboardOwner.h"
#include "X11PasteboardSource.h"

#include "Clock.h"
#include "Image.h"
#include "ImageDecoder.h"
#include "ImageDrawing.h"
#include "ImageEncoder.h"
#include "RunLoop.h"
#include "JPEGTestSupport.h"
#include "TestClipboardOwner.h"
#include "TestSupport.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <fstream>
#include <iterator>

using namespace platform;
using tavric::test::TestClipboardOwner;

namespace {

bool runUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 400 && !condition(); ++i)
        RunLoop::main().runOnce(0.05);
    return condition();
}

// A noisy photo-sized JPEG: well over one INCR chunk, as a real export is.
std::vector<uint8_t> noisyJPEG(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> rgbx(uint64_t(width) * height * 4);
    uint32_t seed = 12345;
    for (size_t i = 0; i < rgbx.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        rgbx[i] = uint8_t(((i / 4) % width) / 4 + (seed >> 26));
    }
    auto jpeg = ImageEncoder::JPEGRepresentation(rgbx.data(), width, height, uint64_t(width) * 4, EncoderPixelLayout::RGBXSkipLast, 0.95f);
    return jpeg ? std::move(*jpeg) : std::vector<uint8_t>();
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class X11ClipboardOwnerTest : public testing::Test {
protected:
    void SetUp() override
    {
        static xcb_connection_t* keepServer = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(keepServer));
        Clock::setCurrent(std::make_shared<VirtualClock>());
        if (std::system("command -v xclip >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xclip is not installed";
    }
    // What `xclip -o` prints for the target, and whether it succeeded.
    bool xclipOut(const std::string& target, std::vector<uint8_t>& bytes)
    {
        const auto path = folder / "out";
        const std::string command = "xclip -selection clipboard -t " + target + " -o > '" + path.string() + "' 2>/dev/null";
        const bool ok = std::system(command.c_str()) == 0;
        bytes = fileBytes(path);
        return ok;
    }

    tavric::test::TemporaryFolder folder;
};

// The program's copy, as another program pastes it: TARGETS name the JPEG and PNG; the JPEG comes
// back byte for byte and the PNG is the same picture at the same size, both by INCR; the PNG is
// made once however often it is asked for; other targets are refused.
TEST_F(X11ClipboardOwnerTest, AnotherProgramPastesTheJPEGOrAPNGMadeOnce)
{
    auto source = X11PasteboardSource::create();
    ASSERT_TRUE(source);
    const auto jpeg = noisyJPEG(900, 600);
    ASSERT_GT(jpeg.size(), 256u * 1024) << "the transfer must go by INCR";
    ASSERT_TRUE(source->writeDataForType("image/jpeg", jpeg));
    auto* owner = source->clipboardOwner();
    ASSERT_TRUE(owner && owner->ownsClipboard());

    std::vector<uint8_t> out;
    ASSERT_TRUE(xclipOut("TARGETS", out));
    const std::string targets(out.begin(), out.end());
    EXPECT_NE(targets.find("image/jpeg"), std::string::npos) << targets;
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_EQ(owner->pngConversions(), 0u) << "nothing converted until a PNG is asked for";

    ASSERT_TRUE(xclipOut("image/jpeg", out));
    EXPECT_EQ(out, jpeg);
    ASSERT_TRUE(xclipOut("image/png", out));
    ASSERT_GT(out.size(), 8u);
    EXPECT_EQ(std::string(out.begin() + 1, out.begin() + 4), "PNG");
    auto picture = ImageDecoder::imageWithData(out);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelWidth(), 900u);
    EXPECT_EQ(picture->pixelHeight(), 600u);
    const auto firstPNG = out;
    EXPECT_GE(owner->incrementalTransfers(), 2u);

    // Many requests for the PNG (the program's own reader among them) are answered from one copy.
    for (int i = 0; i < 20; ++i) {
        std::optional<std::vector<uint8_t>> read;
        bool done = false;
        source->requestDataForType("image/png", [&](std::optional<std::vector<uint8_t>> bytes) {
            read = std::move(bytes);
            done = true;
        });
        ASSERT_TRUE(runUntil([&] { return done; }));
        ASSERT_EQ(read, firstPNG);
    }
    EXPECT_EQ(owner->pngConversions(), 1u);

    const uint64_t refusedBefore = owner->requestsRefused();
    EXPECT_FALSE(xclipOut("text/plain", out));
    EXPECT_FALSE(xclipOut("image/gif", out));
    EXPECT_EQ(owner->requestsRefused(), refusedBefore + 2);

    // Another program's copy takes the clipboard; what we held is let go.
    {
        TestClipboardOwner successor(TestClipboardOwner::Behaviour::Answer, { { "text/plain", { 'h', 'i' } } });
        ASSERT_TRUE(runUntil([&] { return !owner->ownsClipboard(); }));
    }
    EXPECT_FALSE(source->handOverToClipboardManager(0.1)) << "nothing of ours to keep";
}

// The PNG a program gets is, byte for byte, the encoder's PNG of the decoded picture drawn
// upright, for a photo stored turned as cameras store it too: it is made a band of upright rows at
// a time and sent as it is made, and the bands must not show.
TEST_F(X11ClipboardOwnerTest, ThePNGIsTheUprightPictureEncodedOnce)
{
    auto source = X11PasteboardSource::create();
    ASSERT_TRUE(source);
    const uint32_t width = 700, height = 450; // neither side a multiple of the bands
    std::vector<uint8_t> noisy(uint64_t(width) * height * 4);
    uint32_t seed = 99;
    for (size_t i = 0; i < noisy.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        noisy[i] = uint8_t(((i / 4) % width) / 3 + (seed >> 27));
    }
    for (int orientation : { 0, 6, 3 }) {
        SCOPED_TRACE(orientation);
        const auto path = folder / ("photo" + std::to_string(orientation) + ".jpg");
        tavric::test::TestJPEGOptions options;
        options.exifOrientation = orientation;
        ASSERT_TRUE(tavric::test::writeTestJPEG(path, width, height, noisy, options));
        const auto jpeg = fileBytes(path);
        ASSERT_TRUE(source->writeDataForType("image/jpeg", jpeg));

        auto decoded = ImageDecoder::imageWithData(jpeg);
        ASSERT_TRUE(decoded);
        const UprightSize size = uprightSizeOfImage(*decoded);
        std::vector<uint8_t> upright(uint64_t(size.width) * size.height * 4);
        ASSERT_TRUE(drawImageUpright(*decoded, upright.data(), uint64_t(size.width) * 4, size.width, size.height));
        const auto expected = ImageEncoder::PNGRepresentation(upright.data(), size.width, size.height, uint64_t(size.width) * 4,
                                                              EncoderPixelLayout::RGBXSkipLast, 3);
        ASSERT_TRUE(expected);
        EXPECT_EQ(size.width, orientation == 6 ? height : width);

        std::vector<uint8_t> out;
        ASSERT_TRUE(xclipOut("image/png", out));
        EXPECT_TRUE(out == *expected) << out.size() << " bytes, expected " << expected->size();
    }
    EXPECT_EQ(source->clipboardOwner()->pngConversions(), 3u);
}

// A clipboard manager: it owns CLIPBOARD_MANAGER and, asked to SAVE_TARGETS, reads the
// clipboard's JPEG into a window of its own before it answers, as a real manager copies the data.
class FakeClipboardManager {
public:
    FakeClipboardManager()
    {
        xcb = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
        window = xcb_generate_id(xcb);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(xcb, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        manager = atom("CLIPBOARD_MANAGER");
        saveTargets = atom("SAVE_TARGETS");
        clipboard = atom("CLIPBOARD");
        jpeg = atom("image/jpeg");
        kept = atom("KEPT");
        xcb_set_selection_owner(xcb, window, manager, XCB_CURRENT_TIME);
        // A round trip: the server has made us the manager before any other client asks.
        std::free(xcb_get_selection_owner_reply(xcb, xcb_get_selection_owner(xcb, manager), nullptr));
        thread = std::thread([this] { run(); });
    }
    ~FakeClipboardManager()
    {
        stop = true;
        thread.join();
        xcb_disconnect(xcb);
    }
    std::vector<uint8_t> keptBytes() const
    {
        std::lock_guard lock(mutex);
        return bytes;
    }

private:
    xcb_atom_t atom(const std::string& name)
    {
        auto* reply = xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 0, uint16_t(name.size()), name.data()), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }
    void run()
    {
        std::optional<xcb_selection_request_event_t> saving;
        pollfd fd { xcb_get_file_descriptor(xcb), POLLIN, 0 };
        while (!stop) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
                const uint8_t type = event->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST) {
                    const auto& request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
                    if (request.selection == manager && request.target == saveTargets) {
                        saving = request;
                        xcb_convert_selection(xcb, window, clipboard, jpeg, kept, XCB_CURRENT_TIME);
                    }
                } else if (type == XCB_SELECTION_NOTIFY && saving) {
                    const auto& notice = *reinterpret_cast<xcb_selection_notify_event_t*>(event);
                    if (notice.property != XCB_ATOM_NONE) {
                        auto* reply = xcb_get_property_reply(xcb, xcb_get_property(xcb, 1, window, kept, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
                        if (reply) {
                            const auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply));
                            std::lock_guard lock(mutex);
                            bytes.assign(value, value + xcb_get_property_value_length(reply));
                            std::free(reply);
                        }
                    }
                    xcb_selection_notify_event_t answer {};
                    answer.response_type = XCB_SELECTION_NOTIFY;
                    answer.requestor = saving->requestor;
                    answer.selection = manager;
                    answer.target = saveTargets;
                    answer.property = saving->property;
                    xcb_send_event(xcb, 0, saving->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&answer));
                    saving.reset();
                }
                std::free(event);
            }
            xcb_flush(xcb);
            ::poll(&fd, 1, 20);
        }
    }

    xcb_connection_t* xcb = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t manager = 0, saveTargets = 0, clipboard = 0, jpeg = 0, kept = 0;
    mutable std::mutex mutex;
    std::vector<uint8_t> bytes;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// At quit the copy is handed to a clipboard manager when one runs, and served until it has it.
TEST_F(X11ClipboardOwnerTest, AtQuitAClipboardManagerIsAskedToKeepTheCopy)
{
    auto owner = X11ClipboardOwner::create();
    ASSERT_TRUE(owner);
    const auto jpeg = noisyJPEG(64, 48);
    ASSERT_TRUE(owner->offer("image/jpeg", jpeg));
    EXPECT_FALSE(owner->handOverToClipboardManager(0.5)) << "no manager runs";
    FakeClipboardManager manager;
    EXPECT_TRUE(owner->handOverToClipboardManager(30));
    EXPECT_EQ(manager.keptBytes(), jpeg);
}

} // namespace
