/*
 * Table-driven checks of the Brellix string helpers: OAuth percent-escaping, query-value escaping,
 * digests and UUIDs, form-pair parsing and OAuth callback extraction. Each table pairs an input
 * with its exact expected output, and the input is streamed with a failing expectation so the
 * broken row is named.
 */
#include "BrellixUtilities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BrellixUtilities, OAuthEscapingKeepsOnlyTheUnreservedCharacters)
{
    // Escapes use uppercase hex, multibyte sequences are escaped byte by byte, and NUL survives
    // because the last input is built with an explicit length of 3.
    const std::pair<std::string, std::string> cases[] = {
        { "abcXYZ019-._~", "abcXYZ019-._~" }, // the tilde stays, as RFC 5849 section 3.6 asks
        { "a b", "a%20b" }, // never "+"
        { "&=+/?#%", "%26%3D%2B%2F%3F%23%25" },
        { "!*'();:@$,[]`^{}|\\\"<>", "%21%2A%27%28%29%3B%3A%40%24%2C%5B%5D%60%5E%7B%7D%7C%5C%22%3C%3E" },
        { "\xc3\xa9\xe2\x82\xac", "%C3%A9%E2%82%AC" },
        { std::string("\x00\x7f\n", 3), "%00%7F%0A" },
    };
    for (const auto& [plain, escaped] : cases)
        EXPECT_EQ(oauth_escape(plain), escaped) << plain;
}

TEST(BrellixUtilities, QueryValueEscapingKeepsWhatAURLCarries)
{
    // Space and & are escaped so a value cannot split a query pair, while = and the other listed
    // punctuation pass through.
    EXPECT_EQ(escape_query_value("a b&c=d~!$'()*+,-./:;?@_"), "a%20b%26c=d~!$'()*+,-./:;?@_");
    EXPECT_EQ(escape_query_value("\"<>#%[]\xc3\xa9"), "%22%3C%3E%23%25%5B%5D%C3%A9");
    EXPECT_EQ(escape_with_characters("a=b", ""), "a=b");
}

TEST(BrellixUtilities, DigestsAndIdentifiers)
{
    EXPECT_EQ(md5_hex_string("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha1_digest_data({ 'a', 'b', 'c' }).size(), 20u);
    // RFC 2202 case 2 in Base64.
    EXPECT_EQ(hmac_sha1_base64("Jefe", "what do ya want for nothing?"), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
    std::string uuid = new_uuid_string();
    EXPECT_EQ(uuid.size(), 36u);
    // No lowercase hex letters may appear in the UUID string.
    EXPECT_EQ(uuid.find_first_of("abcdef"), std::string::npos);
    // Two calls must give different identifiers.
    EXPECT_NE(uuid, new_uuid_string());
}

TEST(BrellixUtilities, FormPairs)
{
    struct Case {
        std::string text;
        std::optional<BrellixFormPairs> pairs;
    };
    // An empty text, a piece without '=', a second '=' or an empty piece from a stray '&' rejects
    // the whole text; a repeated key keeps its last value.
    const Case cases[] = {
        { "", std::nullopt },
        { "a=b", BrellixFormPairs { { "a", "b" } } },
        { "a=b&c=", BrellixFormPairs { { "a", "b" }, { "c", "" } } },
        { "a=1&a=2", BrellixFormPairs { { "a", "2" } } },
        { "a%3D=b%26c", BrellixFormPairs { { "a%3D", "b%26c" } } }, // never unescaped
        { "a=b=c", std::nullopt },
        { "&", std::nullopt },
        { "a=b&", std::nullopt },
        { "a", std::nullopt },
        { "a=b&&c=d", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_form_pairs(c.text), c.pairs) << c.text;
}

TEST(BrellixUtilities, OAuthCallbackExtraction)
{
    const std::string callback = "tavric://oauth-callback";
    struct Case {
        std::string received;
        bool accepted;
        std::string token, verifier;
    };
    // Accepted only when the URL is exactly the callback, then '?', then a query that parses as
    // form pairs holding both oauth_token and oauth_verifier; order is free, extra keys are
    // ignored and values stay escaped, while a prefix, extra path, other scheme, fragment or
    // escaped '?' is refused.
    const Case cases[] = {
        { callback + "?oauth_token=t1&oauth_verifier=v1", true, "t1", "v1" },
        { callback + "?oauth_verifier=v1&oauth_token=t%201&extra=x", true, "t%201", "v1" },
        { callback + "?oauth_token=&oauth_verifier=", true, "", "" },
        { callback + "?oauth_token=t1&oauth_verifier=v1&", false, "", "" },
        { callback + "?oauth_token=t1", false, "", "" },
        { callback + "?oauth_token=t1&oauth_verifier", false, "", "" },
        { callback + "?", false, "", "" },
        { callback, false, "", "" },
        { "tavric://elsewhere/" + callback + "?oauth_token=t1&oauth_verifier=v1", false, "", "" },
        { callback + "/more?oauth_token=t1&oauth_verifier=v1", false, "", "" },
        { "https://oauth-callback?oauth_token=t1&oauth_verifier=v1", false, "", "" },
        { callback + "?oauth_token=t1&oauth_verifier=v1#fragment", false, "", "" },
        { callback + "%3Foauth_token=t1&oauth_verifier=v1", false, "", "" },
    };
    for (const auto& c : cases) {
        // The sentinel values prove that a rejected URL leaves both outputs untouched.
        std::string token = "untouched", verifier = "untouched";
        EXPECT_EQ(BrellixExtractOAuthCallback(c.received, callback, token, verifier), c.accepted) << c.received;
        EXPECT_EQ(token, c.accepted ? c.token : "untouched") << c.received;
        EXPECT_EQ(verifier, c.accepted ? c.verifier : "untouched") << c.received;
    }
}

} // namespace
