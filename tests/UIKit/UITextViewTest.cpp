/*
 * Checks a text view's editing through its delegate and the keyboard notifications it posts. The
 * fixture places a 300 by 120 view with a 17-point font in the window and attaches a recording
 * delegate. It also records each keyboard will-show or will-hide notification sent from that view,
 * marking the end frame as empty or sized. The tests cover first-responder rules, byte-safe
 * editing by whole characters, delegate refusal, line moves, wrapping with scrolling to the caret,
 * tap placement, and drawing.
 */
#include "TouchTestSupport.h"
#include "UIKitDrawingTestSupport.h"

#include "Image.h"
#include "NSNotificationCenter.h"
#include "TextLayout.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UITextView.h"
#include "UIViewRenderer.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Writes what the delegate hears as "begin", "change <text>", "end"; refuses to begin on request.
class RecordingDelegate : public UITextViewDelegate {
public:
    // The answer is read at each call, so a test can flip it between attempts to begin editing.
    bool textViewShouldBeginEditing(UITextView&) override { return allowsBegin; }
    void textViewDidBeginEditing(UITextView&) override { log.push_back("begin"); }
    void textViewDidChange(UITextView& view) override { log.push_back("change " + view.text()); }
    void textViewDidEndEditing(UITextView&) override { log.push_back("end"); }
    // Location and length are byte offsets into the UTF-8 text. The answer is logged before it is
    // returned, so a refused change still leaves an entry in asked.
    bool textView_shouldChangeTextInRange_replacementText(UITextView&, size_t location, size_t length,
                                                          const std::string& text) override
    {
        asked.push_back(std::to_string(location) + "+" + std::to_string(length) + " '" + text + "'");
        return allowsChange;
    }
    bool allowsBegin = true;
    bool allowsChange = true;
    std::vector<std::string> asked;
    std::vector<std::string> log;
};

class UITextViewTest : public tavric::test::TouchTest {
protected:
    void SetUp() override
    {
        TouchTest::SetUp();
        textView = UITextView::initWithFrame(CGRectMake(20, 20, 300, 120));
        textView->setFont(UIFont::systemFontOfSize(17));
        window->addSubview(textView);
        delegate = std::make_shared<RecordingDelegate>();
        textView->setDelegate(delegate);
        // The callback ignores any name other than the two keyboard notifications. A frame whose
        // width and height are both zero is logged as "empty".
        keyboard = NSNotificationCenter::defaultCenter().addObserverForName(
            "", textView.get(), [this](const NSNotification& note) {
                if (note.name != UIKeyboardWillShowNotification && note.name != UIKeyboardWillHideNotification)
                    return;
                const Value& frame = note.userInfo[UIKeyboardFrameEndUserInfoKey];
                const bool empty = frame["width"].doubleValue() == 0 && frame["height"].doubleValue() == 0;
                keyboardLog.push_back(note.name + (empty ? " empty" : " sized"));
            });
        window->layoutIfNeeded();
    }
    void TearDown() override
    {
        // Editing ends while the observer and delegate are still alive, so the closing end and
        // hide messages reach a live fixture. The token is then released before the view it
        // watches.
        textView->resignFirstResponder();
        keyboard.reset();
        textView.reset();
        TouchTest::TearDown();
    }
    void tap(CGPoint at)
    {
        touches->down(0, at);
        touches->up(0);
    }

    std::shared_ptr<UITextView> textView;
    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<NotificationObserverToken> keyboard;
    std::vector<std::string> keyboardLog;
};

