/*
 * Runs signed-in calls to the file-hosting service on the main loop. perform wraps a call in an
 * Attempt and queues send. send checks cancellation and sign-in, renews an access token near its
 * end, builds a POST with the bearer token and starts the transfer. The transfer's end hops back
 * to the main loop, where a 401 leads to one renewal and a fresh send. Attempt::finish is the only
 * way a reply reaches the handler, and its finished flag lets only the first of cancellation,
 * failure or reply through. Renewals asked for while one is under way join it, and all its waiters
 * get the same outcome.
 */
#include "FileHostingSession.h"

#include "Clock.h"
#include "CredentialText.h"
#include "DispatchQueue.h"
#include "FileHostingClientsManager.h"
#include "FileHostingReplies.h"
#include "HTTPClient.h"
#include "Keychain.h"
#include "NetworkErrors.h"
#include "SystemLog.h"

#include <atomic>
#include <curl/curl.h>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

namespace {

constexpr const char* logCategory = "FileHosting";
// An access token this close to its end is renewed before a call rather than after a refusal.
constexpr double expiryMarginSeconds = 60;
// 1 << 20 is 1,048,576 bytes, the cap passed as maximumResponseBytes for token endpoint replies.
constexpr uint64_t maximumTokenReplyBytes = 1 << 20;

// The latest counts of a transfer, and whether a delivery of them already waits on the main loop.
struct ProgressMailbox {
    // Written by the transfer's worker and read on the main loop, hence atomic.
    std::atomic<uint64_t> done { 0 };
    // -1 stands for an unknown total, as in FileHostingProgressHandler.
    std::atomic<int64_t> expected { -1 };
    // True while a delivery is queued on the main loop, so further worker updates only change done
    // and expected.
    std::atomic<bool> posted { false };
    // The count last handed to the progress handler; each delivery reports done minus this as its
    // piece.
    uint64_t delivered = 0; // main thread
};

// The error given when the task is cancelled, or when the session is gone before the call can go
// on.
FileHostingNetworkError cancellation()
{
    return FileHostingNetworkError::systemErrorWith(
        platform::Error::make(platform::NSURLErrorDomain, platform::NSURLErrorCancelled, "The call was cancelled."));
}

} // namespace

std::string fileHostingPercentEncoded(std::string_view text)
{
    // libcurl keeps the unreserved characters of RFC 3986 and encodes every other byte.
    char* encoded = curl_easy_escape(nullptr, text.data(), int(text.size()));
    // curl_easy_escape returns null when it fails, and the result is then an empty string.
    if (!encoded)
        return {};
    std::string out(encoded);
    // The escaped text belongs to libcurl, so it is copied first and then released with curl_free.
    curl_free(encoded);
    return out;
}

// "expires_at" is written only when an expiry is known, so fromSerialised reads its absence back
// as no expiry.
std::string FileHostingLink::serialised() const
{
    nlohmann::json object = { { "access_token", accessToken }, { "refresh_token", refreshToken }, { "account_id", accountId } };
    if (expiresAt)
        object["expires_at"] = *expiresAt;
    return object.dump();
}

std::optional<FileHostingLink> FileHostingLink::fromSerialised(const std::string& text)
{
    auto value = FileHostingReplies::JSON(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!value || !value->isDictionary())
        return std::nullopt;
    const std::string* access = (*value)["access_token"].asString();
    const std::string* refresh = (*value)["refresh_token"].asString();
    const std::string* account = (*value)["account_id"].asString();
    // An empty refresh token is accepted and means the link cannot be renewed: send and
    // renewAccessToken skip renewal when it is empty.
    if (!access || !platform::isUsableCredential(*access) || !refresh
        || (!refresh->empty() && !platform::isUsableCredential(*refresh)) || !account)
        return std::nullopt;
    FileHostingLink link { *access, *refresh, std::nullopt, *account };
    // An expiry of any other type, or none, leaves expiresAt empty, so the token is sent until the
    // service refuses it with a 401.
    if (const platform::Value& expires = (*value)["expires_at"]; expires.isInteger() || expires.isReal())
        link.expiresAt = expires.doubleValue();
    return link;
}

platform::HTTPClient& FileHostingSession::http() const
{
    // Without an injected client or keychain, the shared instances are used.
    return httpClient ? *httpClient : platform::HTTPClient::shared();
}

