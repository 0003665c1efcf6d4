#pragma once

#include "UIView.h"

#include <memory>
#include <string>

namespace platform {

class UICollectionView;

// A view a collection view shows and reuses: a section header or footer, or (as the base of
// UICollectionViewCell) an item. The collection view makes it from the class registered for its
// reuse identifier, queues it when it leaves the view, and hands it out again from
// dequeueReusable..., calling prepareForReuse first. Main thread only.
class UICollectionReusableView : public UIView {
public:
    static std::shared_ptr<UICollectionReusableView> initWithFrame(CGRect frame);

    // The identifier the view was registered and made under; empty for a view made by hand.
    const std::string& reuseIdentifier() const { return m_reuseIdentifier; }

    // Called before the view is handed out again; a subclass drops what it showed for its last
    // item here (nothing by default).
    virtual void prepareForReuse();

protected:
    explicit UICollectionReusableView(CGRect frame);

private:
    friend class UICollectionView;
    std::string m_reuseIdentifier;
};

} // namespace platform
