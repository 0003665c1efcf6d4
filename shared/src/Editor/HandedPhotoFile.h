#pragma once

#include "Value.h"

#include <cstdint>
#include <memory>
#include <string>

// A photo file handed to the application (a launch argument, a second start, a drop), read for
// the editor screen: only a regular file of at most maximumSize bytes is read, whatever the path
// names (a pipe, a device or a directory is refused without waiting on it), and only bytes whose
// header reads as a photo within the decoders' size limits are kept. The type, and with it the
// file-name extension the kept original gets, comes from the bytes, never from the file's name.
// Any thread; the editor reads on a background queue.
class HandedPhotoFile {
public:
    // Larger files are refused unread: a photo that large could not be held beside its decode.
    static constexpr uint64_t maximumSize = uint64_t(512) << 20;

    static HandedPhotoFile readAtPath(const std::string& path);

    bool isPhoto() const { return m_refusal.empty(); }
    // Why the file was not taken (for the log); empty for a photo.
    const std::string& refusal() const { return m_refusal; }
    // The preferred extension of the bytes' type ("jpeg", "png", "heic", ...).
    const std::string& fileExtension() const { return m_fileExtension; }
    // A path to the very file that was examined, through the descriptor this object keeps open:
    // the same file even when its name is renamed or replaced meanwhile. Its bytes are read again
    // from there when the photo loads, so they are never held whole beside its pixels. Valid for
    // as long as this object lives; empty for a refused file.
    const std::string& examinedFilePath() const { return m_examinedFilePath; }

private:
    static HandedPhotoFile refused(std::string reason);
    // The bytes of the open file, when it is a regular one within the limit.
    static HandedPhotoFile readOpenFile(int fd);

    platform::Data m_data;
    std::string m_fileExtension;
    std::string m_refusal;
    std::shared_ptr<const int> m_descriptor;
    std::string m_examinedFilePath;
};
