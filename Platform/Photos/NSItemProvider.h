#pragma once

#include "Error.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One picked item and the ways it can be loaded. A file's registered types come from its content
// (ImageTypeSniffer and the UTType registry), never from its name; an item whose content is not
// an image the platform reads registers none. Loading reads the file again off the main thread,
// so a file replaced, removed or turned into something else since the choice fails cleanly.
class NSItemProvider {
public:
    // Larger files are refused unread: a photo that large could not be held beside its decode.
    static constexpr uint64_t maximumFileSize = uint64_t(512) << 20;

    // An item for a file the user chose. Looks only at the head of a regular file; anything else
    // (a directory, a pipe, a file that cannot be opened) gives an item without types.
    static std::shared_ptr<NSItemProvider> initWithContentsOfFile(const std::string& path);
    // An item holding bytes under one type (tests, pasted data).
    static std::shared_ptr<NSItemProvider> initWithData_typeIdentifier(Data data, std::string typeIdentifier);

    const std::vector<std::string>& registeredTypeIdentifiers() const { return m_types; }
    bool hasItemConformingToTypeIdentifier(const std::string& type) const;

    using DataCompletion = std::function<void(std::optional<Data> data, std::optional<Error> error)>;
    // The item's bytes under the type: the completion runs once, on a background queue, with the
    // bytes, or with an error (NSCocoaErrorDomain, a file-read code) naming why there are none.
    void loadDataRepresentationForTypeIdentifier_completionHandler(const std::string& type, DataCompletion completion);

    const std::string& filePath() const { return m_path; }

private:
    NSItemProvider() = default;
    // The bytes of the file, checked to still be an image of the type; an error otherwise.
    static std::optional<Data> readFileAsType(const std::string& path, const std::string& type, Error* error);

    std::string m_path;
    std::optional<Data> m_data;
    std::vector<std::string> m_types;
};

} // namespace platform
