#include "FFmpegMoviePlayer.h"

#include "AVFoundationErrors.h"
#include "AVVideoFrame.h"
#include "Clock.h"
#include "DispatchQueue.h"
#include "FFmpegMovieDecoder.h"
#include "FileURL.h"
#include "FreedMemory.h"
#include "NSNotificationCenter.h"
#include "NSTimer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace platform {

namespace {

// A frame counts as due this much before its time: clock readings are sums of large numbers,
// and a frame due at 0.3 s must show when the clock says 0.29999999.
constexpr double dueTolerance = 0.0005;
// A seek back to the start this soon after the end was due continues the loop from the end's time;
// later than this (the main thread was held up), the movie starts again from now.
constexpr double maximumLoopCatchUp = 0.25;

double uptime() { return Clock::current()->uptime(); }

// Pixel buffers of frames nobody holds any more, for the next frames to reuse, whichever player
// makes them: at full size a frame is several megabytes of pages, and faulting a new player's
// frames in took its threads tens of milliseconds of CPU at every tutorial page turn, in the
// frames the main thread drew the turn. A stopped player's frames wait here for the next player,
// which opens as the page turn ends; a spare nobody took for half a second on the clock is let go
// at the pool's next use, so a movie that plays on keeps no more than it uses. The pool lives as
// long as a player or a frame holds it.
struct FramePool {
    static constexpr size_t capacity = FFmpegMoviePlayer::maximumFramesAhead + 2;
    static constexpr double spareLifetime = 0.5; // seconds on the clock
    using Time = double;

    std::mutex mutex;
    std::vector<std::pair<FramePixels, Time>> buffers; // oldest first

    static std::shared_ptr<FramePool> shared()
    {
        static std::mutex mutex;
        static std::weak_ptr<FramePool> current;
        std::lock_guard lock(mutex);
        auto pool = current.lock();
        if (!pool) {
            pool = std::make_shared<FramePool>();
            current = pool;
        }
        return pool;
    }

    // Under the lock: the spares let go, for the caller to free outside it.
    std::vector<FramePixels> takeStaleLocked(Time now)
    {
        std::vector<FramePixels> stale;
        while (!buffers.empty() && (buffers.size() > capacity || now - buffers.front().second > spareLifetime)) {
            stale.push_back(std::move(buffers.front().first));
            buffers.erase(buffers.begin());
        }
        return stale;
    }

    static std::shared_ptr<AVVideoFrame> makeFrame(const std::shared_ptr<FramePool>& pool)
    {
        auto* frame = new AVVideoFrame;
        std::vector<FramePixels> stale;
        const double now = uptime();
        {
            std::lock_guard lock(pool->mutex);
            if (!pool->buffers.empty()) {
                frame->pixels = std::move(pool->buffers.back().first);
                pool->buffers.pop_back();
            }
            stale = pool->takeStaleLocked(now);
        }
        return std::shared_ptr<AVVideoFrame>(frame, [pool](AVVideoFrame* done) {
            std::vector<FramePixels> stale;
            try {
                const double now = uptime();
                std::lock_guard lock(pool->mutex);
                if (!done->pixels.empty())
                    pool->buffers.emplace_back(std::move(done->pixels), now);
                stale = pool->takeStaleLocked(now);
            } catch (...) {
            }
            delete done;
        });
    }
};

} // namespace