std::shared_ptr<platform::Keychain> FileHostingSession::keychain() const
{
    return keychainOverride ? keychainOverride : platform::Keychain::shared();
}

bool FileHostingSession::checkConfigured()
{
    if (settings.isConfigured())
        return true;
    // loggedNotConfigured makes the notice appear once per session, however many calls are
    // refused.
    if (!loggedNotConfigured) {
        loggedNotConfigured = true;
        platform::SystemLog::notice(logCategory,
                                    "The file-hosting service is not configured (its app key and three https addresses "
                                    "are settings); nothing is fetched.");
    }
    return false;
}

// The state of one perform call across its sends. The cancel handler can run on any thread, so
// transfer is read and written only under mutex.
struct FileHostingSession::Attempt {
    FileHostingCall call;
    std::shared_ptr<FileHostingTask> task;
    FileHostingProgressHandler progress;
    ReplyHandler handler;
    // Set before the first renewal, whether it comes from an early expiry or a 401, so an attempt
    // renews at most once.
    bool renewed = false;
    bool finished = false;
    std::mutex mutex;
    std::shared_ptr<platform::HTTPTask> transfer;

    void finish(std::optional<platform::HTTPResponse> response, std::optional<FileHostingNetworkError> error)
    {
        // A later cancellation, transfer end or renewal result finds finished set and does
        // nothing.
        if (finished)
            return;
        finished = true;
        {
            // Clearing the cancel handler under the task's mutex means a later cancel() finds
            // nothing to run.
            std::lock_guard lock(task->m_mutex);
            task->m_cancelHandler = nullptr;
        }
        // handler and progress are moved out and cleared before the call, so a reentrant finish or
        // progress delivery finds nothing left to run.
        auto done = std::move(handler);
        handler = nullptr;
        progress = nullptr;
        if (done)
            done(std::move(response), std::move(error));
    }
};

// The cancel handler keeps only a weak reference, so the task does not keep the attempt alive.
// send is deferred to the next turn of the main loop, so handlers set on the task after perform
// returns are in place first.
void FileHostingSession::perform(FileHostingCall call, std::shared_ptr<FileHostingTask> task,
                                 FileHostingProgressHandler progress, ReplyHandler handler)
{
    auto attempt = std::make_shared<Attempt>();
    attempt->call = std::move(call);
    attempt->task = task;
    attempt->progress = std::move(progress);
    attempt->handler = std::move(handler);
    {
        std::weak_ptr<Attempt> weakAttempt = attempt;
        std::lock_guard lock(task->m_mutex);
        task->m_cancelHandler = [weakAttempt] {
            auto attempt = weakAttempt.lock();
            if (!attempt)
                return;
            {
                std::lock_guard lock(attempt->mutex);
                // transfer is null before send starts it and after it ends; the queued finish then
                // delivers the cancellation on its own.
                if (attempt->transfer)
                    attempt->transfer->cancel();
            }
            // Whichever comes first, this or the transfer's own end, delivers the cancellation.
            platform::DispatchQueue::mainQueue().async([attempt] { attempt->finish(std::nullopt, cancellation()); });
        };
    }
    std::weak_ptr<FileHostingSession> weakSession = weak_from_this();
    platform::DispatchQueue::mainQueue().async([weakSession, attempt] {
        if (auto session = weakSession.lock())
            session->send(attempt);
        else
            attempt->finish(std::nullopt, cancellation());
    });
}

