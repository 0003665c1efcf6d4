/*
 * Tests NSXMLParser through a Recorder delegate that writes each callback as a text line. A
 * well-formed document reports qualified names, with xmlns declarations as plain attributes. Bad
 * documents, document types, too much nesting, invalid bytes and mismatched tags fail, and the
 * same code appears in parserError() and as the delegate's last event. The depth limit holds
 * exactly at maxDepth. A delegate exception leaves through parse(), and abortParsing() ends the
 * parse as a failure.
 */
#include "NSXMLParser.h"
#include "NamedException.h"

#include <expat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// Copies the characters byte for byte, with no terminator added.
Data bytes(std::string_view text)
{
    return Data(text.begin(), text.end());
}

// Writes every event as a line, so a test compares the whole sequence at once.
class Recorder : public NSXMLParserDelegate {
public:
    void parser_didStartElement_namespaceURI_qualifiedName_attributes(NSXMLParser&, const std::string& name,
                                                                      const std::string& uri, const std::string&,
                                                                      const std::map<std::string, std::string>& attributes) override
    {
        // The uri part is left out when empty; with namespace processing off, the expected lines
        // never carry one.
        std::string line = "start " + name + (uri.empty() ? "" : " uri=" + uri);
        // The attributes arrive in a std::map, so they come out sorted by key and the expected
        // strings can be fixed in advance.
        for (const auto& [key, value] : attributes)
            line += " " + key + "=" + value;
        events.push_back(line);
        // The event is recorded before throwing, so the test can see which element was being
        // handled when the exception was thrown.
        if (throwAt == name)
            throw NamedException("TestException", "thrown from the delegate");
    }
    void parser_didEndElement_namespaceURI_qualifiedName(NSXMLParser&, const std::string& name, const std::string&,
                                                         const std::string&) override
    {
        events.push_back("end " + name);
    }
    void parser_foundCharacters(NSXMLParser&, std::string_view text) override
    {
        // Consecutive text callbacks are joined, since one run of text may arrive in pieces, such
        // as around an entity like &amp;.
        if (!events.empty() && events.back().starts_with("text "))
            events.back() += text;
        else
            events.push_back("text " + std::string(text));
    }
    void parser_parseErrorOccurred(NSXMLParser&, const Error& error) override
    {
        events.push_back("error " + std::to_string(error.code));
    }

    std::vector<std::string> events;
    std::string throwAt;
};

// Builds depth nested elements: nested(2) gives "<e><e></e></e>".
std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<e>";
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

TEST(NSXMLParser, ReportsElementsAttributesAndTextWithoutNamespaceProcessing)
{
    NSXMLParser parser(bytes("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<rsp stat=\"ok\" xmlns:f=\"urn:x\"><f:photo id=\"1\">a &amp; b</f:photo></rsp>"));
    Recorder recorder;
    parser.setDelegate(&recorder);
    EXPECT_TRUE(parser.parse());
    EXPECT_FALSE(parser.parserError());
    EXPECT_EQ(recorder.events, (std::vector<std::string> { "start rsp stat=ok xmlns:f=urn:x", "start f:photo id=1",
                                                            "text a & b", "end f:photo", "end rsp" }));
}

TEST(NSXMLParser, RefusesBadDocumentsWithAnError)
{
    // Expands to 8 × 10 × 10 = 800 characters, but it is refused for having a document type at
    // all, as the bare case below shows.
    const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                               "<r>&c;</r>";
    struct Case {
        std::string name, document;
        int64_t code;
    };
    // Codes are expat's own for malformed input and NSXMLParser's constants for what it refuses
    // itself.
    const Case cases[] = {
        { "empty", "", XML_ERROR_NO_ELEMENTS },
        { "not XML", "oauth_token=a&oauth_token_secret=b", XML_ERROR_INVALID_TOKEN },
        { "nested entities in a document type", laughs, NSXMLParser::documentTypeRefusedError },
        { "a bare document type", "<!DOCTYPE r><r/>", NSXMLParser::documentTypeRefusedError },
        { "one level too deep", nested(NSXMLParser::maxDepth + 1), NSXMLParser::tooDeepError },
        { "10 000 levels", nested(10000), NSXMLParser::tooDeepError },
        { "invalid UTF-8", "<r>\xc3\x28</r>", XML_ERROR_INVALID_TOKEN },
        { "unclosed", "<r><a></r>", XML_ERROR_TAG_MISMATCH },
    };
    for (const auto& c : cases) {
        NSXMLParser parser(bytes(c.document));
        Recorder recorder;
        parser.setDelegate(&recorder);
        EXPECT_FALSE(parser.parse()) << c.name;
        ASSERT_TRUE(parser.parserError()) << c.name;
        EXPECT_EQ(parser.parserError()->code, c.code) << c.name;
        EXPECT_EQ(recorder.events.back(), "error " + std::to_string(c.code)) << c.name;
        // The parse must stop at the first level past the limit: at most maxDepth start events
        // plus the error line, even for 10 000 levels.
        EXPECT_LE(recorder.events.size(), size_t(NSXMLParser::maxDepth + 1)) << c.name;
    }
}

TEST(NSXMLParser, NestsExactlyToTheLimit)
{
    // No delegate is set; at exactly maxDepth levels the parse succeeds.
    NSXMLParser parser(bytes(nested(NSXMLParser::maxDepth)));
    EXPECT_TRUE(parser.parse());
}

TEST(NSXMLParser, AnExceptionFromTheDelegateStopsTheParseAndLeavesThroughParse)
{
    NSXMLParser parser(bytes("<r><a/><b/><c/></r>"));
    Recorder recorder;
    recorder.throwAt = "b";
    parser.setDelegate(&recorder);
    EXPECT_THROW(parser.parse(), NamedException);
    // Nothing after "start b" is recorded, neither its end nor element c.
    EXPECT_EQ(recorder.events, (std::vector<std::string> { "start r", "start a", "end a", "start b" }));
}

TEST(NSXMLParser, AbortFromTheDelegateEndsTheParseAsAFailure)
{
    class Aborter : public Recorder {
        void parser_foundCharacters(NSXMLParser& parser, std::string_view) override { parser.abortParsing(); }
    } aborter;
    NSXMLParser parser(bytes("<r>text<a/></r>"));
    parser.setDelegate(&aborter);
    EXPECT_FALSE(parser.parse());
    // The text event is never recorded because Aborter's override only aborts, and no event
    // follows the abort's error.
    EXPECT_EQ(aborter.events, (std::vector<std::string> { "start r", "error " + std::to_string(NSXMLParser::abortedError) }));
}

} // namespace
