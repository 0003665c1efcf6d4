/*
 * Starts one call at a time on the owned LFHTTPRequest and turns the transport's answers into
 * delegate messages and completion-block calls. Each start checks that the transport is idle and
 * its address configured, then signs through the context: OAuth when both token and secret are
 * held, the older api_sig otherwise. prepareCall then records the kind of call and the reply cap
 * before the transport starts. Token replies are read at once inside httpRequestDidComplete. REST
 * and upload replies are mapped on a background queue and delivered on the main queue unless a
 * cancel came in between. The upload body file named in m_uploadTempFilename is removed on cancel,
 * failure or destruction, or once its reply is read.
 */
#include "BrellixFlickrAPIRequest.h"

#include "BrellixErrors.h"
#include "BrellixFlickrAPIContext.h"
#include "BrellixReplyReader.h"
#include "BrellixUploadBodyWriter.h"
#include "DispatchQueue.h"
#include "HTTPClient.h"
#include "NSInputStream.h"
#include "RunLoop.h"

#include <unistd.h>

#include <utility>
#include <vector>

using platform::Value;

namespace {

// The string under name in the reply pairs, or an empty string when asString gives none, so the
// delegate always receives strings even for fields the reply lacks.
std::string stringOf(const Value& pairs, const char* name)
{
    const std::string* value = pairs[name].asString();
    return value ? *value : std::string();
}

} // namespace

std::shared_ptr<BrellixFlickrAPIRequest> BrellixFlickrAPIRequest::initWithAPIContext(
    std::shared_ptr<BrellixFlickrAPIContext> context)
{
    return initWithAPIContext_HTTPClient(std::move(context), platform::HTTPClient::shared());
}

// A null context yields no request at all.
std::shared_ptr<BrellixFlickrAPIRequest> BrellixFlickrAPIRequest::initWithAPIContext_HTTPClient(
    std::shared_ptr<BrellixFlickrAPIContext> context, platform::HTTPClient& client)
{
    if (!context)
        return nullptr;
    auto request = std::make_shared<BrellixFlickrAPIRequest>(Passkey {}, std::move(context),
                                                             LFHTTPRequest::initWithHTTPClient(client));
    // The delegate is set only after make_shared returns, because weak_from_this is empty until a
    // shared_ptr owns the object; set earlier, the transport would report to no one.
    request->m_HTTPRequest->setDelegate(request->weak_from_this());
    return request;
}

BrellixFlickrAPIRequest::BrellixFlickrAPIRequest(Passkey, std::shared_ptr<BrellixFlickrAPIContext> context,
                                                 std::shared_ptr<LFHTTPRequest> transport)
    : m_context(std::move(context))
    , m_HTTPRequest(std::move(transport))
{
}

BrellixFlickrAPIRequest::~BrellixFlickrAPIRequest()
{
    // The delegate link is cut first so that nothing the transport does from here on calls back
    // into a request being destroyed.
    m_HTTPRequest->setDelegate({});
    m_HTTPRequest->cancelWithoutDelegateMessage();
    removeUploadFile();
}

BrellixFlickrAPIRequest::CompletionBlock BrellixFlickrAPIRequest::completionBlock() const
{
    // A copy is returned under the lock, so the caller invokes a stable block even if another
    // thread replaces it meanwhile.
    std::lock_guard lock(m_completionBlockMutex);
    return m_completionBlock;
}

void BrellixFlickrAPIRequest::setCompletionBlock(CompletionBlock block)
{
    std::lock_guard lock(m_completionBlockMutex);
    m_completionBlock = std::move(block);
}

double BrellixFlickrAPIRequest::requestTimeoutInterval() const
{
    return m_HTTPRequest->timeoutInterval();
}

void BrellixFlickrAPIRequest::setRequestTimeoutInterval(double seconds)
{
    m_HTTPRequest->setTimeoutInterval(seconds);
}

bool BrellixFlickrAPIRequest::isRunning() const
{
    return m_HTTPRequest->isRunning();
}

void BrellixFlickrAPIRequest::cancel()
{
    // Bumping the count makes any mapping already queued by httpRequestDidComplete drop its reply
    // at delivery, since it compares the count it captured with this one.
    ++m_cancelCount;
    m_HTTPRequest->cancelWithoutDelegateMessage();
    removeUploadFile();
}

void BrellixFlickrAPIRequest::removeUploadFile()
{
    // A no-op without a file, so cancel, failure, destruction and a new upload may all call it; a
    // failing unlink is ignored and the path is forgotten anyway.
    if (m_uploadTempFilename.empty())
        return;
    ::unlink(m_uploadTempFilename.c_str());
    m_uploadTempFilename.clear();
}

