#pragma once

#include "FileHostingTypes.h"
#include "Value.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Reading the service's JSON replies into the client's types. Every field is type-checked; an
// object lacking a field the caller relies on reads as nothing. Any thread.
namespace FileHostingReplies {

// A file's metadata: "name", "path_lower" and "rev" strings are needed; "path_display",
// "size", "client_modified" and "media_info" are taken when they have the expected shape.
std::optional<FileHostingFileMetadata> fileMetadata(const platform::Value& value);
// A listing entry by its ".tag": a file, a folder ("name", "path_lower", "path_display"), or
// any other tag; nothing without a string ".tag" or with a file or folder lacking a field.
std::optional<FileHostingMetadata> metadata(const platform::Value& value);
// "entries" must be an array; entries that do not read are left out, the others keep their order.
std::optional<FileHostingListFolderResult> listFolderResult(const platform::Value& value);
// "account_id" and "name"."display_name" must be strings.
std::optional<FileHostingAccount> account(const platform::Value& value);
// A 409 body: "error_summary" and the chain of ".tag" values of "error"; both empty when the body
// is not the expected JSON.
FileHostingRouteError routeError(std::span<const uint8_t> body);
// The reply body as JSON, nothing when it is not.
std::optional<platform::Value> JSON(std::span<const uint8_t> body);

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1 January 2001 UTC; nothing for anything else.
std::optional<double> parseDate(std::string_view text);

} // namespace FileHostingReplies
