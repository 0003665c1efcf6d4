#pragma once

// The library's helper functions: digests, percent-escaping, UUID text, the reading of form
// pairs and of the login callback address.

#include "Value.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

// Names to values, as call arguments and as the pairs of a token reply.
using BrellixFormPairs = std::map<std::string, std::string>;

// The characters that OAuth escapes besides those a URL cannot carry. With them a text keeps only
// RFC 5849's unreserved characters: letters, digits, "-", ".", "_" and "~".
inline constexpr std::string_view BrellixOAuthEscapedCharacters = "`!@#$^&*()=+[]\\{}|;':\",/<>?";

// MD5 of the UTF-8 bytes as 32 lower-case hexadecimal digits.
std::string md5_hex_string(std::string_view text);
// Percent-escapes ("%" and two upper-case hexadecimal digits per UTF-8 byte) every character a
// URL does not carry unchanged and every character of `characters`.
std::string escape_with_characters(std::string_view text, std::string_view characters);
// escape_with_characters with "&".
std::string escape_query_value(std::string_view text);
// RFC 5849 section 3.6: everything but letters, digits, "-", ".", "_" and "~" escaped.
std::string oauth_escape(std::string_view text);
// A new random UUID, 36 characters, upper-case.
std::string new_uuid_string();
platform::Data sha1_digest_data(const platform::Data& data);
// Base64 of HMAC-SHA1 over the UTF-8 bytes of the key and the text: 28 characters.
std::string hmac_sha1_base64(std::string_view key, std::string_view text);

// Pairs joined by "&", each a name and a value joined by "=", neither unescaped. Nothing for an
// empty text or when any piece is not exactly one name and one value ("a", "a=b=c", "&").
std::optional<BrellixFormPairs> parse_form_pairs(std::string_view text);

// Takes the request token and the verifier out of the address the login page sent the user to:
// the callback address, "?", and a query holding "oauth_token" and "oauth_verifier". False, with
// the outputs untouched, for anything else (another address, no query, a fragment, a malformed
// query, a missing field).
bool BrellixExtractOAuthCallback(std::string_view receivedURL, std::string_view callbackURL,
                                 std::string& outRequestToken, std::string& outVerifier);
