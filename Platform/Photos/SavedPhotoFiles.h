#pragma once

#include "Value.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The user's home folder without a trailing "/": $HOME when absolute, else the password
// database's entry; empty when there is neither.
std::string userHomeDirectory();

// The user's pictures folder, where a desktop user looks for images: XDG_PICTURES_DIR as
// xdg-user-dirs writes it into "<XDG_CONFIG_HOME or ~/.config>/user-dirs.dirs" ("$HOME/..." or an
// absolute path, quoted), else ~/Pictures when that folder exists. Empty when there is neither, or
// when the setting names the home folder itself (the way to switch a folder off).
std::string userPicturesDirectory();
// The user's documents folder, found the same way (XDG_DOCUMENTS_DIR, else ~/Documents).
std::string userXDGDocumentsDirectory();

// Makes `folder` and every folder missing on the way, each with mode 0700 (folders already there
// keep theirs), for what is the user's alone: mail drafts, thumbnails. True when it is there as a
// folder; false, with errno set, when one cannot be made or something else is in the way.
bool makePrivateFolders(const std::string& folder);

// The folder the application saves its photos in: "Tavric" in the pictures folder; empty when
// there is no pictures folder.
std::string savedPhotosDirectory();

// "Tavric-YYYYMMDD-HHMMSS.<extension>" for the local time of `date`, with "-<attempt>" before the
// extension from the second attempt on.
std::string savedPhotoFileName(Date date, int attempt, const std::string& extension);
// Whether a path read back from the library's index names a saved photo file: absolute, without
// "." or ".." components, and ending in a name savedPhotoFileName gives.
bool isSavedPhotoPath(std::string_view path);

// Writes `bytes` as a new photo file in `folder` (made when missing), named for `date`: first to
// a temporary name in that folder, flushed, then renamed to the first free name (-2, -3, ...)
// without ever replacing what is there, be it a file, a folder or a link. The path written, or
// empty with the reason in `failure` and no file left. `beforeNaming` (tests) runs between the
// flushed write and the rename.
std::string writeNewSavedPhotoFile(std::span<const uint8_t> bytes, const std::string& folder, Date date,
                                   const std::string& extension, std::string* failure,
                                   const std::function<void()>& beforeNaming = {});

} // namespace platform
