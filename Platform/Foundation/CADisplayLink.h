#pragma once

#include <functional>
#include <memory>

namespace platform {

class NSTimer;
class RunLoop;

// A per-frame callback at 60 Hz on the run loop, the stand-in for the screen's display link: the
// canvas drives its animations with one. It calls its block once a frame (every 1/60 s of clock
// uptime) from addToRunLoop until invalidate, except while paused. Main thread only.
//
// The run loop does not keep a display link alive: its owner does, and a link that is destroyed
// stops calling.
class CADisplayLink : public std::enable_shared_from_this<CADisplayLink> {
    struct Passkey { };

public:
    using Block = std::function<void(CADisplayLink&)>;

    static constexpr double frameInterval = 1.0 / 60.0;

    static std::shared_ptr<CADisplayLink> displayLinkWithBlock(Block block);

    // Starts the frames (unless paused). The links running tick together, on the display's frames:
    // a link that starts while others run ticks with them from their next frame on; one that
    // starts alone has its first frame one frame interval from now.
    void addToRunLoop(RunLoop& runLoop);
    // Stops the frames for good and releases the block; safe from inside the block.
    void invalidate();
    bool isValid() const { return !m_invalidated; }

    bool isPaused() const { return m_paused; }
    // A paused link calls nothing; on resuming, the next frame comes as when it was added.
    void setPaused(bool paused);

    // The uptime of the frame being drawn (inside the block, the current frame), 0 before the first.
    double timestamp() const { return m_timestamp; }
    // The uptime of the frame after this one.
    double targetTimestamp() const { return m_timestamp + frameInterval; }
    double duration() const { return frameInterval; }
    // When what is drawn in this frame is on screen: the target frame, or the first frame after
    // the presenter's delay (noted below) when drawing and presenting take longer than a frame.
    double presentationTimestamp() const;

    // The presenter (the window host) notes how long each frame took from its request to being
    // on screen; the longest of the last presentationDelaySamples counts, so that quick frames
    // between slow ones do not make the next slow one late, nor move the frames shown back and
    // forth (a movie would skip a frame at each move forward). Nothing noted (headless): frames
    // show at the target frame. Main thread.
    static constexpr int presentationDelaySamples = 16;
    static void notePresentationDelay(double seconds);
    static double presentationDelay();
    static void forgetPresentationDelays();

    CADisplayLink(Passkey, Block block);
    ~CADisplayLink();
    CADisplayLink(const CADisplayLink&) = delete;
    CADisplayLink& operator=(const CADisplayLink&) = delete;

private:
    void updateTimer();
    void frame(NSTimer& timer);

    // Shared so that invalidating from inside the block leaves the running closure alive.
    std::shared_ptr<Block> m_block;
    RunLoop* m_runLoop = nullptr; // the main loop, which lives as long as the process
    std::shared_ptr<NSTimer> m_timer; // present exactly while frames are running
    bool m_paused = false;
    bool m_invalidated = false;
    double m_timestamp = 0;
};

} // namespace platform
