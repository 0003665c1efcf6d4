#include "EmailAddressValidation.h"

#include <cstddef>

// One forward pass over the text, each part of the address checked by its own loop. Every class
// below names its members explicitly, so NUL and bytes over 127 fall in none of them.
namespace {

// The longest address a mail path can carry; anything longer is refused before it is looked at.
constexpr std::size_t maximumAddressLength = 254;

bool isLetterOrDigit(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool isAtomCharacter(unsigned char c)
{
    if (isLetterOrDigit(c))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '/':
    case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~':
    case '-':
        return true;
    default:
        return false;
    }
}

// Control characters that may stand unescaped in a quoted string or a literal: all but NUL,
// tab, line feed and carriage return.
bool isBareControl(unsigned char c) { return c >= 1 && c <= 31 && c != '\t' && c != '\n' && c != '\r'; }

// What may follow a backslash: any ASCII character but NUL, line feed and carriage return.
bool isEscapable(unsigned char c) { return c >= 1 && c <= 127 && c != '\n' && c != '\r'; }

bool isQuotedItem(unsigned char c)
{
    return isBareControl(c) || (c >= 33 && c <= 127 && c != '"' && c != '\\');
}

bool isLiteralItem(unsigned char c) { return isBareControl(c) || (c >= 33 && c <= 127); }

unsigned char at(std::string_view text, std::size_t index) { return static_cast<unsigned char>(text[index]); }

// The local part from the start of the text; returns the index just past it, or npos.
std::size_t scanLocalPart(std::string_view text)
{
    std::size_t i = 0;
    if (!text.empty() && text[0] == '"') {
        // A backslash always starts an escape and an unescaped quote always closes, so the
        // first bare quote is the end of the local part.
        for (i = 1; i < text.size();) {
            const unsigned char c = at(text, i);
            if (c == '"')
                return i + 1;
            if (c == '\\') {
                if (i + 1 >= text.size() || !isEscapable(at(text, i + 1)))
                    return std::string_view::npos;
                i += 2;
            } else if (isQuotedItem(c)) {
                ++i;
            } else {
                return std::string_view::npos;
            }
        }
        return std::string_view::npos;
    }
    // Dot-atom: runs of atom characters joined by single dots, no dot at either end.
    for (;;) {
        const std::size_t runStart = i;
        while (i < text.size() && isAtomCharacter(at(text, i)))
            ++i;
        if (i == runStart)
            return std::string_view::npos;
        if (i < text.size() && text[i] == '.')
            ++i;
        else
            return i;
    }
}

// A host name label: letters, digits and hyphens, starting and ending with a letter or digit.
bool isLabel(std::string_view label)
{
    if (label.empty() || !isLetterOrDigit(at(label, 0)) || !isLetterOrDigit(at(label, label.size() - 1)))
        return false;
    for (const char c : label) {
        if (!isLetterOrDigit(static_cast<unsigned char>(c)) && c != '-')
            return false;
    }
    return true;
}

// Two or more labels joined by single dots.
bool isDottedDomain(std::string_view domain)
{
    std::size_t labels = 0;
    for (;;) {
        const std::size_t dot = domain.find('.');
        if (!isLabel(domain.substr(0, dot)))
            return false;
        ++labels;
        if (dot == std::string_view::npos)
            return labels >= 2;
        domain.remove_prefix(dot + 1);
    }
}

// One to three digits whose value is at most 255; leading zeros are allowed ("007", "099").
bool isAddressNumber(std::string_view digits)
{
    if (digits.empty() || digits.size() > 3)
        return false;
    unsigned value = 0;
    for (const char c : digits) {
        if (!isDigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 255;
}

// The items after a literal's tag: literal item characters, where tab and space may only
// appear escaped. A backslash is an item of its own as well, so any backslash may start the
// escape of the character after it, and the only question for a tab or space is whether a
// backslash stands right before it.
bool isTaggedItems(std::string_view items)
{
    if (items.empty())
        return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const unsigned char c = at(items, i);
        if (c == '\t' || c == ' ') {
            if (i == 0 || items[i - 1] != '\\')
                return false;
        } else if (!isLiteralItem(c)) {
            return false;
        }
    }
    return true;
}

// What stands between the brackets of an address literal: three numbers each followed by a
// dot, then a fourth number or a tag, a colon and one or more items.
bool isAddressLiteralBody(std::string_view body)
{
    for (int group = 0; group < 3; ++group) {
        const std::size_t dot = body.find('.');
        if (dot == std::string_view::npos || !isAddressNumber(body.substr(0, dot)))
            return false;
        body.remove_prefix(dot + 1);
    }
    if (isAddressNumber(body))
        return true;
    std::size_t tagEnd = 0;
    while (tagEnd < body.size() && (isLetterOrDigit(at(body, tagEnd)) || body[tagEnd] == '-'))
        ++tagEnd;
    if (tagEnd == 0 || tagEnd >= body.size() || body[tagEnd] != ':' || !isLetterOrDigit(at(body, tagEnd - 1)))
        return false;
    return isTaggedItems(body.substr(tagEnd + 1));
}

} // namespace

bool isValidEmailAddress(std::string_view text)
{
    if (text.size() > maximumAddressLength)
        return false;
    const std::size_t localEnd = scanLocalPart(text);
    if (localEnd == std::string_view::npos || localEnd >= text.size() || text[localEnd] != '@')
        return false;
    const std::string_view domain = text.substr(localEnd + 1);
    if (!domain.empty() && domain.front() == '[') {
        // Items may hold "]" themselves, so only the last byte can close the literal.
        return domain.size() >= 2 && domain.back() == ']' && isAddressLiteralBody(domain.substr(1, domain.size() - 2));
    }
    return isDottedDomain(domain);
}