// What the main thread, the opening task and the worker share; guarded by `mutex` except where
// said. The opening task may outlive the player, so none of this points back to it.
struct FFmpegMoviePlayer::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> cancelled { false }; // the player is gone: opening and decoding give up
    std::shared_ptr<FramePool> pool = FramePool::shared();

    // Set once by the opening task, then used by the worker alone.
    std::unique_ptr<FFmpegMovieDecoder> decoder;

    bool ready = false;
    bool failed = false;
    bool stopping = false;
    double duration = 0;
    double frameDuration = 1.0 / 30;
    int movieWidth = 0;
    int movieHeight = 0;
    int outputWidth = 0; // 0: the movie's own size
    int outputHeight = 0;

    // The play position: anchorPosition at anchorUptime, moving at rate (0 until ready).
    double anchorPosition = 0;
    double anchorUptime = 0;
    double rate = 0;

    std::deque<std::shared_ptr<const AVVideoFrame>> frames; // in time order
    std::shared_ptr<const AVVideoFrame> firstFrame; // put back at once when the item restarts
    uint64_t generation = 0; // counts seeks; frames of an older one are thrown away
    bool seekPending = false;
    bool decoderReleased = false;
    bool workerRunning = false; // a worker thread is decoding or parked; it ends once its player stops
    // Stopped (rewound and paused, as a slide paged away from): the frames went with the decoder,
    // and none is decoded again until the player plays or seeks.
    bool framesReleased = false;
    double seekTarget = 0;
    bool endOfStream = false;
    // A looping player (action at the end None): at the end of the stream the decoder goes back
    // to the start at once and decodes the next pass's first frames, which the seek back to the
    // start then finds ready; the loop's seam waits for no seek nor decode.
    bool loopsAhead = false;
    bool inNextPass = false;
    std::deque<std::shared_ptr<const AVVideoFrame>> nextPassFrames; // in time order

    bool playsOnPastEndLocked() const { return ready && !failed && loopsAhead && rate > 0; }
    // The position at `now` without the clamp at the end while the player loops: duration + t is
    // the next pass's time t.
    double passPositionLocked(double now) const
    {
        if (!playsOnPastEndLocked())
            return positionLocked(now);
        return std::clamp(anchorPosition + (now - anchorUptime) * rate, 0.0, 2 * duration);
    }
    void forgetNextPassLocked()
    {
        inNextPass = false;
        nextPassFrames.clear();
    }

    double positionLocked(double now) const
    {
        const double position = anchorPosition + (now - anchorUptime) * rate;
        return std::clamp(position, 0.0, ready ? duration : anchorPosition);
    }
    void reanchorLocked(double now)
    {
        anchorPosition = positionLocked(now);
        anchorUptime = now;
    }
    // Drops the frames that a later frame, already due, replaces; true when any went.
    bool dropReplacedFramesLocked(double position)
    {
        bool dropped = false;
        while (frames.size() >= 2 && frames[1]->time <= position + dueTolerance) {
            frames.pop_front();
            dropped = true;
        }
        return dropped;
    }
    int framesAheadLocked(double position) const
    {
        return int(std::count_if(frames.begin(), frames.end(),
                                 [&](const auto& frame) { return frame->time > position + dueTolerance; }));
    }
    std::pair<int, int> outputSizeLocked() const
    {
        return outputWidth > 0 ? std::pair(outputWidth, outputHeight) : std::pair(movieWidth, movieHeight);
    }
    bool workerHasWorkLocked(double now) const { return ready && !failed && (seekPending || needsFramesLocked(now)); }
    // Whether frames should be decoded: while playing, until enough wait ahead; while paused,
    // only the frame that belongs at the position, when it is not there yet.
    bool needsFramesLocked(double now) const
    {
        if (!ready || failed || endOfStream || (framesReleased && rate == 0))
            return false;
        if (inNextPass)
            return rate != 0 && int(nextPassFrames.size()) < maximumFramesAhead;
        const double position = positionLocked(now);
        if (rate != 0)
            return framesAheadLocked(position) < maximumFramesAhead;
        return frames.empty() || frames.back()->time + frameDuration <= position + dueTolerance;
    }
    void seedFirstFrameLocked()
    {
        const auto [width, height] = outputSizeLocked();
        if (firstFrame && firstFrame->width == width && firstFrame->height == height)
            frames.push_back(firstFrame);
    }
};

std::shared_ptr<FFmpegMoviePlayer> FFmpegMoviePlayer::playerWithURL(const std::string& url)
{
    auto player = std::shared_ptr<FFmpegMoviePlayer>(new FFmpegMoviePlayer(url));
    std::weak_ptr<FFmpegMoviePlayer> weak = player;
    const std::optional<std::string> path = pathOfFileURL(url);
    if (!path || path->empty()) {
        DispatchQueue::mainQueue().async([weak] {
            if (auto strong = weak.lock())
                strong->openFinished(nullptr, Error::make(AVFoundationErrorDomain, AVErrorUnsupportedURL, "only local movie files play"));
        });
        return player;
    }
    DispatchQueue::global().async([shared = player->m_shared, weak, path = *path] { open(shared, weak, path); });
    return player;
}

