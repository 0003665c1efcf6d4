#pragma once

#include "BrellixUtilities.h"
#include "Error.h"
#include "LFHTTPRequest.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class DispatchQueue;
class HTTPClient;
class NSInputStream;
}

class BrellixFlickrAPIContext;
class BrellixFlickrAPIRequest;
struct BrellixReplyOutcome;

// What a delegate of BrellixFlickrAPIRequest answers: it declares the operations it takes in
// answeredOperations(), and the request calls only those.
enum BrellixFlickrAPIRequestDelegateOperation : unsigned {
    BrellixFlickrAPIRequestDidComplete = 1u << 0,
    BrellixFlickrAPIRequestDidFail = 1u << 1,
    BrellixFlickrAPIRequestImageUploadSentBytes = 1u << 2,
    BrellixFlickrAPIRequestDidObtainOAuthRequestToken = 1u << 3,
    BrellixFlickrAPIRequestDidObtainOAuthAccessToken = 1u << 4,
};

// The receiver of a call's outcome, on the main thread, before the completion block. Held
// weakly; the request keeps itself alive across every call, so a delegate may drop it inside one.
class BrellixFlickrAPIRequestDelegate {
public:
    virtual ~BrellixFlickrAPIRequestDelegate() = default;

    // The BrellixFlickrAPIRequestDelegateOperation flags of the operations this delegate takes.
    virtual unsigned answeredOperations() const = 0;

    // The "rsp" element of a REST or upload reply of status "ok".
    virtual void flickrAPIRequest_didCompleteWithResponse(BrellixFlickrAPIRequest& request,
                                                          const platform::Value& response)
    {
        (void)request, (void)response;
    }
    virtual void flickrAPIRequest_didFailWithError(BrellixFlickrAPIRequest& request, const platform::Error& error)
    {
        (void)request, (void)error;
    }
    // Upload progress; the total is the size of the body file, the last report before the reply
    // has sent == total.
    virtual void flickrAPIRequest_imageUploadSentBytes_totalBytes(BrellixFlickrAPIRequest& request, uint64_t sentBytes,
                                                                  uint64_t totalBytes)
    {
        (void)request, (void)sentBytes, (void)totalBytes;
    }
    // The values as the reply carries them, not unescaped.
    virtual void flickrAPIRequest_didObtainOAuthRequestToken_secret(BrellixFlickrAPIRequest& request,
                                                                    const std::string& token, const std::string& secret)
    {
        (void)request, (void)token, (void)secret;
    }
    virtual void flickrAPIRequest_didObtainOAuthAccessToken_secret_userFullName_userName_userNSID(
        BrellixFlickrAPIRequest& request, const std::string& token, const std::string& secret,
        const std::string& fullName, const std::string& userName, const std::string& userNSID)
    {
        (void)request, (void)token, (void)secret, (void)fullName, (void)userName, (void)userNSID;
    }
};

