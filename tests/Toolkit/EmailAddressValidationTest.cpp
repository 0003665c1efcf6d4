/*
 * Tests isValidEmailAddress three ways. A table of hand-picked cases covers dotted and quoted
 * local parts, domains, IPv4 and tagged address literals, and bytes outside ASCII or NUL. A length
 * test probes the 254-byte limit and megabyte inputs. A randomized run compares the validator with
 * a std::regex form of the same grammar, fed by a seeded generator that builds near-addresses,
 * mutates them and cuts them to 40 bytes. printable makes failing inputs readable in the assertion
 * messages.
 */
#include "EmailAddressValidation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <random>
// GCC 12 warns of an uninitialised std::function inside the library's own regex automaton once it
// is inlined with optimisation; the warning is about library code this test cannot change.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <string_view>

using namespace std::string_literals;

namespace {

// Shows control characters and bytes over 127 of a failing input as \xNN.
std::string printable(std::string_view text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes outside 32..126 are escaped, so a NUL prints as \x00 and a tab as \x09.
        if (byte < 32 || byte > 126) {
            // Five chars hold the backslash, the x, two hex digits and the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

struct AddressCase {
    std::string text;
    bool valid;
};

TEST(EmailAddressValidationTest, AddressTable)
{
    // A shared prefix of three octets and a dot. A fourth octet after it forms an IPv4 literal; a
    // tag, a colon and content form a tagged literal. For example, "-x:]]" is tag "-x" with
    // content "]".
    const std::string literal = "user@[1.2.3.";
    const AddressCase cases[] = {
        { "user@example.com", true },
        { "John.Doe@Example.COM", true },
        { "a@b.c", true },
        { "a.b.c@x-y.z9", true },
        { "a@1.2", true },
        { "!#$%&'*+/=?^_`{|}~-@example.com", true },
        { "user@localhost", false },
        { "user@example.com.", false },
        { "user@.example.com", false },
        { "user@example..com", false },
        { "user@-example.com", false },
        { "user@example-.com", false },
        { "user@exa_mple.com", false },
        { "us er@example.com", false },
        { "user @example.com", false },
        { "user@example.com ", false },
        { "us;er@example.com", false },
        { ".user@example.com", false },
        { "user.@example.com", false },
        { "us..er@example.com", false },
        { "@example.com", false },
        { "user@", false },
        { "user", false },
        { "", false },
        { "a@b@example.com", false },
        // Quoted local parts: a backslash escapes anything but NUL, LF and CR; a bare space,
        // backslash or quote inside is refused.
        { R"("say\"hi\"\\"@example.com)", true },
        { R"("a\ b"@example.com)", true },
        { R"("a@b;c"@example.com)", true },
        { R"(""@example.com)", true },
        { R"("a b"@example.com)", false },
        { R"("a\"@example.com)", false },
        { R"("a"b@example.com)", false },
        { R"("a\)" "\n" R"("@example.com)", false },
        // Address literals.
        { "user@[1.2.3.4]", true },
        { "user@[255.255.255.255]", true },
        { "user@[001.09.0.199]", true },
        { "user@[256.1.1.1]", false },
        { "user@[1.2.3.256]", false },
        { "user@[1.2.3.0255]", false },
        { "user@[1.2.3]", false },
        { "user@[1.2.3.4", false },
        { "user@[1..2.3.4]", false },
        { "user@[]", false },
        { literal + "IPv6:2001:db8::1]", true },
        { literal + "-x:]]", true },
        { literal + "tag:a\\ b]", true },
        { literal + "tag:a b]", false },
        { literal + "tag:\\ ]", true },
        { literal + "tag:]", false },
        { literal + "tag-:x]", false },
        { literal + ":x]", false },
        { literal + "t_g:x]", false },
        // Outside the ASCII range, NUL and invalid UTF-8.
        { "\xc3\xa4@example.com", false },
        { "user@ex\xc3\xa4mple.com", false },
        { "\xff@example.com", false },
        { "\"\xc3\"@example.com", false },
        { "user\0@example.com"s, false },
        { "user@example.com\0"s, false },
        { "\"\0\"@example.com"s, false },
        { "\"\\\0\"@example.com"s, false },
        { literal + "tag:\0]"s, false },
    };
    // printable names the failing row, since several contain NUL or high bytes.
    for (const AddressCase& entry : cases)
        EXPECT_EQ(isValidEmailAddress(entry.text), entry.valid) << printable(entry.text);
}

TEST(EmailAddressValidationTest, LengthLimit)
{
    const std::string domain = "@example.com";
    // 254 - 12 = 242 'a's before the 12-byte domain; the extra "a" below makes 255 and must fail.
    const std::string longest = std::string(254 - domain.size(), 'a') + domain;
    ASSERT_EQ(longest.size(), 254u);
    EXPECT_TRUE(isValidEmailAddress(longest));
    EXPECT_FALSE(isValidEmailAddress("a" + longest));

    // 1 << 20 = 1048576 bytes, refused bare, with a domain, and quoted.
    const std::string pasted(1 << 20, 'a');
    EXPECT_FALSE(isValidEmailAddress(pasted));
    EXPECT_FALSE(isValidEmailAddress(pasted + domain));
    EXPECT_FALSE(isValidEmailAddress("\"" + pasted + "\"" + domain));
}

// The grammar written as a backtracking regular expression: right by construction, but only safe
// on short inputs, where its recursion stays shallow.
bool matchesReferencePattern(const std::string& text)
{
    static const std::regex pattern(
        R"((?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
        R"(|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*"))"
        R"(@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)"
        R"(|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3})"
        R"((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)"
        R"(|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))",
        std::regex::ECMAScript | std::regex::icase);
    return std::regex_match(text, pattern);
}

// Short strings near the grammar: a generated address, then a few bytes inserted, replaced or
// removed, so that both answers come up often and the borders of every class are crossed.
class NearAddressGenerator {
public:
    std::string next()
    {
        // The domain is an address literal one time in four and dotted labels otherwise.
        std::string text = localPart() + "@" + (pick(4) == 0 ? addressLiteral() : dottedDomain());
        // Half the inputs stay unedited; the rest get 1 + pick(2), that is one or two, edits.
        for (std::size_t edits = pick(2) == 0 ? 0 : 1 + pick(2); edits > 0; --edits) {
            // The position may equal the size, so an insert can land at the end; replace and erase
            // check bounds first.
            const std::size_t position = pick(text.size() + 1);
            switch (pick(3)) {
            case 0: text.insert(position, 1, anyByte()); break;
            case 1: if (position < text.size()) text[position] = anyByte(); break;
            default: if (position < text.size()) text.erase(position, 1); break;
            }
        }
        // Capping at 40 bytes keeps the reference pattern's backtracking shallow.
        return text.substr(0, 40);
    }

private:
    // Draws uniformly from 0 to count - 1, so callers pass count of at least 1.
    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); }
    char from(std::string_view set) { return set[pick(set.size())]; }
    char anyByte()
    {
        // Mostly the characters that matter to the grammar, sometimes any byte at all.
        return pick(3) == 0 ? static_cast<char>(pick(256)) : from("aZ09-.@\"\\[]: \t;_!~\x01\x7f");
    }
    std::string run(std::string_view set, std::size_t longest)
    {
        std::string text;
        // Length runs from 1 to longest, so a run is never empty.
        for (std::size_t length = 1 + pick(longest); length > 0; --length)
            text += from(set);
        return text;
    }
    std::string localPart()
    {
        if (pick(3) == 0) {
            std::string quoted = "\"";
            // The quoted body has 0 to 4 items, so "" comes up, matching the table's valid empty
            // quote.
            for (std::size_t items = pick(5); items > 0; --items)
                quoted += pick(3) == 0 ? std::string { '\\', from("\"\\ \ta@\x01") } : std::string(1, from("ab @.;\x01]["));
            return quoted + "\"";
        }
        std::string atoms = run("abXY09!#~-", 4);
        while (pick(2) == 0)
            atoms += "." + run("abXY09!#~-", 3);
        return atoms;
    }
    std::string dottedDomain()
    {
        std::string domain = run("abZ9-", 4);
        for (std::size_t labels = pick(3); labels > 0; --labels)
            domain += "." + run("abZ9-", 4);
        return domain;
    }
    std::string number()
    {
        // These straddle the octet rules: 255 is allowed, while 256 and 300 exceed it, 1000 has
        // four digits, and 099 carries a leading zero.
        static const char* const numbers[] = { "0", "7", "42", "099", "199", "200", "249", "250", "255", "256", "300", "1000" };
        return numbers[pick(std::size(numbers))];
    }
    std::string addressLiteral()
    {
        std::string literal = "[" + number() + "." + number() + "." + number() + ".";
        // Half the time a fourth octet closes an IPv4 literal; otherwise a 1-3 char tag and 1-4
        // content items follow.
        if (pick(2) == 0)
            return literal + number() + "]";
        literal += run("aZ9-", 3) + ":";
        for (std::size_t items = 1 + pick(4); items > 0; --items)
            literal += pick(3) == 0 ? std::string { '\\', from(" \t]\\a") } : std::string(1, from("a:] \\.\x01"));
        return literal + "]";
    }

    // A fixed seed makes the 800 inputs identical each run, so a failure reproduces.
    std::mt19937 random { 20261214 };
};

TEST(EmailAddressValidationTest, AgreesWithTheBacktrackingPattern)
{
    NearAddressGenerator generator;
    int accepted = 0;
    int refused = 0;
    for (int i = 0; i < 800; ++i) {
        const std::string text = generator.next();
        const bool expected = matchesReferencePattern(text);
        EXPECT_EQ(isValidEmailAddress(text), expected) << printable(text);
        // Tallies the reference pattern's answer for the coverage checks after the loop.
        ++(expected ? accepted : refused);
    }
    // Both answers must come up often, or the comparison proves little.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

} // namespace