FFmpegMoviePlayer::FFmpegMoviePlayer(std::string url)
    : AVPlayer(std::move(url))
    , m_shared(std::make_shared<Shared>())
{
}

FFmpegMoviePlayer::~FFmpegMoviePlayer()
{
    if (m_endTimer)
        m_endTimer->invalidate();
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->cancelled = true;
    }
    m_shared->wake.notify_all();
    // The worker may be inside a frame's decode or handing freed memory back, which took the main
    // thread 10-20 ms in a page turn when it waited here. It holds the shared state alone, never
    // the player, and stops on its own at its next look at it.
    if (m_worker.joinable())
        m_worker.detach();
}

// On the background queue. Holds the shared state, never the player, so the player may go while
// the file opens; the cancelled flag then cuts the opening short.
void FFmpegMoviePlayer::open(std::shared_ptr<Shared> shared, std::weak_ptr<FFmpegMoviePlayer> player, std::string path)
{
    Error error;
    std::unique_ptr<FFmpegMovieDecoder> decoder = FFmpegMovieDecoder::open(path, shared->cancelled, error);
    std::shared_ptr<AVVideoFrame> firstFrame;
    if (decoder) {
        int width = 0;
        int height = 0;
        {
            std::lock_guard lock(shared->mutex);
            shared->movieWidth = decoder->width();
            shared->movieHeight = decoder->height();
            std::tie(width, height) = shared->outputSizeLocked();
        }
        firstFrame = FramePool::makeFrame(shared->pool);
        bool scaled = false;
        // A view tells its size as it lays out, which may come while the frame is scaled: it is
        // scaled again to the size asked since, so that the movie is ready with a frame to show.
        // A size that still changes after the last look is handled when the opening is announced.
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                scaled = decoder->scaleFrame(*firstFrame, width, height);
            } catch (const std::bad_alloc&) {
                scaled = false;
            }
            std::lock_guard lock(shared->mutex);
            if (!scaled || shared->outputSizeLocked() == std::pair(width, height))
                break;
            std::tie(width, height) = shared->outputSizeLocked();
        }
        if (!scaled) {
            error = Error::make(AVFoundationErrorDomain, AVErrorDecodeFailed, "the movie's frames cannot be converted");
            decoder.reset();
            firstFrame.reset();
        }
    }
    if (shared->cancelled)
        return;
    const bool opened = decoder != nullptr;
    {
        std::lock_guard lock(shared->mutex);
        shared->decoder = std::move(decoder);
    }
    DispatchQueue::mainQueue().async([player, shared, firstFrame, opened, error] {
        if (auto strong = player.lock())
            strong->openFinished(firstFrame, opened ? std::nullopt : std::optional<Error>(error));
    });
}

void FFmpegMoviePlayer::openFinished(std::shared_ptr<const AVVideoFrame> firstFrame, std::optional<Error> error)
{
    if (error || !firstFrame) {
        setStatus(AVPlayerStatus::Failed, error ? std::move(error) : Error::make(AVFoundationErrorDomain, AVErrorUnknown, "the movie did not open"));
        return;
    }
    {
        std::lock_guard lock(m_shared->mutex);
        const FFmpegMovieDecoder& decoder = *m_shared->decoder;
        m_shared->ready = true;
        m_shared->duration = decoder.duration();
        m_shared->frameDuration = decoder.frameDuration();
        // A frame handed out has the size asked when it is handed out: a first frame scaled to a
        // size asked before the last change is not shown, and the worker makes it again.
        const bool firstFrameFits = std::pair(firstFrame->width, firstFrame->height) == m_shared->outputSizeLocked();
        if (firstFrameFits) {
            m_shared->firstFrame = firstFrame;
            m_shared->frames.push_back(firstFrame);
        }
        m_shared->anchorPosition = std::min(m_shared->anchorPosition, m_shared->duration);
        m_shared->anchorUptime = uptime();
        m_shared->rate = std::max(rate(), 0.0f);
        if (m_shared->anchorPosition > 0 || !firstFrameFits) {
            m_shared->seekPending = true;
            m_shared->seekTarget = m_shared->anchorPosition;
        }
        m_duration = m_shared->duration;
        m_presentationSize = CGSize { double(decoder.width()), double(decoder.height()) };
    }
    setStatus(AVPlayerStatus::ReadyToPlay);
    if (status() == AVPlayerStatus::ReadyToPlay) {
        startWorkerIfNeeded();
        armEndTimer();
    }
}

