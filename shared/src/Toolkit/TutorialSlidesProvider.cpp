#include "TutorialSlidesProvider.h"

#include "AVPlayer.h"
#include "FileURL.h"
#include "ImageDecoder.h"
#include "ImageDrawing.h"
#include "ImageSource.h"
#include "NSBundle.h"
#include "NSBundleAdditions.h"
#include "NSJSONSerialization.h"
#include "RegularFileReading.h"
#include "SystemLog.h"
#include "TutorialSlideModel.h"
#include "UIImage.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>

namespace {

constexpr std::string_view logCategory = "tutorial";

// The texts are a few kilobytes; anything near this is not one of ours.
constexpr uint64_t maximumTextFileSize = 1 << 20;
// A poster is one 1024 x 768 JPEG frame, well under a megabyte; the margin allows better quality.
constexpr uint64_t maximumPosterFileSize = 16 << 20;

std::optional<platform::Value> parseJSON(std::span<const uint8_t> bytes, std::string* failure)
{
    if (bytes.size() > maximumTextFileSize) {
        *failure = "is larger than " + std::to_string(maximumTextFileSize) + " bytes";
        return std::nullopt;
    }
    platform::Error error;
    auto value = platform::NSJSONSerialization::JSONObjectWithData(bytes, &error);
    if (!value) {
        *failure = "is not JSON";
        return std::nullopt;
    }
    return value;
}

// The "slides" array of a slidesText document, cut to the first maximumSlides entries; nothing
// when the document does not have that shape.
std::optional<platform::Value> slidesOfText(std::span<const uint8_t> bytes, std::string* failure)
{
    auto root = parseJSON(bytes, failure);
    if (!root)
        return std::nullopt;
    if (!root->isDictionary()) {
        *failure = "is not a JSON object";
        return std::nullopt;
    }
    const platform::Value& slides = (*root)["slides"];
    const platform::ValueArray* entries = slides.asArray();
    if (!entries) {
        *failure = "has no \"slides\" array";
        return std::nullopt;
    }
    const size_t count = std::min<size_t>(entries->size(), size_t(TutorialSlidesProvider::maximumSlides));
    return platform::Value(platform::ValueArray(entries->begin(), entries->begin() + ptrdiff_t(count)));
}

// The value under "numUnskippableSlides", read as the platform reads an integer from any value
// (a number truncated, a numeric string parsed); 0 when the document or the key is missing.
int64_t unskippableSlidesOfConfig(std::span<const uint8_t> bytes, std::string* failure)
{
    const auto root = parseJSON(bytes, failure);
    if (!root)
        return 0;
    if (!root->isDictionary()) {
        *failure = "is not a JSON object";
        return 0;
    }
    return (*root)["numUnskippableSlides"].integerValue();
}

std::optional<platform::Data> readTextFile(const std::string& path, std::string* failure)
{
    return platform::readRegularFileAtPath(path, maximumTextFileSize, failure);
}

std::optional<platform::Value> slidesOfFile(const std::string& path, std::string* failure)
{
    const auto bytes = readTextFile(path, failure);
    if (!bytes)
        return std::nullopt;
    return slidesOfText(*bytes, failure);
}

std::span<const uint8_t> bytesOf(const std::string& text)
{
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}

std::string stringUnderKey(const platform::Value& entry, const std::string& key)
{
    if (const std::string* text = entry[key].asString())
        return *text;
    return {};
}

} // namespace

std::shared_ptr<TutorialSlidesProvider> TutorialSlidesProvider::initWithBaseDirectory(const std::string& directory)
{
    return initWithBaseDirectory_bundle(directory, platform::NSBundle::mainBundle());
}

