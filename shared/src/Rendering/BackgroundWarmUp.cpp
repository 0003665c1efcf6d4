#include "BackgroundWarmUp.h"

#include "EAGLContext.h"
#include "GLES.h"
#include "RunLoop.h"
#include "SystemLog.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace platform;

namespace {
constexpr int kNiceness = 10;
// The instance whose jobs run on this thread, for pausePoint.
thread_local BackgroundWarmUp* t_runningWarmUp = nullptr;
}

BackgroundWarmUp& BackgroundWarmUp::shared()
{
    // Made on first use, after the first GL context (and EGL with it) came up, so it goes before
    // EGL's own exit handlers: the thread is joined while the driver is still whole.
    static BackgroundWarmUp instance;
    return instance;
}

BackgroundWarmUp::~BackgroundWarmUp() { waitUntilBackgroundWorkIsDone(); }

void BackgroundWarmUp::addJob(std::function<void()> background, std::function<void()> finish)
{
    std::lock_guard lock(m_mutex);
    m_jobs.push_back({ std::move(background), std::move(finish) });
    if (m_started)
        startThreadLocked();
}

void BackgroundWarmUp::addFirstTurnJob(std::function<void()> job)
{
    if (!job)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (!m_started) {
            m_firstTurnJobs.push_back(std::move(job));
            return;
        }
    }
    RunLoop::main().post(std::move(job));
}

void BackgroundWarmUp::firstFramePresented() { firstFramePresented(EAGLContext::currentContext()); }

void BackgroundWarmUp::firstFramePresented(std::shared_ptr<EAGLContext> sharegroup)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_firstFramePresented)
            return;
        m_firstFramePresented = true;
        m_sharegroup = std::move(sharegroup);
    }
    startIfDue();
}

std::shared_ptr<void> BackgroundWarmUp::holdStart()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return nullptr;
        ++m_holds;
    }
    return tokenReleasedBy(&BackgroundWarmUp::releaseHold);
}

std::shared_ptr<void> BackgroundWarmUp::tokenReleasedBy(void (BackgroundWarmUp::*release)())
{
    std::weak_ptr<bool> alive = m_alive;
    return std::shared_ptr<void>(this, [alive, release](void* warmUp) {
        if (alive.lock())
            (static_cast<BackgroundWarmUp*>(warmUp)->*release)();
    });
}

void BackgroundWarmUp::releaseHold()
{
    {
        std::lock_guard lock(m_mutex);
        if (--m_holds > 0 || !m_firstFramePresented)
            return;
    }
    // Not within the turn that let go: whatever that turn drew reaches the window first.
    std::weak_ptr<bool> alive = m_alive;
    RunLoop::main().post([this, alive] {
        if (alive.lock())
            startIfDue();
    });
}

std::shared_ptr<void> BackgroundWarmUp::pause()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_pauses;
    }
    return tokenReleasedBy(&BackgroundWarmUp::releasePause);
}

void BackgroundWarmUp::releasePause()
{
    std::lock_guard lock(m_mutex);
    if (--m_pauses == 0)
        m_pauseChanged.notify_all();
}

bool BackgroundWarmUp::isPaused()
{
    std::lock_guard lock(m_mutex);
    return m_pauses > 0;
}

void BackgroundWarmUp::pausePoint()
{
    if (BackgroundWarmUp* warmUp = t_runningWarmUp) {
        std::unique_lock lock(warmUp->m_mutex);
        warmUp->waitWhilePausedLocked(lock);
    }
}

void BackgroundWarmUp::waitWhilePausedLocked(std::unique_lock<std::mutex>& lock)
{
    if (m_pauses == 0 || m_waitsForJobs > 0)
        return;
    m_threadWaitsInPause = true;
    m_pauseChanged.notify_all();
    m_pauseChanged.wait(lock, [this] { return m_pauses == 0 || m_waitsForJobs > 0; });
    m_threadWaitsInPause = false;
}

void BackgroundWarmUp::waitUntilThreadIsPaused()
{
    std::unique_lock lock(m_mutex);
    m_pauseChanged.wait(lock, [this] { return m_threadWaitsInPause || !m_threadRunning; });
}

void BackgroundWarmUp::startIfDue()
{
    std::deque<std::function<void()>> firstTurn;
    {
        std::lock_guard lock(m_mutex);
        if (m_started || !m_firstFramePresented || m_holds > 0)
            return;
        m_started = true;
        firstTurn.swap(m_firstTurnJobs);
    }
    // Before the thread starts, so that nothing competes with them for the processor.
    for (auto& job : firstTurn)
        job();
    std::lock_guard lock(m_mutex);
    startThreadLocked();
}

void BackgroundWarmUp::startThreadLocked()
{
    if (m_threadRunning || m_jobs.empty())
        return;
    // The context is made here, on the main thread, where the one it shares with is used.
    const std::shared_ptr<EAGLContext> sharegroup = m_sharegroup.lock();
    std::shared_ptr<EAGLContext> context = sharegroup ? EAGLContext::initWithAPI_ES2_sharegroup(sharegroup) : nullptr;
    if (!context) {
        if (sharegroup)
            SystemLog::error("gl", "no context for the background warm-up; drawing compiles on first use");
        for (Job& job : m_jobs)
            if (job.finish)
                RunLoop::main().post(std::move(job.finish));
        m_jobs.clear();
        return;
    }
    if (m_thread.joinable())
        m_thread.join(); // a thread that ran out of jobs earlier, ended or about to
    m_threadRunning = true;
    m_thread = std::thread([this, context = std::move(context)]() mutable { runJobs(std::move(context)); });
}

void BackgroundWarmUp::runJobs(std::shared_ptr<EAGLContext> context)
{
    // Below the main thread: the user's drawing, which may come at any time now, goes first
    // whenever the two want the same processor. (A thread's nice value is its own on Linux.)
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), kNiceness);
    const bool current = EAGLContext::setCurrentContext(context);
    if (!current)
        SystemLog::error("gl", "the background warm-up's context cannot be made current");
    t_runningWarmUp = this;
    while (true) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            if (!m_jobs.empty())
                waitWhilePausedLocked(lock);
            if (m_jobs.empty()) {
                // Jobs queued from now on start a new thread, which joins this one first.
                m_threadRunning = false;
                m_done.notify_all();
                m_pauseChanged.notify_all();
                break;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (current && job.background) {
            job.background();
            // The driver's work is done before the follow-up counts on it.
            glFinish();
        }
        // What the background part held goes here, before the follow-up may take the rest.
        job.background = nullptr;
        if (job.finish)
            RunLoop::main().post(std::move(job.finish));
    }
    t_runningWarmUp = nullptr;
    // The context and what it registered go on this thread, made current once more for that.
    EAGLContext::setCurrentContext(nullptr);
    context.reset();
}

void BackgroundWarmUp::waitUntilBackgroundWorkIsDone()
{
    std::unique_lock lock(m_mutex);
    ++m_waitsForJobs;
    m_pauseChanged.notify_all();
    m_done.wait(lock, [this] { return !m_threadRunning; });
    --m_waitsForJobs;
    lock.unlock();
    if (m_thread.joinable())
        m_thread.join();
}
