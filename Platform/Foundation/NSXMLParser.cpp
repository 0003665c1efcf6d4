/*
 * Drives expat over an in-memory document and turns its C callbacks into NSXMLParserDelegate
 * calls. parse creates the expat parser once, registers the Callbacks functions with the
 * NSXMLParser itself as user data, and feeds the data in slices. The callbacks, abortParsing and
 * fail share m_stopped, m_error and m_exception: the first fault stops expat, and parse then
 * rethrows a caught exception, or reports an error to the delegate and answers false.
 */
#include "NSXMLParser.h"

#include <expat.h>

#include <algorithm>
#include <climits>

namespace platform {

namespace {

XML_Parser expatOf(void* parser)
{
    // m_expat is kept as void*; this casts it back to expat's handle type.
    return static_cast<XML_Parser>(parser);
}

// Expat takes its input in int-sized pieces; a reply is fed in slices well below that.
constexpr size_t sliceSize = 1 << 20;

} // namespace

struct NSXMLParser::Callbacks {
    // Runs one delegate call; anything it throws is kept for `parse` and stops expat.
    template<typename Call>
    static void guarded(NSXMLParser& parser, Call call)
    {
        // Events expat still reports after a stop are dropped, so the delegate hears nothing past
        // a failure or abort.
        if (parser.m_stopped)
            return;
        try {
            call();
        } catch (...) {
            parser.m_exception = std::current_exception();
            parser.m_stopped = true;
            XML_StopParser(expatOf(parser.m_expat), XML_FALSE);
        }
    }

    static void startElement(void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& parser = *static_cast<NSXMLParser*>(userData);
        if (parser.m_stopped)
            return;
        // With maxDepth 64, the 65th nested start element fails with tooDeepError and never
        // reaches the delegate.
        if (++parser.m_depth > maxDepth) {
            parser.fail(tooDeepError, "Elements nest deeper than " + std::to_string(maxDepth) + " levels.");
            return;
        }
        guarded(parser, [&] {
            std::map<std::string, std::string> map;
            // Expat passes attributes as one null-terminated array of alternating names and
            // values, such as {"id", "7", "lang", "en", null}.
            for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2)
                map[attributes[i]] = attributes[i + 1];
            if (parser.m_delegate)
                parser.m_delegate->parser_didStartElement_namespaceURI_qualifiedName_attributes(parser, name, {}, name, map);
        });
    }

    static void endElement(void* userData, const XML_Char* name)
    {
        auto& parser = *static_cast<NSXMLParser*>(userData);
        --parser.m_depth;
        guarded(parser, [&] {
            if (parser.m_delegate)
                parser.m_delegate->parser_didEndElement_namespaceURI_qualifiedName(parser, name, {}, name);
        });
    }

    static void characters(void* userData, const XML_Char* text, int length)
    {
        auto& parser = *static_cast<NSXMLParser*>(userData);
        // Empty runs of text never reach the delegate.
        if (length <= 0)
            return;
        guarded(parser, [&] {
            if (parser.m_delegate)
                parser.m_delegate->parser_foundCharacters(parser, std::string_view(text, size_t(length)));
        });
    }

    static void startDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        // fail calls XML_StopParser, so the parse ends at the declaration and nothing inside it is
        // processed.
        static_cast<NSXMLParser*>(userData)->fail(documentTypeRefusedError, "Document type declarations are refused.");
    }

    // Declarations can only come inside a document type, which is refused already; this is a
    // second line should expat ever report one first.
    static void entityDeclaration(void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                  const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<NSXMLParser*>(userData)->fail(documentTypeRefusedError, "Entity declarations are refused.");
    }
};

NSXMLParser::NSXMLParser(platform::Data data)
    : m_data(std::move(data))
{
}

NSXMLParser::~NSXMLParser()
{
    if (m_expat)
        XML_ParserFree(expatOf(m_expat));
}

void NSXMLParser::abortParsing()
{
    fail(abortedError, "The parse was aborted.");
}

void NSXMLParser::fail(int64_t code, std::string description)
{
    // Only the first failure is kept; a later abort or depth fault leaves the earlier code and
    // description.
    if (m_stopped)
        return;
    m_stopped = true;
    m_error = Error::make(errorDomain, code, std::move(description));
    // Before parse has created expat, fail only records the error.
    if (m_expat)
        XML_StopParser(expatOf(m_expat), XML_FALSE);
}

bool NSXMLParser::parse()
{
    // A second call reports nothing new; parserError still holds the first parse's result.
    if (m_expat)
        return false; // a parser reads its document once
    XML_Parser expat = XML_ParserCreate(nullptr);
    if (!expat) {
        fail(documentTooLargeError, "Out of memory.");
        return false;
    }
    m_expat = expat;
    XML_SetUserData(expat, this);
    XML_SetElementHandler(expat, &Callbacks::startElement, &Callbacks::endElement);
    XML_SetCharacterDataHandler(expat, &Callbacks::characters);
    XML_SetStartDoctypeDeclHandler(expat, &Callbacks::startDoctype);
    XML_SetEntityDeclHandler(expat, &Callbacks::entityDeclaration);

    size_t offset = 0;
    bool failedInExpat = false;
    do {
        // A 2.5 MiB document goes in as 1 MiB, 1 MiB and 0.5 MiB, the last marked final; an empty
        // one makes a single final call of length 0.
        size_t length = std::min(sliceSize, m_data.size() - offset);
        bool last = offset + length == m_data.size();
        auto status = XML_Parse(expat, reinterpret_cast<const char*>(m_data.data()) + offset, int(length),
                                last ? XML_TRUE : XML_FALSE);
        offset += length;
        if (status == XML_STATUS_ERROR) {
            // An error status after our own stop is that stop, not a malformed document.
            failedInExpat = !m_stopped;
            break;
        }
        if (status == XML_STATUS_SUSPENDED || m_stopped)
            break;
    } while (offset < m_data.size());

    // Rethrown first, so a delegate's exception skips parser_parseErrorOccurred and leaves m_error
    // empty.
    if (m_exception) {
        auto exception = m_exception;
        m_exception = nullptr;
        std::rethrow_exception(exception);
    }
    if (failedInExpat) {
        m_stopped = true;
        auto code = XML_GetErrorCode(expat);
        // Expat's failures keep expat's own error number, with its message and the line it
        // reached.
        m_error = Error::make(errorDomain, int64_t(code),
                              std::string(XML_ErrorString(code)) + " at line "
                                  + std::to_string(XML_GetCurrentLineNumber(expat)) + ".");
    }
    if (m_error) {
        if (m_delegate)
            m_delegate->parser_parseErrorOccurred(*this, *m_error);
        return false;
    }
    return true;
}

} // namespace platform
