#pragma once

#include "UIView.h"

#include <cstdint>
#include <functional>
#include <memory>

typedef struct _cairo_surface cairo_surface_t;

namespace platform {
class AVPlayer;
class CADisplayLink;
class NotificationObserverToken;
struct AVVideoFrame;
} // namespace platform

// A view that shows its player's movie, scaled to fit its bounds (black bars where the aspects
// differ), and can loop it. Frames are drawn on the display link, which runs only while the player
// plays: each display frame takes the newest frame due at the time that display frame shows (the
// link's target time) on the run loop's clock; frames that came due and were never shown are
// dropped and counted. Until the first frame the view draws nothing,
// so whatever lies behind it (the slide's poster) shows. The player is paused when the application
// resigns active or goes to the background. Used by the tutorial's slides. Main thread only.
class QMMoviePlayerView : public platform::UIView {
public:
    static constexpr const char* kPlayerReadyObservation = "kPlayerReadyObservation";

    static std::shared_ptr<QMMoviePlayerView> initWithFrame(platform::CGRect frame);
    ~QMMoviePlayerView() override;

    const std::shared_ptr<platform::AVPlayer>& player() const { return m_player; }
    // Ends the observations of the previous player, then installs this one (null: none). Another
    // player than the current one also clears the frame shown and the frame counts.
    void setPlayer(std::shared_ptr<platform::AVPlayer> player);
    bool playbackLoops() const { return m_playbackLoops; }
    // Looping: the player keeps its rate at the item's end and the view seeks back to zero;
    // otherwise the player pauses there.
    void setPlaybackLoops(bool loops);

    // Plays now when the player is ready, else once it is (never when it fails).
    void play();
    // Pauses when playing; a play still waiting for the player to be ready is called off.
    void pause();
    // Rate 0, back to the start; a play still waiting for the player to be ready is called off.
    // The frame shown goes (the counts stay): until the next play the view draws nothing, and
    // what lies behind it (the slide's poster, the movie's first frame) shows.
    void stop();
    // There is a player and its rate is not 0.
    bool isPlaying() const;

    // What was shown since the player was set: the frame on screen (null before the first), how
    // many frames have been drawn and how many came due and were skipped.
    const std::shared_ptr<const platform::AVVideoFrame>& currentFrame() const { return m_currentFrame; }
    int64_t framesShown() const { return m_framesShown; }
    int64_t framesDropped() const { return m_framesDropped; }
    // Benchmarks: told of each frame as it is drawn, with how late it is (the clock at that
    // display frame less the time the frame was due, in seconds; below 0 when it is drawn ahead
    // of a display frame still to come).
    using FramePresentationObserver = std::function<void(const platform::AVVideoFrame& frame, double lateness)>;
    void setFramePresentationObserver(FramePresentationObserver observer) { m_presentationObserver = std::move(observer); }

    // Whether the display link is running (tests).
    bool isPresenting() const;

    // Once a frame is shown: the picture and its bars fill the bounds, hiding the poster below.
    bool drawsEveryPixelOpaque() const override;
    void drawRect(cairo_t* cr, platform::CGRect rect) override;
    void layoutSubviews() override;

private:
    explicit QMMoviePlayerView(platform::CGRect frame);

    struct SurfaceDeleter {
        void operator()(cairo_surface_t* surface) const;
    };

    void endPlayObservations();
    void playerStatusChanged();
    void itemDidPlayToEnd();
    void rewound();
    void updateDisplayLink();
    // Shows the frame due at `targetUptime`, when the display shows what is drawn now.
    void displayFrame(double targetUptime);
    // `passStart`: the item time the frame's pass starts at (the duration for the next pass's
    // frames, shown before the end is reported).
    void present(std::shared_ptr<const platform::AVVideoFrame> frame, double passStart = 0);
    void clearFrame();
    // The movie's size in pixels as drawn: the player's presentation size once known, else the
    // current frame's; zero when neither is.
    platform::CGSize movieAspectSize() const;
    void tellPlayerOutputSize();

    std::shared_ptr<platform::AVPlayer> m_player;
    bool m_playbackLoops = false;
    // The observation of the player's status while play waits for it to be ready.
    std::unique_ptr<platform::NotificationObserverToken> m_readyObservation;
    // The end of the current item, observed from play on.
    std::unique_ptr<platform::NotificationObserverToken> m_itemEndObservation;
    // The player's rate, which starts and stops the display link.
    std::unique_ptr<platform::NotificationObserverToken> m_rateObservation;
    std::unique_ptr<platform::NotificationObserverToken> m_resignActiveObservation;
    std::unique_ptr<platform::NotificationObserverToken> m_backgroundObservation;
    std::shared_ptr<platform::CADisplayLink> m_displayLink;

    std::shared_ptr<const platform::AVVideoFrame> m_currentFrame;
    // Drawn straight from m_currentFrame's pixels (no copy); declared after it, so it goes first.
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> m_currentSurface;
    // The index the next frame has when none is skipped: one past the last shown, or 0 after the
    // view rewound the player.
    int64_t m_expectedIndex = 0;
    bool m_showsNextPass = false; // a frame of the next pass is on screen; the end is still to come
    int64_t m_framesShown = 0;
    int64_t m_framesDropped = 0;
    bool m_loggedUndrawableFrame = false; // once per player: a broken decoder repeats itself
    FramePresentationObserver m_presentationObserver;
};