void FFmpegMoviePlayer::playbackFailed(Error error)
{
    if (status() == AVPlayerStatus::Failed)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->failed = true;
        m_shared->reanchorLocked(uptime());
        m_shared->rate = 0;
        m_shared->frames.clear();
        m_shared->forgetNextPassLocked();
        m_shared->firstFrame.reset();
    }
    if (m_endTimer) {
        m_endTimer->invalidate();
        m_endTimer.reset();
    }
    changeRate(0);
    setStatus(AVPlayerStatus::Failed, std::move(error));
}

void FFmpegMoviePlayer::setRate(float rate)
{
    if (rate == this->rate())
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->reanchorLocked(uptime());
        // The movie plays forwards only; a negative rate holds it where it is.
        m_shared->rate = m_shared->ready && !m_shared->failed ? std::max(rate, 0.0f) : 0;
        if (m_shared->rate > 0)
            m_shared->framesReleased = false;
    }
    m_shared->wake.notify_all();
    m_endReached = false;
    changeRate(rate);
    if (status() == AVPlayerStatus::ReadyToPlay) {
        startWorkerIfNeeded();
        armEndTimer();
    }
}

void FFmpegMoviePlayer::setActionAtItemEnd(AVPlayerActionAtItemEnd action)
{
    AVPlayer::setActionAtItemEnd(action);
    std::lock_guard lock(m_shared->mutex);
    m_shared->loopsAhead = action == AVPlayerActionAtItemEnd::None;
    if (!m_shared->loopsAhead && m_shared->inNextPass) {
        // The decoder already left this pass: it is sent back to where the position is.
        ++m_shared->generation;
        m_shared->forgetNextPassLocked();
        m_shared->seekPending = true;
        m_shared->seekTarget = m_shared->positionLocked(uptime());
    }
}

void FFmpegMoviePlayer::seekToTime(double seconds)
{
    {
        std::lock_guard lock(m_shared->mutex);
        const double limit = m_shared->ready ? m_shared->duration : seconds;
        const double target = std::isfinite(seconds) ? std::clamp(seconds, 0.0, std::max(limit, 0.0)) : 0;
        const double now = uptime();
        m_shared->anchorPosition = target;
        m_shared->framesReleased = false;
        // A loop goes on from the end's own time, not from whenever the end was reported, so that
        // the passes follow one another on the clock without a gap.
        const bool loopsOn = m_endReached && rate() > 0 && m_endUptime <= now && now - m_endUptime < maximumLoopCatchUp;
        m_shared->anchorUptime = loopsOn ? m_endUptime : now;
        if (m_shared->ready && !m_shared->failed && target == 0 && rate() > 0 && m_shared->inNextPass) {
            // The decoder is in the next pass already, with its first frames: they are the item's
            // frames now, and the decoding goes on from there (a frame being decoded joins them).
            m_shared->frames = std::move(m_shared->nextPassFrames);
            m_shared->forgetNextPassLocked();
            m_shared->seekPending = false;
            const auto [width, height] = m_shared->outputSizeLocked();
            const auto& first = m_shared->firstFrame;
            if (first && first->width == width && first->height == height
                && (m_shared->frames.empty() || m_shared->frames.front()->time > 0))
                m_shared->frames.push_front(first);
        } else if (m_shared->ready && !m_shared->failed) {
            ++m_shared->generation;
            m_shared->frames.clear();
            m_shared->forgetNextPassLocked();
            if (target == 0)
                m_shared->seedFirstFrameLocked();
            m_shared->seekPending = true;
            m_shared->seekTarget = target;
            m_shared->endOfStream = false;
        }
    }
    m_shared->wake.notify_all();
    m_endReached = false;
    if (status() == AVPlayerStatus::ReadyToPlay) {
        startWorkerIfNeeded();
        armEndTimer();
    }
}

