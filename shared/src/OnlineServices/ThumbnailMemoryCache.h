#pragma once

#include "UIImage.h"

#include <cstddef>
#include <iterator>
#include <list>
#include <memory>
#include <unordered_map>

// The thumbnails a remote grid keeps in memory, bounded by their pixel bytes: storing past the
// limit lets the least recently used go (they come back from the disk cache). The remote grids'
// data sources hold one each; the owner provides any locking.
template<typename Key>
class ThumbnailMemoryCache {
public:
    // Pages chain through a whole collection or folder and every downloaded thumbnail would stay,
    // and Linux sends no memory warning unless a limit is set: 20 000 photos at scale 2 would hold
    // about 1.7 GiB. 64 MiB keeps about 700 squares of 150 pixels, ten screens of the grid.
    static constexpr size_t defaultLimit = 64u << 20;

    static size_t bytesOf(const platform::UIImage& image)
    {
        const auto& pixels = image.CGImage();
        return pixels ? size_t(pixels->bytesPerRow()) * pixels->pixelHeight() : 0;
    }

    // Stores the image as the latest use, replacing the key's earlier one, then lets the oldest go
    // until the bytes fit.
    void store(const Key& key, std::shared_ptr<platform::UIImage> image)
    {
        if (!image)
            return;
        erase(key);
        const size_t bytes = bytesOf(*image);
        m_uses.push_back(key);
        m_entries.emplace(key, Entry { std::move(image), bytes, std::prev(m_uses.end()) });
        m_bytes += bytes;
        while (m_bytes > m_limit && !m_uses.empty())
            erase(m_uses.front());
    }
    // The key's image counted as its latest use, or null.
    std::shared_ptr<platform::UIImage> use(const Key& key)
    {
        auto found = m_entries.find(key);
        if (found == m_entries.end())
            return nullptr;
        m_uses.splice(m_uses.end(), m_uses, found->second.use);
        return found->second.image;
    }
    // The key's image without counting a use, or null.
    std::shared_ptr<platform::UIImage> peek(const Key& key) const
    {
        auto found = m_entries.find(key);
        return found == m_entries.end() ? nullptr : found->second.image;
    }
    bool contains(const Key& key) const { return m_entries.contains(key); }
    void erase(const Key& key)
    {
        auto found = m_entries.find(key);
        if (found == m_entries.end())
            return;
        m_bytes -= found->second.bytes;
        m_uses.erase(found->second.use);
        m_entries.erase(found);
    }
    void clear()
    {
        m_entries.clear();
        m_uses.clear();
        m_bytes = 0;
    }
    size_t count() const { return m_entries.size(); }
    size_t bytes() const { return m_bytes; }
    size_t limit() const { return m_limit; }
    void setLimit(size_t bytes) { m_limit = bytes; }

private:
    struct Entry {
        std::shared_ptr<platform::UIImage> image;
        size_t bytes = 0;
        typename std::list<Key>::iterator use;
    };

    // Least recently used at the front.
    std::unordered_map<Key, Entry> m_entries;
    std::list<Key> m_uses;
    size_t m_bytes = 0;
    size_t m_limit = defaultLimit;
};
