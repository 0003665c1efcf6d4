/*
 * Taps a text field into editing, edits around its caret, and checks the editing events, the
 * caret's pixels, and that a newline ends editing. Each EditingChanged event records the whole
 * text after that edit.
 */
#include "TouchTestSupport.h"
#include "UIKitDrawingTestSupport.h"

#include "UIColor.h"
#include "UITextField.h"
#include "UIViewRenderer.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

class UITextFieldTest : public tavric::test::TouchTest { };

TEST_F(UITextFieldTest, ATapBeginsEditingTypingGoesToTheCaretAndReturnEndsIt)
{
    auto field = UITextField::initWithFrame(CGRectMake(20, 20, 300, 40));
    field->setBackgroundColor(UIColor::whiteColor());
    window->addSubview(field);
    std::vector<std::string> events;
    field->addTarget_forControlEvents([&](UIControl&, UIEvent*) { events.push_back("begin"); }, UIControlEventEditingDidBegin);
    field->addTarget_forControlEvents([&](UIControl& c, UIEvent*) { events.push_back(static_cast<UITextField&>(c).text()); },
                                      UIControlEventEditingChanged);
    field->addTarget_forControlEvents([&](UIControl&, UIEvent*) { events.push_back("end"); }, UIControlEventEditingDidEnd);
    field->setText("ac");
    // A pixel counts as caret tint when its blue channel is above 150 and its red is below 100.
    // Before editing no pixel passes.
    auto isTint = [](tavric::test::RGBA p) { return p[2] > 150 && p[0] < 100; };
    EXPECT_EQ(tavric::test::countWhere(*UIViewRenderer::renderToImage(*field, 2), isTint), 0);

    touches->down(0, CGPointMake(100, 40));
    touches->up(0);
    wait(1);
    ASSERT_TRUE(field->isFirstResponder());
    // The tap leaves the point at the end of "ac" (2). Stepping back 1 puts "b" after "a", giving
    // "abc". Moving by +5 stops at the end (3), so "é" is appended. Backspace then removes both of
    // its bytes at once.
    field->moveInsertionPointBy(-1);
    field->insertText("b");
    field->moveInsertionPointBy(5);
    field->insertText("\xC3\xA9");
    field->deleteBackward();
    // Moving by -10 stops at 0, so deleteForward removes the "a" and leaves "bc".
    field->moveInsertionPointBy(-10);
    field->deleteForward();
    auto editing = UIViewRenderer::renderToImage(*field, 2);
    auto caret = tavric::test::boxWhere(*editing, isTint);
    ASSERT_TRUE(caret);
    // At scale 2, 24 pixels is 12 points from the field's left edge.
    EXPECT_LT(caret->left, 2 * 12) << "the caret at the start of the text";
    if (const char* folder = std::getenv("TAVRIC_SCREENSHOT_DIR"))
        UIViewRenderer::renderToPNG(*field, std::string(folder) + "/text-field-editing.png", 2);

    // "x" goes in at 0 to give "xbc". The newline ends editing, so "y" never arrives and no change
    // event follows "xbc".
    field->insertText("x\ny");
    EXPECT_FALSE(field->isFirstResponder()) << "Return ends editing";
    EXPECT_EQ(field->text(), "xbc");
    EXPECT_EQ(events, (std::vector<std::string> { "begin", "abc", "abc\xC3\xA9", "abc", "bc", "xbc", "end" }));

    field->setEnabled(false);
    EXPECT_FALSE(field->becomeFirstResponder());
}

} // namespace
