/*
 * Answers type questions from a fixed table of identifiers, each with a parent, an extension and a
 * MIME type. Every lookup lowercases its input and scans the table from the start. A type's
 * ancestors are found by following parent names back through the same lookup until the root, whose
 * parent is empty. The extension and MIME queries turn an empty field into nothing. The table is
 * compile-time and nothing else is stored, so calls need no particular order.
 */
#include "UTType.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace platform {

namespace {

// One row of the registry. Identifiers and parents are stored in lowercase, so lookups can compare
// them directly with a lowercased key.
struct TypeEntry {
    std::string_view identifier;
    std::string_view parent; // empty for the root
    std::string_view extension; // empty when none
    std::string_view mimeType; // empty when none
};

// Parents come before their children. The raw kinds name the extension their cameras write.
constexpr std::array<TypeEntry, 34> registry { {
    { "public.data", "", "", "application/octet-stream" },
    { "public.image", "public.data", "", "" },
    { "public.jpeg", "public.image", "jpeg", "image/jpeg" },
    { "public.png", "public.image", "png", "image/png" },
    { "public.heic", "public.image", "heic", "image/heic" },
    { "public.tiff", "public.image", "tiff", "image/tiff" },
    { "org.webmproject.webp", "public.image", "webp", "image/webp" },
    { "public.camera-raw-image", "public.image", "", "" },
    { "com.adobe.raw-image", "public.camera-raw-image", "dng", "image/x-adobe-dng" },
    { "com.canon.cr2-raw-image", "public.camera-raw-image", "cr2", "image/x-canon-cr2" },
    { "com.canon.cr3-raw-image", "public.camera-raw-image", "cr3", "image/x-canon-cr3" },
    { "com.canon.crw-raw-image", "public.camera-raw-image", "crw", "image/x-canon-crw" },
    { "com.canon.tif-raw-image", "public.camera-raw-image", "tif", "" },
    { "com.epson.raw-image", "public.camera-raw-image", "erf", "image/x-epson-erf" },
    { "com.fuji.raw-image", "public.camera-raw-image", "raf", "image/x-fuji-raf" },
    { "com.hasselblad.3fr-raw-image", "public.camera-raw-image", "3fr", "image/x-hasselblad-3fr" },
    { "com.hasselblad.fff-raw-image", "public.camera-raw-image", "fff", "image/x-hasselblad-fff" },
    { "com.kodak.raw-image", "public.camera-raw-image", "dcr", "image/x-kodak-dcr" },
    { "com.konicaminolta.raw-image", "public.camera-raw-image", "mrw", "image/x-minolta-mrw" },
    { "com.leica.raw-image", "public.camera-raw-image", "raw", "" },
    { "com.leica.rwl-raw-image", "public.camera-raw-image", "rwl", "" },
    { "com.nikon.nrw-raw-image", "public.camera-raw-image", "nrw", "image/x-nikon-nrw" },
    { "com.nikon.raw-image", "public.camera-raw-image", "nef", "image/x-nikon-nef" },
    { "com.olympus.or-raw-image", "public.camera-raw-image", "orf", "" },
    { "com.olympus.raw-image", "public.camera-raw-image", "orf", "image/x-olympus-orf" },
    { "com.olympus.sr-raw-image", "public.camera-raw-image", "orf", "" },
    { "com.panasonic.raw-image", "public.camera-raw-image", "raw", "image/x-panasonic-raw" },
    { "com.panasonic.rw2-raw-image", "public.camera-raw-image", "rw2", "image/x-panasonic-rw2" },
    { "com.pentax.raw-image", "public.camera-raw-image", "pef", "image/x-pentax-pef" },
    { "com.phaseone.raw-image", "public.camera-raw-image", "iiq", "" },
    { "com.samsung.raw-image", "public.camera-raw-image", "srw", "image/x-samsung-srw" },
    { "com.sony.arw-raw-image", "public.camera-raw-image", "arw", "image/x-sony-arw" },
    { "com.sony.raw-image", "public.camera-raw-image", "srf", "image/x-sony-srf" },
    { "com.sony.sr2-raw-image", "public.camera-raw-image", "sr2", "image/x-sony-sr2" },
} };

// Lowercases ASCII only: bytes outside A–Z, including every byte of a multi-byte UTF-8 sequence,
// pass through unchanged.
std::string lowercased(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return result;
}

// Searches the 34 rows in order, and lowercasing the key lets "Public.JPEG" find "public.jpeg".
// The result points into the static table, so it stays valid for the life of the program; it is
// null when no row matches.
const TypeEntry* entryFor(const std::string& type)
{
    const std::string key = lowercased(type);
    const auto found = std::find_if(registry.begin(), registry.end(), [&](const TypeEntry& entry) { return entry.identifier == key; });
    return found != registry.end() ? &*found : nullptr;
}

// Turns the table's empty-field convention into an empty optional.
std::optional<std::string> textOrNothing(std::string_view text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

} // namespace

bool UTType::isKnown(const std::string& type) { return entryFor(type) != nullptr; }

bool UTType::conformsTo(const std::string& type, const std::string& parent)
{
    // Both sides are lowercased, so the equality test lets an unknown type match itself. For a
    // known type the loop climbs one parent per step. For "com.nikon.raw-image" against
    // "public.image", it first sees the parent "public.camera-raw-image", then that entry's parent
    // "public.image", and answers true. At "public.data" the empty parent ends the walk.
    const std::string wanted = lowercased(parent);
    if (lowercased(type) == wanted)
        return true;
    for (const TypeEntry* entry = entryFor(type); entry && !entry->parent.empty(); entry = entryFor(std::string(entry->parent))) {
        if (entry->parent == wanted)
            return true;
    }
    return false;
}

std::optional<std::string> UTType::preferredFilenameExtension(const std::string& type)
{
    const TypeEntry* entry = entryFor(type);
    return entry ? textOrNothing(entry->extension) : std::nullopt;
}

std::optional<std::string> UTType::preferredMIMEType(const std::string& type)
{
    const TypeEntry* entry = entryFor(type);
    return entry ? textOrNothing(entry->mimeType) : std::nullopt;
}

std::optional<std::string> UTType::typeWithMIMEType(const std::string& mimeType)
{
    // Keeps only the text before any ';' parameters, lowercased, with every space and tab removed,
    // so "Image/JPG; q=1" becomes "image/jpg". When there is no ';', find gives npos and substr
    // takes the whole text.
    std::string essence = lowercased(mimeType.substr(0, mimeType.find(';')));
    essence.erase(std::remove_if(essence.begin(), essence.end(), [](char c) { return c == ' ' || c == '\t'; }), essence.end());
    // Without this check an empty essence would match the first row that has no MIME type,
    // "public.image".
    if (essence.empty())
        return std::nullopt;
    // Two other spellings of JPEG are folded into the one the table holds.
    if (essence == "image/jpg" || essence == "image/pjpeg")
        essence = "image/jpeg";
    // The first match in table order is returned; no non-empty MIME type appears twice in the
    // table.
    for (const TypeEntry& entry : registry) {
        if (entry.mimeType == essence)
            return std::string(entry.identifier);
    }
    return std::nullopt;
}

std::vector<std::string> UTType::rawImageTypes()
{
    // The table lists "public.camera-raw-image" before its children, so the parent comes first in
    // the result; conformsTo includes it through its equality test.
    std::vector<std::string> types;
    for (const TypeEntry& entry : registry) {
        const std::string identifier(entry.identifier);
        if (conformsTo(identifier, cameraRawImage))
            types.push_back(identifier);
    }
    return types;
}

} // namespace platform
