/*
 * Checks the XML mapper and the reply reader by feeding them byte strings and inspecting the
 * Values and errors they return. The mapper turns a document into nested Values under the root's
 * name: attributes become string entries, text is read back through BrellixTextContent, and
 * repeated or plural-looking children become arrays. The reader maps an XML reply and demands an
 * rsp root whose stat and err shape follow the service's rules, or splits a form-encoded token
 * reply. The tests expect exactly one of response and error for each reply. Each refusal is
 * expected to log one fixed line, which a per-case log capture checks.
 */
#include "BrellixErrors.h"
#include "BrellixReplyReader.h"
#include "BrellixUtilities.h"
#include "BrellixXMLMapper.h"

#include "SystemLog.h"

#include <gtest/gtest.h>

#include <string>

using platform::Value;

namespace {

// Copies the text's bytes unchanged and adds no terminating zero, so high bytes reach the parser
// exactly as written.
platform::Data bytes(std::string_view text)
{
    return platform::Data(text.begin(), text.end());
}

// Gives no value when the mapper refuses the bytes, so the tests that expect a mapping assert on
// that first.
std::optional<Value> mapped(std::string_view xml)
{
    return BrellixXMLMapper::dictionaryMappedFromXMLData(bytes(xml));
}

// Builds depth empty e elements inside an ok rsp; nested(2) gives <rsp
// stat="ok"><e><e></e></e></rsp>, so the tree deepens with the argument while the text stays
// well-formed.
std::string nested(int depth)
{
    std::string text = "<rsp stat=\"ok\">";
    for (int i = 0; i < depth; ++i)
        text += "<e>";
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    return text + "</rsp>";
}

TEST(BrellixXMLMapper, MapsElementsAttributesTextAndRepeatedNames)
{
    // The &amp; in the title must come back decoded, and the CDATA section must join the plain
    // text before it.
    auto result = mapped("<rsp stat=\"ok\">\n <photos page=\"1\">"
                         "<photo id=\"1\" title=\"a &amp; b\"/></photos>\n"
                         " <tag raw=\"x\">one<![CDATA[ <two> ]]></tag><tag raw=\"y\"/><tag raw=\"z\"/>\n</rsp>");
    ASSERT_TRUE(result);
    // The mapped document keeps its root element under its own name, so rsp is looked up first.
    const Value& rsp = (*result)["rsp"];
    EXPECT_EQ(rsp["stat"], Value("ok"));
    // Whitespace between children lands in the parent's text.
    EXPECT_EQ(BrellixTextContent(rsp), "\n \n \n");
    // A single "photo" under "photos" is already an array: the singular of the element started last.
    ASSERT_TRUE(rsp["photos"]["photo"].isArray());
    EXPECT_EQ(rsp["photos"]["photo"].count(), 1u);
    // Each array element is still a dictionary keyed by attribute name.
    EXPECT_EQ(rsp["photos"]["photo"].at(0)["title"], Value("a & b"));
    EXPECT_EQ(rsp["photos"]["page"], Value("1"));
    // A repeated name turns the first dictionary into an array and appends the later ones.
    ASSERT_TRUE(rsp["tag"].isArray());
    ASSERT_EQ(rsp["tag"].count(), 3u);
    // "one" and the CDATA text " <two> " are joined in document order, with the angle brackets
    // kept as plain text.
    EXPECT_EQ(BrellixTextContent(rsp["tag"].at(0)), "one <two> ");
    // Repeated elements keep their document order: index 2 is the third tag, raw="z".
    EXPECT_EQ(rsp["tag"].at(2)["raw"], Value("z"));
}

TEST(BrellixXMLMapper, ThePluralTestLooksAtTheElementStartedLast)
{
    // date starts right after dates, so it counts as that element's singular and becomes an array;
    // date2 follows x, which is not its plural, so it stays a dictionary like dates itself.
    auto result = mapped("<r><dates/><date/><x/><date2/></r>");
    ASSERT_TRUE(result);
    EXPECT_TRUE((*result)["r"]["date"].isArray());
    EXPECT_TRUE((*result)["r"]["dates"].isDictionary());
    EXPECT_TRUE((*result)["r"]["date2"].isDictionary());
}

TEST(BrellixXMLMapper, TextInManyPiecesIsGatheredWhole)
{
    // Each line decodes to "line &\n", seven characters, so 20000 lines must give exactly 140000
    // characters however the parser splits the text.
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "line &amp;\n";
    auto result = mapped("<r>" + lines + "</r>");
    ASSERT_TRUE(result);
    EXPECT_EQ(BrellixTextContent((*result)["r"]).size(), size_t(20000) * 7);
}

// Every reply the reader refuses as not the service's XML, with what shows the rule or the fault.
TEST(BrellixReplyReader, XMLRepliesThatDoNotMapGiveTheFaultyReplyError)
{
    // Expanded, a, b and c give 10, 100 and 800 characters; the reply is still expected to be
    // refused rather than mapped.
    const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE rsp [<!ENTITY a \"aaaaaaaaaa\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                               "<rsp stat=\"ok\">&c;</rsp>";
    // The cases cover bodies that are not XML, and rsp/err shapes that break the service's rules.
    // They also cover codes that are not a plain decimal within 32 bits (4294967394 is past
    // 4294967295). The rest are documents the mapper refuses: deep nesting, an element called
    // _text, clashes with attribute names, bad bytes and truncation.
    const std::pair<std::string, std::string> cases[] = {
        { "not XML", "oauth_token=a&oauth_token_secret=b" },
        { "empty", "" },
        { "no rsp", "<other stat=\"ok\"/>" },
        { "fail without err", "<rsp stat=\"fail\"/>" },
        { "two err", "<rsp stat=\"fail\"><err code=\"1\" msg=\"a\"/><err code=\"2\" msg=\"b\"/></rsp>" },
        { "err as text", "<rsp stat=\"fail\" err=\"98\"/>" },
        { "code abc", "<rsp stat=\"fail\"><err code=\"abc\" msg=\"m\"/></rsp>" },
        { "code empty", "<rsp stat=\"fail\"><err code=\"\" msg=\"m\"/></rsp>" },
        { "code past 32 bits", "<rsp stat=\"fail\"><err code=\"4294967394\" msg=\"m\"/></rsp>" },
        { "code with blanks", "<rsp stat=\"fail\"><err code=\" 98\" msg=\"m\"/></rsp>" },
        { "doctype with nested entities", laughs },
        { "10 000 nested elements", nested(10000) },
        { "_text as an element name", "<rsp stat=\"ok\"><_text>x</_text></rsp>" },
        { "_text deeper down", "<rsp stat=\"ok\"><photo><_text/></photo></rsp>" },
        { "element named like its parent's attribute", "<rsp stat=\"ok\"><photo id=\"1\"><id>2</id></photo></rsp>" },
        { "element named like the stat attribute", "<rsp stat=\"ok\"><stat/></rsp>" },
        { "invalid UTF-8", "<rsp stat=\"ok\"><title>\xff\xfe</title></rsp>" },
        { "truncated", "<rsp stat=\"ok\"><photos>" },
    };
    for (const auto& [name, xml] : cases) {
        // A fresh capture on each pass means the log check sees only this case's lines.
        platform::SystemLogCapture log;
        auto outcome = BrellixReplyReader::readXMLReply(bytes(xml));
        EXPECT_FALSE(outcome.response) << name;
        ASSERT_TRUE(outcome.error) << name;
        EXPECT_EQ(outcome.error->domain, BrellixErrorDomain) << name;
        EXPECT_EQ(outcome.error->code, BrellixFaultyXMLResponseError) << name;
        // Exactly one line per refusal, in a fixed text that carries nothing from the reply.
        EXPECT_EQ(log.lines(), (std::vector<std::string> { "Reply failed: org.varnoth.Brellix 2147418115" })) << name;
    }
}

TEST(BrellixReplyReader, XMLRepliesGiveTheResponseOrTheServiceError)
{
    // An ok reply comes back from inside rsp, so user is looked up without the root's name.
    auto ok = BrellixReplyReader::readXMLReply(bytes("<rsp stat=\"ok\"><user id=\"12@N00\"/></rsp>"));
    ASSERT_TRUE(ok.response);
    EXPECT_FALSE(ok.error);
    EXPECT_EQ((*ok.response)["user"]["id"], Value("12@N00"));

    // The HTTP status is not judged: any body with an "err" code is the service's error.
    auto failed = BrellixReplyReader::readXMLReply(
        bytes("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"fail\">\n\t<err code=\"98\" msg=\"Invalid auth token\" />\n</rsp>"));
    EXPECT_FALSE(failed.response);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain, BrellixServiceErrorDomain);
    EXPECT_EQ(failed.error->code, 98);
    EXPECT_EQ(failed.error->userInfo[BrellixFailureReasonKey], Value("Invalid auth token"));

    // A negative code is taken as given, and an empty msg leaves userInfo null rather than holding
    // an empty reason.
    auto silent = BrellixReplyReader::readXMLReply(bytes("<rsp stat=\"fail\"><err code=\"-7\" msg=\"\"/></rsp>"));
    ASSERT_TRUE(silent.error);
    EXPECT_EQ(silent.error->code, -7);
    EXPECT_TRUE(silent.error->userInfo.isNull());
}

TEST(BrellixReplyReader, RepliesOverTheCapAreRefusedUnread)
{
    // Padding the start tag with spaces reaches one byte over the cap. The refusal carries the
    // unknown-error code, not the faulty-reply code, which sets it apart from replies that were
    // read and failed.
    platform::Data xml = bytes("<rsp stat=\"ok\">");
    xml.resize(BrellixXMLReplyCap + 1, ' ');
    auto outcome = BrellixReplyReader::readXMLReply(xml);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, BrellixUnknownError);

