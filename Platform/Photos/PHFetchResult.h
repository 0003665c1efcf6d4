#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// The outcome of a fetch: the identifiers of the objects it found, in order, fixed when it was
// made. Objects are made from the library as it was then, a page at a time as they are asked for,
// so a large result costs little until it is read. A copy shares the snapshot. Any thread.
template<typename T>
class PHFetchResult {
public:
    using Loader = std::function<std::shared_ptr<T>(const std::string& identifier)>;
    static constexpr size_t pageSize = 64;

    PHFetchResult() : m_shared(std::make_shared<Shared>()) { }
    // `scope` names what the result lists from: a collection's identifier, or "" for the library
    // as a whole; `refetch` fetches the same again from a later state of the library.
    PHFetchResult(std::vector<std::string> identifiers, Loader loader, std::string scope,
                  std::function<PHFetchResult(const std::shared_ptr<const void>& libraryState)> refetch = {})
        : m_shared(std::make_shared<Shared>())
    {
        m_shared->identifiers = std::move(identifiers);
        m_shared->loader = std::move(loader);
        m_shared->scope = std::move(scope);
        m_shared->refetch = std::move(refetch);
    }

    size_t count() const { return m_shared->identifiers.size(); }
    const std::vector<std::string>& identifiers() const { return m_shared->identifiers; }
    const std::string& scope() const { return m_shared->scope; }

    // Null past the end.
    std::shared_ptr<T> objectAtIndex(size_t index) const
    {
        if (index >= count())
            return nullptr;
        const size_t page = index / pageSize;
        std::lock_guard lock(m_shared->mutex);
        auto& objects = m_shared->pages[page];
        if (objects.empty()) {
            const size_t end = std::min(count(), (page + 1) * pageSize);
            for (size_t i = page * pageSize; i < end; ++i)
                objects.push_back(m_shared->loader ? m_shared->loader(m_shared->identifiers[i]) : nullptr);
        }
        return objects[index - page * pageSize];
    }
    std::shared_ptr<T> firstObject() const { return objectAtIndex(0); }
    std::shared_ptr<T> lastObject() const { return count() ? objectAtIndex(count() - 1) : nullptr; }
    std::optional<size_t> indexOfIdentifier(const std::string& identifier) const
    {
        std::lock_guard lock(m_shared->mutex);
        const auto& positions = positionsLocked();
        auto found = positions.find(identifier);
        return found == positions.end() ? std::nullopt : std::optional<size_t>(found->second);
    }
    bool containsIdentifier(const std::string& identifier) const { return indexOfIdentifier(identifier).has_value(); }

    // The same fetch made again on a later state of the library (PHChange uses it).
    std::optional<PHFetchResult> refetch(const std::shared_ptr<const void>& libraryState) const
    {
        return m_shared->refetch ? std::optional<PHFetchResult>(m_shared->refetch(libraryState)) : std::nullopt;
    }
    // Whether two handles are the same result.
    bool isSameResult(const PHFetchResult& other) const { return m_shared == other.m_shared; }

private:
    struct Shared {
        std::vector<std::string> identifiers;
        std::unordered_map<std::string, size_t> positions;
        bool positionsMade = false;
        Loader loader;
        std::string scope;
        std::function<PHFetchResult(const std::shared_ptr<const void>&)> refetch;
        std::mutex mutex;
        std::map<size_t, std::vector<std::shared_ptr<T>>> pages;
    };
    // Made on the first look-up: most results are only walked, and a page of a large library
    // fetches several.
    const std::unordered_map<std::string, size_t>& positionsLocked() const
    {
        if (!m_shared->positionsMade) {
            m_shared->positions.reserve(m_shared->identifiers.size());
            for (size_t i = 0; i < m_shared->identifiers.size(); ++i)
                m_shared->positions.emplace(m_shared->identifiers[i], i);
            m_shared->positionsMade = true;
        }
        return m_shared->positions;
    }

    std::shared_ptr<Shared> m_shared;
};

} // namespace platform