std::shared_ptr<BrellixFlickrAPIRequestDelegate> BrellixFlickrAPIRequest::delegateFor(unsigned operation) const
{
    auto delegate = m_delegate.lock();
    // Nothing when the delegate is gone or lacks the bit: a delegate answering 3 (DidComplete |
    // DidFail) gets no upload progress, which is bit 4.
    return delegate && (delegate->answeredOperations() & operation) ? delegate : nullptr;
}

bool BrellixFlickrAPIRequest::prepareCall(const char* kind, uint64_t replyCap)
{
    // Checked again after signing, so nothing is changed on a running transport.
    if (m_HTTPRequest->isRunning())
        return false;
    // A string here marks a token request; httpRequestDidComplete uses it to tell token replies
    // from REST and upload ones, so REST and upload calls pass null.
    m_HTTPRequest->setSessionInfo(kind ? Value(kind) : Value());
    m_HTTPRequest->setMaximumReceivedDataLength(replyCap);
    return true;
}

// Token requests.

bool BrellixFlickrAPIRequest::fetchOAuthToken(const std::string& endpoint, const char* kind,
                                              const BrellixFormPairs& arguments)
{
    // Refuses before signing anything, so a busy request or a missing address costs no signature
    // work.
    if (m_HTTPRequest->isRunning() || !BrellixFlickrAPIContext::requireEndpoint("OAuth token", endpoint))
        return false;
    auto url = m_context->oauthURLFromBaseURL_method_arguments(endpoint, LFHTTPRequest::GETMethod, arguments);
    // A URL that cannot be built, such as a base address carrying a query, ends the call with
    // false and nothing started.
    if (!url || !prepareCall(kind, BrellixTokenReplyCap))
        return false;
    m_HTTPRequest->setContentType({});
    return m_HTTPRequest->performMethod_onURL_withData(LFHTTPRequest::GETMethod, *url, std::nullopt);
}

bool BrellixFlickrAPIRequest::fetchOAuthRequestTokenWithCallbackURL(const std::string& callbackURL)
{
    return fetchOAuthToken(m_context->OAuthRequestTokenEndpoint(), fetchOAuthRequestTokenKind,
                           { { "oauth_callback", callbackURL } });
}

bool BrellixFlickrAPIRequest::fetchOAuthAccessTokenWithRequestToken_verifier(const std::string& requestToken,
                                                                             const std::string& verifier)
{
    return fetchOAuthToken(m_context->OAuthAccessTokenEndpoint(), fetchOAuthAccessTokenKind,
                           { { "oauth_token", requestToken }, { "oauth_verifier", verifier } });
}

// REST calls.

bool BrellixFlickrAPIRequest::callAPIMethodWithGET_arguments(const std::string& methodName,
                                                             const BrellixFormPairs& arguments)
{
    const std::string& endpoint = m_context->RESTAPIEndpoint();
    if (m_HTTPRequest->isRunning() || !BrellixFlickrAPIContext::requireEndpoint("REST", endpoint))
        return false;
    BrellixFormPairs callArguments = arguments;
    // Set after copying, so any "method" entry among the caller's arguments is replaced by
    // methodName.
    callArguments["method"] = methodName;
    std::optional<std::string> url;
    // OAuth only when token and secret are both non-empty; holding just one of them falls back to
    // the older api_sig query.
    if (!m_context->OAuthToken().empty() && !m_context->OAuthTokenSecret().empty())
        url = m_context->oauthURLFromBaseURL_method_arguments(endpoint, LFHTTPRequest::GETMethod, callArguments);
    else
        url = endpoint + "?" + m_context->signedQueryFromArguments(callArguments);
    // prepareCall comes after signing, which starts nothing, so a false here leaves the transport
    // idle.
    if (!url || !prepareCall(nullptr, BrellixXMLReplyCap))
        return false;
    m_HTTPRequest->setContentType({});
    return m_HTTPRequest->performMethod_onURL_withData(LFHTTPRequest::GETMethod, *url, std::nullopt);
}

