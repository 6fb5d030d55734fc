// The page's scrolling: every scroll code, the clamps, the thumb's extra pixel, the wheel, the
// keys (which still reach the focused control) and ScrollTo.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "ScrollPage.h"

namespace {

// A page as the main window sets it up on a 1080-pixel screen: visible height 900, content
// 2200, so the clamps stop at 1300 and the bar itself at 1301.
class ScrollPageTest : public ::testing::Test {
  protected:
    // The heights are set before ScrollSetup, which works out the range from them and overwrites
    // m_viewHeight: 900 going in becomes 2200 - 900 = 1300. Both controls are children of the
    // client area, so the page deletes them and the fixture's pointers own nothing.
    void SetUp() override {
        page.m_pageHeight = 2200;
        page.m_viewHeight = 900;
        page.setGeometry(0, 0, 1000, 899);
        edit = new QLineEdit(page.ClientArea());
        edit->setGeometry(20, 100, 120, 24);
        combo = new QComboBox(page.ClientArea());
        // Down needs an item below the current one, or the combo test could not see the selection
        // change.
        combo->addItems({QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"),
                         QStringLiteral("9600")});
        // At y 1500 the combo starts below the 900 visible pixels, so the tests also see whether a
        // control out of view moves with the rest.
        combo->setGeometry(200, 1500, 120, 24);
        page.ScrollSetup();
        // findChild gives null when there is no scroll bar, so the first test asserts on the
        // pointer before it reads through it.
        bar = page.findChild<QScrollBar*>();
    }
    // Reads the page's own record rather than the bar's value, so that a test can compare the two
    // and catch them drifting apart.
    int Pos() const { return page.GetScrollInfo().nPos; }
    // Where the edit sits now, against its place at position 0.
    int Moved() const { return 100 - edit->y(); }
    // sendEvent delivers before it returns, so the event may live on the stack and the position
    // can be checked on the next line. The pixel delta stays empty and the movement is in the
    // angle delta alone; a negative one scrolls down.
    void Wheel(QWidget* target, int delta) {
        QWheelEvent wheel(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    }
    // A widget gets the keyboard focus only in an active window, hence the wait before setFocus.
    // The ASSERT macros return from this function alone, which is why it has to be void; the
    // calling test carries on after a failure.
    void ShowAndFocus(QWidget* w) {
        page.show();
        page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
        w->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), w);
    }

    // Held by value in the fixture, which gtest builds anew for each test, so a test starts at
    // position 0 whatever the one before it did.
    CScrollPage page;
    QLineEdit* edit = nullptr;
    QComboBox* combo = nullptr;
    QScrollBar* bar = nullptr;
};

TEST_F(ScrollPageTest, SetUpFillsTheRecordAndTurnsViewHeightIntoTheLargestPosition) {
    const CScrollPage::ScrollInfo si = page.GetScrollInfo();
    EXPECT_EQ(si.nMin, 0);
    EXPECT_EQ(si.nMax, 2200);
    EXPECT_EQ(si.nPage, 900);
    EXPECT_EQ(si.nPos, 0);
    // The same field is input and output: it held the visible height before ScrollSetup and holds
    // the largest position after it. Running the setup twice would therefore start from 1300, not
    // 900.
    EXPECT_EQ(page.m_viewHeight, 1300);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 1301);  // nMax - nPage + 1
    EXPECT_EQ(bar->pageStep(), 900);
    // The bar stays at the page's right edge; the controls live in the client area.
    EXPECT_EQ(bar->geometry().right(), page.width() - 1);
    EXPECT_EQ(edit->parentWidget(), page.ClientArea());
}

// The start must lie between 0 and 1300: ScrollTo cuts anything above, and the test asserts that
// it arrived before it sends the code.
struct CodeCase {
    int start;
    unsigned code;
    int expected;
};

// gtest finds this by argument-dependent lookup and uses it to name the failing case; without it
// the report would show the raw bytes of the struct.
void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << "code " << c.code << " from " << c.start;
}

// Adding the parameter interface to the fixture gives these cases the same page and the same SetUp
// as the TEST_F tests.
class ScrollCodeTest : public ScrollPageTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ScrollCodeTest, MovesToTheTablePositionAndEveryControlByTheDifference) {
    const CodeCase& c = GetParam();
    page.ScrollTo(c.start);
    ASSERT_EQ(Pos(), c.start);
    // Taken after ScrollTo, so the combo measures this one step, while Moved() measures the whole
    // way from position 0. From 1290 a line down would be 1305, is cut to 1300, and the combo must
    // move by 10 and not 15.
    const int comboY = combo->y();
    // The position argument is 0 in each case, so the SB_THUMBPOSITION row also shows that this
    // code does not jump to it: 450 stays 450.
    page.OnVScroll(c.code, 0);
    EXPECT_EQ(Pos(), c.expected);
    EXPECT_EQ(bar->value(), c.expected);
    EXPECT_EQ(Moved(), c.expected);
    EXPECT_EQ(comboY - combo->y(), c.expected - c.start);
}

