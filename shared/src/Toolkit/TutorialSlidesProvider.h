#pragma once

#include "CGGeometry.h"
#include "Value.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class NSBundle;
class UIImage;
} // namespace platform

class TutorialSlideModel;

// Reads the tutorial's slides from a folder of the bundle: "slidesText" (localised when the
// active localisation has its own file) holds each slide's text and title, "slidesConfig" the
// number of slides the first launch shows before "Done"; "tutorialMovie_<i>.mov" and
// "tutorialPosterimage_<i>.jpg" are slide i's movie and poster. Bad files give fewer slides or
// empty texts, never a failure. Main thread.
class TutorialSlidesProvider {
public:
    // At most this many slides are read.
    static constexpr int64_t maximumSlides = 100;

    static std::shared_ptr<TutorialSlidesProvider> initWithBaseDirectory(const std::string& directory);
    // The same on a bundle of the caller's, which must outlive the provider.
    static std::shared_ptr<TutorialSlidesProvider> initWithBaseDirectory_bundle(const std::string& directory,
                                                                                const platform::NSBundle& bundle);
    // From the two files' contents, read by the same rules, without a bundle: no movies or
    // posters (the fuzz target).
    static std::shared_ptr<TutorialSlidesProvider> initWithSlidesText_slidesConfig(const std::string& slidesText,
                                                                                  const std::string& slidesConfig);

    const std::string& baseDir() const { return m_baseDir; }
    int64_t numSlides() const;
    // Within 0 … numSlides − 1 (0 without slides).
    int32_t numUnskippableSlides() const { return m_unskippableSlides; }
    // Null outside 0 … numSlides − 1.
    std::shared_ptr<TutorialSlideModel> slideModelForSlideAtIndex(int64_t index) const;
    // Slide i's title alone, without reading its poster; empty outside 0 … numSlides − 1.
    std::string slideTitleForSlideAtIndex(int64_t index) const;
    // Empty when the bundle has no such movie.
    std::string movieURLForSlideAtIndex(int64_t index) const;
    std::shared_ptr<platform::UIImage> posterFrameForSlideAtIndex(int64_t index) const;
    // The model without its poster, which the caller reads on its own (posterFrameAtPath).
    std::shared_ptr<TutorialSlideModel> slideModelWithoutPosterForSlideAtIndex(int64_t index) const;
    // Slide i's poster file; empty when the bundle has none.
    std::string posterPathForSlideAtIndex(int64_t index) const;
    // The poster file at `path` reduced (never enlarged) to fit `pixelSize` in its own proportions
    // (zero sides: its own size), as an image of `scale` pixels per point whose pixels are ready
    // to draw. Null, with a line in the log, for a file that is no intact picture of at most
    // `largestSide` pixels a side. Any thread: it reads the file and nothing else.
    static std::shared_ptr<platform::UIImage> posterFrameAtPath(const std::string& path, platform::CGSize pixelSize,
                                                                double scale, int64_t largestSide);
    // The directory, "/" and the name.
    std::string relativePathForFilename(const std::string& name) const;

private:
    TutorialSlidesProvider() = default;
    // Keeps the configured number within 0 … numSlides − 1; call once the slides are read.
    void setUnskippableSlides(int64_t configured);

    const platform::NSBundle* m_bundle = nullptr;
    std::string m_baseDir;
    platform::Value m_slideTextStrings; // the "slides" array, at most maximumSlides entries
    int32_t m_unskippableSlides = 0;
};
