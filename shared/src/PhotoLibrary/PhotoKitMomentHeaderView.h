#pragma once

#include "UICollectionReusableView.h"

#include <memory>

namespace platform {
class NSDateTemplateFormatter;
class PHAssetCollection;
class UILabel;
} // namespace platform

// The header of one day of the "All Photos" grid: the day's date on the left ("14 Dec" this
// year, "14 Dec 2019" for earlier years, as the locale writes them) and its place name on the
// right, dimmed and cut first when space is short, on a bar with hairlines above and below.
// Main thread only.
class PhotoKitMomentHeaderView : public platform::UICollectionReusableView {
public:
    static std::shared_ptr<PhotoKitMomentHeaderView> initWithFrame(platform::CGRect frame);
    ~PhotoKitMomentHeaderView() override;
    // Has what every header needs made once on a background thread, for a grid about to show
    // its first headers: the date formatters for the device's locale and the labels' font
    // measures. A header that comes before a formatter is made makes its own rather than wait.
    static void prepareForFirstHeaders();

    const std::shared_ptr<platform::PHAssetCollection>& moment() const { return m_moment; }
    // A moment without dates shows no date.
    void setMoment(std::shared_ptr<platform::PHAssetCollection> moment);

    const std::shared_ptr<platform::UILabel>& dateLabel() const { return m_dateLabel; }
    const std::shared_ptr<platform::UILabel>& locationLabel() const { return m_locationLabel; }

    void layoutSubviews() override;

    // The least gap between the date and the place, and the labels' inset from the bar's ends.
    static constexpr platform::CGFloat labelGap = 18;
    static constexpr platform::CGFloat labelInset = 6;

private:
    explicit PhotoKitMomentHeaderView(platform::CGRect frame);

    std::shared_ptr<platform::UILabel> m_dateLabel;
    std::shared_ptr<platform::UILabel> m_locationLabel;
    std::shared_ptr<platform::UIView> m_headerBackgroundView;
    std::shared_ptr<platform::UIView> m_topHairline;
    std::shared_ptr<platform::UIView> m_bottomHairline;
    // Shared by the headers of one locale: making a formatter takes milliseconds, and a grid
    // makes a screenful of headers for its first frame.
    std::shared_ptr<const platform::NSDateTemplateFormatter> m_dateFormatterWithYear;
    std::shared_ptr<const platform::NSDateTemplateFormatter> m_dateFormatterWithoutYear;
    std::shared_ptr<platform::PHAssetCollection> m_moment;
};
