#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the network tests: one thread accepting, one thread
// a connection, one request a connection (the reply closes it). With a certificate and key it
// speaks TLS through OpenSSL. It reads a request's body (by Content-Length or chunked) before the
// handler sees the request's path, header block and body. A reply may stall (send nothing more
// until the server stops) before the head, after it or after part of the body, trickle its body,
// or reset the connection part-way.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <strings.h>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct LocalHTTPReply {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::string body;
    bool chunked = false; // body sent chunked, without Content-Length
    bool stall = false; // read the request, then answer nothing
    bool stallAfterHead = false; // send the head, then nothing more
    // Send this much of the body, then stall or reset the connection (a close that discards
    // what is unsent and tells the peer so).
    size_t stallAfterBodyBytes = SIZE_MAX;
    size_t resetAfterBodyBytes = SIZE_MAX;
    // The Content-Length value to send instead of the body's length; an empty string sends none.
    std::optional<std::string> contentLength;
    // Further header bytes sent as filler fields, as a server sending a huge head would.
    size_t fillerHeaderBytes = 0;
    // The body is sent this many times over (a chunked body without end, in effect, when large).
    size_t bodyRepeat = 1;
    // When set, the body is sent this many bytes at a time, one piece every dripInterval (or, with
    // beforeDripPiece, whenever that returns; false ends the reply), until it is all sent or the
    // server stops: a server that trickles.
    size_t dripBytes = 0;
    std::chrono::milliseconds dripInterval { 0 };
    std::function<bool(size_t piece)> beforeDripPiece;
};

struct LocalHTTPRequest {
    std::string path;
    std::string head; // the request line and header fields
    std::string body;
    size_t bodyLength = 0; // also when the body is not kept
    bool chunked = false; // the body came chunked
    // A header field's value by its name in any case; empty when absent.
    std::string field(std::string_view name) const
    {
        size_t start = head.find("\r\n");
        while (start != std::string::npos && start + 2 < head.size()) {
            size_t end = head.find("\r\n", start + 2);
            std::string_view line = std::string_view(head).substr(start + 2, end - start - 2);
            size_t colon = line.find(':');
            if (colon == name.size() && strncasecmp(line.data(), name.data(), colon) == 0) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ')
                    value.remove_prefix(1);
                return std::string(value);
            }
            start = end;
        }
        return {};
    }
    bool hasField(std::string_view name) const
    {
        std::string lowered(head);
        std::string wanted = "\r\n";
        wanted.append(name);
        wanted.push_back(':');
        for (auto& c : lowered)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : wanted)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return lowered.find(wanted) != std::string::npos;
    }
};

class LocalHTTPServer {
public:
    using Handler = std::function<LocalHTTPReply(const LocalHTTPRequest&)>;

    // Plain HTTP, or HTTPS when both PEM files are given.
    explicit LocalHTTPServer(Handler handler, const std::string& certificateFile = {}, const std::string& keyFile = {})
        : m_handler(std::move(handler))
    {
        if (!certificateFile.empty()) {
            m_tls = SSL_CTX_new(TLS_server_method());
            if (SSL_CTX_use_certificate_chain_file(m_tls, certificateFile.c_str()) != 1
                || SSL_CTX_use_PrivateKey_file(m_tls, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
                SSL_CTX_free(m_tls);
                m_tls = nullptr;
                return;
            }
        }
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 16) != 0)
            return;
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LocalHTTPServer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_stopped.notify_all();
        if (m_acceptor.joinable())
            m_acceptor.join();
        for (auto& connection : m_connections)
            connection.thread.join();
        if (m_listener >= 0)
            close(m_listener);
        if (m_tls)
            SSL_CTX_free(m_tls);
    }

    bool isRunning() const { return m_port != 0; }
    uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const
    {
        std::string result = m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:";
        result.append(std::to_string(m_port));
        result.append(path);
        return result;
    }
    int requestCount() const { return m_requests.load(); }

    // False: the handler answers right after the head, leaving the body unread (a server that
    // does not take an upload). Set before requests arrive.
    std::atomic<bool> readsRequestBodies { true };
    // False: a request body is read and counted but not kept (benchmarks send large ones).
    std::atomic<bool> keepsRequestBodies { true };
    // Called before each read of a request body, so a test can let a body in slowly.
    std::function<void()> beforeBodyRead;