bool BrellixFlickrAPIRequest::callAPIMethodWithPOST_arguments(const std::string& methodName,
                                                              const BrellixFormPairs& arguments)
{
    const std::string& endpoint = m_context->RESTAPIEndpoint();
    if (m_HTTPRequest->isRunning() || !BrellixFlickrAPIContext::requireEndpoint("REST", endpoint))
        return false;
    BrellixFormPairs callArguments = arguments;
    callArguments["method"] = methodName;
    platform::Data body;
    if (!m_context->OAuthToken().empty() && !m_context->OAuthTokenSecret().empty()) {
        auto signedArguments = m_context->signedOAuthHTTPQueryArguments_baseURL_method(callArguments, endpoint,
                                                                                      LFHTTPRequest::POSTMethod);
        if (!signedArguments)
            return false;
        // The OAuth pairs are form-encoded into the body; the older path puts its query string
        // into the body byte for byte.
        body = dataAsWWWURLEncodedFormFromDictionary(*signedArguments);
    } else {
        std::string query = m_context->signedQueryFromArguments(callArguments);
        body.assign(query.begin(), query.end());
    }
    if (!prepareCall(nullptr, BrellixXMLReplyCap))
        return false;
    // The POST body goes to the bare endpoint, with no query, under the form content type.
    m_HTTPRequest->setContentType(LFHTTPRequest::WWWFormURLEncodedContentType);
    return m_HTTPRequest->performMethod_onURL_withData(LFHTTPRequest::POSTMethod, endpoint, std::move(body));
}

// Upload.

bool BrellixFlickrAPIRequest::uploadImageStream_suggestedFilename_MIMEType_arguments(
    platform::NSInputStream& imageStream, const std::string& suggestedFilename, const std::string& MIMEType,
    const BrellixFormPairs& arguments)
{
    const std::string& endpoint = m_context->uploadEndpoint();
    if (m_HTTPRequest->isRunning() || !BrellixFlickrAPIContext::requireEndpoint("upload", endpoint))
        return false;
    std::vector<std::pair<std::string, std::string>> fields;
    if (!m_context->OAuthToken().empty() && !m_context->OAuthTokenSecret().empty()) {
        auto signedArguments
            = m_context->signedOAuthHTTPQueryArguments_baseURL_method(arguments, endpoint, LFHTTPRequest::POSTMethod);
        if (!signedArguments)
            return false;
        fields.assign(signedArguments->begin(), signedArguments->end());
    } else {
        // Without an OAuth token and secret, an upload needs the older auth token; there is no
        // unsigned upload.
        if (m_context->authToken().empty())
            return false;
        fields = m_context->signedArgumentComponentsFromArguments_useURIEscape(arguments, false);
    }

    // A file left from an earlier upload of this request goes before the new one is written.
    removeUploadFile();
    const std::string boundary = new_uuid_string();
    auto body = BrellixUploadBodyWriter::writeBody(fields, boundary, imageStream, suggestedFilename, MIMEType);
    if (!body)
        return false;
    // The path is recorded before prepareCall, so every later failure removes the file through
    // removeUploadFile.
    m_uploadTempFilename = body->path;
    if (!prepareCall(nullptr, BrellixXMLReplyCap)) {
        removeUploadFile();
        return false;
    }
    // The same UUID separates the parts in the file and is named here, so the service can split
    // the body.
    m_HTTPRequest->setContentType("multipart/form-data; boundary=" + boundary);
    if (!m_HTTPRequest->performMethod_onURL_withFileAtPath_knownContentSize(LFHTTPRequest::POSTMethod, endpoint,
                                                                           body->path, body->size)) {
        removeUploadFile();
        return false;
    }
    return true;
}

// The transport's answers.

unsigned BrellixFlickrAPIRequest::answeredOperations() const
{
    // Sent-bytes is included so upload progress reaches the delegate.
    return LFHTTPRequestDidComplete | LFHTTPRequestDidFail | LFHTTPRequestSentBytes;
}

void BrellixFlickrAPIRequest::httpRequest_sentBytes_total(LFHTTPRequest&, uint64_t sentBytes, uint64_t total)
{
    // Only uploads have a body file, so REST and token calls report no progress.
    if (m_uploadTempFilename.empty())
        return;
    auto self = shared_from_this();
    if (auto delegate = delegateFor(BrellixFlickrAPIRequestImageUploadSentBytes))
        delegate->flickrAPIRequest_imageUploadSentBytes_totalBytes(*this, sentBytes, total);
}

void BrellixFlickrAPIRequest::httpRequest_didFailWithError(LFHTTPRequest&, const std::string& error)
{
    // Holding self keeps the request alive should the delegate or block drop its last reference
    // while being told.
    auto self = shared_from_this();
    platform::Error failure = BrellixErrorFromTransportFailure(error);
    BrellixLogError("Request", failure);
    // The body file goes before anyone hears of the failure.
    removeUploadFile();
    deliverFailure(failure);
}

void BrellixFlickrAPIRequest::deliverFailure(const platform::Error& error)
{
    if (auto delegate = delegateFor(BrellixFlickrAPIRequestDidFail))
        delegate->flickrAPIRequest_didFailWithError(*this, error);
    // The block gets no response and the error, after the delegate.
    if (auto block = completionBlock())
        block(std::nullopt, error);
}