TEST_F(UITextViewTest, EditingBeginsAndEndsWithFirstResponderAndTellsTheKeyboard)
{
    delegate->allowsBegin = false;
    EXPECT_FALSE(textView->becomeFirstResponder());
    delegate->allowsBegin = true;
    textView->setEditable(false);
    EXPECT_FALSE(textView->becomeFirstResponder());
    // The view is not editing here, so the typed text is dropped without asking the delegate.
    textView->insertText("x");
    EXPECT_EQ(textView->text(), "");
    EXPECT_TRUE(keyboardLog.empty());
    EXPECT_TRUE(delegate->log.empty());

    textView->setEditable(true);
    ASSERT_TRUE(textView->becomeFirstResponder());
    EXPECT_TRUE(textView->isFirstResponder());
    ASSERT_TRUE(textView->resignFirstResponder());
    EXPECT_EQ(delegate->log, (std::vector<std::string> { "begin", "end" }));
    EXPECT_EQ(keyboardLog,
        (std::vector<std::string> { "UIKeyboardWillShowNotification empty", "UIKeyboardWillHideNotification empty" }));

    // Made uneditable, or taken out of the window, while editing: editing ends.
    ASSERT_TRUE(textView->becomeFirstResponder());
    // Turning off editing while the view is first responder resigns it, which sends "end" to the
    // delegate.
    textView->setEditable(false);
    EXPECT_FALSE(textView->isFirstResponder());
    EXPECT_EQ(delegate->log.back(), "end");
    textView->setEditable(true);
    ASSERT_TRUE(textView->becomeFirstResponder());
    // Leaving the window ends editing too, and posts the keyboard hide notification.
    textView->removeFromSuperview();
    EXPECT_FALSE(textView->isFirstResponder());
    EXPECT_EQ(delegate->log.back(), "end");
    EXPECT_EQ(keyboardLog.back(), "UIKeyboardWillHideNotification empty");
}

TEST_F(UITextViewTest, TypingEditsAtTheInsertionPointByWholeCharacters)
{
    textView->setText("Tag");
    // Only typed changes reach textViewDidChange. The begin that follows leaves the insertion
    // point at the end, byte 3.
    EXPECT_TRUE(delegate->log.empty()) << "setText is not the user's change";
    ASSERT_TRUE(textView->becomeFirstResponder());
    EXPECT_EQ(textView->insertionPoint(), 3u);

    // From 3, stepping back 2 lands on byte 1, between "T" and "a". The two-byte "é" goes in there
    // and the point moves to byte 3.
    textView->moveInsertionPointBy(-2);
    textView->insertText("\xC3\xA9"); // é, two bytes
    EXPECT_EQ(textView->text(), "T\xC3\xA9" "ag");
    textView->moveInsertionPointBy(-1);
    EXPECT_EQ(textView->insertionPoint(), 1u) << "one step back crosses both bytes";
    textView->deleteForward();
    EXPECT_EQ(textView->text(), "Tag");

    // An e with a combining accent is one character to the reader: one Backspace removes it.
    textView->moveInsertionPointBy(10);
    // The combining mark makes three bytes after "Tag". One deleteBackward removes all three,
    // because they form a single character.
    textView->insertText("e\xCC\x81");
    textView->deleteBackward();
    EXPECT_EQ(textView->text(), "Tag");
    // At the ends nothing more goes and the point stays inside the text.
    textView->moveInsertionPointBy(-10);
    textView->deleteBackward();
    textView->moveInsertionPointBy(10);
    textView->deleteForward();
    EXPECT_EQ(textView->text(), "Tag");
    EXPECT_EQ(textView->insertionPoint(), 3u);
    // Bytes that are not UTF-8 never get in.
    textView->insertText("\xFF");
    // The invalid byte is replaced by the three-byte U+FFFD replacement character.
    EXPECT_EQ(textView->text(), "Tag\xEF\xBF\xBD");

    EXPECT_EQ(delegate->log, (std::vector<std::string> { "begin", "change T\xC3\xA9" "ag", "change Tag",
                                 "change Tage\xCC\x81", "change Tag", "change Tag\xEF\xBF\xBD" }));
}

TEST_F(UITextViewTest, TheDelegateIsAskedBeforeEachTypedChangeAndCanRefuseIt)
{
    // The text is "T", "é" (bytes 1 and 2), then "g" at byte 3, making 4 bytes in all. Beginning
    // puts the point at 4, and one step back puts it at 3, before "g".
    textView->setText("T\xC3\xA9g");
    ASSERT_TRUE(textView->becomeFirstResponder());
    textView->moveInsertionPointBy(-1);
    delegate->allowsChange = false;
    textView->insertText("\n");
    textView->deleteBackward();
    textView->deleteForward();
    EXPECT_EQ(textView->text(), "T\xC3\xA9g");
    EXPECT_EQ(textView->insertionPoint(), 3u);
    // The delegate hears a newline inserted at 3. Backspace would remove the two bytes of "é"
    // starting at 1, and Delete would remove "g" at 3. Every answer is no, so the text, the point
    // and the change log stay as they were.
    EXPECT_EQ(delegate->asked, (std::vector<std::string> { "3+0 '\n'", "1+2 ''", "3+1 ''" }));
    EXPECT_EQ(delegate->log, (std::vector<std::string> { "begin" }));
    delegate->allowsChange = true;
    textView->insertText("x");
    EXPECT_EQ(textView->text(), "T\xC3\xA9xg");
}

