/*
 * Turns the raw bytes of a service reply into a BrellixReplyOutcome. readTokenReply caps the size,
 * requires valid UTF-8, splits the text with parse_form_pairs and checks the kind's required names
 * before copying every pair into a dictionary. readXMLReply caps the size, maps the XML through
 * BrellixXMLMapper and picks out the root "rsp" element. Every failure path ends in the local
 * failure helper, so each error is logged once with a context label before it is returned. No
 * state is kept between calls.
 */
#include "BrellixReplyReader.h"

#include "BrellixErrors.h"
#include "BrellixUtilities.h"
#include "BrellixXMLMapper.h"
#include "UTF8Text.h"

#include <charconv>
#include <cstdint>
#include <array>
#include <span>
#include <string_view>
#include <string>

using platform::Value;

namespace {

// Logs the error under the context label, then returns it as the outcome's only member, leaving
// the response empty.
BrellixReplyOutcome failure(const char* context, platform::Error error)
{
    BrellixLogError(context, error);
    return BrellixReplyOutcome { std::nullopt, std::move(error) };
}

BrellixReplyOutcome tokenReplyFailure(const std::string& replyText)
{
    platform::Error error = BrellixError(BrellixOAuthTokenReplyError);
    // The reply text goes under BrellixOAuthErrorKey, and that key's name is listed under
    // BrellixSecretUserInfoKeysKey, which marks the entry as secret.
    error.userInfo = Value::dictionary({ { BrellixOAuthErrorKey, replyText },
                                         { BrellixSecretUserInfoKeysKey, Value::array({ BrellixOAuthErrorKey }) } });
    return failure("Token reply", std::move(error));
}

// The "code" of an "err" element: a decimal that fits 32 bits, nothing else.
std::optional<int32_t> serviceCode(const std::string& text)
{
    int32_t code = 0;
    // from_chars skips no whitespace and stops at the first non-digit, so the checks below require
    // it to consume the whole text. For example, "105" gives 105, "105x" stops early, and
    // "99999999999" fails with result_out_of_range.
    auto [end, result] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (text.empty() || result != std::errc() || end != text.data() + text.size() || text[0] == '+')
        return std::nullopt;
    return code;
}

} // namespace

// The checks run in a fixed order: size, UTF-8, form syntax, then required names. The first check
// that fails decides the error.
BrellixReplyOutcome BrellixReplyReader::readTokenReply(const platform::Data& body, BrellixTokenKind kind)
{
    // A body over BrellixTokenReplyCap (64 KiB) is refused before any copy, and it is reported as
    // a transport failure rather than a token-reply error.
    if (body.size() > BrellixTokenReplyCap)
        return failure("Token reply", BrellixErrorFromTransportFailure("HTTP response too large"));
    std::string text(body.begin(), body.end());
    // Invalid UTF-8 is repaired only in the copy stored in the error, so the user info holds a
    // valid string. The reply is not parsed further.
    if (!platform::isValidUTF8(text))
        return tokenReplyFailure(platform::makeValidUTF8(text));
    auto pairs = parse_form_pairs(text);
    static constexpr std::array<std::string_view, 2> requestTokenFields { "oauth_token", "oauth_token_secret" };
    static constexpr std::array<std::string_view, 5> accessTokenFields { "fullname", "oauth_token", "oauth_token_secret",
                                                                         "user_nsid", "username" };
    // The request-token kind needs only the token and its secret. The other kind needs all five
    // access-token names.
    std::span<const std::string_view> required = kind == BrellixTokenKind::requestToken
        ? std::span<const std::string_view>(requestTokenFields)
        : std::span<const std::string_view>(accessTokenFields);
    // parse_form_pairs gives nothing for an empty text or for any malformed piece, such as
    // "oauth_token=a&x".
    if (!pairs)
        return tokenReplyFailure(text);
    // Extra names are allowed and kept; only a missing required name fails. Repeated names were
    // already merged by parse_form_pairs, with the last value winning.
    for (std::string_view name : required) {
        if (!pairs->contains(std::string(name)))
            return tokenReplyFailure(text);
    }
    platform::ValueDictionary response;
    // Values are moved out of the parsed pairs, which are not used again.
    for (auto& [name, value] : *pairs)
        response.emplace(name, Value(std::move(value)));
    return BrellixReplyOutcome { Value(std::move(response)), std::nullopt };
}

BrellixReplyOutcome BrellixReplyReader::readXMLReply(const platform::Data& body)
{
    // A body larger than BrellixXMLReplyCap (8 MiB) is refused before parsing starts.
    if (body.size() > BrellixXMLReplyCap)
        return failure("Reply", BrellixErrorFromTransportFailure("HTTP response too large"));
    auto mapped = BrellixXMLMapper::dictionaryMappedFromXMLData(body);
    // A parse error or a structural fault in the mapper yields nothing, which is reported as a
    // faulty XML reply.
    if (!mapped)
        return failure("Reply", BrellixError(BrellixFaultyXMLResponseError));
    Value* rsp = nullptr;
    // The mapped root must be a dictionary, and its "rsp" entry must itself be a dictionary;
    // anything else counts as faulty.
    if (auto* root = mapped->asDictionary()) {
        auto found = root->find("rsp");
        if (found != root->end() && found->second.isDictionary())
            rsp = &found->second;
    }
    if (!rsp)
        return failure("Reply", BrellixError(BrellixFaultyXMLResponseError));
    const std::string* stat = (*rsp)["stat"].asString();
    // stat must be exactly "ok". A missing or non-string stat falls through to the error path,
    // just like "fail". On success the rsp dictionary is moved out of the mapped tree.
    if (stat && *stat == "ok")
        return BrellixReplyOutcome { std::move(*rsp), std::nullopt };

    // Only one "err" element, with a code the service could have sent, is the service's error.
    const Value& err = (*rsp)["err"];
    // Repeated err elements map to an array, which fails isDictionary. An err without a string
    // "code" also ends up faulty.
    const std::string* codeText = err.isDictionary() ? err["code"].asString() : nullptr;
    auto code = codeText ? serviceCode(*codeText) : std::nullopt;
    if (!code)
        return failure("Reply", BrellixError(BrellixFaultyXMLResponseError));
    // err is known to be a dictionary here, because a code was read from it.
    const std::string* message = err["msg"].asString();
    // The service's code becomes the error code in BrellixServiceErrorDomain; for example, <err
    // code="112" msg="x"/> gives code 112 with description "x".
    platform::Error error = platform::Error::make(BrellixServiceErrorDomain, *code, {});
    // An empty or absent message leaves the error with no description and no user info.
    if (message && !message->empty()) {
        error.description = *message;
        error.userInfo = Value::dictionary({ { BrellixFailureReasonKey, *message } });
    }
    return failure("Reply", std::move(error));
}
