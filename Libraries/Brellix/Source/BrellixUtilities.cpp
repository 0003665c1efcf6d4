/*
 * Implements the library's small helpers. Digests wrap CryptoDigest, and percent-escaping uses one
 * core that keeps letters, digits and a fixed set of URL characters unless the caller lists them.
 * Other helpers produce UUID text, split "&"-joined name=value text into a sorted map, and take
 * the token and verifier out of the login callback address. All are free functions without shared
 * state, and BrellixExtractOAuthCallback reads its query through parse_form_pairs.
 */
#include "BrellixUtilities.h"

#include "Base64.h"
#include "CryptoDigest.h"
#include "NSUUID.h"

using platform::CryptoDigest;

namespace {

bool isAlphanumeric(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// What a URL carries unchanged besides letters and digits.
constexpr std::string_view urlCharacters = "!$&'()*+,-./:;=?@_~";

} // namespace

std::string md5_hex_string(std::string_view text)
{
    return CryptoDigest::lowercaseHex(CryptoDigest::md5(text));
}

std::string escape_with_characters(std::string_view text, std::string_view characters)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    // Reserves only the unescaped length; escaping can triple it.
    escaped.reserve(text.size());
    for (unsigned char c : text) {
        // A byte is kept only when it is a letter, digit or URL character and is not listed in
        // characters. Every other byte, including each byte of a multi-byte UTF-8 sequence,
        // becomes %XX. For example, with "&", "a b&c" gives "a%20b%26c".
        bool kept = (isAlphanumeric(c) || urlCharacters.find(char(c)) != std::string_view::npos)
            && characters.find(char(c)) == std::string_view::npos;
        if (kept) {
            escaped.push_back(char(c));
        } else {
            escaped.push_back('%');
            // c is unsigned, so a byte such as 0xE9 splits into indices 14 and 9, giving "E9"
            // rather than a negative index.
            escaped.push_back(hex[c >> 4]);
            escaped.push_back(hex[c & 0x0f]);
        }
    }
    return escaped;
}

std::string escape_query_value(std::string_view text)
{
    return escape_with_characters(text, "&");
}

std::string oauth_escape(std::string_view text)
{
    return escape_with_characters(text, BrellixOAuthEscapedCharacters);
}

std::string new_uuid_string()
{
    return platform::NSUUID::UUIDString();
}

platform::Data sha1_digest_data(const platform::Data& data)
{
    auto digest = CryptoDigest::sha1(data);
    // Copies the digest bytes into a Data of the same length.
    return platform::Data(digest.begin(), digest.end());
}

std::string hmac_sha1_base64(std::string_view key, std::string_view text)
{
    // Twenty bytes always encode.
    return *platform::Base64::encode(CryptoDigest::hmacSHA1(key, text));
}

std::optional<BrellixFormPairs> parse_form_pairs(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    BrellixFormPairs pairs;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('&', start);
        // end - start is the piece's length, and npos takes the rest of the text. A trailing "&"
        // leaves an empty last piece, which has no "=" and fails.
        std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        size_t equals = piece.find('=');
        // Each piece needs exactly one "="; an empty name or value, as in "=b" or "a=", is
        // accepted.
        if (equals == std::string_view::npos || piece.find('=', equals + 1) != std::string_view::npos)
            return std::nullopt;
        // A repeated name keeps its last value.
        pairs[std::string(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return pairs;
}

bool BrellixExtractOAuthCallback(std::string_view receivedURL, std::string_view callbackURL,
                                 std::string& outRequestToken, std::string& outVerifier)
{
    if (callbackURL.empty() || !receivedURL.starts_with(callbackURL) || receivedURL.size() <= callbackURL.size()
        || receivedURL[callbackURL.size()] != '?')
        return false;
    std::string_view query = receivedURL.substr(callbackURL.size() + 1);
    // A fragment is no part of the query; a value running into one would be taken whole.
    if (query.empty() || query.find('#') != std::string_view::npos)
        return false;
    auto pairs = parse_form_pairs(query);
    if (!pairs)
        return false;
    // Any other names in the query are ignored.
    auto token = pairs->find("oauth_token");
    auto verifier = pairs->find("oauth_verifier");
    if (token == pairs->end() || verifier == pairs->end())
        return false;
    outRequestToken = token->second;
    outVerifier = verifier->second;
    return true;
}