bool FFmpegMoviePlayer::holdsDecoder() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->decoder && !m_shared->decoderReleased;
}

double FFmpegMoviePlayer::currentTime() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->positionLocked(uptime());
}

void FFmpegMoviePlayer::setOutputPixelSize(int width, int height)
{
    {
        std::lock_guard lock(m_shared->mutex);
        Shared& shared = *m_shared;
        const auto before = shared.outputSizeLocked();
        if (width > 0 && height > 0) {
            shared.outputWidth = std::min(width, maximumOutputDimension);
            shared.outputHeight = std::min(height, maximumOutputDimension);
        } else {
            shared.outputWidth = 0;
            shared.outputHeight = 0;
        }
        // Frames already made at the old size are never handed out: the decoder goes back to the
        // play position and makes them again at the new one. A stopped player holds none, and
        // makes its frames at the size asked when it plays.
        if (shared.outputSizeLocked() == before || !shared.ready || shared.failed || shared.framesReleased)
            return;
        const double position = shared.positionLocked(uptime());
        ++shared.generation;
        shared.frames.clear();
        shared.firstFrame.reset();
        shared.forgetNextPassLocked();
        shared.seekPending = true;
        shared.seekTarget = position;
        shared.endOfStream = false;
    }
    m_shared->wake.notify_all();
    if (status() == AVPlayerStatus::ReadyToPlay)
        startWorkerIfNeeded();
}

double FFmpegMoviePlayer::itemTimeForHostTime(double hostTime) const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->passPositionLocked(hostTime);
}

std::shared_ptr<const AVVideoFrame> FFmpegMoviePlayer::copyFrameForCurrentTime() { return copyFrameForItemTime(currentTime()); }

std::shared_ptr<const AVVideoFrame> FFmpegMoviePlayer::copyFrameForItemTime(double seconds)
{
    std::shared_ptr<const AVVideoFrame> frame;
    bool dropped = false;
    {
        std::lock_guard lock(m_shared->mutex);
        Shared& shared = *m_shared;
        // Never before the play position: frames already passed are not given back.
        const double now = shared.positionLocked(uptime());
        const double limit = shared.playsOnPastEndLocked() ? 2 * shared.duration : shared.duration;
        const double position = std::isfinite(seconds) ? std::clamp(seconds, now, std::max(now, limit)) : now;
        if (position > now + dueTolerance && position + dueTolerance >= shared.duration) {
            // Asked ahead, the next pass's start once decoded (its first frame is due at the end
            // itself); until then the last frame stays, as it does while the end is held.
            const double inNextPass = position - shared.duration;
            while (shared.nextPassFrames.size() >= 2 && shared.nextPassFrames[1]->time <= inNextPass + dueTolerance) {
                shared.nextPassFrames.pop_front();
                dropped = true;
            }
            if (!shared.nextPassFrames.empty() && shared.nextPassFrames.front()->time <= inNextPass + dueTolerance)
                frame = shared.nextPassFrames.front();
        }
        if (!frame) {
            dropped |= shared.dropReplacedFramesLocked(std::min(position, shared.duration));
            if (!shared.frames.empty() && shared.frames.front()->time <= position + dueTolerance)
                frame = shared.frames.front();
        }
        // Never a frame of another size than the one asked now (a view draws it at that size).
        if (frame && std::pair(frame->width, frame->height) != shared.outputSizeLocked())
            frame.reset();
    }
    if (dropped)
        m_shared->wake.notify_all();
    return frame;
}