std::shared_ptr<TutorialSlidesProvider> TutorialSlidesProvider::initWithBaseDirectory_bundle(
    const std::string& directory, const platform::NSBundle& bundle)
{
    std::shared_ptr<TutorialSlidesProvider> provider(new TutorialSlidesProvider);
    provider->m_bundle = &bundle;
    provider->m_baseDir = directory;

    std::optional<platform::Value> slides;
    const auto textPath
        = NSBundleAdditions::qmPathForLocalizedResource_ofType_inDirectory(bundle, "slidesText", "json", directory);
    if (textPath) {
        std::string failure;
        slides = slidesOfFile(*textPath, &failure);
        if (!slides) {
            // A damaged translation should not cost the user the tutorial: the plain file has
            // the same slides in the development language.
            const auto plainPath = bundle.pathForResource("slidesText", "json", directory);
            if (plainPath && *plainPath != *textPath) {
                platform::SystemLog::error(logCategory, "TutorialSlidesProvider: ", *textPath, " ", failure,
                                           "; using ", *plainPath);
                slides = slidesOfFile(*plainPath, &failure);
                if (!slides)
                    platform::SystemLog::error(logCategory, "TutorialSlidesProvider: ", *plainPath, " ", failure,
                                               "; no slides");
            } else {
                platform::SystemLog::error(logCategory, "TutorialSlidesProvider: ", *textPath, " ", failure,
                                           "; no slides");
            }
        }
    }
    if (slides)
        provider->m_slideTextStrings = std::move(*slides);

    int64_t unskippable = 0;
    if (const auto configPath = bundle.pathForResource("slidesConfig", "json", directory)) {
        std::string failure;
        if (const auto bytes = readTextFile(*configPath, &failure))
            unskippable = unskippableSlidesOfConfig(*bytes, &failure);
        if (!failure.empty())
            platform::SystemLog::error(logCategory, "TutorialSlidesProvider: ", *configPath, " ", failure);
    }
    provider->setUnskippableSlides(unskippable);
    return provider;
}

std::shared_ptr<TutorialSlidesProvider> TutorialSlidesProvider::initWithSlidesText_slidesConfig(
    const std::string& slidesText, const std::string& slidesConfig)
{
    std::shared_ptr<TutorialSlidesProvider> provider(new TutorialSlidesProvider);
    std::string failure;
    if (auto slides = slidesOfText(bytesOf(slidesText), &failure))
        provider->m_slideTextStrings = std::move(*slides);
    provider->setUnskippableSlides(unskippableSlidesOfConfig(bytesOf(slidesConfig), &failure));
    return provider;
}

void TutorialSlidesProvider::setUnskippableSlides(int64_t configured)
{
    // At or above the number of slides, "Done" would never be offered and the first launch could
    // not end; a negative number means none.
    const int64_t slides = numSlides();
    const int64_t clamped = slides == 0 ? 0 : std::clamp<int64_t>(configured, 0, slides - 1);
    if (clamped != configured)
        platform::SystemLog::notice(logCategory, "TutorialSlidesProvider: numUnskippableSlides ",
                                    std::to_string(configured), " is outside 0 to ",
                                    std::to_string(std::max<int64_t>(slides - 1, 0)), "; ", std::to_string(clamped),
                                    " is used");
    m_unskippableSlides = int32_t(clamped);
}

int64_t TutorialSlidesProvider::numSlides() const
{
    return int64_t(m_slideTextStrings.count());
}

std::shared_ptr<TutorialSlideModel> TutorialSlidesProvider::slideModelForSlideAtIndex(int64_t index) const
{
    auto model = slideModelWithoutPosterForSlideAtIndex(index);
    if (model)
        model->posterFrameImage = posterFrameForSlideAtIndex(index);
    return model;
}

std::shared_ptr<TutorialSlideModel> TutorialSlidesProvider::slideModelWithoutPosterForSlideAtIndex(int64_t index) const
{
    if (index < 0 || index >= numSlides())
        return nullptr;
    // An entry of the wrong shape still makes a slide, so that slide i keeps movie i.
    const platform::Value& entry = m_slideTextStrings.at(size_t(index));
    auto model = TutorialSlideModel::init();
    model->slideText = stringUnderKey(entry, "text");
    model->slideTitle = slideTitleForSlideAtIndex(index);
    model->movieURL = movieURLForSlideAtIndex(index);
    model->moviePlaybackLoops = true;
    return model;
}

