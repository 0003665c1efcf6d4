#include "X11ClipboardOwner.h"
#include "X11PasteboardSource.h"

#include "Clock.h"
#include "Image.h"
#include "ImageDecoder.h"
#include "ImageEncoder.h"
#include "RunLoop.h"
#include "TestClipboardOwner.h"
#include "TestSupport.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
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

} // namespace
