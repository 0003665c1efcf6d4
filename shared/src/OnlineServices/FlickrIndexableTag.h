#pragma once

#include "Indexable.h"

#include <memory>
#include <string>

// A row of the tag list: the tag, grouped and sorted by its own text.
class FlickrIndexableTag final : public Indexable {
public:
    static std::shared_ptr<FlickrIndexableTag> initWithTag(std::string tag)
    {
        auto item = std::make_shared<FlickrIndexableTag>();
        item->setTag(std::move(tag));
        return item;
    }

    const std::string& tag() const { return m_tag; }
    void setTag(std::string tag) { m_tag = std::move(tag); }
    std::string indexableName() const override { return m_tag; }

private:
    std::string m_tag;
};
