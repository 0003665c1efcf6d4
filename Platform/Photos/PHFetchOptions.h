#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// One sort key of a fetch, as the library knows them: "creationDate" for assets, "endDate" (and
// "creationDate", the start) for collections.
struct PHSortDescriptor {
    std::string key;
    bool ascending = true;
};

// What a fetch takes: a filter on the media type, and the order.
class PHFetchOptions {
public:
    // The one predicate the library reads, "mediaType == %d" (blanks anywhere between its parts)
    // with the media type's number. Any other format throws NamedException
    // "NSInvalidArgumentException", as an unreadable predicate does.
    void setPredicate(const std::string& format, long long argument);
    // Sort keys other than "creationDate" and "endDate" throw NamedException "NSInvalidArgumentException".
    void setSortDescriptors(std::vector<PHSortDescriptor> descriptors);

    const std::optional<int>& mediaType() const { return m_mediaType; }
    const std::vector<PHSortDescriptor>& sortDescriptors() const { return m_sortDescriptors; }

private:
    std::optional<int> m_mediaType;
    std::vector<PHSortDescriptor> m_sortDescriptors;
};

} // namespace platform
