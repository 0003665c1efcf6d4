// The tutorial's two resource texts, "slidesText" and "slidesConfig", come from the bundle, where a
// translation or a packaging fault can leave anything. The input holds both, split at the first
// NUL byte (no NUL: all of it is the slides text and the configuration is empty). Whatever they
// hold, the provider must give at most its maximum of slides, an unskippable count below the
// number of slides, and a model for every slide and none outside.
#include "TutorialSlideModel.h"
#include "TutorialSlidesProvider.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string slidesText(input.substr(0, split));
    const std::string slidesConfig(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));

    const auto provider = TutorialSlidesProvider::initWithSlidesText_slidesConfig(slidesText, slidesConfig);
    const int64_t slides = provider->numSlides();
    const int32_t unskippable = provider->numUnskippableSlides();
    if (slides < 0 || slides > TutorialSlidesProvider::maximumSlides)
        std::abort();
    if (unskippable < 0 || (slides == 0 ? unskippable != 0 : unskippable >= slides))
        std::abort();
    size_t textBytes = 0;
    for (int64_t i = 0; i < slides; ++i) {
        const auto model = provider->slideModelForSlideAtIndex(i);
        if (!model || !model->movieURL.empty() || model->posterFrameImage || !model->moviePlaybackLoops)
            std::abort();
        textBytes += model->slideText.size() + model->slideTitle.size();
    }
    if (textBytes > slidesText.size())
        std::abort();
    if (provider->slideModelForSlideAtIndex(-1) || provider->slideModelForSlideAtIndex(slides))
        std::abort();
    return 0;
}
