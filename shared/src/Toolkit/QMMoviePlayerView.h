#pragma once

#include "UIView.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class AVPlayer;
class CADisplayLink;
class NotificationObserverToken;
struct AVVideoFrame;
} // namespace platform

// A view that shows its player's movie, scaled to fill its bounds, and can loop it. Frames are
// drawn on the display link, which runs only while the player plays: each display frame takes
// the newest frame due on the run loop's clock; frames that came due and were never shown are
// dropped and counted. The player is paused when the application resigns active or goes to the
// background. Used by the tutorial's slides. Main thread only.
class QMMoviePlayerView : public platform::UIView {
public:
    static constexpr const char* kPlayerReadyObservation = "kPlayerReadyObservation";

    static std::shared_ptr<QMMoviePlayerView> initWithFrame(platform::CGRect frame);
    ~QMMoviePlayerView() override;

    const std::shared_ptr<platform::AVPlayer>& player() const { return m_player; }
    // Ends the observations of the previous player, then installs this one (null: none).
    void setPlayer(std::shared_ptr<platform::AVPlayer> player);
    bool playbackLoops() const { return m_playbackLoops; }
    // Looping: the player keeps its rate at the item's end and the view seeks back to zero;
    // otherwise the player pauses there.
    void setPlaybackLoops(bool loops);

    // Plays now when the player is ready, else once it is.
    void play();
    // Pauses when playing.
    void pause();
    // Rate 0, back to the start.
    void stop();
    // There is a player and its rate is not 0.
    bool isPlaying() const;

    // What was shown: the frame on screen (null before the first), how many frames have been
    // drawn and how many came due and were skipped.
    const std::shared_ptr<const platform::AVVideoFrame>& currentFrame() const { return m_currentFrame; }
    int64_t framesShown() const { return m_framesShown; }
    int64_t framesDropped() const { return m_framesDropped; }
    // Benchmarks: told of each frame as it is drawn, with how late it is (the play position at
    // that display frame less the frame's own time, in seconds).
    using FramePresentationObserver = std::function<void(const platform::AVVideoFrame& frame, double lateness)>;
    void setFramePresentationObserver(FramePresentationObserver observer) { m_presentationObserver = std::move(observer); }

    void drawRect(cairo_t* cr, platform::CGRect rect) override;
    void layoutSubviews() override;

private:
    explicit QMMoviePlayerView(platform::CGRect frame);

    std::shared_ptr<platform::AVPlayer> m_player;
    bool m_playbackLoops = false;
    std::shared_ptr<const platform::AVVideoFrame> m_currentFrame;
    int64_t m_framesShown = 0;
    int64_t m_framesDropped = 0;
    FramePresentationObserver m_presentationObserver;
};
