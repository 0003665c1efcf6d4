#pragma once

#include "ViewTreeTestSupport.h"

#include "TouchSynthesizer.h"
#include "UIEvent.h"
#include "UIGestureRecognizer.h"
#include "UITouch.h"

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace tavric::test {

inline std::string stateName(platform::UIGestureRecognizerState state)
{
    using S = platform::UIGestureRecognizerState;
    switch (state) {
    case S::Possible:
        return "possible";
    case S::Began:
        return "began";
    case S::Changed:
        return "changed";
    case S::Ended:
        return "ended";
    case S::Cancelled:
        return "cancelled";
    case S::Failed:
        return "failed";
    }
    return "?";
}

// A view that writes the touch callbacks it gets into a log shared by a test, as
// "<name> <phase> <number of touches>", and hands nothing on.
class TouchLogView : public platform::UIView {
public:
    static std::shared_ptr<TouchLogView> make(std::string name, platform::CGRect frame, std::vector<std::string>& log)
    {
        return std::shared_ptr<TouchLogView>(new TouchLogView(std::move(name), frame, log));
    }
    void touchesBegan_withEvent(const platform::UITouchSet& touches, platform::UIEvent*) override { record("began", touches); }
    void touchesMoved_withEvent(const platform::UITouchSet& touches, platform::UIEvent*) override { record("moved", touches); }
    void touchesEnded_withEvent(const platform::UITouchSet& touches, platform::UIEvent*) override { record("ended", touches); }
    void touchesCancelled_withEvent(const platform::UITouchSet& touches, platform::UIEvent*) override
    {
        record("cancelled", touches);
    }

private:
    TouchLogView(std::string name, platform::CGRect frame, std::vector<std::string>& log)
        : UIView(frame)
        , m_name(std::move(name))
        , m_log(log)
    {
    }
    void record(const std::string& phase, const platform::UITouchSet& touches)
    {
        m_log.push_back(m_name + " " + phase + " " + std::to_string(touches.size()));
    }
    std::string m_name;
    std::vector<std::string>& m_log;
};

// A window of the screen's size with a touch synthesizer on it, over the view tree fixture.
// Each recogniser made with `recognizer` writes "<name> <state>" into `log` from its action.
class TouchTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        window = platform::UIWindow::initWithFrame(platform::CGRectMake(0, 0, 1024, 768));
        touches = std::make_unique<platform::TouchSynthesizer>(window);
    }
    void TearDown() override
    {
        touches.reset();
        window.reset();
        ViewTreeTest::TearDown();
    }

    template <typename Recognizer>
    std::shared_ptr<Recognizer> recognizer(const std::string& name, platform::UIView& view)
    {
        auto r = Recognizer::initWithTarget(
            [this, name](platform::UIGestureRecognizer& g) { log.push_back(name + " " + stateName(g.state())); });
        view.addGestureRecognizer(r);
        return r;
    }

    std::shared_ptr<TouchLogView> addView(const std::string& name, platform::CGRect frame, platform::UIView* parent = nullptr)
    {
        auto view = TouchLogView::make(name, frame, log);
        (parent ? *parent : static_cast<platform::UIView&>(*window)).addSubview(view);
        return view;
    }

    // The log without the views' lines: what the recognisers' actions wrote.
    std::vector<std::string> actions() const
    {
        std::vector<std::string> lines;
        for (const auto& line : log) {
            if (!line.empty() && !std::isdigit(static_cast<unsigned char>(line.back())))
                lines.push_back(line);
        }
        return lines;
    }

    // Lets time pass on the virtual clock, running what falls due (the tap delay).
    void wait(double seconds) { loop.advance(seconds); }

    std::shared_ptr<platform::UIWindow> window;
    std::unique_ptr<platform::TouchSynthesizer> touches;
    std::vector<std::string> log;
};

} // namespace tavric::test
