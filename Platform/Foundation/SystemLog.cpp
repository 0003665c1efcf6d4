#include "SystemLog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

namespace platform {

namespace {

std::mutex& capturesMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::vector<SystemLogCapture*>& captures()
{
    static std::vector<SystemLogCapture*> list;
    return list;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isIdentifierChar(char c)
{
    return isLetter(c) || isDigit(c) || c == '_';
}
bool isSchemeChar(char c)
{
    return isLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
}
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
// Where a URL written into running text ends. Brackets and punctuation may belong to a query,
// so they are taken as part of it: too much redacted is better than a token left behind.
bool endsURL(char c)
{
    return isSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool containsIgnoringCase(std::string_view text, std::string_view part)
{
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char x, char y) { return lower(x) == lower(y); })
        != text.end();
}

// Where the query or fragment of an address without "scheme://" begins in a word ("db-x:1/cb?",
// "host/p#", "path%3F" as an address inside another one is escaped), just after its mark; npos
// when the word has none or nothing after it assigns a value (a question in prose, "#3").
size_t queryStartInWord(std::string_view word)
{
    for (size_t i = 0; i < word.size(); ++i) {
        size_t mark = 0;
        if (word[i] == '?' || word[i] == '#')
            mark = 1;
        else if (word[i] == '%' && (equalsIgnoringCase(word.substr(i, 3), "%3F") || word.substr(i, 3) == "%23"))
            mark = 3;
        if (mark == 0)
            continue;
        const std::string_view rest = word.substr(i + mark);
        if (rest.find('=') != std::string_view::npos || containsIgnoringCase(rest, "%3D"))
            return i + mark;
    }
    return std::string_view::npos;
}

// The word with its "scheme://" address cleaned: scheme, host and path kept, user information,
// query and fragment removed. Sets `queryCut` when a query or fragment was removed. The word as it
// is when it holds no such address.
std::string redactSchemeAddress(std::string_view word, bool& queryCut)
{
    size_t separator = 0;
    while ((separator = word.find("://", separator)) != std::string_view::npos) {
        size_t schemeStart = separator;
        while (schemeStart > 0 && isSchemeChar(word[schemeStart - 1]))
            --schemeStart;
        while (schemeStart < separator && !isLetter(word[schemeStart]))
            ++schemeStart;
        if (schemeStart < separator)
            break;
        separator += 3;
    }
    if (separator == std::string_view::npos)
        return std::string(word);
    const size_t authorityStart = separator + 3;
    std::string out(word.substr(0, authorityStart));
    std::string_view url = word.substr(authorityStart);
    const size_t authorityLength = std::min(url.find_first_of("/?#"), url.size());
    std::string_view authority = url.substr(0, authorityLength);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        out.append(SystemLog::redactedText);
        authority.remove_prefix(at);
    }
    out.append(authority);
    std::string_view rest = url.substr(authorityLength);
    const size_t cut = std::min(rest.find_first_of("?#"), rest.size());
    out.append(rest.substr(0, cut));
    if (cut < rest.size()) {
        out.push_back(rest[cut]);
        out.append(SystemLog::redactedText);
        queryCut = true;
    }
    return out;
}

// Cleans every address in the text, however it is written: with "scheme://" its user information
// goes too; with a scheme and no slashes ("db-x:1/connect?code=..."), without a scheme, or
// escaped inside another address, the query and fragment go. A query that a space interrupts
// ("?state=a b&code=...", as people type and paste them) goes on in the words after it that
// still assign or join parameters. Too much redacted is better than a token left behind.
std::string redactURLs(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool queryOpen = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t gapEnd = i;
        while (gapEnd < text.size() && endsURL(text[gapEnd]))
            ++gapEnd;
        const std::string_view gap = text.substr(i, gapEnd - i);
        size_t wordEnd = gapEnd;
        while (wordEnd < text.size() && !endsURL(text[wordEnd]))
            ++wordEnd;
        const std::string_view word = text.substr(gapEnd, wordEnd - gapEnd);
        i = wordEnd;
        // Only blanks run a query on: a line break or a quote ends it.
        if (gap.find_first_not_of(" \t") != std::string_view::npos)
            queryOpen = false;
        if (queryOpen && !word.empty() && word.find_first_of("=&") != std::string_view::npos)
            continue; // part of the query removed before it, and so is the blank
        out.append(gap);
        queryOpen = false;
        std::string cleaned = redactSchemeAddress(word, queryOpen);
        if (!queryOpen) {
            if (const size_t query = queryStartInWord(cleaned); query != std::string_view::npos) {
                cleaned.resize(query);
                cleaned.append(SystemLog::redactedText);
                queryOpen = true;
            }
        }
        out.append(cleaned);
    }
    return out;
}

