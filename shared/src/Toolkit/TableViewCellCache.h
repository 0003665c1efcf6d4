#pragma once

#include "CGGeometry.h"
#include "NotificationObserverToken.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace platform {
class UIImage;
} // namespace platform

// Background images of table cells, drawn once per cell size, position and selection and shared
// by every table. Emptied on the platform's memory warning. Main thread.
class TableViewCellCache {
public:
    static TableViewCellCache& sharedTableViewCellCache();

    std::shared_ptr<platform::UIImage> imageForCellSize_position_selected(platform::CGSize size, int32_t position,
                                                                         bool selected) const;
    void addImage_withSize_position_selected(std::shared_ptr<platform::UIImage> image, platform::CGSize size,
                                             int32_t position, bool selected);
    std::shared_ptr<platform::UIImage> imageForCellSize_selected(platform::CGSize size, bool selected) const;
    void addImage_withSize_selected(std::shared_ptr<platform::UIImage> image, platform::CGSize size, bool selected);

    // "TableViewCellCache <position> <width> x <height> <0|1>" and "TableViewCellCache <width> x
    // <height> <0|1>", width and height truncated to integers.
    static std::string createKeyCellSize_position_selected(platform::CGSize size, int32_t position, bool selected);
    static std::string createKeyCellSize_selected(platform::CGSize size, bool selected);

    size_t count() const { return m_cachedImages.size(); }

    TableViewCellCache();
    TableViewCellCache(const TableViewCellCache&) = delete;
    TableViewCellCache& operator=(const TableViewCellCache&) = delete;

private:
    std::shared_ptr<platform::UIImage> imageForKey(const std::string& key) const;

    std::map<std::string, std::shared_ptr<platform::UIImage>> m_cachedImages;
    std::unique_ptr<platform::NotificationObserverToken> m_lowMemoryNotification;
};
