#pragma once

#include "Error.h"
#include "Value.h"

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class NSXMLParser;

// What an NSXMLParser reports while it reads. Every operation has an empty default.
class NSXMLParserDelegate {
public:
    virtual ~NSXMLParserDelegate() = default;
    virtual void parser_didStartElement_namespaceURI_qualifiedName_attributes(
        NSXMLParser&, const std::string& /*elementName*/, const std::string& /*namespaceURI*/,
        const std::string& /*qualifiedName*/, const std::map<std::string, std::string>& /*attributes*/)
    {
    }
    virtual void parser_didEndElement_namespaceURI_qualifiedName(NSXMLParser&, const std::string& /*elementName*/,
                                                                 const std::string& /*namespaceURI*/,
                                                                 const std::string& /*qualifiedName*/)
    {
    }
    // Character data, in as many pieces as the reader likes.
    virtual void parser_foundCharacters(NSXMLParser&, std::string_view /*characters*/) { }
    virtual void parser_parseErrorOccurred(NSXMLParser&, const Error& /*error*/) { }
};

// The event-driven XML reader, on expat, for documents received from servers. It reads without
// namespace processing (names arrive as written, prefixes and all) and refuses what a reply
// never needs and an attacker would use: a document type declaration stops the parse, so no
// entity is ever declared or expanded, and elements nest at most maxDepth deep.
//
// Expat calls back through C, so nothing may be thrown through it: an exception from the
// delegate is caught in the callback, the parse is stopped with XML_StopParser, and `parse`
// throws it again once expat has returned. A fault of the reader itself ends the parse with
// parser_parseErrorOccurred and `parse` answering false.
class NSXMLParser {
public:
    static constexpr int maxDepth = 64;
    static constexpr const char* errorDomain = "NSXMLParserErrorDomain";
    // Codes of the faults the reader finds itself; expat's own errors keep expat's numbers.
    enum : int64_t {
        documentTypeRefusedError = 1001,
        tooDeepError = 1002,
        documentTooLargeError = 1003,
        abortedError = 1004,
    };

    explicit NSXMLParser(platform::Data data);
    ~NSXMLParser();
    NSXMLParser(const NSXMLParser&) = delete;
    NSXMLParser& operator=(const NSXMLParser&) = delete;

    // Not owned: the delegate must outlive the parse.
    void setDelegate(NSXMLParserDelegate* delegate) { m_delegate = delegate; }
    // Reads the whole document: true when it is well-formed and nothing stopped the parse.
    bool parse();
    // From a delegate's callback: ends the parse after the callback, as a failure.
    void abortParsing();
    const std::optional<Error>& parserError() const { return m_error; }

private:
    struct Callbacks;
    void fail(int64_t code, std::string description);

    platform::Data m_data;
    NSXMLParserDelegate* m_delegate = nullptr;
    void* m_expat = nullptr;
    int m_depth = 0;
    bool m_stopped = false;
    std::optional<Error> m_error;
    std::exception_ptr m_exception;
};

} // namespace platform
