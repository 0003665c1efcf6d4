/*
 * Checks isUsableCredential against a table. A value passes only when it is non-empty, at most
 * maximumCredentialLength long and made solely of visible ASCII. Blanks, tabs, line breaks, NUL,
 * DEL and bytes past 0x7F all fail.
 */
#include "CredentialText.h"

#include <gtest/gtest.h>

#include <string>

// The explicit length 7 keeps the NUL and the bytes after it; built from the literal alone, the
// string would stop at the NUL.
TEST(CredentialText, OnlyVisibleASCIIOfASaneLengthCanBeSent)
{
    struct Case {
        const char* name;
        std::string value;
        bool usable;
    };
    const Case cases[] = {
        { "an OAuth token", "72157700000000000-0123456789abcdef", true },
        { "a bearer token with its marks", "sl.Bz-_~+/=.9", true },
        { "the longest", std::string(platform::maximumCredentialLength, 't'), true },
        { "empty", "", false },
        { "one too long", std::string(platform::maximumCredentialLength + 1, 't'), false },
        { "a line break", "abc\r\nX-Injected: 1", false },
        { "a lone line feed", "abc\ndef", false },
        { "a blank", "abc def", false },
        { "a tab", "abc\tdef", false },
        { "a NUL", std::string("abc\0def", 7), false },
        { "DEL", "abc\x7f", false },
        { "beyond ASCII", "caf\xc3\xa9", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::isUsableCredential(c.value), c.usable) << c.name;
}
