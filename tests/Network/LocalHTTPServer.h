#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the network tests: one thread accepting, one thread
// a connection, one request a connection (the reply closes it). With a certificate and key it
// speaks TLS through OpenSSL. Replies come from a handler that sees the request's path and
// header block; a reply may stall (send nothing until the server stops).

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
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
    // When set, the body is sent this many bytes at a time, one piece every dripInterval, until it
    // is all sent or the server stops: a server that trickles.
    size_t dripBytes = 0;
    std::chrono::milliseconds dripInterval { 0 };
};

struct LocalHTTPRequest {
    std::string path;
    std::string head; // the request line and header fields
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
            connection.join();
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
            m_connections.emplace_back([this, connection] { serve(connection); });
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
        request.head = head;
        size_t pathStart = head.find(' ');
        size_t pathEnd = pathStart == std::string::npos ? std::string::npos : head.find(' ', pathStart + 1);
        if (pathEnd != std::string::npos)
            request.path = head.substr(pathStart + 1, pathEnd - pathStart - 1);
        ++m_requests;
        LocalHTTPReply reply = m_handler(request);
        if (reply.stall) {
            std::unique_lock lock(m_mutex);
            m_stopped.wait(lock, [this] { return m_stopping; });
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
            // The head and the body go separately, so that the server never holds a second copy
            // of a large body (tests measure what the client allocates).
            if (reply.chunked) {
                response.append("Transfer-Encoding: chunked\r\n\r\n");
                bool open = send(response);
                for (size_t offset = 0; open && offset < reply.body.size(); offset += 1000) {
                    const std::string_view chunk = std::string_view(reply.body).substr(offset, 1000);
                    char size[32];
                    snprintf(size, sizeof size, "%zx\r\n", chunk.size());
                    open = send(size) && send(chunk) && send("\r\n");
                }
                if (open)
                    send("0\r\n\r\n");
            } else {
                response.append("Content-Length: ");
                response.append(std::to_string(reply.body.size()));
                response.append("\r\n\r\n");
                if (send(response) && reply.dripBytes == 0)
                    send(reply.body);
                for (size_t offset = 0; reply.dripBytes > 0 && offset < reply.body.size(); offset += reply.dripBytes) {
                    std::unique_lock lock(m_mutex);
                    if (m_stopped.wait_for(lock, reply.dripInterval, [this] { return m_stopping; }))
                        break;
                    lock.unlock();
                    if (!send(std::string_view(reply.body).substr(offset, reply.dripBytes)))
                        break;
                }
            }
        }
        if (tls) {
            SSL_shutdown(tls);
            SSL_free(tls);
        }
        close(socketDescriptor);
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
    std::vector<std::thread> m_connections;
};
