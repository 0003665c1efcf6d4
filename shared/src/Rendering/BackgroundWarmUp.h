#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
class EAGLContext;
}

// Readies the driver's first-use work (shader compiles, the code it builds for each way a program
// draws) away from anything the user waits for. Jobs run one after another on a thread of their
// own with a context of the main context's share group current, and only once the canvas has
// presented its first frame, so that start-up is not slowed by them; each job's follow-up then
// runs on the main run loop. The driver keeps what it built in its shader cache, so the main
// context finds it there; drawing that comes before a job has finished compiles what it needs
// itself, as if there were no warm-up. A job makes and drops GL objects of its own only.
//
// Queueing and the first-frame signal are main-thread calls; the process's one instance joins its
// thread when the process ends.
class BackgroundWarmUp {
public:
    // The program's one warm-up; tests make instances of their own.
    static BackgroundWarmUp& shared();
    BackgroundWarmUp() = default;

    // Queues `background` (run on the warm-up thread with its context current) and `finish` (then
    // posted to the main run loop; either may be empty). Before the first frame the job waits for
    // it; after it, the job starts at once. Main thread.
    void addJob(std::function<void()> background, std::function<void()> finish);
    // Queues `job` for the main thread, with the drawing's context current, in the turn that starts
    // the jobs after the first frame and before their thread starts (posted to the run loop when
    // that turn has passed). For the little that the user's very first input draws with (a
    // stroke's first touch event may come in the next turn), which cannot wait for the background
    // and the follow-ups; keep it to a few milliseconds. Main thread.
    void addFirstTurnJob(std::function<void()> job);
    // The first frame is on screen: the first-turn jobs run, then the jobs start (at once, or when
    // the holds of holdStart have gone), with a context
    // in the share group of `sharegroup` (the drawing's context; the current one when not given).
    // Later calls change nothing. Without a context the jobs' background parts are dropped and only their follow-ups
    // run. Main thread.
    void firstFramePresented();
    void firstFramePresented(std::shared_ptr<platform::EAGLContext> sharegroup);
    bool hasFirstFramePresented() const { return m_started; }
    // Keeps the first-turn jobs and the jobs from starting while the returned hold lives, for work
    // the user waits for that needs the processor and the memory to itself (the launch's restore
    // of the last session). A first frame presented meanwhile starts them in a turn of the main
    // run loop after the last hold has gone. Holds taken once the jobs have started change
    // nothing. Main thread.
    std::shared_ptr<void> holdStart();
    bool isStartHeld() const { return m_holds > 0; }
    // Keeps the jobs from going on while the returned pause lives, for the user's drawing (a
    // stroke) that wants the processor and the driver to itself: the thread stops before its next
    // job, or sooner where a job's background part calls pausePoint, and goes on when the last
    // pause has gone. Main thread.
    std::shared_ptr<void> pause();
    bool isPaused();
    // Called by a job's background part between its steps, so that a pause takes effect before
    // the whole job is done: on the warm-up thread it waits while a pause lives; elsewhere it
    // returns at once.
    static void pausePoint();
    // Blocks until the thread waits at a pause point. Main thread; for tests.
    void waitUntilThreadIsPaused();
    // Blocks until every job queued so far has run its background part (their follow-ups are
    // posted to the run loop by then). Main thread; for benchmarks and tests.
    void waitUntilBackgroundWorkIsDone();

    ~BackgroundWarmUp();
    BackgroundWarmUp(const BackgroundWarmUp&) = delete;
    BackgroundWarmUp& operator=(const BackgroundWarmUp&) = delete;

private:
    struct Job {
        std::function<void()> background;
        std::function<void()> finish;
    };

    // Runs the first-turn jobs, then starts the thread, once the first frame is on screen and
    // nothing holds the start.
    void startIfDue();
    void releaseHold();
    void releasePause();
    // What holdStart and pause return: calls `release` when it goes, unless this has gone first.
    std::shared_ptr<void> tokenReleasedBy(void (BackgroundWarmUp::*release)());
    // Waits while a pause lives, unless the jobs are being waited for. Warm-up thread.
    void waitWhilePausedLocked(std::unique_lock<std::mutex>& lock);
    // Starts the thread for the jobs queued, unless it runs already. Called with the lock held.
    void startThreadLocked();
    void runJobs(std::shared_ptr<platform::EAGLContext> context);

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<Job> m_jobs;
    std::deque<std::function<void()>> m_firstTurnJobs;
    bool m_firstFramePresented = false;
    bool m_started = false;
    int m_holds = 0;
    int m_pauses = 0;
    // While the main thread waits for the jobs, a pause no longer stops them.
    int m_waitsForJobs = 0;
    bool m_threadWaitsInPause = false;
    std::condition_variable m_pauseChanged;
    // Lets a start posted by the last hold's release find out whether this instance still lives.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_threadRunning = false;
    // The main context shared with; not kept alive by the warm-up, which must not outlast it.
    std::weak_ptr<platform::EAGLContext> m_sharegroup;
    std::thread m_thread;
};