void FFmpegMoviePlayer::startWorkerIfNeeded()
{
    {
        std::lock_guard lock(m_shared->mutex);
        // A running worker was woken by the change and goes on; one that ended when the player
        // stopped has returned, or is about to, and a new one starts.
        if (m_shared->workerRunning)
            return;
        // A restart of a paused player needs no thread: the first frame is kept for it, and the
        // seek itself waits until the movie plays.
        if (!m_shared->needsFramesLocked(uptime()))
            return;
        m_shared->workerRunning = true;
    }
    if (m_worker.joinable())
        m_worker.detach();
    // Weak: the thread outlives the player for as long as its last step takes, and must not keep it.
    std::weak_ptr<FFmpegMoviePlayer> player = std::static_pointer_cast<FFmpegMoviePlayer>(shared_from_this());
    try {
        m_worker = std::thread(decodeFrames, m_shared, std::move(player));
    } catch (...) {
        std::lock_guard lock(m_shared->mutex);
        m_shared->workerRunning = false;
        throw;
    }
}

// The worker: decodes and scales frames until the player has enough of them, then parks until
// the play position moves on, a seek comes, or the player goes.
void FFmpegMoviePlayer::decodeFrames(std::shared_ptr<Shared> shared, std::weak_ptr<FFmpegMoviePlayer> player)
{
    FFmpegMovieDecoder& decoder = *shared->decoder;
    const auto fail = [&](Error error) {
        shared->failed = true;
        DispatchQueue::mainQueue().async([player, error] {
            if (auto strong = player.lock())
                strong->playbackFailed(error);
        });
    };

    // Nothing was decoded since the last seek, so the decoder may be let go and made anew.
    bool justSought = false;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        // A stopped movie (a slide paged away from, rewound) keeps none of the decoder's buffers
        // nor its frames: a tutorial holds up to three players, and each would otherwise keep
        // tens of megabytes it does not use. Its frames' pages wait a moment in the pool for the
        // player that opens next. Its view shows nothing while stopped, so the slide's poster,
        // the same picture as the first frame, shows until the first frame is decoded again when
        // it plays.
        if (justSought && shared->rate == 0 && !shared->stopping && !shared->workerHasWorkLocked(uptime())) {
            justSought = false;
            shared->frames.clear();
            shared->firstFrame.reset();
            shared->framesReleased = true;
            lock.unlock();
            decoder.releaseDecoderAfterSeek();
            // The allocator keeps what a thread freed in that thread's arena; megabytes of frames
            // would stay resident in the arenas of the players' threads without this.
            returnFreedMemoryToTheSystem();
            lock.lock();
            shared->decoderReleased = true;
            // The thread ends with it: a parked thread keeps its arena and the small blocks it
            // freed last (its cache) to itself, and a tutorial keeps up to two stopped players. The
            // player starts another when it plays again, which takes the arena this one leaves.
            if (!shared->stopping && !shared->workerHasWorkLocked(uptime())) {
                shared->workerRunning = false;
                return;
            }
            continue;
        }
        shared->wake.wait(lock, [&] { return shared->stopping || shared->workerHasWorkLocked(uptime()); });
        if (shared->stopping)
            return;
        uint64_t generation = shared->generation;
        if (shared->seekPending) {
            shared->seekPending = false;
            const double target = shared->seekTarget;
            lock.unlock();
            const bool sought = decoder.seek(target);
            lock.lock();
            justSought = sought;
            if (!sought && generation == shared->generation)
                shared->endOfStream = true;
            continue;
        }

        shared->decoderReleased = false; // decoding makes it anew
        lock.unlock();
        Error error;
        const FFmpegMovieDecoder::Step step = decoder.decodeNextFrame(error);
        justSought = false;
        lock.lock();
        if (generation != shared->generation || shared->stopping)
            continue;
        if (step == FFmpegMovieDecoder::Step::End) {
            if (shared->loopsAhead && shared->rate != 0 && !shared->inNextPass) {
                shared->inNextPass = true;
                lock.unlock();
                const bool sought = decoder.seek(0);
                lock.lock();
                if (!sought && generation == shared->generation)
                    shared->endOfStream = true;
                continue;
            }
            shared->endOfStream = true;
            continue;
        }
        if (step == FFmpegMovieDecoder::Step::Failed) {
            fail(error);
            continue;
        }

        // Frames that are already replaced by a later one due now are never scaled; a frame
        // already queued for this time (the first frame, put back on a restart) is kept.
        const double time = decoder.frameTime();
        const auto [width, height] = shared->outputSizeLocked();
        std::shared_ptr<const AVVideoFrame> decoded;
        if (shared->inNextPass) {
            if (!shared->nextPassFrames.empty() && shared->nextPassFrames.back()->time >= time)
                continue;
            // The first frame is kept at the output size already: it is not scaled again.
            const auto& first = shared->firstFrame;
            if (decoder.frameIndex() == 0 && time == 0 && first && first->width == width && first->height == height)
                decoded = first;
        } else {
            const double position = shared->positionLocked(uptime());
            const bool isLast = time + shared->frameDuration >= shared->duration - dueTolerance;
            // The first frame is kept even when a restart comes to it late: the next stop puts it
            // back at once and lets the decoder go, which it cannot do while it owes that frame.
            const bool makesFirst = decoder.frameIndex() == 0 && time == 0 && !shared->firstFrame;
            if (!isLast && !makesFirst && time + shared->frameDuration <= position + dueTolerance)
                continue;
            if (!shared->frames.empty() && shared->frames.back()->time >= time)
                continue;
        }
        if (!decoded) {
            lock.unlock();
            std::shared_ptr<AVVideoFrame> frame = FramePool::makeFrame(shared->pool);
            bool scaled = false;
            try {
                scaled = decoder.scaleFrame(*frame, width, height);
            } catch (const std::bad_alloc&) {
            }
            lock.lock();
            if (!scaled) {
                fail(Error::make(AVFoundationErrorDomain, AVErrorDecodeFailed, "the movie's frames cannot be converted"));
                continue;
            }
            if (generation != shared->generation)
                continue;
            // The first frame at the current output size is what a restart shows at once.
            if (frame->index == 0 && frame->time == 0)
                shared->firstFrame = frame;
            decoded = std::move(frame);
        }
        // The seek back to the start may have come while the frame was scaled: a frame of the
        // next pass then belongs to the item's frames.
        if (shared->inNextPass) {
            shared->nextPassFrames.push_back(std::move(decoded));
            continue;
        }
        if (!shared->frames.empty() && shared->frames.back()->time >= decoded->time)
            continue;
        shared->frames.push_back(std::move(decoded));
        shared->dropReplacedFramesLocked(shared->positionLocked(uptime()));
    }
}

