#include "LFHTTPRequest.h"

#include "HTTPClient.h"

#include <algorithm>

// The exchange itself follows; until then every start is refused.

std::shared_ptr<LFHTTPRequest> LFHTTPRequest::init()
{
    return initWithHTTPClient(platform::HTTPClient::shared());
}

std::shared_ptr<LFHTTPRequest> LFHTTPRequest::initWithHTTPClient(platform::HTTPClient& client)
{
    return std::make_shared<LFHTTPRequest>(Passkey {}, client);
}

LFHTTPRequest::LFHTTPRequest(Passkey, platform::HTTPClient& client)
    : m_client(client)
{
}

LFHTTPRequest::~LFHTTPRequest() = default;

struct LFHTTPRequest::Body { };

bool LFHTTPRequest::performMethod_onURL_withData(const std::string&, const std::string&, std::optional<platform::Data>)
{
    return false;
}

bool LFHTTPRequest::performMethod_onURL_withInputStream_knownContentSize(const std::string&, const std::string&,
                                                                         std::shared_ptr<platform::NSInputStream>,
                                                                         uint64_t)
{
    return false;
}

bool LFHTTPRequest::performMethod_onURL_withFileAtPath_knownContentSize(const std::string&, const std::string&,
                                                                        const std::string&, uint64_t)
{
    return false;
}

void LFHTTPRequest::cancel() { }
void LFHTTPRequest::cancelWithoutDelegateMessage() { }
bool LFHTTPRequest::isRunning() const { return m_task != nullptr; }

platform::Data LFHTTPRequest::getReceivedDataAndDetachFromRequest()
{
    platform::Data data = std::move(m_receivedData);
    m_receivedData = {};
    m_receivedContentType.clear();
    return data;
}

void LFHTTPRequest::setTimeoutInterval(double seconds) { m_timeoutInterval = seconds; }

void LFHTTPRequest::setReadBufferSize(size_t size)
{
    m_readBufferSize = std::clamp(size, minimumReadBufferSize, maximumReadBufferSize);
}

platform::Data dataAsWWWURLEncodedFormFromDictionary(const std::map<std::string, std::string>&)
{
    return {};
}