std::string TutorialSlidesProvider::slideTitleForSlideAtIndex(int64_t index) const
{
    if (index < 0 || index >= numSlides())
        return {};
    return stringUnderKey(m_slideTextStrings.at(size_t(index)), "title");
}

std::string TutorialSlidesProvider::movieURLForSlideAtIndex(int64_t index) const
{
    if (!m_bundle || index < 0)
        return {};
    const auto path = m_bundle->pathForResource("tutorialMovie_" + std::to_string(index), "mov", m_baseDir);
    if (!path)
        return {};
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(*path, error);
    if (error)
        return {};
    return platform::fileURLWithPath(absolute.lexically_normal().string());
}

std::shared_ptr<platform::UIImage> TutorialSlidesProvider::posterFrameForSlideAtIndex(int64_t index) const
{
    const std::string path = posterPathForSlideAtIndex(index);
    return path.empty() ? nullptr : posterFrameAtPath(path, {}, 1, platform::AVPlayer::maximumVideoDimension());
}

std::string TutorialSlidesProvider::posterPathForSlideAtIndex(int64_t index) const
{
    if (!m_bundle || index < 0)
        return {};
    return m_bundle->pathForResource("tutorialPosterimage_" + std::to_string(index), "jpg", m_baseDir).value_or("");
}

std::shared_ptr<platform::UIImage> TutorialSlidesProvider::posterFrameAtPath(const std::string& path,
                                                                              platform::CGSize pixelSize, double scale,
                                                                              int64_t largestSide)
{
    std::string failure;
    const auto bytes = platform::readRegularFileAtPath(path, maximumPosterFileSize, &failure);
    if (!bytes) {
        platform::SystemLog::error(logCategory, "TutorialSlidesProvider: poster ", path, " ", failure);
        return nullptr;
    }
    // A poster is its movie's first frame, so it is bounded as the movie is; checked on the
    // header so that a file claiming a huge picture is refused before any pixels are allocated.
    const platform::Value properties = platform::ImageSource::propertiesOfFirstImageInData(*bytes);
    const int64_t width = properties["PixelWidth"].integerValue();
    const int64_t height = properties["PixelHeight"].integerValue();
    if (width <= 0 || height <= 0 || width > largestSide || height > largestSide) {
        platform::SystemLog::error(logCategory, "TutorialSlidesProvider: poster ", path, " is not a picture of at most ",
                                   std::to_string(largestSide), " pixels a side");
        return nullptr;
    }
    // A cut-off poster would show a grey band until the movie is ready; better none.
    auto image = platform::ImageDecoder::intactImageWithData(*bytes);
    if (!image)
        return nullptr;
    // Drawn at the size it shows, the poster is copied, not filtered, on every frame of a page turn.
    const platform::UprightSize upright = platform::uprightSizeOfImage(*image);
    const double fit = pixelSize.width > 0 && pixelSize.height > 0
        ? std::min({ 1.0, pixelSize.width / upright.width, pixelSize.height / upright.height })
        : 1.0;
    if (fit < 1) {
        const auto reducedWidth = uint32_t(std::max<long>(1, std::lround(upright.width * fit)));
        const auto reducedHeight = uint32_t(std::max<long>(1, std::lround(upright.height * fit)));
        if (auto reduced = platform::uprightImageAtSize(image, reducedWidth, reducedHeight))
            image = std::move(reduced);
    }
    // Held as drawing's pixels alone: three slides' posters are alive at a time.
    return platform::UIImage::imageForDrawingWithCGImage_scale_orientation(image, scale > 0 ? scale : 1, image->orientation());
}

std::string TutorialSlidesProvider::relativePathForFilename(const std::string& name) const
{
    return m_baseDir + "/" + name;
}
