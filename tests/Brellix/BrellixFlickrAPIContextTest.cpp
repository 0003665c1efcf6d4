#include "BrellixFlickrAPIContext.h"

#include "Clock.h"
#include "SystemLog.h"

#include <gtest/gtest.h>

using platform::Value;

namespace {

// The roots the tests' service would have; the hosts resolve to nothing outside a test.
const BrellixServiceRoots testRoots { "https://api.photos.test", "https://up.photos.test/", "https://www.photos.test",
                                      "https://static.photos.test" };

std::shared_ptr<BrellixFlickrAPIContext> rfcContext()
{
    return BrellixFlickrAPIContext::initWithAPIKey_sharedSecret("dpf43f3p2l4k3l03", "kd94hf93k423kf44");
}

TEST(BrellixFlickrAPIContext, RootsGiveTheEndpointsAndAreChecked)
{
    auto context = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret_serviceRoots("k", "s", testRoots);
    EXPECT_EQ(context->RESTAPIEndpoint(), "https://api.photos.test/services/rest/");
    EXPECT_EQ(context->uploadEndpoint(), "https://up.photos.test/services/upload/");
    EXPECT_EQ(context->photoWebPageSource(), "https://www.photos.test/photos/");
    EXPECT_EQ(context->authEndpoint(), "https://www.photos.test/services/oauth/");
    EXPECT_EQ(context->photoSource(), "https://static.photos.test/");
    EXPECT_EQ(context->OAuthRequestTokenEndpoint(), "https://www.photos.test/services/oauth/request_token");
    EXPECT_EQ(context->OAuthAccessTokenEndpoint(), "https://www.photos.test/services/oauth/access_token");
    EXPECT_EQ(context->OAuthAuthorizationEndpoint(), "https://www.photos.test/services/oauth/authorize");

    const std::pair<std::string, std::optional<std::string>> roots[] = {
        { "https://Photos.TEST", "https://photos.test/" },
        { "https://photos.test:443/api", "https://photos.test/api/" },
        { "https://127.0.0.1:8443/", "https://127.0.0.1:8443/" },
        { "http://photos.test/", std::nullopt },
        { "ftp://photos.test/", std::nullopt },
        { "https://photos.test/?", std::nullopt },
        { "https://photos.test/?a=b", std::nullopt },
        { "https://photos.test/#f", std::nullopt },
        { "https://user:pass@photos.test/", std::nullopt },
        { " https://photos.test/", std::nullopt },
        { "https://photos.test/a b", std::nullopt },
        { "photos.test", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [root, normal] : roots)
        EXPECT_EQ(BrellixFlickrAPIContext::checkedServiceRoot(root), normal) << root;

    platform::SystemLogCapture log;
    context->setServiceRoots({ "https://api.photos.test/?key=1", "", "", "" });
    EXPECT_EQ(context->RESTAPIEndpoint(), "");
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(BrellixFlickrAPIContext, WithoutRootsTheAddressesAreRefusedWithOneLogLine)
{
    auto context = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret("k", "s");
    EXPECT_EQ(context->RESTAPIEndpoint(), "");
    platform::SystemLogCapture log;
    EXPECT_FALSE(context->userAuthorizationURLWithRequestToken_requestedPermission("t", "write"));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(context->oauthURLFromBaseURL_method_arguments(context->OAuthRequestTokenEndpoint(), "GET", {}));
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(BrellixFlickrAPIContext, AuthorizationURLEscapesTheToken)
{
    auto context = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret_serviceRoots("k", "s", testRoots);
    EXPECT_EQ(context->userAuthorizationURLWithRequestToken_requestedPermission("a b&c=d#e", "write"),
              "https://www.photos.test/services/oauth/authorize?oauth_token=a%20b%26c%3Dd%23e&perms=write");
    EXPECT_EQ(context->userAuthorizationURLWithRequestToken_requestedPermission("72157-ab~c", ""),
              "https://www.photos.test/services/oauth/authorize?oauth_token=72157-ab~c");
}

TEST(BrellixFlickrAPIContext, PhotoURLsOnlyFromCheckedParts)
{
    auto context = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret_serviceRoots("k", "s", testRoots);
    auto photo = [](std::string farm, std::string server, std::string id, std::string secret) {
        Value value = Value::dictionary({ { "server", server }, { "id", id }, { "secret", secret } });
        if (!farm.empty())
            value.set("farm", farm);
        return value;
    };
    EXPECT_EQ(context->photoSourceURLFromDictionary_size(photo("6", "45", "123", "ab9F"), "m"),
              "https://farm6.static.photos.test/45/123_ab9F_m.jpg");
    EXPECT_EQ(context->photoSourceURLFromDictionary_size(photo("", "45", "123", "ab9F"), ""),
              "https://static.photos.test/45/123_ab9F.jpg");
    const Value refused[] = {
        photo("1.evil.example/", "45", "123", "ab9F"), photo("6", "4/../5", "123", "ab9F"),
        photo("6", "45", "123?x", "ab9F"), photo("6", "45", "123", "a/b"), photo("6", "45", "123", "a.b"),
        photo("6", "", "123", "ab9F"), photo("6", "45", "", "ab9F"), photo("6", "45", "123", ""),
        photo("-1", "45", "123", "ab9F"),
    };
    for (const auto& value : refused)
        EXPECT_FALSE(context->photoSourceURLFromDictionary_size(value, "m")) << value.description();
    EXPECT_EQ(context->photoWebPageURLFromDictionary(Value::dictionary({ { "owner", "12@N00" }, { "id", "7" } })),
              "https://www.photos.test/photos/12%40N00/7");
}

TEST(BrellixFlickrAPIContext, OlderSignatureSortsNamesAndSignsWithMD5)
{
    auto context = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret("k", "s");
    // md5("s" + "api_keyk" + "bx y&" + "methodm")
    EXPECT_EQ(context->signedQueryFromArguments({ { "method", "m" }, { "b", "x y&" } }),
              "api_key=k&b=x%20y%26&method=m&api_sig=6b74a9e0ec907fb9f9dad15be74a85e1");
    auto unescaped = context->signedArgumentComponentsFromArguments_useURIEscape({ { "b", "x y&" } }, false);
    ASSERT_EQ(unescaped.size(), 3u);
    EXPECT_EQ(unescaped[1], (std::pair<std::string, std::string>("b", "x y&")));
    EXPECT_EQ(unescaped[2].first, "api_sig");
}

// RFC 5849 section 1.2: the temporary-credential and token requests, signed from the parameters
// as the RFC lists them (they carry no oauth_version).
TEST(BrellixFlickrAPIContext, SignsTheRFC5849Examples)
{
    auto context = rfcContext();
    EXPECT_EQ(context->oauthSigningKey(), "kd94hf93k423kf44&");
    EXPECT_EQ(context->oauthSignatureOfParameters_baseURL_method(
                  { { "oauth_consumer_key", "dpf43f3p2l4k3l03" }, { "oauth_signature_method", "HMAC-SHA1" },
                    { "oauth_timestamp", "137131200" }, { "oauth_nonce", "wIjqoS" },
                    { "oauth_callback", "http://printer.example.com/ready" } },
                  "https://photos.example.net/initiate", "POST"),
              "74KNZJeDHnMBp0EMJ9ZHt/XKycU=");

    context->setOAuthToken("hh5s93j4hdidpola");
    context->setOAuthTokenSecret("hdhd0244k9j7ao03");
    EXPECT_EQ(context->oauthSignatureOfParameters_baseURL_method(
                  { { "oauth_consumer_key", "dpf43f3p2l4k3l03" }, { "oauth_token", "hh5s93j4hdidpola" },
                    { "oauth_signature_method", "HMAC-SHA1" }, { "oauth_timestamp", "137131201" },
                    { "oauth_nonce", "walatlh" }, { "oauth_verifier", "hfdp7dh39dks9884" } },
                  "https://photos.example.net/token", "POST"),
              "gKgrFCywp7rO0OXSjdot/IHF7IU=");

    // Section 3.4.1.2.
    EXPECT_EQ(BrellixFlickrAPIContext::oauthBaseStringURI("HTTP://EXAMPLE.COM:80/r%20v/X"), "http://example.com/r%20v/X");
    EXPECT_EQ(BrellixFlickrAPIContext::oauthBaseStringURI("https://www.example.net:8080/"), "https://www.example.net:8080/");
    EXPECT_EQ(BrellixFlickrAPIContext::oauthBaseStringURI("https://Example.NET:443"), "https://example.net/");
    EXPECT_FALSE(BrellixFlickrAPIContext::oauthBaseStringURI("https://www.example.net:8080/?q=1"));
    EXPECT_FALSE(BrellixFlickrAPIContext::oauthBaseStringURI("ftp://example.net/"));
}

// The request of the OAuth Core 1.0 appendix, which carries oauth_version as this client does,
// through the whole split signing.
TEST(BrellixFlickrAPIContext, SplitSigningGivesTheWholeSignedRequest)
{
    auto context = rfcContext();
    context->setOAuthToken("nnch734d00sl2jdk");
    context->setOAuthTokenSecret("pfkkdhi9sl3r4s00");
    auto signedArguments = context->signedOAuthHTTPQueryArguments_baseURL_method_nonce_timestamp(
        { { "file", "vacation.jpg" }, { "size", "original" } }, "http://photos.example.net/photos", "GET",
        "kllo9940pd9333jh", 1191242096);
    ASSERT_TRUE(signedArguments);
    EXPECT_EQ(*signedArguments, (BrellixFormPairs { { "file", "vacation.jpg" },
                                                    { "size", "original" },
                                                    { "oauth_consumer_key", "dpf43f3p2l4k3l03" },
                                                    { "oauth_token", "nnch734d00sl2jdk" },
                                                    { "oauth_nonce", "kllo9940pd9333jh" },
                                                    { "oauth_timestamp", "1191242096" },
                                                    { "oauth_signature_method", "HMAC-SHA1" },
                                                    { "oauth_version", "1.0" },
                                                    { "oauth_signature", "tR3+Ty81lMeYAr/Fid0kMTYa/WM=" } }));
    EXPECT_FALSE(context->signedOAuthHTTPQueryArguments_baseURL_method_nonce_timestamp({}, "https://h/?a=b", "GET", "n", 1));
}

TEST(BrellixFlickrAPIContext, TildeSpaceAndNonASCIIAreSignedAsAnRFCServerChecksThem)
{
    auto context = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret_serviceRoots("key", "se~cret", testRoots);
    context->setOAuthToken("tok");
    context->setOAuthTokenSecret("tok~secret");
    BrellixFormPairs arguments { { "title", "~ &\xc3\xa9" } };
    auto base = BrellixFlickrAPIContext::oauthSignatureBaseString(
        "POST", context->uploadEndpoint(), context->oauthParameters(arguments, "0A1B2C3D", 1700000000));
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->ends_with("%26title%3D~%2520%2526%25C3%25A9")) << *base;
    // Worked out independently with Python's quote(safe="~"), the escaping of python3-oauthlib.
    auto signedArguments = context->signedOAuthHTTPQueryArguments_baseURL_method_nonce_timestamp(
        arguments, context->uploadEndpoint(), "POST", "0A1B2C3D", 1700000000);
    ASSERT_TRUE(signedArguments);
    EXPECT_EQ(signedArguments->at("oauth_signature"), "LqJuPbX7aquEN5avujtS5PxCWls=");
}

TEST(BrellixFlickrAPIContext, NamesSortByByteValueAfterEscaping)
{
    auto base = BrellixFlickrAPIContext::oauthSignatureBaseString(
        "GET", "https://h/", { { "b", "1" }, { "Z", "2" }, { "a_c", "3" }, { "ab", "4" }, { "oauth_nonce", "5" },
                               { "oauth_consumer_key", "6" }, { "a c", "7" } });
    ASSERT_TRUE(base);
    EXPECT_EQ(*base, "GET&https%3A%2F%2Fh%2F&"
                     "Z%3D2%26a%2520c%3D7%26a_c%3D3%26ab%3D4%26b%3D1%26oauth_consumer_key%3D6%26oauth_nonce%3D5");
}

TEST(BrellixFlickrAPIContext, TokensNonceTimestampAndKey)
{
    platform::Clock::setCurrent(std::make_shared<platform::VirtualClock>(700'000'000.5));
    auto context = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret_serviceRoots("key", "secret", testRoots);
    auto withoutToken = context->signedOAuthHTTPQueryArguments_baseURL_method({}, context->RESTAPIEndpoint(), "GET");
    ASSERT_TRUE(withoutToken);
    EXPECT_EQ(withoutToken->size(), 6u);
    EXPECT_EQ(withoutToken->at("oauth_nonce").size(), 8u);
    EXPECT_EQ(withoutToken->at("oauth_nonce").find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(withoutToken->at("oauth_timestamp"), "1678307200"); // whole seconds since 1970
    EXPECT_EQ(withoutToken->at("oauth_signature").size(), 28u);
    EXPECT_EQ(context->oauthSigningKey(), "secret&");

    context->setOAuthToken("context-token");
    context->setOAuthTokenSecret("token secret");
    EXPECT_EQ(context->oauthSigningKey(), "secret&token%20secret");
    EXPECT_EQ(context->oauthParameters({}, "n", 1).at("oauth_token"), "context-token");
    // A token in the arguments is signed instead of the context's; the key keeps the context's secret.
    auto given = context->oauthParameters({ { "oauth_token", "request-token" } }, "n", 1);
    EXPECT_EQ(given.at("oauth_token"), "request-token");
    EXPECT_EQ(given.size(), 6u);

    auto url = context->oauthURLFromBaseURL_method_arguments(context->RESTAPIEndpoint(), "GET",
                                                             { { "method", "photos.search" }, { "text", "a~b c" } });
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with("https://api.photos.test/services/rest/?method=photos.search&oauth_consumer_key=key&"));
    EXPECT_NE(url->find("&text=a~b%20c"), std::string::npos) << *url;
    platform::Clock::setCurrent(nullptr);
}

} // namespace