// A line is 15 pixels and a page the 900 visible ones. The pairs show the free step and the cut
// one: 1000 - 900 = 100, but 10 - 900 ends at 0; 0 + 900 = 900, but 900 + 900 ends at 1300. The
// last row is a code the page does not know, which leaves the position alone.
INSTANTIATE_TEST_SUITE_P(
    Codes, ScrollCodeTest,
    ::testing::Values(
        CodeCase{0, CScrollPage::SB_LINEDOWN, 15}, CodeCase{30, CScrollPage::SB_LINEUP, 15},
        CodeCase{10, CScrollPage::SB_LINEUP, 0}, CodeCase{1290, CScrollPage::SB_LINEDOWN, 1300},
        CodeCase{1300, CScrollPage::SB_LINEDOWN, 1300}, CodeCase{0, CScrollPage::SB_PAGEDOWN, 900},
        CodeCase{900, CScrollPage::SB_PAGEDOWN, 1300}, CodeCase{1000, CScrollPage::SB_PAGEUP, 100},
        CodeCase{10, CScrollPage::SB_PAGEUP, 0}, CodeCase{700, CScrollPage::SB_TOP, 0},
        CodeCase{5, CScrollPage::SB_BOTTOM, 1300},
        CodeCase{450, CScrollPage::SB_THUMBPOSITION, 450},
        CodeCase{450, CScrollPage::SB_ENDSCROLL, 450}, CodeCase{450, 42u, 450}));

TEST_F(ScrollPageTest, ThumbDraggedToTheEndReachesOnePixelFurtherThanTheClamps) {
    // With the slider marked as down, setSliderPosition acts as a drag by the user; otherwise it
    // would be a plain change of value.
    bar->setSliderDown(true);
    bar->setSliderPosition(700);
    EXPECT_EQ(Pos(), 700);
    EXPECT_EQ(page.GetScrollInfo().nTrackPos, 700);
    // 1301 is the bar's own maximum. A drag takes the bar's position as it is, so this is the one
    // way in these tests past 1300.
    bar->setSliderPosition(1301);
    EXPECT_EQ(Pos(), 1301);
    EXPECT_EQ(Moved(), 1301);
    bar->setSliderDown(false);  // THUMBPOSITION, ENDSCROLL: no move
    EXPECT_EQ(Pos(), 1301);
    // The next step down comes back to the clamp, moving the content down by one pixel.
    page.OnVScroll(CScrollPage::SB_LINEDOWN, 0);
    // 1301 + 15 = 1316 is cut to 1300, so a step down ends above where it began.
    EXPECT_EQ(Pos(), 1300);
    EXPECT_EQ(Moved(), 1300);
}

// The steps build on each other: 0, 15, 915, then 1815 cut to 1300, 1285, 0 and 1300 again.
// Changing one action shifts the expected values after it.
TEST_F(ScrollPageTest, ScrollBarActionsMapToTheScrollCodes) {
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(Pos(), 15);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(Pos(), 915);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(Pos(), 1300);  // the clamp, not the bar's own 1301
    // The bar alone would have stopped at 1301, so the page has to write its clamped position
    // back, or the thumb and the content would disagree by a pixel.
    EXPECT_EQ(bar->value(), 1300);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(Pos(), 1285);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(Pos(), 0);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(Pos(), 1300);
    EXPECT_EQ(Moved(), 1300);
}

// The sign of the delta picks the direction and its size is ignored, so -240 and -8 both add 15. A
// delta of 0 has no direction and moves nothing.
TEST_F(ScrollPageTest, EveryWheelEventIsOneLineWhateverItsDelta) {
    Wheel(&page, -120);
    EXPECT_EQ(Pos(), 15);
    Wheel(&page, -240);  // two notches in one event
    EXPECT_EQ(Pos(), 30);
    Wheel(&page, -8);  // a fine-grained wheel
    EXPECT_EQ(Pos(), 45);
    Wheel(&page, 0);
    EXPECT_EQ(Pos(), 45);
    Wheel(&page, 360);
    EXPECT_EQ(Pos(), 30);
    Wheel(bar, -120);  // over the bar too: one line, not the bar's own step
    EXPECT_EQ(Pos(), 45);
    EXPECT_EQ(Moved(), 45);
    // Both ends cut the wheel's line too: 1295 + 15 = 1310 becomes 1300, and 5 - 15 = -10 becomes
    // 0.
    page.ScrollTo(1295);
    Wheel(&page, -120);
    EXPECT_EQ(Pos(), 1300);
    page.ScrollTo(5);
    Wheel(&page, 120);
    EXPECT_EQ(Pos(), 0);
}

TEST_F(ScrollPageTest, ScrollToClampsAboveOnly) {
    // ScrollTo stops at the page's largest position, although the bar's range would admit 1301.
    page.ScrollTo(1301);
    EXPECT_EQ(Pos(), 1300);
    page.ScrollTo(700);
    const int comboY = combo->y();
    page.ScrollTo(0);
    EXPECT_EQ(Pos(), 0);
    // Scrolling back from 700 to 0 moves the controls down, so the difference is taken the other
    // way round than in the code table.
    EXPECT_EQ(combo->y() - comboY, 700);
    page.ScrollTo(892);
    EXPECT_EQ(Pos(), 892);
    EXPECT_EQ(Moved(), 892);
}