TEST_F(UITextViewTest, UpAndDownKeepTheColumnAndStopAtTheEnds)
{
    // The lines start at bytes 0, 7 and 10. Byte 5 is column 5 of the first line.
    textView->setText("abcdef\nab\nabcdef");
    ASSERT_TRUE(textView->becomeFirstResponder());
    textView->setInsertionPoint(5); // "abcde|f"
    textView->moveInsertionPointByLines(1);
    // The second line is only "ab", so the point stops at its end, byte 9, while column 5 is
    // remembered.
    EXPECT_EQ(textView->insertionPoint(), 9u) << "end of the short line";
    textView->moveInsertionPointByLines(1);
    // The third line starts at byte 10, and column 5 gives byte 15.
    EXPECT_EQ(textView->insertionPoint(), 15u) << "back in the aimed column";
    textView->moveInsertionPointByLines(1);
    // A move down from the last line goes to the end of the text, byte 16. A move up past the
    // first line goes to byte 0.
    EXPECT_EQ(textView->insertionPoint(), textView->text().size());
    textView->moveInsertionPointByLines(-5);
    EXPECT_EQ(textView->insertionPoint(), 0u);
}

TEST_F(UITextViewTest, LongTextWrapsAndTheViewFollowsTheCaret)
{
    textView->setTextContainerInset({ 8, 7, 8, 7 });
    std::string text;
    // Eighty words of the form "wordN " wrap in the 300-point width into far more lines than fit.
    for (int i = 0; i < 80; ++i)
        text += "word" + std::to_string(i) + " ";
    textView->setText(text);
    window->layoutIfNeeded();
    EXPECT_GT(textView->contentSize().height, 3 * textView->bounds().height()) << "the text wraps into many lines";
    EXPECT_EQ(textView->contentOffset().y, 0) << "not editing: no scrolling to the caret";

    ASSERT_TRUE(textView->becomeFirstResponder());
    textView->insertText("end");
    const CGRect caret = textView->caretRect();
    const CGRect visible = textView->bounds();
    // The bounds origin is the content offset. After typing at the end, the view has scrolled so
    // the caret sits inside the visible rows and clear of the 7-point right inset.
    EXPECT_GT(visible.minY(), 0);
    EXPECT_GE(caret.minY(), visible.minY());
    EXPECT_LE(caret.maxY(), visible.maxY());
    EXPECT_LE(caret.maxX(), visible.maxX() - 7);
    if (const char* folder = std::getenv("TAVRIC_SCREENSHOT_DIR"))
        UIViewRenderer::renderToPNG(*textView, std::string(folder) + "/text-view-scrolled.png", 2);

    textView->moveInsertionPointByLines(-100);
    // Going back to the first line scrolls the offset back to 0.
    EXPECT_EQ(textView->contentOffset().y, 0);
}

TEST_F(UITextViewTest, ATapBeginsEditingWhereItLands)
{
    textView->setText("first line\nsecond");
    window->layoutIfNeeded();
    // Far right of the first line (window coordinates, below the 8-point inset): the end of that line.
    tap(CGPointMake(300, 20 + 8 + 6));
    wait(1);
    ASSERT_TRUE(textView->isFirstResponder());
    // "first line" is 10 bytes long, so a tap past its right end puts the point after the "e".
    EXPECT_EQ(textView->insertionPoint(), 10u);
    // Below the text: its end.
    tap(CGPointMake(40, 130));
    wait(1);
    // Window y 130 is 110 points into the view, below both lines of text. The second tap keeps
    // editing going, so the delegate hears "begin" only once.
    EXPECT_EQ(textView->insertionPoint(), textView->text().size());
    EXPECT_EQ(delegate->log, (std::vector<std::string> { "begin" }));

    textView->resignFirstResponder();
    textView->setEditable(false);
    tap(CGPointMake(40, 40));
    wait(1);
    EXPECT_FALSE(textView->isFirstResponder());
}