    // The token cap is inclusive: one byte over is refused. Cutting the same reply back to exactly
    // the cap, with a secret made of s characters, is accepted.
    platform::Data token = bytes("oauth_token=t&oauth_token_secret=");
    token.resize(BrellixTokenReplyCap + 1, 's');
    auto tokenOutcome = BrellixReplyReader::readTokenReply(token, BrellixTokenKind::requestToken);
    ASSERT_TRUE(tokenOutcome.error);
    EXPECT_EQ(tokenOutcome.error->code, BrellixUnknownError);
    token.resize(BrellixTokenReplyCap);
    EXPECT_TRUE(BrellixReplyReader::readTokenReply(token, BrellixTokenKind::requestToken).response);
}

TEST(BrellixReplyReader, TokenReplies)
{
    struct Case {
        std::string reply;
        BrellixTokenKind kind;
        bool complete;
    };
    const auto request = BrellixTokenKind::requestToken;
    const auto access = BrellixTokenKind::accessToken;
    // Request-token replies need oauth_token and oauth_token_secret; empty values and extra pairs
    // are allowed, but a pair with a second = spoils the whole reply. Access-token replies also
    // need fullname, user_nsid and username, so leaving out fullname fails.
    const Case cases[] = {
        { "oauth_callback_confirmed=true&oauth_token=t0ken&oauth_token_secret=s3cret", request, true },
        { "oauth_token=&oauth_token_secret=", request, true },
        { "oauth_token=t0ken", request, false },
        { "oauth_token=t0ken&oauth_token_secret=s3cret&a=b=c", request, false },
        { "&", request, false },
        { "", request, false },
        { "<rsp stat=\"fail\"/>", request, false },
        { "fullname=A%20B&oauth_token=t0ken&oauth_token_secret=s3cret&user_nsid=12%40N00&username=ab", access, true },
        { "fullname=&oauth_token=t0ken&oauth_token_secret=s3cret&user_nsid=1&username=", access, true },
        { "oauth_token=t0ken&oauth_token_secret=s3cret&user_nsid=1&username=ab", access, false },
    };
    for (const auto& c : cases) {
        platform::SystemLogCapture log;
        auto outcome = BrellixReplyReader::readTokenReply(bytes(c.reply), c.kind);
        EXPECT_EQ(bool(outcome.response), c.complete) << c.reply;
        EXPECT_EQ(bool(outcome.error), !c.complete) << c.reply;
        if (c.complete) {
            // The response's token is compared with what the form parser reads from the same raw
            // reply.
            EXPECT_EQ((*outcome.response)["oauth_token"], Value(parse_form_pairs(c.reply)->at("oauth_token")));
            continue;
        }
        EXPECT_EQ(outcome.error->domain, BrellixErrorDomain);
        EXPECT_EQ(outcome.error->code, BrellixOAuthTokenReplyError);
        // The raw reply is kept in userInfo for the caller, and its key is listed as secret.
        EXPECT_EQ(outcome.error->userInfo[BrellixOAuthErrorKey], Value(c.reply));
        EXPECT_EQ(outcome.error->userInfo[BrellixSecretUserInfoKeysKey], Value::array({ BrellixOAuthErrorKey }));
        // The log names the domain and the code, never the reply.
        EXPECT_EQ(log.lines(), (std::vector<std::string> { "Token reply failed: org.varnoth.Brellix 2147418116" }));
    }
}

TEST(BrellixReplyReader, ATokenReplyThatIsNotUTF8IsRefusedWithItsBadBytesReplaced)
{
    // The \xff byte makes this token reply invalid UTF-8.
    auto outcome = BrellixReplyReader::readTokenReply(bytes("oauth_token=t\xff&oauth_token_secret=s"),
                                                      BrellixTokenKind::requestToken);
    EXPECT_FALSE(outcome.response);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, BrellixOAuthTokenReplyError);
    // The reply kept in userInfo has the bad byte replaced rather than dropped, so the text around
    // it stays intact.
    EXPECT_EQ(outcome.error->userInfo[BrellixOAuthErrorKey], Value("oauth_token=t\xef\xbf\xbd&oauth_token_secret=s"));
}

} // namespace
