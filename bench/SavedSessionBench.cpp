// Writing a session folder for a 24-megapixel photo on the synchronous road (as a save before a
// copy into the saved sessions makes it), and reading it back as a restore does. The folder holds
// a 2048-side colour texture (JPEG picture), a 4096 x 3072 mask (run-length file), the camera
// file's byte copy (about 9 MB) with its metadata, a preview PNG, the settings archive and the
// property list. The write includes the mask checkpoint the save takes; the read ends with the
// texture uploaded and the mask restored (glFinish). Needs its own GL context.
#include "BenchPhotos.h"
#include "DiskCachedImage.h"
#include "GLBenchmarkMain.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "MaskSnapshot.h"
#include "NSFileManager.h"
#include "PhotoLikePixels.h"
#include "SingleChannelTexture.h"
#include "TavricSavedSession.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kTextureSide = 2048;
const QMSize kContent { 2048, 1365 };
const QMSize kMask { 4096, 3072 };

struct Inputs {
    std::shared_ptr<ImageTexture> texture;
    std::shared_ptr<SingleChannelTexture> mask;
    std::shared_ptr<DiskCachedImage> original;
    std::shared_ptr<platform::Image> preview;
    std::shared_ptr<ImageManipSettings> settings;
};

Inputs& inputs()
{
    static Inputs made = [] {
        Inputs in;
        platform::Data pixels(kTextureSide * kTextureSide * 4);
        fillPhotoLikePixels(pixels.data(), kTextureSide, kTextureSide);
        in.texture = ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
            pixels.data(), kTextureSide, kTextureSide, kContent, GL_RGBA, false);
        in.texture->setHasNoAlpha(true);
        // A mask as painting leaves it: grey with a few coloured regions and soft edges.
        platform::Data mask(kMask.width * kMask.height, 255);
        for (uint64_t y = kMask.height / 5; y < kMask.height * 3 / 5; ++y)
            for (uint64_t x = kMask.width / 4; x < kMask.width * 2 / 3; ++x)
                mask[y * kMask.width + x] = x < kMask.width / 2 ? 0 : uint8_t((x * 3 + y) & 0xFF);
        in.mask = SingleChannelTexture::initWithContentSize(kMask);
        in.mask->setPixelsWithPointer_length_pixelFormat_pixelType(mask.data(), int64_t(mask.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
        const bench_photos::Photo* photo = bench_photos::photo(bench_photos::Kind::Camera24MP);
        platform::Value metadata = DiskCachedImage::metaDataInImageData(
            platform::NSFileManager::defaultManager().contentsAtPath(photo->path).value_or(platform::Data {}));
        in.original = DiskCachedImage::initWithImageFileAtPath_andMetadata(photo->path, metadata);
        std::vector<uint8_t> preview(592 * 396 * 4);
        fillPhotoLikePixels(preview.data(), 592, 396);
        in.preview = platform::Image::imageWithPixels(592, 396, std::move(preview), platform::ImageAlphaInfo::NoneSkipLast);
        in.settings = ImageManipSettings::init();
        return in;
    }();
    return made;
}

std::string sessionFolder()
{
    static const std::string path = [] {
        const std::string made = platform::NSTemporaryDirectory() + "bench-session";
        platform::NSFileManager::defaultManager().createDirectoryAtPath(made, true);
        return made;
    }();
    return path;
}

void writeFolder()
{
    Inputs& in = inputs();
    auto session = TavricSavedSession::initWithSaveDir(sessionFolder());
    session->setPreview(in.preview);
    session->setColorImageTexture_allowAsyncWriting(*in.texture, false);
    session->setBlendMaskTextureSize(in.mask->contentSize());
    auto checkpoint = MaskSnapshot::initWithUndoStackSize_mask(0, *in.mask);
    session->setMaskSnapshot(*checkpoint);
    session->setDiskCachedImage(in.original);
    session->setManipSettings(in.settings);
    session->setAppVersion("bench");
    session->setCreationDate(platform::Date { 800000000 });
}

double folderBytes()
{
    double total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sessionFolder()))
        total += double(entry.file_size());
    return total;
}

void BM_WriteSessionFolder(benchmark::State& state)
{
    if (!inputs().original) {
        state.SkipWithError("no camera photo");
        return;
    }
    for (auto _ : state)
        writeFolder();
    state.counters["folder MB"] = folderBytes() / 1e6;
}
BENCHMARK(BM_WriteSessionFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadSessionFolder(benchmark::State& state)
{
    if (!inputs().original) {
        state.SkipWithError("no camera photo");
        return;
    }
    writeFolder();
    for (auto _ : state) {
        auto session = TavricSavedSession::initWithSaveDir(sessionFolder());
        auto texture = session->colorImageTexture();
        auto original = session->diskCachedImage();
        auto mask = SingleChannelTexture::initWithContentSize(session->blendMaskTextureSize());
        platform::Error error;
        const bool restored = session->sessionFormatVersion() >= 3 && session->maskSnapshot()->restoreToTexture_error(mask, &error);
        auto settings = session->manipSettings();
        auto preview = session->preview();
        glFinish();
        if (!texture || !original || !restored || !settings || !preview) {
            state.SkipWithError("the folder does not read back");
            break;
        }
    }
}
BENCHMARK(BM_ReadSessionFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const int result = runBenchmarksWithGLContext(argc, argv);
    platform::NSFileManager::defaultManager().removeItemAtPath(sessionFolder());
    bench_photos::removeAll();
    return result;
}
