/*
 * Turns the service's replies into the library's types. Bodies are parsed by
 * platform::NSJSONSerialization, then files, folders, listings, accounts and route errors are read
 * field by field from platform::Value. When a required field is missing or has the wrong type, the
 * reader returns nothing; optional fields are left unset. Timestamps are read only in the
 * "YYYY-MM-DDTHH:MM:SSZ" form.
 */
#include "FileHostingReplies.h"

#include "NSJSONSerialization.h"
#include "UTF8Text.h"

#include <charconv>
#include <ctime>

namespace FileHostingReplies {

namespace {

// Seconds from 1970 to 2001, the platform's reference date.
constexpr double referenceDateOffset = 978307200.0;

// Null when the key is absent or its value is not a string.
const std::string* stringField(const platform::Value& object, const char* key)
{
    const platform::Value* field = object.find(key);
    return field ? field->asString() : nullptr;
}

// Each character is checked first because from_chars alone would accept a leading '-' and stop at
// the first non-digit. "-1" and "1a" therefore fail here. The caller guarantees that start plus
// count lies within text.
bool digits(std::string_view text, size_t start, size_t count, int& out)
{
    const char* first = text.data() + start;
    const char* last = first + count;
    for (const char* c = first; c != last; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return std::from_chars(first, last, out).ec == std::errc();
}

} // namespace

std::optional<double> parseDate(std::string_view text)
{
    // Only the exact 20-character UTC form is read; fractional seconds and offsets such as
    // "+02:00" give no date.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':'
        || text[19] != 'Z')
        return std::nullopt;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) || !digits(text, 11, 2, hour)
        || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
        return std::nullopt;
    // February is listed with 29 days; the leap check below turns away the 29th in other years.
    static constexpr int daysInMonth[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // Gregorian rule: 1900 is not a leap year, while 2000 and 2024 are.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // A second of 60 is accepted, and timegm carries it into the next minute. Year 1 is the lowest
    // accepted.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth[month - 1]
        || (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // The result is seconds from the reference date, so "2001-01-01T00:00:00Z" gives 0.
    return double(timegm(&parts)) - referenceDateOffset;
}

std::optional<platform::Value> JSON(std::span<const uint8_t> body)
{
    return platform::NSJSONSerialization::JSONObjectWithData(body);
}

std::optional<FileHostingFileMetadata> fileMetadata(const platform::Value& value)
{
    if (!value.isDictionary())
        return std::nullopt;
    const std::string* name = stringField(value, "name");
    const std::string* pathLower = stringField(value, "path_lower");
    const std::string* rev = stringField(value, "rev");
    // name, path_lower and rev are required, while path_display, size and dates are optional for a
    // file.
    if (!name || !pathLower || !rev)
        return std::nullopt;
    FileHostingFileMetadata file;
    file.name = *name;
    file.pathLower = *pathLower;
    file.rev = *rev;
    if (const std::string* display = stringField(value, "path_display"))
        file.pathDisplay = *display;
    // A size that is missing, not an integer or negative is left unset.
    if (const platform::Value* size = value.find("size"); size && size->isInteger() && *size->asInteger() >= 0)
        file.size = uint64_t(*size->asInteger());
    if (const std::string* modified = stringField(value, "client_modified"))
        file.clientModified = parseDate(*modified);
    // {"media_info": {".tag": "metadata", "metadata": {".tag": "photo", "time_taken": ...}}}; a
    // pending one, or any other shape, has no date.
    if (const platform::Value* mediaInfo = value.find("media_info"); mediaInfo && mediaInfo->isDictionary()) {
        const std::string* tag = stringField(*mediaInfo, ".tag");
        const platform::Value* media = mediaInfo->find("metadata");
        if (tag && *tag == "metadata" && media && media->isDictionary()) {
            if (const std::string* taken = stringField(*media, "time_taken"))
                file.timeTaken = parseDate(*taken);
        }
    }
    return file;
}

std::optional<FileHostingMetadata> metadata(const platform::Value& value)
{
    if (!value.isDictionary())
        return std::nullopt;
    const std::string* tag = stringField(value, ".tag");
    if (!tag)
        return std::nullopt;
    if (*tag == "file") {
        if (auto file = fileMetadata(value))
            return FileHostingMetadata(std::move(*file));
        return std::nullopt;
    }
    // A folder needs path_display as well, unlike a file.
    if (*tag == "folder") {
        const std::string* name = stringField(value, "name");
        const std::string* pathLower = stringField(value, "path_lower");
        const std::string* pathDisplay = stringField(value, "path_display");
        if (!name || !pathLower || !pathDisplay)
            return std::nullopt;
        return FileHostingMetadata(FileHostingFolderMetadata { *name, *pathDisplay, *pathLower });
    }
    // Any other tag, such as "deleted", is kept as its tag with its name, or an empty name when
    // none is given.
    const std::string* name = stringField(value, "name");
    return FileHostingMetadata(FileHostingOtherMetadata { *tag, name ? *name : std::string() });
}

std::optional<FileHostingListFolderResult> listFolderResult(const platform::Value& value)
{
    const platform::Value* entries = value.isDictionary() ? value.find("entries") : nullptr;
    if (!entries || !entries->isArray())
        return std::nullopt;
    FileHostingListFolderResult result;
    result.entries.reserve(entries->count());
    // Entries that cannot be read are skipped, so the result may hold fewer entries than the
    // reply.
    for (const platform::Value& entry : *entries->asArray()) {
        if (auto read = metadata(entry))
            result.entries.push_back(std::move(*read));
    }
    // has_more is set only when the reply holds it as a boolean.
    if (const platform::Value* more = value.find("has_more"); more && more->isBoolean())
        result.hasMore = *more->asBoolean();
    return result;
}

std::optional<FileHostingAccount> account(const platform::Value& value)
{
    if (!value.isDictionary())
        return std::nullopt;
    const std::string* accountId = stringField(value, "account_id");
    const platform::Value* name = value.find("name");
    const std::string* displayName = name && name->isDictionary() ? stringField(*name, "display_name") : nullptr;
    if (!accountId || !displayName)
        return std::nullopt;
    // The display name goes through platform::boundedUTF8 before it is stored.
    return FileHostingAccount { *accountId, FileHostingAccountName { platform::boundedUTF8(*displayName) } };
}

// Always returns an error value: an unreadable body gives one with no summary and no tags.
FileHostingRouteError routeError(std::span<const uint8_t> body)
{
    FileHostingRouteError error;
    auto value = JSON(body);
    if (!value || !value->isDictionary())
        return error;
    if (const std::string* summary = stringField(*value, "error_summary"))
        error.summary = *summary;
    // {"error": {".tag": "path", "path": {".tag": "not_found"}}} gives "path", "not_found".
    const platform::Value* level = value->find("error");
    // Each level's tag names the key of the next level down. The walk stops at a level with no
    // tag, at a value that is not a dictionary, or after 16 tags.
    while (level && level->isDictionary() && error.tags.size() < 16) {
        const std::string* tag = stringField(*level, ".tag");
        if (!tag)
            break;
        error.tags.push_back(*tag);
        level = level->find(*tag);
    }
    return error;
}

} // namespace FileHostingReplies
