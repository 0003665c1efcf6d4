/*
 * Turns a pictures folder into a photo library in three steps that callers run in order.
 * walkPicturesFolder lists the folders and regular files into flat vectors that point at each
 * other by index. probePicturesFile reads a file's first bytes to tell an image from a video and
 * to find its size, capture date and favourite tag. groupPictures takes the walk and the per-file
 * headers, indexed like walk.files, and builds albums, folder lists, day moments and smart lists.
 * Descriptors sit in a small owner so every early return closes them, and nothing is opened
 * through a link.
 */
#include "PicturesFolder.h"

#include "ImageSource.h"
#include "ImageTypeSniffer.h"
#include "NSFileManager.h"
#include "UTF8Text.h"
#include "UTType.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

// Owns one descriptor and closes it when destroyed; release hands it to a new owner and leaves -1,
// so the destructor then does nothing.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// A folder opened with these flags fails when the entry is a link (O_NOFOLLOW) or is not a folder
// at all (O_DIRECTORY).
constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

int64_t modificationNanoseconds(const struct stat& status)
{
    // Whole seconds and nanoseconds become one count: 2 s and 5 ns give 2'000'000'005.
    return int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

std::string childPath(const std::string& folder, const std::string& name)
{
    // Keeps a root of "/" from producing "//name".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Appends into the walk as it recurses. visited holds the (device, inode) of every folder already
// taken, so a folder reached again, through a bind mount for one, is listed once and a loop cannot
// recurse forever.
struct Walker {
    PicturesWalk& walk;
    int maximumDepth;
    std::set<std::pair<uint64_t, uint64_t>> visited;

    // Takes the folder's descriptor.
    void enter(int folderFd, size_t index)
    {
        // On success fdopendir takes over the descriptor and the closedir at the end closes it; on
        // failure the descriptor is still this call's to close.
        DIR* listing = ::fdopendir(folderFd);
        if (!listing) {
            ::close(folderFd);
            return;
        }
        // All names are read before any entry is visited, then sorted bytewise, so the walk's
        // order does not depend on the file system's listing order; "." and ".." and hidden names
        // fail the dot test.
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        std::sort(names.begin(), names.end());
        const int fd = ::dirfd(listing);
        for (const std::string& name : names) {
            struct stat status {};
            // Not following links means a link is neither a regular file nor a folder and is
            // skipped below; an entry that vanished since the listing is skipped too.
            if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // walk.folders is indexed afresh rather than held by reference, because the recursion
            // below appends to it and may move its elements.
            const std::string path = childPath(walk.folders[index].path, name);
            if (S_ISREG(status.st_mode)) {
                // The file's future index in walk.files is recorded in its folder just before the
                // file is appended, so both refer to the same slot.
                walk.folders[index].files.push_back(walk.files.size());
                walk.files.push_back({ path, name, uint64_t(status.st_dev), uint64_t(status.st_ino), uint64_t(status.st_size),
                                       modificationNanoseconds(status), index,
                                       int64_t(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec });
                continue;
            }
            // A folder at maximumDepth keeps its files, but its subfolders are not entered: with
            // 32, folders down to depth 32 appear and none deeper.
            if (!S_ISDIR(status.st_mode) || walk.folders[index].depth >= maximumDepth)
                continue;
            // The entry is opened relative to this folder's descriptor and its type is checked
            // again on what was actually opened, so an entry swapped for a link or a file after
            // fstatat is not entered.
            FileDescriptor child(retryOnEINTR([&] { return ::openat(fd, name.c_str(), folderOpenFlags); }));
            struct stat opened {};
            if (child.get() < 0 || ::fstat(child.get(), &opened) != 0 || !S_ISDIR(opened.st_mode))
                continue;
            if (!visited.insert({ uint64_t(opened.st_dev), uint64_t(opened.st_ino) }).second)
                continue;
            // The child is appended and linked before the recursion, so every folder's index is
            // greater than its parent's, which groupPictures relies on when it walks backwards.
            const size_t childIndex = walk.folders.size();
            walk.folders.push_back({ path, name, uint64_t(opened.st_dev), uint64_t(opened.st_ino), walk.folders[index].depth + 1,
                                     index, {}, {} });
            walk.folders[index].subfolders.push_back(childIndex);
            // release passes the child's descriptor to the recursive call, which closes it.
            enter(child.release(), childIndex);
        }
        ::closedir(listing);
    }
};

bool allDigits(std::string_view text)
{
    // Empty text is not all digits, so a field with missing characters is refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view digits)
{
    // Called only on text allDigits accepted, at most four digits long, so the value cannot
    // overflow.
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // Gregorian rule: 2000 is a leap year and 1900 is not. month must be 1 to 12, which the caller
    // has already checked.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

std::string_view trimmed(std::string_view text)
{
    // Drops trailing NUL bytes and spaces and leading spaces, so an EXIF string that still carries
    // its terminating NUL keeps its 19 characters.
    while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

// The video containers a camera or phone writes: ISO media (MP4, QuickTime), Matroska/WebM, AVI.
std::optional<std::string> videoTypeOfData(std::span<const uint8_t> head)
{
    auto startsAt = [&](size_t offset, std::string_view text) {
        return head.size() >= offset + text.size() && std::memcmp(head.data() + offset, text.data(), text.size()) == 0;
    };
    // An ISO media file has "ftyp" at bytes 4 to 7 and its major brand at 8 to 11. A brand not
    // listed here, such as a HEIC image's, gives nothing, so probePicturesFile goes on to the
    // image sniffer.
    if (startsAt(4, "ftyp") && head.size() >= 12) {
        const std::string brand(reinterpret_cast<const char*>(head.data()) + 8, 4);
        if (brand == "qt  ")
            return "com.apple.quicktime-movie";
        static const std::set<std::string> mpeg4 = { "isom", "iso2", "iso4", "iso5", "iso6", "mp41", "mp42", "avc1", "M4V ", "M4VH", "3gp4",
                                                     "3gp5", "3gp6", "3g2a", "dash" };
        if (mpeg4.contains(brand))
            return "public.mpeg-4";
        return std::nullopt;
    }
    if (head.size() >= 4 && head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3)
        return "org.matroska.mkv";
    // An AVI is a RIFF file whose form type at bytes 8 to 11 is "AVI ".
    if (startsAt(0, "RIFF") && startsAt(8, "AVI "))
        return "public.avi";
    return std::nullopt;
}

// The file's tags; a value too large for the platform's limit (64 KiB) names nothing.
bool favouriteTagOnFile(int fd)
{
    std::vector<char> value(size_t(64) << 10);
    // A missing attribute or a read error gives a negative length and an empty value gives zero;
    // neither names a favourite.
    const ssize_t length = ::fgetxattr(fd, "user.xdg.tags", value.data(), value.size());
    return length > 0 && xdgTagsNameFavourite(std::string_view(value.data(), size_t(length)));
}

} // namespace

PicturesWalk walkPicturesFolder(const std::string& root, int maximumDepth)
{
    PicturesWalk walk;
    // The root itself may be a link (a pictures folder kept on another disk); nothing below it is.
    FileDescriptor rootFd(retryOnEINTR([&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC); }));
    struct stat status {};
    // When the root cannot be opened or examined nothing is listed, and folders stays empty.
    if (rootFd.get() < 0 || ::fstat(rootFd.get(), &status) != 0)
        return walk;
    // The root's name is whatever follows its last slash, or the whole path when it has no slash.
    const size_t slash = root.find_last_of('/');
    walk.folders.push_back({ root, slash == std::string::npos ? root : root.substr(slash + 1), uint64_t(status.st_dev),
                             uint64_t(status.st_ino), 0, std::nullopt, {}, {} });
    // The root is seeded as visited, so a bind mount of the root inside itself is skipped.
    Walker walker { walk, maximumDepth, { { uint64_t(status.st_dev), uint64_t(status.st_ino) } } };
    walker.enter(rootFd.release(), 0);
    return walk;
}

std::optional<CaptureDate> captureDateFromExif(std::string_view dateTimeOriginal, std::optional<std::string_view> offsetTimeOriginal)
{
    const std::string_view text = trimmed(dateTimeOriginal);
    // Only the exact 19-character shape is taken: "2021:03:04 10:05:06" passes, while "2021-03-04
    // 10:05:06" or a date without a time gives nothing.
    if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const std::string_view fields[] = { text.substr(0, 4), text.substr(5, 2), text.substr(8, 2),
                                         text.substr(11, 2), text.substr(14, 2), text.substr(17, 2) };
    for (auto field : fields) {
        if (!allDigits(field))
            return std::nullopt;
    }
    const int year = number(fields[0]), month = number(fields[1]), day = number(fields[2]);
    const int hour = number(fields[3]), minute = number(fields[4]), second = number(fields[5]);
    // Year 9999 is what some cameras write for "unset".
    if (year < 1 || year > 9998 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 59)
        return std::nullopt;

    std::tm fieldsTm {};
    fieldsTm.tm_year = year - 1900;
    fieldsTm.tm_mon = month - 1;
    fieldsTm.tm_mday = day;
    fieldsTm.tm_hour = hour;
    fieldsTm.tm_min = minute;
    fieldsTm.tm_sec = second;
    double unixTime;
    // With an offset, timegm reads the wall time as UTC and the offset is then taken off:
    // "10:00:00" at "+02:00" becomes 08:00 UTC, and at "-05:00" it becomes 15:00 UTC.
    if (offsetTimeOriginal) {
        const std::string_view offset = trimmed(*offsetTimeOriginal);
        if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':' || !allDigits(offset.substr(1, 2))
            || !allDigits(offset.substr(4, 2)))
            return std::nullopt;
        const int offsetMinutes = number(offset.substr(1, 2)) * 60 + number(offset.substr(4, 2));
        // Minutes above 59, or a total beyond 14 hours, give nothing: "+01:75" and "+15:00" are
        // both refused.
        if (number(offset.substr(4, 2)) > 59 || offsetMinutes > 14 * 60)
            return std::nullopt;
        unixTime = double(::timegm(&fieldsTm)) - (offset[0] == '-' ? -1 : 1) * offsetMinutes * 60.0;
    } else {
        // Without an offset the wall time belongs to the local zone; tm_isdst -1 lets mktime
        // decide whether daylight saving applied on that date.
        fieldsTm.tm_isdst = -1;
        unixTime = double(std::mktime(&fieldsTm));
    }
    // The day is the camera's own calendar date: "2021:03:04 00:30:00" at "+09:00" is 15:30 UTC on
    // 3 March, yet its day stays 20210304.
    return CaptureDate { Date::fromUnixTime(unixTime), year * 10000 + month * 100 + day };
}

CaptureDate captureDateFromFileTime(int64_t modificationNanoseconds)
{
    // The seconds are truncated for localtime_r, which gives the local day, while the Date keeps
    // the nanoseconds as a fraction.
    const std::time_t seconds = std::time_t(modificationNanoseconds / 1'000'000'000);
    std::tm local {};
    ::localtime_r(&seconds, &local);
    return { Date::fromUnixTime(double(modificationNanoseconds) / 1e9),
             (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday };
}

bool xdgTagsNameFavourite(std::string_view tags)
{
    // Each comma-separated piece is trimmed and lowercased in ASCII only, so "Work, Favourite"
    // matches on its second tag; an empty piece from ",," simply fails the comparison.
    while (!tags.empty()) {
        const size_t comma = tags.find(',');
        std::string tag(trimmed(tags.substr(0, comma)));
        std::transform(tag.begin(), tag.end(), tag.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        if (tag == "favourite" || tag == "favorite")
            return true;
        if (comma == std::string_view::npos)
            break;
        tags.remove_prefix(comma + 1);
    }
    return false;
}

std::optional<PicturesFileHeader> probePicturesFile(const PicturesFile& file)
{
    // Opened by path without following links. The checks below reject anything that is no longer a
    // regular file, or no longer the device and inode the walk recorded, as when the file was
    // replaced since.
    FileDescriptor fd(retryOnEINTR([&] { return ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || uint64_t(status.st_dev) != file.device
        || uint64_t(status.st_ino) != file.inode)
        return std::nullopt;
    // The headers a camera writes (EXIF included) fit well inside this.
    constexpr size_t headBytes = 256 << 10;
    // The head is capped at the file's size, so a 10-byte file gives a 10-byte head.
    std::vector<uint8_t> head(std::min<uint64_t>(headBytes, uint64_t(status.st_size)));
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop keeps reading; it stops at end of file
    // or on an error and keeps what it has.
    while (done < head.size()) {
        const ssize_t got = retryOnEINTR([&] { return ::pread(fd.get(), head.data() + done, head.size() - done, off_t(done)); });
        if (got <= 0)
            break;
        done += size_t(got);
    }
    head.resize(done);

    PicturesFileHeader header;
    // The tag is read from the descriptor already checked above, so it belongs to that same file.
    header.favourite = favouriteTagOnFile(fd.get());
    std::optional<CaptureDate> capture;
    // Video signatures are tried first. A video keeps a size of 0, and its date always comes from
    // the file time.
    if (auto video = videoTypeOfData(head)) {
        header.mediaType = PHAssetMediaType::Video;
        header.typeIdentifier = *video;
    } else if (auto image = ImageTypeSniffer::typeIdentifierOfData(head)) {
        Value properties = ImageSource::propertiesOfFirstImageInData(head);
        // A phone's HEIC keeps its boxes' data in an "mdat" past the first bytes, and a TIFF
        // written strips first has its directory at the end: those are read where they lie.
        if (properties.isNull() && uint64_t(status.st_size) > head.size()
            && (*image == UTType::heic || *image == UTType::tiff))
            properties = ImageSource::propertiesOfFirstImageInOpenFile(fd.get());
        const int64_t width = properties["PixelWidth"].integerValue();
        const int64_t height = properties["PixelHeight"].integerValue();
        // An image whose headers give no positive size is not taken at all.
        if (properties.isNull() || width <= 0 || height <= 0)
            return std::nullopt;
        header.mediaType = PHAssetMediaType::Image;
        header.typeIdentifier = *image;
        // EXIF orientations 5 to 8 turn the picture a quarter turn, so width and height swap to
        // give the upright size: 4032 × 3024 stored with orientation 6 reads as 3024 × 4032.
        const bool turned = properties["Orientation"].integerValue() >= 5 && properties["Orientation"].integerValue() <= 8;
        header.pixelWidth = uint64_t(turned ? height : width);
        header.pixelHeight = uint64_t(turned ? width : height);
        const Value& exif = properties["{Exif}"];
        // A missing or unusable EXIF date leaves capture empty, and the file time is used at the
        // end instead.
        if (const std::string* taken = exif["DateTimeOriginal"].asString()) {
            const std::string* offset = exif["OffsetTimeOriginal"].asString();
            capture = captureDateFromExif(*taken, offset ? std::optional<std::string_view>(*offset) : std::nullopt);
        }
    } else {
        return std::nullopt;
    }
    header.capture = capture ? *capture : captureDateFromFileTime(modificationNanoseconds(status));
    return header;
}

PicturesGroups groupPictures(const PicturesWalk& walk, const std::vector<std::optional<PicturesFileHeader>>& headers, Date now)
{
    PicturesGroups groups;
    // Only ever passed files whose header is set; the callers filter on headers[file] first.
    auto captured = [&](size_t file) { return headers[file]->capture.date; };
    auto byCapture = [&](size_t a, size_t b) {
        // Ties in capture date are broken by path, so the order is total and comes out the same on
        // every run.
        return captured(a) != captured(b) ? captured(a) < captured(b) : walk.files[a].path < walk.files[b].path;
    };
    auto photosIn = [&](const PicturesFolderNode& folder) {
        std::vector<size_t> photos;
        for (size_t file : folder.files) {
            // A headers vector shorter than walk.files leaves the files it does not cover out of
            // every group.
            if (file < headers.size() && headers[file])
                photos.push_back(file);
        }
        std::sort(photos.begin(), photos.end(), byCapture);
        return photos;
    };
    auto albumOrder = [&](size_t a, size_t b) {
        // An album is only made with at least one photo, so front() always has one.
        const Date first = captured(groups.albums[a].assets.front()), second = captured(groups.albums[b].assets.front());
        return first != second ? first < second : groups.albums[a].title < groups.albums[b].title;
    };
    auto listOrder = [&](size_t a, size_t b) { return groups.lists[a].title < groups.lists[b].title; };

    // Children come after their parents in the walk, so going backwards builds every folder's
    // subfolders before the folder itself.
    struct Made {
        // made[i] records what folder i became: an album alone when no subfolder produced
        // anything, otherwise a list.
        std::optional<size_t> album;
        std::optional<size_t> list;
    };
    std::vector<Made> made(walk.folders.size());
    // The count stops before 0, so the root makes no album or list of its own. Example: for
    // root/A/B with photos only in B, B (index 2) becomes album 0, A becomes list 0 holding album
    // 0, and the root shows list 0 at the top level.
    for (size_t index = walk.folders.size(); index-- > 1;) {
        const PicturesFolderNode& folder = walk.folders[index];
        const std::string title = makeValidUTF8(folder.name);
        std::vector<size_t> childAlbums, childLists;
        for (size_t child : folder.subfolders) {
            if (made[child].album)
                childAlbums.push_back(*made[child].album);
            if (made[child].list)
                childLists.push_back(*made[child].list);
        }
        std::vector<size_t> photos = photosIn(folder);
        std::optional<size_t> ownAlbum;
        if (!photos.empty()) {
            ownAlbum = groups.albums.size();
            groups.albums.push_back({ title, index, std::move(photos) });
        }
        // A folder with no grouped subfolders is a plain album, or nothing at all when it has no
        // photos either.
        if (childAlbums.empty() && childLists.empty()) {
            made[index].album = ownAlbum;
            continue;
        }
        std::sort(childAlbums.begin(), childAlbums.end(), albumOrder);
        std::sort(childLists.begin(), childLists.end(), listOrder);
        // The folder's own album goes first, ahead of the sorted child albums.
        if (ownAlbum)
            childAlbums.insert(childAlbums.begin(), *ownAlbum);
        made[index].list = groups.lists.size();
        groups.lists.push_back({ title, index, std::move(childAlbums), std::move(childLists) });
    }
    if (!walk.folders.empty()) {
        for (size_t child : walk.folders[0].subfolders) {
            if (made[child].album)
                groups.topLevelAlbums.push_back(*made[child].album);
            if (made[child].list)
                groups.topLevelLists.push_back(*made[child].list);
        }
    }
    std::sort(groups.topLevelAlbums.begin(), groups.topLevelAlbums.end(), albumOrder);
    std::sort(groups.topLevelLists.begin(), groups.topLevelLists.end(), listOrder);

    std::vector<size_t> all;
    for (size_t file = 0; file < walk.files.size() && file < headers.size(); ++file) {
        if (headers[file])
            all.push_back(file);
    }
    std::sort(all.begin(), all.end(), byCapture);
    std::map<int, PicturesMoment> momentOfDay;
    constexpr double thirtyDays = 30 * 24 * 3600.0;
    for (size_t file : all) {
        const PicturesFileHeader& header = *headers[file];
        if (header.mediaType == PHAssetMediaType::Image)
            groups.allImages.push_back(file);
        // Recently added is judged by the file's modification time, not by its capture date.
        if (now.unixTime() - double(walk.files[file].modificationNanoseconds) / 1e9 <= thirtyDays)
            groups.recentlyAdded.push_back(file);
        if (header.favourite)
            groups.favourites.push_back(file);
        // In capture order: the day's first photo starts the moment, its last ends it.
        auto [moment, isNew] = momentOfDay.try_emplace(header.capture.day);
        // Days are keyed as YYYYMMDD. Files arrive in capture order, so the first file of a day
        // sets both dates and each later file moves endDate on.
        if (isNew)
            moment->second = { header.capture.day, header.capture.date, header.capture.date, {} };
        moment->second.endDate = header.capture.date;
        moment->second.assets.push_back(file);
    }
    // The map is ordered by its integer key, and YYYYMMDD numbers sort as dates do, so moments
    // come out oldest day first.
    for (auto& [day, moment] : momentOfDay)
        groups.moments.push_back(std::move(moment));
    return groups;
}

} // namespace platform