// The checks come in a fixed order: an attempt already ended, a cancelled task, no link or no
// settings (a 401 authentication error), then early renewal.
void FileHostingSession::send(std::shared_ptr<Attempt> attempt)
{
    if (attempt->finished)
        return;
    if (attempt->task->isCancelled())
        return attempt->finish(std::nullopt, cancellation());
    if (!link || !checkConfigured())
        return attempt->finish(std::nullopt, FileHostingNetworkError::authenticationError(401, "Not signed in."));
    // The token is renewed ahead when it ends within 60 seconds. For example, expiresAt 1000 and
    // now 950 give 1000 <= 1010, so it is renewed first; with now 930, 1000 <= 990 fails and the
    // token is sent as it is.
    if (link->expiresAt && *link->expiresAt <= platform::Clock::current()->now() + expiryMarginSeconds
        && !attempt->renewed && !link->refreshToken.empty()) {
        attempt->renewed = true;
        std::weak_ptr<FileHostingSession> weakSession = weak_from_this();
        return renewAccessToken([weakSession, attempt](std::optional<FileHostingNetworkError> error) {
            auto session = weakSession.lock();
            if (error || !session)
                return attempt->finish(std::nullopt, error ? *error : cancellation());
            // The resend runs every check again, so a cancellation during the renewal still ends
            // the attempt.
            session->send(attempt);
        });
    }

    const FileHostingCall& call = attempt->call;
    platform::HTTPRequest request;
    // checkConfigured has passed, so every root is in the normal form without a trailing slash,
    // and the route is appended to it.
    const FileHostingSettings roots = settings.normalised();
    request.url = (call.host == FileHostingCall::Host::API ? roots.APIRoot : roots.contentRoot) + call.route;
    request.method = "POST";
    request.timeoutInterval = FileHostingClientsManager::requestTimeoutSeconds;
    request.maximumResponseBytes = call.maximumReplyBytes;
    request.headers["Authorization"] = "Bearer " + link->accessToken;
    auto mailbox = std::make_shared<ProgressMailbox>();
    std::weak_ptr<Attempt> weakAttempt = attempt;
    // Runs on the worker: hands the latest counts to the main loop, one delivery waiting at most.
    auto post = [mailbox, weakAttempt] {
        // exchange returns the earlier flag. When a delivery is already queued, it will read the
        // newest done, so this update is folded into it.
        if (mailbox->posted.exchange(true))
            return;
        platform::DispatchQueue::mainQueue().async([mailbox, weakAttempt] {
            // The flag is cleared before the counts are read, so a worker update made after this
            // point queues a new delivery instead of being lost.
            mailbox->posted = false;
            auto attempt = weakAttempt.lock();
            if (!attempt || attempt->finished || !attempt->progress)
                return;
            const uint64_t done = mailbox->done;
            // A count no larger than the one delivered, for example the same value read twice, is
            // skipped, so a piece is never zero or negative. With delivered 4096 and done 12288,
            // the piece is 8192 and the total so far is 12288.
            if (done <= mailbox->delivered)
                return;
            const uint64_t piece = done - mailbox->delivered;
            mailbox->delivered = done;
            attempt->progress(int64_t(piece), int64_t(done), mailbox->expected);
        });
    };
    platform::HTTPRequestBody body;
    if (call.host == FileHostingCall::Host::API) {
        request.headers["Content-Type"] = "application/json";
        body.data = std::make_shared<const platform::Data>(call.argument.begin(), call.argument.end());
    } else {
        // Content calls carry their argument in this header, so the body holds only the upload's
        // bytes, or nothing.
        request.headers["Dropbox-API-Arg"] = call.argument;
        if (call.uploadBody) {
            request.headers["Content-Type"] = "application/octet-stream";
            auto source = call.uploadBody;
            // The offset is shared by every call of the reader. For a 10-byte source read 4 bytes
            // at a time, the reader returns 4, 4, 2 and then 0 at the end.
            auto offset = std::make_shared<size_t>(0);
            // An upload's expected total is its own size, known before any byte is sent.
            mailbox->expected = int64_t(source->size());
            body.length = source->size();
            body.reader = [source, offset, mailbox, post](uint8_t* buffer, size_t size) -> ssize_t {
                const size_t count = std::min(size, source->size() - *offset);
                std::memcpy(buffer, source->data() + *offset, count);
                *offset += count;
                if (count > 0) {
                    mailbox->done = *offset;
                    post();
                }
                return ssize_t(count);
            };
        } else {
            // A download still posts a body, an empty one.
            body.data = std::make_shared<const platform::Data>();
        }
    }
    request.body = std::move(body);

    platform::HTTPClient::Progress transferProgress;
    if (call.reportsDownloadProgress) {
        // Runs on the worker. Only calls flagged reportsDownloadProgress count received bytes.
        transferProgress = [mailbox, post](uint64_t bytesRead, int64_t totalBytesExpected) {
            mailbox->expected = totalBytesExpected;
            mailbox->done = bytesRead;
            post();
        };
    }
    std::weak_ptr<FileHostingSession> weakSession = weak_from_this();
    auto transfer = http().startTransfer(
        request,
        // The transfer holds the attempt until it ends.
        [weakSession, attempt](platform::HTTPResponse response, std::optional<platform::Error> error) {
            platform::DispatchQueue::mainQueue().async([weakSession, attempt, response = std::move(response),
                                                        error = std::move(error)]() mutable {
                // A cancellation already delivered wins, and the late transfer end is dropped.
                if (attempt->finished)
                    return;
                {
                    std::lock_guard lock(attempt->mutex);
                    // Cleared first, so a cancellation arriving from now on no longer cancels a
                    // transfer that has ended.
                    attempt->transfer = nullptr;
                }
                if (error)
                    return attempt->finish(std::nullopt, FileHostingNetworkError::systemErrorWith(std::move(*error)));
                auto session = weakSession.lock();
                // Any status but 401, errors included, goes to the handler as it is; statusError
                // reads it there.
                if (response.statusCode != 401 || !session)
                    return attempt->finish(std::move(response), std::nullopt);
                // A second 401, or a link that cannot be renewed, ends the call with an
                // authentication error instead of looping.
                if (attempt->renewed || !session->link || session->link->refreshToken.empty())
                    return attempt->finish(std::nullopt,
                                           FileHostingNetworkError::authenticationError(401, "The service refused the sign-in."));
                attempt->renewed = true;
                session->renewAccessToken([weakSession, attempt](std::optional<FileHostingNetworkError> renewalError) {
                    auto session = weakSession.lock();
                    if (renewalError || !session)
                        return attempt->finish(std::nullopt, renewalError ? *renewalError : cancellation());
                    session->send(attempt);
                });
            });
        },
        std::move(transferProgress));
    // Stored under the mutex because the cancel handler may already be running on another thread.
    // If it ran before this point, its queued finish still delivers the cancellation, and finished
    // drops the transfer's end.
    std::lock_guard lock(attempt->mutex);
    attempt->transfer = std::move(transfer);
}

