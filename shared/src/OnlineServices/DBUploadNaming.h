#pragma once

#include <optional>
#include <string>
#include <vector>

// The names and folder paths of the file-hosting upload: the free name proposed in a folder, the
// check of a typed name before it becomes the last part of a remote path, and the folder paths
// the folder selector takes from listings and hands to the uploader. Pure string work.
class DBUploadNaming {
public:
    // Why a typed name cannot be a file name in the folder.
    enum class NameProblem {
        none,
        separatorOrControl, // "/", "\", NUL or another control character
        dotName, // "." or ".."
        tooLong, // more than maxNameBytes bytes
    };
    static constexpr size_t maxNameBytes = 255;
    static constexpr int maxProposalNumber = 999;

    // The part after the last dot of the last path component; empty when there is none or the
    // component only begins with a dot.
    static std::string pathExtension(const std::string& path);
    static std::string stringByAppendingPathExtension(const std::string& name, const std::string& extension);
    static std::string lastPathComponent(const std::string& path);
    // The folder and the name joined by one slash ("/" and "a.jpg" give "/a.jpg").
    static std::string stringByAppendingPathComponent(const std::string& folder, const std::string& name);

    // "Tavric001.jpg", "Tavric002.jpg", ... up to 999: the first that the names do not hold, or
    // the last candidate with taken set when all are.
    struct Proposal {
        std::string name;
        bool taken = false;
    };
    static Proposal proposedFilename(const std::vector<std::string>& filenames, const std::string& extension);

    // The name the upload goes out under: the typed text, or the proposal when nothing is typed,
    // with the extension appended unless it already ends in it (case counts).
    static std::string uploadFilename(const std::string& typed, const std::string& proposal, const std::string& extension);
    static NameProblem problemWithFilename(const std::string& name);
    // The localised reason shown when the upload refuses the name.
    static std::string messageForProblem(NameProblem problem);

    // Whether a folder path from a listing can be shown and chosen: absolute, and no part of it
    // empty, "." or "..".
    static bool isAcceptableFolderPath(const std::string& path);
    // Doubled and trailing slashes removed, a leading one kept; ".." is never resolved.
    static std::string standardizedPath(const std::string& path);
};