private:
    void acceptLoop()
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return;
            }
            pollfd descriptor { m_listener, POLLIN, 0 };
            if (poll(&descriptor, 1, 20) <= 0)
                continue;
            int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            std::lock_guard lock(m_mutex);
            // Connections that ended are joined as new ones come, so that a long run (a benchmark
            // of thousands of requests) does not keep a stack for each.
            std::erase_if(m_connections, [](Connection& ended) {
                if (!*ended.done)
                    return false;
                ended.thread.join();
                return true;
            });
            auto done = std::make_shared<std::atomic<bool>>(false);
            m_connections.push_back({ std::thread([this, connection, done] {
                                          serve(connection);
                                          *done = true;
                                      }),
                                      done });
        }
    }

    void serve(int socketDescriptor)
    {
        SSL* tls = nullptr;
        if (m_tls) {
            tls = SSL_new(m_tls);
            SSL_set_fd(tls, socketDescriptor);
            if (SSL_accept(tls) != 1) {
                SSL_free(tls);
                close(socketDescriptor);
                return;
            }
        }
        auto receive = [tls, socketDescriptor](char* buffer, int size) {
            return tls ? SSL_read(tls, buffer, size) : int(read(socketDescriptor, buffer, size_t(size)));
        };
        auto send = [tls, socketDescriptor](std::string_view bytes) {
            size_t sent = 0;
            while (sent < bytes.size()) {
                int count = tls ? SSL_write(tls, bytes.data() + sent, int(bytes.size() - sent))
                                : int(::send(socketDescriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL));
                if (count <= 0)
                    return false;
                sent += size_t(count);
            }
            return true;
        };
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            int count = receive(buffer, sizeof buffer);
            if (count <= 0)
                break;
            head.append(buffer, size_t(count));
        }
        LocalHTTPRequest request;
        const size_t headEnd = head.find("\r\n\r\n");
        std::string rest;
        if (headEnd != std::string::npos) {
            rest = head.substr(headEnd + 4);
            head.resize(headEnd + 4);
        }
        request.head = head;
        if (readsRequestBodies)
            readBody(request, rest, receive);
        size_t pathStart = head.find(' ');
        size_t pathEnd = pathStart == std::string::npos ? std::string::npos : head.find(' ', pathStart + 1);
        if (pathEnd != std::string::npos)
            request.path = head.substr(pathStart + 1, pathEnd - pathStart - 1);
        ++m_requests;
        LocalHTTPReply reply = m_handler(request);
        auto stallUntilStopped = [this] {
            std::unique_lock lock(m_mutex);
            m_stopped.wait(lock, [this] { return m_stopping; });
        };
        bool reset = false;
        if (reply.stall) {
            stallUntilStopped();
        } else {
            std::string response = "HTTP/1.1 ";
            response.append(std::to_string(reply.status));
            response.append(" Reply\r\nConnection: close\r\n");
            for (const auto& header : reply.headers) {
                response.append(header.first);
                response.append(": ");
                response.append(header.second);
                response.append("\r\n");
            }
            for (size_t filler = 0; filler < reply.fillerHeaderBytes; filler += 100) {
                response.append("X-Filler-");
                response.append(std::to_string(filler));
                response.append(": ");
                response.append(std::string(80, 'f'));
                response.append("\r\n");
            }
            std::string body;
            for (size_t copy = 0; copy < reply.bodyRepeat && !reply.chunked; ++copy)
                body.append(reply.body);
            if (reply.chunked) {
                response.append("Transfer-Encoding: chunked\r\n\r\n");
            } else {
                const std::string length = reply.contentLength.value_or(std::to_string(body.size()));
                if (!length.empty()) {
                    response.append("Content-Length: ");
                    response.append(length);
                    response.append("\r\n");
                }
                response.append("\r\n");
            }
            // The head and the body go separately, so that the server never holds a second copy
            // of a large body (tests measure what the client allocates).
            bool open = send(response);
            if (open && reply.stallAfterHead) {
                stallUntilStopped();
                open = false;
            }
            if (reply.chunked) {
                for (size_t copy = 0; open && copy < reply.bodyRepeat; ++copy) {
                    for (size_t offset = 0; open && offset < reply.body.size(); offset += 1000) {
                        const std::string_view chunk = std::string_view(reply.body).substr(offset, 1000);
                        char size[32];
                        snprintf(size, sizeof size, "%zx\r\n", chunk.size());
                        open = send(size) && send(chunk) && send("\r\n");
                    }
                    std::lock_guard lock(m_mutex);
                    if (m_stopping)
                        open = false;
                }
                if (open)
                    send("0\r\n\r\n");
            } else if (open) {
                const size_t stop = std::min({ body.size(), reply.stallAfterBodyBytes, reply.resetAfterBodyBytes });
                const size_t piece = reply.dripBytes > 0 ? reply.dripBytes : std::max<size_t>(stop, 1);
                for (size_t offset = 0, index = 0; open && offset < stop; offset += piece, ++index) {
                    if (reply.dripBytes > 0) {
                        if (reply.beforeDripPiece) {
                            if (!reply.beforeDripPiece(index))
                                break;
                        } else {
                            std::unique_lock lock(m_mutex);
                            if (m_stopped.wait_for(lock, reply.dripInterval, [this] { return m_stopping; }))
                                break;
                        }
                    }
                    open = send(std::string_view(body).substr(offset, std::min(piece, stop - offset)));
                }
                if (open && stop == reply.resetAfterBodyBytes)
                    reset = true;
                else if (open && stop == reply.stallAfterBodyBytes)
                    stallUntilStopped();
            }
        }
        if (reset) {
            linger abort { 1, 0 };
            setsockopt(socketDescriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            if (tls)
                SSL_free(tls);
            close(socketDescriptor);
            return;
        }
        if (tls) {
            SSL_shutdown(tls);
            SSL_free(tls);
        }
        close(socketDescriptor);
    }

    // Reads the body the head announces, starting with the bytes read past the head.
    template<typename Receive>
    void readBody(LocalHTTPRequest& request, std::string pending, Receive& receive)
    {
        char buffer[65536];
        auto more = [&]() {
            if (beforeBodyRead)
                beforeBodyRead();
            int count = receive(buffer, sizeof buffer);
            if (count <= 0)
                return false;
            pending.append(buffer, size_t(count));
            return true;
        };
        std::string encoding = request.field("Transfer-Encoding");
        for (auto& c : encoding)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (encoding.find("chunked") != std::string::npos) {
            request.chunked = true;
            for (;;) {
                size_t line;
                while ((line = pending.find("\r\n")) == std::string::npos)
                    if (!more())
                        return;
                const size_t size = strtoul(pending.c_str(), nullptr, 16);
                pending.erase(0, line + 2);
                while (pending.size() < size + 2)
                    if (!more())
                        return;
                if (keepsRequestBodies)
                    request.body.append(pending, 0, size);
                request.bodyLength += size;
                pending.erase(0, size + 2);
                if (size == 0)
                    return;
            }
        }
        const std::string length = request.field("Content-Length");
        const size_t wanted = length.empty() ? 0 : size_t(strtoull(length.c_str(), nullptr, 10));
        size_t counted = 0;
        while (counted + pending.size() < wanted) {
            if (!keepsRequestBodies) {
                counted += pending.size();
                pending.clear();
            }
            if (!more())
                break;
        }
        request.bodyLength = std::min(wanted, counted + pending.size());
        if (keepsRequestBodies)
            request.body = pending.substr(0, wanted);
    }

    Handler m_handler;
    SSL_CTX* m_tls = nullptr;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<int> m_requests { 0 };
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    std::thread m_acceptor;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> m_connections;
};
