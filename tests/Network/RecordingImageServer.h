#pragma once

// An image server on 127.0.0.1 (HTTPS with a certificate and key, else plain HTTP) for the download tests and benchmarks: it records every
// path asked for and how many requests it was answering at once, and can hold its replies (until
// the test lets them go, or for a fixed time each) so that a test sees how many downloads a client
// runs together. What it answers for a path is the test's choice; by default a small JPEG.

#include "LocalHTTPServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecordingImageServer {
public:
    using Answer = std::function<LocalHTTPReply(const LocalHTTPRequest&)>;

    RecordingImageServer(std::string defaultBody, const std::string& certificateFile, const std::string& keyFile)
        : m_defaultBody(std::move(defaultBody))
        , m_server([this](const LocalHTTPRequest& request) { return handle(request); }, certificateFile, keyFile)
    {
    }
    ~RecordingImageServer() { release(); }

    bool isRunning() const { return m_server.isRunning(); }
    std::string url(const std::string& path) const { return m_server.url(path); }

    // Replaces the default answer (the default body as image/jpeg).
    void setAnswer(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    // Held: every request waits, counted as running, until release() (or the server goes).
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_holding = false;
        }
        m_changed.notify_all();
    }
    // Every reply waits this long before it is sent (a distant server).
    void setDelay(std::chrono::milliseconds delay)
    {
        std::lock_guard lock(m_mutex);
        m_delay = delay;
    }

    std::vector<std::string> paths() const
    {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    size_t requestCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_paths.size();
    }
    int running() const
    {
        std::lock_guard lock(m_mutex);
        return m_running;
    }
    int mostAtOnce() const
    {
        std::lock_guard lock(m_mutex);
        return m_mostAtOnce;
    }
    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_paths.clear();
        m_mostAtOnce = m_running;
    }

    static LocalHTTPReply reply(int status, std::string contentType, std::string body)
    {
        LocalHTTPReply reply;
        reply.status = status;
        if (!contentType.empty())
            reply.headers["Content-Type"] = std::move(contentType);
        reply.body = std::move(body);
        return reply;
    }

private:
    LocalHTTPReply handle(const LocalHTTPRequest& request)
    {
        Answer answer;
        {
            std::unique_lock lock(m_mutex);
            m_paths.push_back(request.path);
            ++m_running;
            m_mostAtOnce = std::max(m_mostAtOnce, m_running);
            m_changed.wait(lock, [this] { return !m_holding; });
            if (m_delay.count() > 0)
                m_changed.wait_for(lock, m_delay, [] { return false; });
            answer = m_answer;
        }
        LocalHTTPReply result = answer ? answer(request) : reply(200, "image/jpeg", m_defaultBody);
        std::lock_guard lock(m_mutex);
        --m_running;
        return result;
    }

    const std::string m_defaultBody;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Answer m_answer;
    bool m_holding = false;
    std::chrono::milliseconds m_delay { 0 };
    std::vector<std::string> m_paths;
    int m_running = 0;
    int m_mostAtOnce = 0;
    // Last: it is stopped (its connections joined) before the state above goes.
    LocalHTTPServer m_server;
};