TEST_F(UITextViewTest, DrawsTheTextInItsColourAndTheCaretOnlyWhileEditing)
{
    textView->setTextContainerInset({ 8, 7, 8, 7 });
    textView->setTextColor(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1));
    textView->setBackgroundColor(UIColor::whiteColor());
    textView->setText("Red text");
    window->layoutIfNeeded();
    auto isRed = [](tavric::test::RGBA p) { return p[0] > 200 && p[1] < 80 && p[2] < 80; };
    auto isTint = [](tavric::test::RGBA p) { return p[2] > 150 && p[0] < 100; };

    auto idle = UIViewRenderer::renderToImage(*textView, 2);
    ASSERT_TRUE(idle);
    auto red = tavric::test::boxWhere(*idle, isRed);
    ASSERT_TRUE(red);
    // At scale 2 the 7-point left inset is 14 pixels. The test allows 2 pixels of slack for
    // antialiasing.
    EXPECT_GE(red->left, 7 * 2 - 2);
    EXPECT_EQ(tavric::test::countWhere(*idle, isTint), 0);

    ASSERT_TRUE(textView->becomeFirstResponder());
    auto editing = UIViewRenderer::renderToImage(*textView, 2);
    auto caret = tavric::test::boxWhere(*editing, isTint);
    ASSERT_TRUE(caret);
    // The caret starts no more than 4 pixels before the right edge of the red text. It is at most
    // 6 pixels, or 3 points, wide.
    EXPECT_GE(caret->left, red->right - 4) << "the caret stands after the text";
    EXPECT_LE(caret->width(), 6);
    if (const char* folder = std::getenv("TAVRIC_SCREENSHOT_DIR"))
        UIViewRenderer::renderToPNG(*textView, std::string(folder) + "/text-view-editing.png", 2);
}

// What is written in a text view is the user's own and is drawn as typed: the x of "6000x4000"
// stays a letter x, as tall as an x alone, where the font's contextual alternates would raise it
// into a multiplication sign between the digits.
TEST_F(UITextViewTest, TextIsDrawnAsTypedWithoutContextualAlternates)
{
    const auto font = UIFont::systemFontOfSize(40);
    textView->setFont(font);
    textView->setFrame(CGRectMake(20, 20, 400, 80));
    textView->setBackgroundColor(UIColor::whiteColor());
    // Measures a string in the same font with contextual alternates turned off. This gives the x
    // positions, in points, where the "x" glyph starts and ends.
    auto widthOf = [&](const std::string& text) {
        TextLayoutParameters parameters;
        parameters.text = text;
        parameters.font = font;
        parameters.contextualAlternates = false;
        return TextLayout::layoutWithParameters(parameters)->size().width;
    };
    // The rows holding ink between two columns (in points) of the view as drawn at 2x.
    auto inkRows = [&](const std::string& text, CGFloat left, CGFloat right) {
        textView->setText(text);
        window->layoutIfNeeded();
        const auto image = UIViewRenderer::renderToImage(*textView, 2);
        std::pair<int, int> rows { -1, -1 };
        // Each row is scanned only across the columns between left and right at 2x. A red channel
        // below 195 on the white background counts as ink. The first such row fixes rows.first and
        // every later one moves rows.second, so (-1, -1) means no ink was found.
        for (uint32_t y = 0; image && y < image->pixelHeight(); ++y)
            for (uint32_t x = uint32_t(std::ceil(left * 2)); x < uint32_t(right * 2); ++x)
                if (image->pixel(x, y)[0] < 195) {
                    rows = { rows.first < 0 ? int(y) : rows.first, int(y) };
                    break;
                }
        return rows;
    };
    const auto alone = inkRows("x", 0, widthOf("x"));
    // The columns between the widths of "6000" and "6000x" cover only the "x" in the longer
    // string.
    const auto typed = inkRows("6000x4000", widthOf("6000"), widthOf("6000x"));
    ASSERT_GE(alone.first, 0);
    // A raised multiplication sign would shift both the top and bottom ink rows. The test allows 1
    // pixel either way.
    EXPECT_NEAR(typed.first, alone.first, 1);
    EXPECT_NEAR(typed.second, alone.second, 1);
}

} // namespace