void BrellixFlickrAPIRequest::httpRequestDidComplete(LFHTTPRequest&)
{
    auto self = shared_from_this();
    const std::string* kind = m_HTTPRequest->sessionInfo().asString();
    // A token reply is read at once on this thread; its kind is cleared so the transport does not
    // keep it past this reply.
    if (kind) {
        const bool accessToken = *kind == fetchOAuthAccessTokenKind;
        m_HTTPRequest->setSessionInfo({});
        BrellixReplyOutcome outcome = BrellixReplyReader::readTokenReply(
            m_HTTPRequest->getReceivedDataAndDetachFromRequest(),
            accessToken ? BrellixTokenKind::accessToken : BrellixTokenKind::requestToken);
        if (outcome.error) {
            deliverFailure(*outcome.error);
            return;
        }
        const Value& pairs = *outcome.response;
        if (accessToken) {
            if (auto delegate = delegateFor(BrellixFlickrAPIRequestDidObtainOAuthAccessToken))
                delegate->flickrAPIRequest_didObtainOAuthAccessToken_secret_userFullName_userName_userNSID(
                    *this, stringOf(pairs, "oauth_token"), stringOf(pairs, "oauth_token_secret"),
                    stringOf(pairs, "fullname"), stringOf(pairs, "username"), stringOf(pairs, "user_nsid"));
        } else if (auto delegate = delegateFor(BrellixFlickrAPIRequestDidObtainOAuthRequestToken)) {
            delegate->flickrAPIRequest_didObtainOAuthRequestToken_secret(*this, stringOf(pairs, "oauth_token"),
                                                                         stringOf(pairs, "oauth_token_secret"));
        }
        if (auto block = completionBlock())
            block(std::move(outcome.response), std::nullopt);
        return;
    }

    // The transport completes on the main queue, and the outcome goes back there. The work holds
    // the request until then; a cancel meanwhile (on the main queue too) is seen at delivery.
    platform::DispatchQueue& notedQueue = platform::DispatchQueue::mainQueue();
    // The testing queue when one is set, else the global background queue.
    platform::DispatchQueue& mappingQueue = m_replyMappingQueue ? *m_replyMappingQueue : platform::DispatchQueue::global();
    // The cancel count and file path are captured now, so a later cancel or a new upload can be
    // told apart at delivery.
    const uint64_t cancelCount = m_cancelCount;
    const std::string bodyFile = m_uploadTempFilename;
    // The received bytes are taken from the transport into a buffer the closure shares, and freed
    // once mapped.
    auto body = std::make_shared<platform::Data>(m_HTTPRequest->getReceivedDataAndDetachFromRequest());
    mappingQueue.async([self, body, bodyFile, cancelCount, &notedQueue]() mutable {
        auto outcome = std::make_shared<BrellixReplyOutcome>(BrellixReplyReader::readXMLReply(*body));
        body->clear();
        // After a successful mapping the file is unlinked here, off the main thread; on error it
        // stays for deliverXMLReply to remove.
        if (outcome->response && !bodyFile.empty())
            ::unlink(bodyFile.c_str());
        // The request goes along, so that this closure, which the queue may destroy later, is never
        // the last to hold it: the request ends on the main thread.
        notedQueue.async([self = std::move(self), outcome, bodyFile, cancelCount] {
            // A cancel since the reply arrived drops it: a count of 2 is captured, a cancel makes
            // it 3, and nothing is delivered.
            if (self->m_cancelCount != cancelCount)
                return;
            self->deliverXMLReply(std::move(*outcome), bodyFile);
        });
    });
}

void BrellixFlickrAPIRequest::deliverXMLReply(BrellixReplyOutcome outcome, const std::string& bodyFile)
{
    // The upload is over whatever the reply says: its body file goes before anyone hears of it.
    // After a successful reply the mapping has removed it already; a later upload of this request
    // has a file of its own.
    if (!bodyFile.empty() && m_uploadTempFilename == bodyFile) {
        // Only when the file is still this request's: on error it is on disk and removed; on
        // success it is gone and only the path is forgotten.
        if (outcome.error)
            removeUploadFile();
        else
            m_uploadTempFilename.clear();
    }
    if (outcome.error) {
        deliverFailure(*outcome.error);
        return;
    }
    // The delegate sees the "rsp" element before the block gets the response moved into it.
    if (auto delegate = delegateFor(BrellixFlickrAPIRequestDidComplete))
        delegate->flickrAPIRequest_didCompleteWithResponse(*this, *outcome.response);
    if (auto block = completionBlock())
        block(std::move(outcome.response), std::nullopt);
}