struct FileHostingSession::Renewal {
    // The linkGeneration at the start; a different value when the reply comes means the account
    // was unlinked meanwhile.
    uint64_t generation = 0;
    std::vector<std::function<void(std::optional<FileHostingNetworkError>)>> waiters;
};

void FileHostingSession::renewAccessToken(std::function<void(std::optional<FileHostingNetworkError> error)> done)
{
    // While a renewal is under way, later callers join it instead of posting another form.
    if (m_renewal) {
        m_renewal->waiters.push_back(std::move(done));
        return;
    }
    // Without a refresh token nothing is posted, and no Renewal is made.
    if (!link || link->refreshToken.empty())
        return done(FileHostingNetworkError::authenticationError(401, "No sign-in to renew."));
    m_renewal = std::make_shared<Renewal>();
    m_renewal->generation = linkGeneration;
    m_renewal->waiters.push_back(std::move(done));
    // The refresh token and app key are percent-encoded as form values.
    const std::string form = "grant_type=refresh_token&refresh_token=" + fileHostingPercentEncoded(link->refreshToken)
        + "&client_id=" + fileHostingPercentEncoded(settings.appKey);
    std::weak_ptr<FileHostingSession> weakSession = weak_from_this();
    postTokenForm(form, [weakSession](std::optional<platform::HTTPResponse> response,
                                      std::optional<FileHostingNetworkError> error) {
        auto session = weakSession.lock();
        if (!session || !session->m_renewal)
            return;
        // Taken out before the waiters run, so a waiter that calls renewAccessToken starts a fresh
        // renewal rather than joining the finished one.
        auto renewal = std::move(session->m_renewal);
        session->m_renewal = nullptr;
        std::optional<FileHostingNetworkError> outcome = error;
        // A reply for an older link is dropped even when it succeeded, so its token is never
        // stored over the link that replaced it.
        if (renewal->generation != session->linkGeneration || !session->link) {
            outcome = FileHostingNetworkError::authenticationError(401, "The account was unlinked.");
        } else if (!outcome) {
            // response is present here: postTokenForm passes one whenever it reports no error.
            auto value = FileHostingReplies::JSON(response->body);
            const platform::Value* token = value && value->isDictionary() ? value->find("access_token") : nullptr;
            // A 400 or 401 from the token endpoint means the refresh token was refused. Any other
            // non-200 status is an HTTP status error, and a 200 without a non-empty, sendable
            // token is a bad reply.
            if (response->statusCode == 400 || response->statusCode == 401) {
                outcome = FileHostingNetworkError::authenticationError(response->statusCode,
                                                                       "The service refused to renew the sign-in.");
            } else if (response->statusCode != 200) {
                outcome = FileHostingNetworkError::httpStatusError(response->statusCode, "The sign-in was not renewed.");
            } else if (!token || !token->isString() || token->asString()->empty()) {
                outcome = FileHostingNetworkError::badReplyError(response->statusCode, "The renewal reply holds no token.");
            } else if (!platform::isUsableCredential(*token->asString())) {
                platform::SystemLog::error(logCategory, "The renewal reply holds a token that cannot be sent.");
                outcome = FileHostingNetworkError::badReplyError(response->statusCode, "The renewal reply holds an unusable token.");
            } else {
                FileHostingLink renewed = *session->link;
                renewed.accessToken = *token->asString();
                // Without an integer "expires_in", the new token has no expiry and is renewed only
                // after a 401. With now 5000 and "expires_in" 14400, expiresAt becomes 19400.
                renewed.expiresAt.reset();
                if (const platform::Value* expiresIn = value->find("expires_in"); expiresIn && expiresIn->isInteger())
                    renewed.expiresAt = platform::Clock::current()->now() + double(*expiresIn->asInteger());
                // storeLink sets the in-memory link before writing the keychain, so a failed write
                // is only logged: the new token is still used and the outcome stays a success.
                if (!session->storeLink(renewed))
                    platform::SystemLog::error(logCategory, "The renewed sign-in could not be kept in the keychain.");
            }
        }
        // Every waiter gets the same outcome, in the order they joined.
        for (auto& waiter : renewal->waiters)
            waiter(outcome);
    });
}

