#include "TextureFileSet.h"

#include "FoundationErrors.h"
#include "NSFileManager.h"
#include "NSKeyedArchiver.h"
#include "NSKeyedUnarchiver.h"
#include "NamedException.h"
#include "RunLengthCodec.h"
#include "WriterProcess.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using Side = TextureFileSet::Side;

constexpr const char* kListedKey = "sideFilesListed";

// The header keys of a side file's record: "imageLength", "imageCRC32", ... (the suffix without
// its "_").
std::string recordKey(Side side, const char* field)
{
    std::string key = TextureFileSet::suffix(side);
    if (!key.empty())
        key.erase(0, 1);
    return key + field;
}
std::string lengthKey(Side side) { return recordKey(side, "Length"); }
std::string checksumKey(Side side) { return recordKey(side, "CRC32"); }

std::function<void()>& changeObserver()
{
    static auto* observer = new std::function<void()>;
    return *observer;
}

void beforeChange()
{
    if (const auto& observer = changeObserver())
        observer();
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string besideWithName(const std::string& path, const std::string& name)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

// "." + the file's name + `ending`: a name file listings leave out.
std::string hiddenName(const std::string& path, const std::string& ending)
{
    std::string name = ".";
    name += nameOf(path);
    name += ending;
    return name;
}

// The beginning of the names WriterProcess gives the temporary files of atomic writes to `path`,
// the names the start-up cleanup recognises: "." + the name (cut to 180 bytes) + ".tmp-".
std::string temporaryPrefix(const std::string& path)
{
    std::string prefix = ".";
    prefix += nameOf(path).substr(0, 180);
    prefix += ".tmp-";
    return prefix;
}

// Renames and links are durable once their directory is flushed; a failure to flush loses no data
// (the files are flushed), so it is not one of the save.
void syncDirectory(const std::string& path)
{
    const int fd = platform::retryOnEINTR([&] { return ::open(platform::parentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return;
    platform::retryOnEINTR([&] { return ::fsync(fd); });
    ::close(fd);
}

bool removeFile(const std::string& path)
{
    beforeChange();
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// A file written whole and flushed under a temporary name beside its target, waiting to be
// renamed over it; removed again when it never is.
class StagedFile {
public:
    static std::optional<StagedFile> write(const std::string& target, std::span<const uint8_t> bytes, platform::Error* error)
    {
        std::string temporary = besideWithName(target, platform::WriterProcess::temporaryFileTemplate(nameOf(target)));
        beforeChange();
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            platform::failedWrite(error, target, errno);
            return std::nullopt;
        }
        StagedFile staged(target, temporary);
        struct stat existing;
        if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
            ::fchmod(fd, existing.st_mode & 07777);
        bool written = platform::writeAllToFileDescriptor(fd, bytes) && platform::retryOnEINTR([&] { return ::fsync(fd); }) == 0;
        int err = errno;
        // Linux closes the descriptor even when close() reports EINTR.
        if (::close(fd) != 0 && errno != EINTR && written) {
            written = false;
            err = errno;
        }
        if (!written) {
            platform::failedWrite(error, target, err);
            return std::nullopt;
        }
        return staged;
    }

    StagedFile(StagedFile&& other) noexcept
        : m_target(std::move(other.m_target))
        , m_temporary(std::exchange(other.m_temporary, {}))
    {
    }
    StagedFile& operator=(StagedFile&& other) noexcept
    {
        if (this != &other) {
            discard();
            m_target = std::move(other.m_target);
            m_temporary = std::exchange(other.m_temporary, {});
        }
        return *this;
    }
    ~StagedFile() { discard(); }

    const std::string& temporaryName() const { return m_temporary; }

    bool renameIn(platform::Error* error)
    {
        beforeChange();
        if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
            return platform::failedWrite(error, m_target, errno);
        m_temporary.clear();
        return true;
    }

private:
    void discard()
    {
        if (!m_temporary.empty())
            removeFile(m_temporary);
        m_temporary.clear();
    }

    StagedFile(std::string target, std::string temporary)
        : m_target(std::move(target))
        , m_temporary(std::move(temporary))
    {
    }

    std::string m_target;
    std::string m_temporary;
};

// Makes `to` another name of `from`'s file. Where the file system has no hard links, a flushed
// copy takes its place.
bool keepUnderName(const std::string& from, const std::string& to, platform::Error* error)
{
    beforeChange();
    if (::link(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV && errno != EMLINK)
        return platform::failedWrite(error, to, errno);
    auto& files = platform::NSFileManager::defaultManager();
    platform::Error readError;
    const auto contents = files.contentsAtPath(from, &readError);
    if (!contents) {
        if (error)
            *error = readError;
        return false;
    }
    auto staged = StagedFile::write(to, *contents, error);
    return staged && staged->renameIn(error);
}

// The previous names go header first, so that an older header is never found there beside only
// some of its side files.
void removePrevious(const std::string& basePath)
{
    removeFile(TextureFileSet::previousPath(basePath));
    for (const Side side : TextureFileSet::kSides)
        removeFile(TextureFileSet::previousSidePath(basePath, side));
}

// Staged files of this set that a save left behind: of a process that is gone (killed), or of
// this one. Whoever replaces the set holds the caller's ordering, so a staged file of this process
// that is not its own belongs to a save that can no longer go in. Another live process's are left
// alone.
void removeStagedLeftovers(const std::string& basePath, const std::vector<std::string>& keep)
{
    const std::string self = platform::WriterProcess::currentName();
    std::vector<std::string> prefixes { temporaryPrefix(basePath) };
    for (const Side side : TextureFileSet::kSides)
        prefixes.push_back(temporaryPrefix(TextureFileSet::sidePath(basePath, side)));
    DIR* directory = ::opendir(platform::parentDirectory(basePath).c_str());
    if (!directory)
        return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        for (const std::string& prefix : prefixes) {
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            const auto writer = platform::WriterProcess::writerOfTemporaryFile(name);
            const std::string path = besideWithName(basePath, name);
            if (writer && (*writer == self || platform::WriterProcess::stateOfName(*writer) == platform::WriterProcess::State::Gone)
                && std::find(keep.begin(), keep.end(), path) == keep.end())
                leftovers.push_back(path);
            break;
        }
    }
    ::closedir(directory);
    for (const std::string& path : leftovers)
        removeFile(path);
}

// The width and height a header claims, when both are a side of at most 65,535 pixels (what the
// encoders write); they bound the side files before any is read.
std::optional<std::pair<uint64_t, uint64_t>> claimedSize(platform::NSKeyedUnarchiver& header)
{
    try {
        const int32_t width = header.decodeInt32ForKey("width");
        const int32_t height = header.decodeInt32ForKey("height");
        if (width < 1 || height < 1 || width > 65535 || height > 65535)
            return std::nullopt;
        return std::make_pair(uint64_t(width), uint64_t(height));
    } catch (const platform::NamedException&) {
        return std::nullopt;
    }
}

// The set whose header is at headerPath and whose side files have the names sidePathOf gives.
std::optional<TextureFileSet::Found> examine(const std::string& headerPath, const std::function<std::string(Side)>& sidePathOf)
{
    TextureFileSet::Found found;
    found.headerPath = headerPath;
    if (::access(headerPath.c_str(), F_OK) != 0)
        return std::nullopt;
    auto contents = platform::NSFileManager::defaultManager().contentsAtPath(headerPath);
    if (!contents)
        return found;
    found.headerBytes = std::move(*contents);
    found.header = platform::NSKeyedUnarchiver::initForReadingWithData(found.headerBytes);
    if (!found.header)
        return found;

    TextureFileSet::SideRecords records;
    bool hasInlinePixels = false;
    try {
        found.listsSideFiles = found.header->containsValueForKey(kListedKey) && found.header->decodeBoolForKey(kListedKey);
        if (found.listsSideFiles) {
            for (const Side side : TextureFileSet::kSides) {
                if (!found.header->containsValueForKey(lengthKey(side)))
                    continue;
                const int64_t length = found.header->decodeInt64ForKey(lengthKey(side));
                const int64_t checksum = found.header->decodeInt64ForKey(checksumKey(side));
                if (length < 0 || checksum < 0 || checksum > int64_t(UINT32_MAX))
                    return found;
                records[size_t(side)] = TextureFileSet::SideRecord { uint64_t(length), uint32_t(checksum) };
            }
        }
        hasInlinePixels = found.header->containsValueForKey("pixels");
    } catch (const platform::NamedException&) {
        return found;
    }

    const auto size = claimedSize(*found.header);
    bool allListedMatch = true;
    for (const Side side : TextureFileSet::kSides) {
        const auto& record = records[size_t(side)];
        const std::string path = sidePathOf(side);
        if (found.listsSideFiles ? !record : ::access(path.c_str(), F_OK) != 0)
            continue;
        TextureFileSet::Found::SideFile file { path, std::nullopt, {} };
        const uint64_t bound = size ? TextureFileSet::maximumSideLength(side, size->first, size->second) : 0;
        file.mapped = TextureFileSet::MappedFile::map(
            path, [&](uint64_t length) { return length <= bound && (!record || length == record->length); }, &file.refusal);
        if (record && (!file.mapped || TextureFileSet::recordOf(file.mapped->bytes()) != *record)) {
            allListedMatch = false;
            if (file.mapped) {
                file.mapped.reset();
                file.refusal = "it is not the file its header was saved with";
            }
        }
        found.side(side) = std::move(file);
    }
    if (found.listsSideFiles) {
        const bool hasPixelSource = records[size_t(Side::Image)] || records[size_t(Side::PixelData)] || hasInlinePixels;
        found.whole = allListedMatch && hasPixelSource;
    } else {
        found.whole = true;
    }
    return found;
}

} // namespace

const char* TextureFileSet::suffix(Side side)
{
    switch (side) {
    case Side::Image:
        return "_image";
    case Side::ImageAlpha:
        return "_imageAlpha";
    case Side::PixelData:
        return "_pixelData";
    }
    return "";
}

std::string TextureFileSet::sidePath(const std::string& basePath, Side side) { return basePath + suffix(side); }

std::string TextureFileSet::previousPath(const std::string& basePath)
{
    return besideWithName(basePath, hiddenName(basePath, ".previous"));
}

std::string TextureFileSet::previousSidePath(const std::string& basePath, Side side)
{
    return besideWithName(basePath, hiddenName(basePath, std::string(suffix(side)) + ".previous"));
}

TextureFileSet::SideRecord TextureFileSet::recordOf(std::span<const uint8_t> bytes)
{
    return { bytes.size(), uint32_t(::crc32_z(::crc32_z(0, nullptr, 0), bytes.data(), bytes.size())) };
}

void TextureFileSet::encodeSideRecords(platform::NSKeyedArchiver& archiver, const SideRecords& records)
{
    archiver.encodeBool_forKey(true, kListedKey);
    for (const Side side : kSides) {
        if (const auto& record = records[size_t(side)]) {
            archiver.encodeInt64_forKey(int64_t(record->length), lengthKey(side));
            archiver.encodeInt64_forKey(int64_t(record->crc32), checksumKey(side));
        }
    }
}

uint64_t TextureFileSet::maximumSideLength(Side side, uint64_t width, uint64_t height)
{
    const uint64_t pixels = width * height;
    switch (side) {
    case Side::PixelData:
        return pixels * 4;
    case Side::ImageAlpha:
        return rle_max_encoded_length(pixels);
    case Side::Image:
        return pixels * 8 + (1u << 20);
    }
    return 0;
}

// ---- MappedFile ------------------------------------------------------------------------------

TextureFileSet::MappedFile::MappedFile() = default;

TextureFileSet::MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(m_data, size_t(m_length));
}

TextureFileSet::MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_length(std::exchange(other.m_length, 0))
{
}

TextureFileSet::MappedFile& TextureFileSet::MappedFile::operator=(MappedFile&& other) noexcept
{
    MappedFile taken(std::move(other));
    std::swap(m_data, taken.m_data);
    std::swap(m_length, taken.m_length);
    return *this;
}

std::optional<TextureFileSet::MappedFile> TextureFileSet::MappedFile::map(const std::string& path,
                                                                          const std::function<bool(uint64_t)>& acceptLength,
                                                                          std::string* reason)
{
    // The files of a set are its own: a link in the place of one is not followed.
    const int fd = platform::retryOnEINTR([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    if (fd < 0) {
        *reason = "it cannot be opened (" + std::error_code(errno, std::generic_category()).message() + ")";
        return std::nullopt;
    }
    std::optional<MappedFile> mapped;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *reason = "it is no regular file";
    } else if (!acceptLength(uint64_t(status.st_size))) {
        *reason = "it holds " + std::to_string(status.st_size) + " bytes";
    } else if (status.st_size == 0) {
        mapped.emplace();
    } else {
        void* mapping = ::mmap(nullptr, size_t(status.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) {
            *reason = "it cannot be mapped";
        } else {
            mapped.emplace();
            mapped->m_data = static_cast<uint8_t*>(mapping);
            mapped->m_length = uint64_t(status.st_size);
        }
    }
    ::close(fd);
    return mapped;
}

// ---- Finding ---------------------------------------------------------------------------------

std::optional<TextureFileSet::Found> TextureFileSet::find(const std::string& basePath)
{
    auto atItsNames = examine(basePath, [&](Side side) { return sidePath(basePath, side); });
    if (!atItsNames || atItsNames->whole)
        return atItsNames;
    auto kept = examine(previousPath(basePath), [&](Side side) { return previousSidePath(basePath, side); });
    if (kept && kept->whole) {
        kept->previous = true;
        return kept;
    }
    return atItsNames;
}

// ---- Replacing -------------------------------------------------------------------------------

bool TextureFileSet::replace(const std::string& basePath, std::span<const uint8_t> header, bool headerListsSideFiles,
                             const std::vector<NewSideFile>& sideFiles, const Gate& gate, platform::Error* error)
{
    // Staging takes the time (writing and flushing); the gate is held only for the renames.
    std::vector<std::pair<Side, StagedFile>> stagedSides;
    std::vector<std::string> staged;
    for (const NewSideFile& file : sideFiles) {
        auto stagedFile = StagedFile::write(sidePath(basePath, file.side), file.bytes, error);
        if (!stagedFile)
            return false;
        staged.push_back(stagedFile->temporaryName());
        stagedSides.emplace_back(file.side, std::move(*stagedFile));
    }
    auto stagedHeader = StagedFile::write(basePath, header, error);
    if (!stagedHeader)
        return false;
    staged.push_back(stagedHeader->temporaryName());
    // A header that lists nothing must not stand beside side files that are changing: one that
    // owns nothing stands in at P meanwhile.
    std::optional<StagedFile> standIn;
    if (!headerListsSideFiles) {
        platform::NSKeyedArchiver archiver;
        encodeSideRecords(archiver, {});
        const platform::Data owningNothing = archiver.finishEncoding();
        standIn = StagedFile::write(basePath, owningNothing, error);
        if (!standIn)
            return false;
        staged.push_back(standIn->temporaryName());
    }

    bool ran = false;
    bool replaced = false;
    const auto replaceNow = [&] {
        ran = true;
        removeStagedLeftovers(basePath, staged);

        // 1. The current set stays reachable under the previous names.
        const auto current = find(basePath);
        if (current && current->whole && !current->previous) {
            removePrevious(basePath);
            for (const Side side : kSides) {
                const auto& file = current->sides[size_t(side)];
                if (file && !keepUnderName(file->path, previousSidePath(basePath, side), error))
                    return false;
            }
            if (!keepUnderName(basePath, previousPath(basePath), error))
                return false;
        } else if (!current || !current->whole) {
            removePrevious(basePath);
        }
        syncDirectory(basePath);

        // 2. The new header (or the stand-in): from here on the set at P is not whole until its
        // side files are in, and readers take the previous set.
        if (!(headerListsSideFiles ? stagedHeader->renameIn(error) : standIn->renameIn(error)))
            return false;
        syncDirectory(basePath);

        // 3. The side files, and none of another set.
        for (auto& [side, file] : stagedSides) {
            if (!file.renameIn(error))
                return false;
        }
        for (const Side side : kSides) {
            const bool isNew = std::any_of(stagedSides.begin(), stagedSides.end(), [&](const auto& s) { return s.first == side; });
            if (!isNew && !removeFile(sidePath(basePath, side)))
                return platform::failedWrite(error, sidePath(basePath, side), errno);
        }
        syncDirectory(basePath);
        if (!headerListsSideFiles) {
            if (!stagedHeader->renameIn(error))
                return false;
            syncDirectory(basePath);
        }

        // 4. The new set is whole: the old one goes.
        removePrevious(basePath);
        replaced = true;
        return true;
    };
    const bool result = gate ? gate(replaceNow) : replaceNow();
    if (!ran)
        return platform::failedWrite(error, basePath, ECANCELED);
    return result && replaced;
}

bool TextureFileSet::replaceWithHeaderAwaitingSideFiles(const std::string& basePath, std::span<const uint8_t> header,
                                                        const Gate& gate, platform::Error* error)
{
    auto stagedHeader = StagedFile::write(basePath, header, error);
    if (!stagedHeader)
        return false;
    bool ran = false;
    const auto replaceNow = [&] {
        ran = true;
        removeStagedLeftovers(basePath, { stagedHeader->temporaryName() });
        if (!stagedHeader->renameIn(error))
            return false;
        syncDirectory(basePath);
        for (const Side side : kSides)
            removeFile(sidePath(basePath, side));
        removePrevious(basePath);
        return true;
    };
    const bool result = gate ? gate(replaceNow) : replaceNow();
    if (!ran)
        return platform::failedWrite(error, basePath, ECANCELED);
    return result;
}

void TextureFileSet::remove(const std::string& basePath)
{
    removeFile(basePath);
    for (const Side side : kSides)
        removeFile(sidePath(basePath, side));
    removePrevious(basePath);
    removeStagedLeftovers(basePath, {});
}

void TextureFileSet::setChangeObserverForTesting(std::function<void()> observer) { changeObserver() = std::move(observer); }