// One call to the photo-sharing service at a time: a REST method by GET or POST, one of the two
// OAuth token requests of the login, or a photo upload, whose multipart body is written to a
// private file and streamed from there. It signs through the context, sends through its own
// LFHTTPRequest, reads token replies at once and maps REST and upload replies on the background
// queue, then tells the delegate and after it the completion block, on the main thread. Failures
// are errors of the library's domain (BrellixErrors.h) or of the service's. The account manager
// and the browse models make one per call and keep it while it runs. Main thread.
class BrellixFlickrAPIRequest final : public LFHTTPRequestDelegate,
                                      public std::enable_shared_from_this<BrellixFlickrAPIRequest> {
    struct Passkey { };

public:
    using CompletionBlock
        = std::function<void(std::optional<platform::Value> response, std::optional<platform::Error> error)>;

    // The kinds of call kept in the transport's session info while a token request runs.
    static constexpr const char* fetchOAuthRequestTokenKind = "FetchOAuthRequestToken";
    static constexpr const char* fetchOAuthAccessTokenKind = "FetchOAuthAccessToken";

    // On the shared HTTP client.
    static std::shared_ptr<BrellixFlickrAPIRequest> initWithAPIContext(std::shared_ptr<BrellixFlickrAPIContext> context);
    // On the given client, which must outlive the request (tests give one that trusts their
    // certificate authority).
    static std::shared_ptr<BrellixFlickrAPIRequest> initWithAPIContext_HTTPClient(
        std::shared_ptr<BrellixFlickrAPIContext> context, platform::HTTPClient& client);

    BrellixFlickrAPIRequest(Passkey, std::shared_ptr<BrellixFlickrAPIContext> context,
                            std::shared_ptr<LFHTTPRequest> transport);
    // Stops a running call without a word to anyone and removes the upload file.
    ~BrellixFlickrAPIRequest() override;
    BrellixFlickrAPIRequest(const BrellixFlickrAPIRequest&) = delete;
    BrellixFlickrAPIRequest& operator=(const BrellixFlickrAPIRequest&) = delete;

    const std::shared_ptr<BrellixFlickrAPIContext>& context() const { return m_context; }
    std::weak_ptr<BrellixFlickrAPIRequestDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<BrellixFlickrAPIRequestDelegate> delegate) { m_delegate = std::move(delegate); }
    // The caller's tag; the request never reads it.
    const platform::Value& sessionInfo() const { return m_sessionInfo; }
    void setSessionInfo(platform::Value info) { m_sessionInfo = std::move(info); }
    // Any thread.
    CompletionBlock completionBlock() const;
    void setCompletionBlock(CompletionBlock block);
    double requestTimeoutInterval() const;
    void setRequestTimeoutInterval(double seconds);
    // The path of the multipart body file while an upload has one, else empty.
    const std::string& uploadTempFilename() const { return m_uploadTempFilename; }

    // The transport runs. It turns false when the reply has arrived, before it is mapped.
    bool isRunning() const;
    // Stops the call and removes the upload file; neither the delegate nor the completion block
    // hears of it, also when the reply is being mapped already.
    void cancel();

    // Every start returns false and changes nothing while a call runs, and false with one log
    // line when the address it needs is not configured.
    bool fetchOAuthRequestTokenWithCallbackURL(const std::string& callbackURL);
    // The request token given here is signed instead of the context's.
    bool fetchOAuthAccessTokenWithRequestToken_verifier(const std::string& requestToken, const std::string& verifier);
    bool callAPIMethodWithGET_arguments(const std::string& methodName, const BrellixFormPairs& arguments = {});
    bool callAPIMethodWithPOST_arguments(const std::string& methodName, const BrellixFormPairs& arguments = {});
    // Copies the image into the body file first; false, with no file left, when that fails. An
    // empty file name is sent as a new UUID.
    bool uploadImageStream_suggestedFilename_MIMEType_arguments(platform::NSInputStream& imageStream,
                                                               const std::string& suggestedFilename,
                                                               const std::string& MIMEType,
                                                               const BrellixFormPairs& arguments = {});

    // Maps REST and upload replies on this queue instead of the process-wide background queue, so
    // that a test can hold a mapping back.
    void setReplyMappingQueueForTesting(std::shared_ptr<platform::DispatchQueue> queue)
    {
        m_replyMappingQueue = std::move(queue);
    }

    unsigned answeredOperations() const override;
    void httpRequestDidComplete(LFHTTPRequest& request) override;
    void httpRequest_didFailWithError(LFHTTPRequest& request, const std::string& error) override;
    void httpRequest_sentBytes_total(LFHTTPRequest& request, uint64_t sentBytes, uint64_t total) override;

private:
    // Signs nothing and starts nothing while the transport runs; otherwise sets the kind of call
    // (none for REST and upload calls) and the reply cap.
    bool prepareCall(const char* kind, uint64_t replyCap);
    bool fetchOAuthToken(const std::string& endpoint, const char* kind, const BrellixFormPairs& arguments);
    // The delegate when it answers the operation.
    std::shared_ptr<BrellixFlickrAPIRequestDelegate> delegateFor(unsigned operation) const;
    void deliverFailure(const platform::Error& error);
    void deliverXMLReply(BrellixReplyOutcome outcome, const std::string& bodyFile);
    void removeUploadFile();

    const std::shared_ptr<BrellixFlickrAPIContext> m_context;
    const std::shared_ptr<LFHTTPRequest> m_HTTPRequest;
    std::weak_ptr<BrellixFlickrAPIRequestDelegate> m_delegate;
    platform::Value m_sessionInfo;
    std::string m_uploadTempFilename;
    mutable std::mutex m_completionBlockMutex;
    CompletionBlock m_completionBlock;
    std::shared_ptr<platform::DispatchQueue> m_replyMappingQueue;
    // Counts cancels: a mapping delivers only when none came since its reply arrived.
    uint64_t m_cancelCount = 0;
};