void FileHostingSession::postTokenForm(const std::string& form, ReplyHandler handler)
{
    platform::HTTPRequest request;
    // The normalised root has no trailing slash, so the path is joined without a double slash.
    request.url = settings.normalised().APIRoot + "/oauth2/token";
    request.method = "POST";
    request.timeoutInterval = FileHostingClientsManager::requestTimeoutSeconds;
    request.maximumResponseBytes = maximumTokenReplyBytes;
    request.headers["Content-Type"] = "application/x-www-form-urlencoded";
    platform::HTTPRequestBody body;
    body.data = std::make_shared<const platform::Data>(form.begin(), form.end());
    request.body = std::move(body);
    http().dataTaskWithRequest(request, [handler = std::move(handler)](platform::HTTPResponse response,
                                                                      std::optional<platform::Error> error) {
        if (error)
            return handler(std::nullopt, FileHostingNetworkError::systemErrorWith(std::move(*error)));
        // Any status, 400 and 401 included, is passed on; only a transport failure becomes an
        // error.
        handler(std::move(response), std::nullopt);
    });
}

bool FileHostingSession::storeLink(const FileHostingLink& newLink)
{
    link = newLink;
    // Returns whether the keychain write succeeded. The in-memory link has changed either way.
    return keychain()->setStringForKey(newLink.serialised(), FileHostingClientsManager::keychainItemKey);
}

std::optional<FileHostingNetworkError> FileHostingSession::statusError(const platform::HTTPResponse& response,
                                                                       std::optional<FileHostingRouteError>& routeError)
{
    // Every 2xx status counts as success.
    if (response.statusCode >= 200 && response.statusCode < 300)
        return std::nullopt;
    if (response.statusCode == 409) {
        // A 409 is a route error, not a network error; routeError holds empty strings when the
        // body is not the expected JSON.
        routeError = FileHostingReplies::routeError(response.body);
        return std::nullopt;
    }
    if (response.statusCode == 401)
        return FileHostingNetworkError::authenticationError(401, "The service refused the sign-in.");
    // Any other status, for example 503, gives "The service answered with status 503.".
    return FileHostingNetworkError::httpStatusError(response.statusCode,
                                                    "The service answered with status " + std::to_string(response.statusCode) + ".");
}