TEST_F(ScrollPageTest, PreTranslateMessageScrollsForTheFourKeysAndNeverConsumes) {
    // A false return means the key was not consumed, so the focused control still gets it. Calling
    // the function directly needs neither a visible window nor the focus.
    struct KeyCase {
        int key;
        Qt::KeyboardModifiers modifiers;
        int start, expected;
    };
    // Home and End leave the page alone although the scroll codes for top and bottom exist; they
    // are left to the edit's cursor. Alt with Down does not scroll, Shift with Down does.
    const KeyCase cases[] = {
        {Qt::Key_Down, Qt::NoModifier, 0, 15},       {Qt::Key_Up, Qt::NoModifier, 10, 0},
        {Qt::Key_PageDown, Qt::NoModifier, 0, 900},  {Qt::Key_PageDown, Qt::NoModifier, 1000, 1300},
        {Qt::Key_PageUp, Qt::NoModifier, 10, 0},     {Qt::Key_PageUp, Qt::NoModifier, 1000, 100},
        {Qt::Key_Home, Qt::NoModifier, 500, 500},    {Qt::Key_End, Qt::NoModifier, 500, 500},
        {Qt::Key_Left, Qt::NoModifier, 500, 500},    {Qt::Key_Down, Qt::AltModifier, 500, 500},
        {Qt::Key_Down, Qt::ShiftModifier, 500, 515},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key);
        page.ScrollTo(c.start);
        QKeyEvent key(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_FALSE(page.PreTranslateMessage(&key));
        EXPECT_EQ(Pos(), c.expected);
        EXPECT_EQ(Moved(), c.expected);
    }
    // A key release must not scroll, or one tap of Down would move the page by 30 instead of 15.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    page.ScrollTo(0);
    page.PreTranslateMessage(&release);
    EXPECT_EQ(Pos(), 0);
}

TEST_F(ScrollPageTest, DownInAFocusedComboScrollsOnceAndStillChangesTheSelection) {
    ShowAndFocus(combo);
    // Starting at the first item leaves room below, so Down can go to index 1 and Up back to 0.
    combo->setCurrentIndex(0);
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(Pos(), 15);
    EXPECT_EQ(combo->currentIndex(), 1);
    QTest::keyClick(combo, Qt::Key_Up);
    EXPECT_EQ(Pos(), 0);
    EXPECT_EQ(combo->currentIndex(), 0);
    QTest::keyClick(combo, Qt::Key_PageDown);
    EXPECT_EQ(Pos(), 900);
}

TEST_F(ScrollPageTest, KeysInAFocusedEditScrollAndStillReachTheEdit) {
    ShowAndFocus(edit);
    edit->setText(QStringLiteral("8001"));
    // The cursor starts behind the last digit, so that Home visibly moves it to 0 and the 9 typed
    // afterwards lands in front: 98001.
    edit->setCursorPosition(4);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(Pos(), 15);
    QTest::keyClick(edit, Qt::Key_PageDown);
    EXPECT_EQ(Pos(), 915);
    // Keys the page does not scroll for go on to the edit as usual.
    QTest::keyClick(edit, Qt::Key_Home);
    EXPECT_EQ(edit->cursorPosition(), 0);
    EXPECT_EQ(Pos(), 915);
    QTest::keyClick(edit, Qt::Key_9);
    EXPECT_EQ(edit->text(), QStringLiteral("98001"));
}

TEST_F(ScrollPageTest, HeldKeyScrollsOnEveryRepeat) {
    ShowAndFocus(edit);
    // Three presses with no release between them, as a held key sends them: 3 * 15 = 45, and the
    // release at the end adds nothing.
    QTest::keyPress(edit, Qt::Key_Down);
    QTest::keyPress(edit, Qt::Key_Down);
    QTest::keyPress(edit, Qt::Key_Down);
    QTest::keyRelease(edit, Qt::Key_Down);
    EXPECT_EQ(Pos(), 45);
}

// Down on a control that ignores it travels up through the client area and the page; it
// still scrolls only once.
TEST_F(ScrollPageTest, KeyTravellingUpTheParentsScrollsOnce) {
    ShowAndFocus(edit);
    int delivered = 0;
    // Counts the key presses that reach the edit. Returning false lets each event go on to the
    // edit, so the filter does not alter what it measures.
    struct Counter : QObject {
        int* n;
        explicit Counter(int* count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) {
                ++*n;
            }
            return false;
        }
    } counter(&delivered);
    edit->installEventFilter(&counter);
    // At position 0 Up has nowhere to go, so it only adds to the count. Down is then sent from
    // 300, where a second scroll on the way up the parents would show as 330.
    QTest::keyClick(edit, Qt::Key_Up);
    page.ScrollTo(300);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(Pos(), 315);
    EXPECT_EQ(delivered, 2);  // the edit got both keys
}

}  // namespace