void FFmpegMoviePlayer::armEndTimer()
{
    if (m_endTimer) {
        m_endTimer->invalidate();
        m_endTimer.reset();
    }
    if (status() != AVPlayerStatus::ReadyToPlay || rate() <= 0 || m_endReached)
        return;
    const double remaining = std::max(0.0, (m_duration - currentTime()) / rate());
    m_endUptime = uptime() + remaining;
    std::weak_ptr<FFmpegMoviePlayer> weak = std::static_pointer_cast<FFmpegMoviePlayer>(shared_from_this());
    m_endTimer = NSTimer::scheduledTimerWithTimeInterval(remaining, false, [weak](NSTimer&) {
        if (auto strong = weak.lock())
            strong->reachEnd();
    });
}

void FFmpegMoviePlayer::reachEnd()
{
    m_endTimer.reset();
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->anchorPosition = m_shared->duration;
        // At the end's own time: a looping player's position past the end runs on from there.
        const double now = uptime();
        m_shared->anchorUptime = m_endUptime <= now && now - m_endUptime < maximumLoopCatchUp ? m_endUptime : now;
    }
    if (actionAtItemEnd() != AVPlayerActionAtItemEnd::None)
        setRate(0);
    m_endReached = true;
    NSNotificationCenter::defaultCenter().postNotificationName(AVPlayerItemDidPlayToEndTimeNotification, this);
}

} // namespace platform
