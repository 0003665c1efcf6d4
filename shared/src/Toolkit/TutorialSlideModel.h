#pragma once

#include <memory>
#include <string>

namespace platform {
class UIImage;
}

// One tutorial slide's data: its text and title, its movie and the poster shown until the movie
// is ready. Made by TutorialSlidesProvider.
class TutorialSlideModel {
public:
    static std::shared_ptr<TutorialSlideModel> init() { return std::make_shared<TutorialSlideModel>(); }

    bool moviePlaybackLoops = false;
    std::string slideText;
    std::string slideTitle;
    // A "file:" URL; empty when the bundle has no movie for the slide.
    std::string movieURL;
    // Null when the bundle has no readable poster for the slide.
    std::shared_ptr<platform::UIImage> posterFrameImage;
};
