#pragma once

#include <string>
#include <vector>

namespace platform {

class NSKeyedArchiver;

// An object that writes itself into a keyed archive by keys. A class that can also be read back
// registers its decoding factory with NSKeyedUnarchiver::registerClass under the first of its
// archived class names.
class NSCoding {
public:
    virtual ~NSCoding() = default;

    // The class name written to the archive, then its superclasses, most derived first
    // ({"ImageManipSettings", "NSObject"}). Stored as the archive's "$classname" and "$classes".
    virtual std::vector<std::string> archivedClassNames() const = 0;
    // Writes the object's keys with the archiver's encode operations.
    virtual void encodeWithCoder(NSKeyedArchiver& coder) const = 0;
};

} // namespace platform
