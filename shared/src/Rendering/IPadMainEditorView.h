#pragma once

#include "MainEditorView.h"

#include <mutex>

// The tablet's canvas: it fits the photo into a drawable rectangle that keeps the toolbar (with
// the status bar) at the top and the bottom safe area free. The editor screen sets the bar height
// and the bottom spacing after every layout, and the drawable rectangle before the view changes
// size. Main thread only (the drawable rectangle may be read from anywhere).
class IPadMainEditorView : public MainEditorView {
public:
    static constexpr float fitMargin = 10;

    static std::shared_ptr<IPadMainEditorView> initWithFrame(platform::CGRect frame);

    platform::CGAffineTransform transformToFitContentToView() const override;
    platform::CGSize drawableViewSizeInPoints() const override;

    bool fitViewAvoidsToolbars() const { return m_fitViewAvoidsToolbars; }
    // Refits the photo, animated, when it was fitted and the new fit differs.
    void setFitViewAvoidsToolbars(bool avoids) override;

    double statusBarAndToolbarHeight() const { return m_statusBarAndToolbarHeight; }
    // While the fit avoids the bars, the height also keeps the loupe below them.
    void setStatusBarAndToolbarHeight(double height)
    {
        m_statusBarAndToolbarHeight = height;
        if (m_fitViewAvoidsToolbars)
            setLoupeYOffsetPrimary(float(height));
    }
    // The bar height the fit keeps free: statusBarAndToolbarHeight while the fit avoids the bars.
    double currentTopBarHeight() const { return m_fitViewAvoidsToolbars ? m_statusBarAndToolbarHeight : 0; }
    double bottomExtraSpacing() const { return m_bottomExtraSpacing; }
    void setBottomExtraSpacing(double spacing) { m_bottomExtraSpacing = spacing; }

    // Only the size is used; the zero rectangle stands for the whole view.
    platform::CGRect drawableViewRect() const;
    void setDrawableViewRect(platform::CGRect rect);
    // Sets the drawable rectangle and, when the photo was fitted, refits it over the duration
    // (eased in and out), drawing at once when the duration is 0.
    void resizeDrawableToRect_duration(platform::CGRect rect, float duration);

protected:
    explicit IPadMainEditorView(platform::CGRect frame);

private:
    platform::CGAffineTransform fitWithTopBarHeight(platform::CGSize viewSize, double top) const;

    bool m_fitViewAvoidsToolbars = true;
    double m_statusBarAndToolbarHeight = 0;
    double m_bottomExtraSpacing = 0;
    mutable std::mutex m_drawableViewRectMutex;
    platform::CGRect m_drawableViewRect = platform::CGRectZero;
};

// The tablet's fit: content of size (w, h) scaled as large as fits between the margin m on the
// left and right, and between t + m and H - max(m, b) vertically, then centred horizontally and
// between t and H - max(b - m, 0) vertically. Small content is enlarged.
platform::CGAffineTransform fit_transform_avoiding_bars(QMSize content, platform::CGSize view, float margin, float top,
                                                        float bottom);