// Parameters whose value is a credential wherever they appear: form bodies, OAuth headers,
// query strings of URLs without a scheme. "code" and "state" carry a sign-in's authorisation
// code and its guard; any name with "token" or "secret" in it is taken as one too.
constexpr std::array credentialParameters {
    std::string_view("oauth_signature"), std::string_view("oauth_verifier"), std::string_view("api_key"),
    std::string_view("password"), std::string_view("code"), std::string_view("state"),
};
// Headers whose whole value is a credential ("Proxy-Authorization" and "Set-Cookie" included).
constexpr std::array credentialHeaders { std::string_view("authorization"), std::string_view("cookie") };

bool isOneOf(std::string_view name, auto const& names)
{
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return equalsIgnoringCase(name, n); });
}

bool isCredentialParameter(std::string_view name)
{
    return isOneOf(name, credentialParameters) || containsIgnoringCase(name, "token") || containsIgnoringCase(name, "secret");
}

std::string redactCredentials(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (!isIdentifierChar(text[i]) || (i > 0 && isIdentifierChar(text[i - 1]))) {
            out.push_back(text[i++]);
            continue;
        }
        size_t nameEnd = i;
        while (nameEnd < text.size() && isIdentifierChar(text[nameEnd]))
            ++nameEnd;
        std::string_view name = text.substr(i, nameEnd - i);
        out.append(name);
        i = nameEnd;
        if (i >= text.size())
            break;
        if (text[i] == '=' && isCredentialParameter(name)) {
            out.push_back(text[i++]);
            if (i < text.size() && text[i] == '"') {
                size_t close = text.find('"', i + 1);
                out.push_back('"');
                out.append(SystemLog::redactedText);
                i = close == std::string_view::npos ? text.size() : close;
            } else {
                out.append(SystemLog::redactedText);
                while (i < text.size() && !isSpace(text[i]) && std::string_view("&,;\"')").find(text[i]) == std::string_view::npos)
                    ++i;
            }
        } else if (text[i] == ':' && isOneOf(name, credentialHeaders)) {
            out.append(": ");
            out.append(SystemLog::redactedText);
            size_t lineEnd = text.find('\n', i);
            i = lineEnd == std::string_view::npos ? text.size() : lineEnd;
        }
    }
    return out;
}

} // namespace

std::string SystemLog::redact(std::string_view text)
{
    return redactCredentials(redactURLs(text));
}

std::string_view SystemLog::severityName(LogSeverity severity)
{
    switch (severity) {
    case LogSeverity::debug:
        return "debug";
    case LogSeverity::info:
        return "info";
    case LogSeverity::notice:
        return "notice";
    case LogSeverity::error:
        return "error";
    case LogSeverity::fault:
        return "fault";
    }
    return "notice";
}

void SystemLog::write(std::string_view line)
{
    writeParts(LogSeverity::notice, generalCategory, { Part(line) });
}

void SystemLog::writeParts(LogSeverity severity, std::string_view category, std::initializer_list<Part> parts)
{
    // A secret stands in the text as one control character while the rules run, so that it does
    // not end a URL the way "<private>" would and leave the URL's query behind it unredacted.
    constexpr char secretMark = '\x01';
    std::string joined;
    for (const Part& part : parts) {
        if (part.m_secret)
            joined.push_back(secretMark);
        else
            std::copy_if(part.m_text.begin(), part.m_text.end(), std::back_inserter(joined), [](char c) { return c != secretMark; });
    }
    std::string message;
    for (char c : redact(joined)) {
        if (c == secretMark)
            message.append(privateText);
        else
            message.push_back(c);
    }
    SystemLogEntry entry { severity, std::string(category), std::move(message) };

    std::string line;
    line.append(severityName(severity)).append(" [").append(category).append("] ").append(entry.message);
    if (line.back() != '\n')
        line.push_back('\n');

    std::lock_guard lock(capturesMutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    for (SystemLogCapture* capture : captures())
        capture->append(entry);
}

SystemLogCapture::SystemLogCapture()
{
    std::lock_guard lock(capturesMutex());
    captures().push_back(this);
}

SystemLogCapture::~SystemLogCapture()
{
    std::lock_guard lock(capturesMutex());
    auto& list = captures();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void SystemLogCapture::append(const SystemLogEntry& entry)
{
    std::lock_guard lock(m_mutex);
    m_entries.push_back(entry);
}

std::vector<std::string> SystemLogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> messages;
    messages.reserve(m_entries.size());
    for (const SystemLogEntry& entry : m_entries)
        messages.push_back(entry.message);
    return messages;
}

std::vector<SystemLogEntry> SystemLogCapture::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

size_t SystemLogCapture::count(std::string_view text) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(), [&](const SystemLogEntry& entry) {
        return entry.message.find(text) != std::string::npos;
    }));
}

void SystemLogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

} // namespace platform
