/*
 * Keeps one shared map from text keys to cell background images; each key is built from a cell's
 * truncated size, an optional position and the selection flag. Lookup and add build the same key,
 * so a 320.7 x 44.2 cell finds the image stored for 320 x 44. The singleton's constructor
 * registers a memory-warning observer that empties the map, and that observer is held by a token
 * that lives as long as the cache.
 */
#include "TableViewCellCache.h"

#include "NSNotificationCenter.h"
#include "UIApplicationMemoryWarning.h"
#include "UIImage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Truncated towards zero as a C cast truncates; sizes beyond the 32-bit range (never a cell's)
// are clamped rather than left to undefined conversion.
int32_t truncated(double value)
{
    // NaN and infinities give 0; 1e12 becomes 2147483647, and -3.7 becomes -3.
    if (!std::isfinite(value))
        return 0;
    double clamped = std::clamp(std::trunc(value), double(std::numeric_limits<int32_t>::min()),
                                double(std::numeric_limits<int32_t>::max()));
    return int32_t(clamped);
}

} // namespace

TableViewCellCache& TableViewCellCache::sharedTableViewCellCache()
{
    static TableViewCellCache cache;
    return cache;
}

TableViewCellCache::TableViewCellCache()
    : m_lowMemoryNotification(platform::NSNotificationCenter::defaultCenter().addObserverForName(
        platform::UIApplicationDidReceiveMemoryWarningNotification, nullptr,
        [this](const platform::NSNotification&) { m_cachedImages.clear(); }))
{
}

std::string TableViewCellCache::createKeyCellSize_position_selected(platform::CGSize size, int32_t position,
                                                                    bool selected)
{
    // A size of 320.9 x 44 at position 2, selected, gives "TableViewCellCache 2 320 x 44 1"; the
    // extra position word keeps the two key forms from ever matching.
    std::string key = "TableViewCellCache ";
    key.append(std::to_string(position));
    key.append(" ");
    key.append(std::to_string(truncated(size.width)));
    key.append(" x ");
    key.append(std::to_string(truncated(size.height)));
    key.append(selected ? " 1" : " 0");
    return key;
}

std::string TableViewCellCache::createKeyCellSize_selected(platform::CGSize size, bool selected)
{
    std::string key = "TableViewCellCache ";
    key.append(std::to_string(truncated(size.width)));
    key.append(" x ");
    key.append(std::to_string(truncated(size.height)));
    key.append(selected ? " 1" : " 0");
    return key;
}

std::shared_ptr<platform::UIImage> TableViewCellCache::imageForKey(const std::string& key) const
{
    auto it = m_cachedImages.find(key);
    // Using find rather than operator[] keeps a miss from inserting an empty entry and lets the
    // lookup stay const.
    return it == m_cachedImages.end() ? nullptr : it->second;
}

std::shared_ptr<platform::UIImage> TableViewCellCache::imageForCellSize_position_selected(platform::CGSize size,
                                                                                         int32_t position,
                                                                                         bool selected) const
{
    return imageForKey(createKeyCellSize_position_selected(size, position, selected));
}

void TableViewCellCache::addImage_withSize_position_selected(std::shared_ptr<platform::UIImage> image,
                                                             platform::CGSize size, int32_t position, bool selected)
{
    // A null image is ignored, so a null lookup always means the key is absent; an image under an
    // existing key is overwritten.
    if (image)
        m_cachedImages[createKeyCellSize_position_selected(size, position, selected)] = std::move(image);
}

std::shared_ptr<platform::UIImage> TableViewCellCache::imageForCellSize_selected(platform::CGSize size,
                                                                                bool selected) const
{
    return imageForKey(createKeyCellSize_selected(size, selected));
}

void TableViewCellCache::addImage_withSize_selected(std::shared_ptr<platform::UIImage> image, platform::CGSize size,
                                                    bool selected)
{
    if (image)
        m_cachedImages[createKeyCellSize_selected(size, selected)] = std::move(image);
}
