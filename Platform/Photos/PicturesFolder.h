#pragma once

#include "PhotosTypes.h"
#include "Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The user's pictures folder read as a photo library: what is in it (walkPicturesFolder), what
// each file is (probePicturesFile), and the albums and days it makes (groupPictures). Nothing here
// writes, renames or tags anything in the folder. Any thread.

struct PicturesFolderNode {
    std::string path; // absolute, the bytes as the file system holds them
    std::string name; // the last component; the root's own name for the root
    uint64_t device = 0;
    uint64_t inode = 0;
    int depth = 0; // the root is 0
    std::optional<size_t> parent;
    std::vector<size_t> subfolders; // indexes into PicturesWalk::folders
    std::vector<size_t> files; // indexes into PicturesWalk::files
};

struct PicturesFile {
    std::string path;
    std::string name;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modificationNanoseconds = 0; // since the Unix epoch
    size_t folder = 0;
    // Moves with the content and with the attributes (a favourite tag set), unlike the modification time.
    int64_t statusChangeNanoseconds = 0;
};

struct PicturesWalk {
    std::vector<PicturesFolderNode> folders; // breadth first, the root first; empty when the root cannot be opened
    std::vector<PicturesFile> files;
};

// Every folder under `root`, breadth first, then the regular files in each. Links are never
// followed (nor listed), names starting with "." are skipped, nothing deeper than `maximumDepth`
// levels below the root is entered, and a folder met again under another name (a bind mount of
// an ancestor) is entered once, known by device and inode. Folders are opened relative to their
// parent without following links, so a folder swapped for a link during the walk is not entered.
inline constexpr int picturesFolderMaximumDepth = 32;
PicturesWalk walkPicturesFolder(const std::string& root, int maximumDepth = picturesFolderMaximumDepth);

// When a photo was taken, and on which calendar day as the camera (or the local zone) counts it.
struct CaptureDate {
    Date date;
    int day = 0; // YYYYMMDD
};
// EXIF's "YYYY:MM:DD HH:MM:SS", read in the local zone, or at the offset ("+HH:MM", "-HH:MM") when
// one is given. Nothing for a date that is not a real one (zero, year 9999, garbage) or an offset
// beyond +-14:00: the caller then takes the file's time.
std::optional<CaptureDate> captureDateFromExif(std::string_view dateTimeOriginal, std::optional<std::string_view> offsetTimeOriginal);
// The file's modification time, its day in the local zone.
CaptureDate captureDateFromFileTime(int64_t modificationNanoseconds);

// Whether a `user.xdg.tags` value (comma-separated tags) names "favourite" or "favorite".
bool xdgTagsNameFavourite(std::string_view tags);

struct PicturesFileHeader {
    PHAssetMediaType mediaType = PHAssetMediaType::Unknown;
    std::string typeIdentifier;
    uint64_t pixelWidth = 0; // upright; 0 for a video, which is never decoded
    uint64_t pixelHeight = 0;
    CaptureDate capture;
    bool favourite = false;
};
// What the file is, read from its first bytes: an image by its signature (its size and EXIF date
// from the headers), a video by its container's signature. Nothing for another kind of file, one
// that is no longer the regular file the walk found (same device and inode), or one that cannot
// be read. Opens without following links or waiting on a pipe; nothing is decoded.
std::optional<PicturesFileHeader> probePicturesFile(const PicturesFile& file);

// The albums and days the files make. Only files whose header the probe read are grouped; each
// list holds indexes into the files and headers given, ordered by capture date then path.
struct PicturesAlbum {
    std::string title; // the folder's name, invalid UTF-8 shown as U+FFFD
    size_t folder = 0;
    std::vector<size_t> assets;
};
// A folder holding folders: its own photos (if any) form an album of the same title inside it.
struct PicturesCollectionList {
    std::string title;
    size_t folder = 0;
    std::vector<size_t> albums; // indexes into PicturesGroups::albums
    std::vector<size_t> lists; // indexes into PicturesGroups::lists
};
struct PicturesMoment {
    int day = 0;
    Date startDate;
    Date endDate;
    std::vector<size_t> assets;
};
struct PicturesGroups {
    std::vector<PicturesAlbum> albums; // every album, ordered by its first photo's capture date, then title
    std::vector<PicturesCollectionList> lists;
    std::vector<size_t> topLevelAlbums; // directly in the root
    std::vector<size_t> topLevelLists;
    std::vector<PicturesMoment> moments; // one per capture day, oldest first
    std::vector<size_t> allImages; // smart album 209
    std::vector<size_t> recentlyAdded; // smart album 206: file time within 30 days of `now`
    std::vector<size_t> favourites; // smart album 203
};
PicturesGroups groupPictures(const PicturesWalk& walk, const std::vector<std::optional<PicturesFileHeader>>& headers, Date now);

} // namespace platform
