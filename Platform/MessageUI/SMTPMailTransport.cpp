#include "SMTPMailTransport.h"

#include "DispatchQueue.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <thread>

namespace platform {

namespace {

struct Upload {
    const Data* message;
    size_t offset = 0;
};

size_t readMessage(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const size_t room = size * count;
    const size_t left = upload->message->size() - upload->offset;
    const size_t n = std::min(room, left);
    std::memcpy(buffer, upload->message->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// A refusal is a reply line with a 4xx or 5xx code: "550 5.7.1 Relaying denied".
bool isRefusal(const std::string& line)
{
    return line.size() >= 3 && (line[0] == '4' || line[0] == '5') && std::isdigit(static_cast<unsigned char>(line[1]))
        && std::isdigit(static_cast<unsigned char>(line[2])) && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

// The server's last refusal, kept so that a send it ends can be told in the server's own words
// rather than as curl's summary of them. A later reply that goes on (2xx, 3xx) clears it: curl
// got past that refusal; the farewell to QUIT (221) does not, as it follows the refusal that
// ended the session. Lines longer than a reply line may be are cut short.
struct ServerReplies {
    std::string partial;
    std::string refusal;
};

constexpr size_t longestReplyLine = 512;

int watchServer(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto* replies = static_cast<ServerReplies*>(user);
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') {
            const std::string& line = replies->partial;
            if (isRefusal(line))
                replies->refusal = line;
            else if (!line.empty() && (line[0] == '2' || line[0] == '3') && !line.starts_with("221"))
                replies->refusal.clear();
            replies->partial.clear();
        } else if (c != '\r' && replies->partial.size() < longestReplyLine) {
            replies->partial += c;
        }
    }
    return 0;
}

// The printable part of a server's line: it is shown to the user as it came.
std::string printable(const std::string& line)
{
    std::string shown;
    for (char c : line)
        shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    return shown;
}

} // namespace

std::optional<std::string> SMTPMailTransport::sendSynchronously(const Data& message) const
{
    if (server.empty() || port <= 0 || port > 65535)
        return "no outgoing mail server";
    if (envelopeSender.empty() || envelopeRecipients.empty())
        return "no sender or no recipient";
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        return "the mail library could not start";
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return "the mail library could not start";
    CURL* handle = curl.get();
    const bool implicitTLS = port == 465;
    // A bracketed host keeps an IPv6 literal whole; a name with URL syntax in it is refused.
    if (server.find_first_of("/?#@ \r\n") != std::string::npos)
        return "the server name is not a host name";
    const std::string host = server.find(':') != std::string::npos ? "[" + server + "]" : server;
    const std::string url = std::string(implicitTLS ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
    Upload upload { &message };
    curl_slist* recipients = nullptr;
    for (const std::string& recipient : envelopeRecipients)
        recipients = curl_slist_append(recipients, ("<" + recipient + ">").c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipientList(recipients, curl_slist_free_all);
    const long stall = std::max(1L, long(stallSeconds));

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(handle, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!certificateAuthorityFile.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, certificateAuthorityFile.c_str());
    if (!userName.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, userName.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
    }
    const std::string sender = "<" + envelopeSender + ">";
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, sender.c_str());
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, stall);
    // Below one byte a second for the whole stall time: the server has stopped answering.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall);
    // A reply line that never ends is cut off by curl itself once it passes its limit for
    // server responses (300 KB), so it cannot grow without bound.
    ServerReplies replies;
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, watchServer);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &replies);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_OK)
        return std::nullopt;
    if (!replies.refusal.empty())
        return "the server replied \"" + printable(replies.refusal) + "\"";
    long reply = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply);
    std::string reason = errorText[0] ? errorText : curl_easy_strerror(code);
    if (reply)
        reason += " (server reply " + std::to_string(reply) + ")";
    return reason;
}

void SMTPMailTransport::send(Data message, std::function<void(std::optional<std::string> failure)> completion) const
{
    // A thread of its own: a stalled server holds it up to the stall time, which must not hold
    // back the shared background queue's other work.
    std::thread([transport = *this, message = std::move(message), completion = std::move(completion)]() mutable {
        auto failure = transport.sendSynchronously(message);
        dispatchAsyncMain([completion = std::move(completion), failure = std::move(failure)] {
            if (completion)
                completion(failure);
        });
    }).detach();
}

} // namespace platform
