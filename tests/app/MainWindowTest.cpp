// The main window: geometry from the screen size, hot zones, keys, wheel, the system menu,
// the About box and every way of closing.
#include <gtest/gtest.h>

#include <memory>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "AppTestSupport.h"
#include "TarnelDlg.h"

namespace {

// The page was made: it is placed in the window and shown with it.
bool PageShown(CTarnelDlg& dlg) {
    return dlg.m_page.parentWidget() == &dlg && dlg.m_page.isVisibleTo(&dlg);
}

// Drives the main window as an operator would and checks where the page scrolls to, whether the
// window stays open and whether users.dat is written. The geometry cases compare the pure
// computation with a window built for the same screen size. The other tests share a fixture that
// shows an active window on a 1920 x 1080 screen and reads the page's scroll position as the
// visible effect of clicks, keys and wheel. The history file serves as the sign that the page was
// destroyed, so tests delete it and look again to prove it is written only once.
struct GeometryCase {
    int width, height;
    int pageLeft, headerOffsetX, viewHeight;
};

// Found by GoogleTest through the argument's namespace; a failing case is then named by its screen
// size and not by its raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height;
}

class GeometryTest : public InTemporaryDirectory,
                     public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryTest, ComputedOnceFromTheScreenSize) {
    const GeometryCase& c = GetParam();
    const MainGeometry g = ComputeMainGeometry(QSize(c.width, c.height));
    EXPECT_EQ(g.screenWidth, c.width);
    EXPECT_EQ(g.screenHeight, c.height);
    EXPECT_EQ(g.pageLeft, c.pageLeft);
    EXPECT_EQ(g.headerOffsetX, c.headerOffsetX);
    EXPECT_EQ(g.pageRect, QRect(c.pageLeft, 181, 1000, c.height - 181));
    EXPECT_EQ(g.viewHeight, c.viewHeight);
    EXPECT_EQ(g.pageHeight, 2200);

    // The real window places its page so and hands it these heights.
    CTarnelDlg dlg(nullptr, QSize(c.width, c.height));
    ASSERT_TRUE(PageShown(dlg));
    EXPECT_EQ(dlg.m_screenWidth, c.width);
    EXPECT_EQ(dlg.m_screenHeight, c.height);
    EXPECT_EQ(dlg.m_pageLeft, c.pageLeft);
    EXPECT_EQ(dlg.m_headerOffsetX, c.headerOffsetX);
    EXPECT_EQ(dlg.m_page.geometry(), g.pageRect);
    EXPECT_EQ(dlg.m_page.parentWidget(), &dlg);
    const CScrollPage::ScrollInfo si = dlg.m_page.GetScrollInfo();
    EXPECT_EQ(si.nMax, 2200);
    EXPECT_EQ(si.nPage, c.viewHeight);
    EXPECT_EQ(dlg.m_page.m_viewHeight, 2200 - c.viewHeight);
}

// The page is centred, (1920 - 1000) / 2 = 460, and rounds towards zero: width 999 gives 0, not
// -1. At 800 the left edge is negative and the page overhangs both sides. The header offsets fit
// (2584 - width) / 2, for example 664 / 2 = 332, and the view height is the screen height less
// 180.
INSTANTIATE_TEST_SUITE_P(Screens, GeometryTest,
                         ::testing::Values(GeometryCase{1920, 1080, 460, 332, 900},
                                           GeometryCase{1366, 768, 183, 609, 588},
                                           GeometryCase{999, 768, 0, 792, 588},
                                           GeometryCase{800, 600, -100, 892, 420}));

class MainWindowTest : public InTemporaryDirectory {
  protected:
    void SetUp() override {
        InTemporaryDirectory::SetUp();
        dlg = std::make_unique<CTarnelDlg>();
        ASSERT_TRUE(PageShown(*dlg));
        dlg->show();
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    }
    void TearDown() override {
        dlg.reset();
        InTemporaryDirectory::TearDown();
    }
    int Pos() const { return dlg->m_page.GetScrollInfo().nPos; }
    // Keys addressed to the main window itself: nothing inside it has the focus.
    void FocusMainWindow() {
        if (QWidget* focus = QApplication::focusWidget()) {
            focus->clearFocus();
        }
        ASSERT_EQ(QApplication::focusWidget(), nullptr);
    }
    // The menu a right-click in the header opens: the window's own.
    QMenu* SystemMenu() const {
        return dlg->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
    }
    QAction* MenuAction(const QString& text) {
        for (QAction* action : SystemMenu()->actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    }
    bool Closed() const { return !dlg->isVisible() && dlg->result() == QDialog::Rejected; }

    std::unique_ptr<CTarnelDlg> dlg;
};

TEST_F(MainWindowTest, CoversTheWholeScreenFramelessAndMaximised) {
    EXPECT_EQ(dlg->geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dlg->isMaximized());
    EXPECT_TRUE(dlg->m_page.isVisible());
    // Centred: (1920 - 1000) / 2 = 460.
    EXPECT_EQ(dlg->m_page.mapTo(dlg.get(), QPoint(0, 0)), QPoint(460, 181));
}

TEST_F(MainWindowTest, TheWindowAndApplicationIconIsTheArtworksIcon) {
    // Compared as the screen takes it, premultiplied.
    const QImage artwork = QImage(QStringLiteral(":/ICON/128"), "PNG")
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(artwork.isNull());
    EXPECT_FALSE(dlg->windowIcon().isNull());
    // The icon must carry the artwork alone, in its own size; smaller sizes such as the 32 x 32
    // below are scaled from it on request.
    EXPECT_EQ(dlg->windowIcon().availableSizes(), QList<QSize>{artwork.size()});
    EXPECT_EQ(dlg->windowIcon()
                  .pixmap(artwork.size())
                  .toImage()
                  .convertToFormat(QImage::Format_ARGB32_Premultiplied),
              artwork);
    EXPECT_EQ(dlg->windowIcon().pixmap(QSize(32, 32)).size(), QSize(32, 32));
}

// The order matters: the hot zone test uses the value as an index into its table of expected
// scroll positions.
enum class Zone { None, Minimise, Top, Ports, About, Exit };

struct ZoneCase {
    int x, y;  // client coordinates on the 1920 screen: image x = x + 332
    Zone zone;
};

void PrintTo(const ZoneCase& c, std::ostream* os) {
    *os << "(" << c.x << ", " << c.y << ") image x " << c.x + 332;
}

class HotZoneTest : public MainWindowTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(HotZoneTest, ActsExactlyInsideItsInclusiveBounds) {
    const ZoneCase& c = GetParam();
    // Starts from a position that no zone scrolls to, so a click that does nothing can be told
    // from one that scrolls.
    dlg->m_page.ScrollTo(500);
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(c.x, c.y));
    // In the order of Zone: None and Minimise leave 500, Top goes to 0, Ports to 892, About to
    // 1300, the farthest position, and Exit leaves 500.
    const int expected[] = {500, 500, 0, 892, 1300, 500};
    EXPECT_EQ(Pos(), expected[int(c.zone)]);
    EXPECT_EQ(dlg->isMinimized(), c.zone == Zone::Minimise);
    EXPECT_EQ(Closed(), c.zone == Zone::Exit);
    EXPECT_EQ(HistoryWritten(), c.zone == Zone::Exit);
}

// Columns are image columns less the offset of 332, so the glyph's 1698 becomes 1366. Each zone is
// pressed on or near its edges and just outside them. The columns between neighbours, such as 1049
// and 1050 between Top and Ports, belong to no zone.
INSTANTIATE_TEST_SUITE_P(Bounds, HotZoneTest,
                         ::testing::Values(
                             // Minimise glyph, image x 1698..1733, y 0..49.
                             ZoneCase{1366, 0, Zone::Minimise}, ZoneCase{1401, 49, Zone::Minimise},
                             ZoneCase{1366, 50, Zone::None}, ZoneCase{1365, 20, Zone::None},
                             ZoneCase{1402, 20, Zone::None},
                             // The button row, y 66..106.
                             ZoneCase{928, 66, Zone::Top}, ZoneCase{1048, 106, Zone::Top},
                             ZoneCase{928, 65, Zone::None}, ZoneCase{1048, 107, Zone::None},
                             ZoneCase{927, 80, Zone::None},
                             ZoneCase{1049, 80, Zone::None},  // image x 1381
                             ZoneCase{1050, 80, Zone::None},  // image x 1382
                             ZoneCase{1051, 80, Zone::Ports}, ZoneCase{1170, 106, Zone::Ports},
                             ZoneCase{1171, 66, Zone::About}, ZoneCase{1289, 80, Zone::About},
                             ZoneCase{1290, 80, Zone::None},  // image x 1622
                             ZoneCase{1291, 80, Zone::Exit}, ZoneCase{1409, 106, Zone::Exit},
                             ZoneCase{1410, 80, Zone::None}, ZoneCase{1300, 65, Zone::None},
                             ZoneCase{1300, 107, Zone::None}));

TEST_F(MainWindowTest, EscAddressedToTheMainWindowClosesEnterNever) {
    FocusMainWindow();
    // Both Enter keys come first, while the window is still open; Esc then ends the test by
    // closing it.
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    QTest::keyClick(dlg.get(), Qt::Key_Enter);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(HistoryWritten());
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(HistoryWritten());
}

TEST_F(MainWindowTest, EscAndEnterInsideThePageCloseNothing) {
    // The target address is enabled before a connection.
    auto* edit = dlg->m_page.GetDlgItem(CPages::IDC_TARGET_ADDRESS)->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), edit);
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->m_page.isVisible());
}

// As an operator meets it: a press on the header or a margin, then Esc as delivered to
// whatever holds the keyboard focus.
TEST_F(MainWindowTest, PressOutsideThePageLetsEscCloseOnce) {
    QWidget* start = QApplication::focusWidget();
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(dlg->m_page.isAncestorOf(start));  // the page's first control, as before

    struct Press {
        Qt::MouseButton button;
        QPoint at;
    };
    const Press presses[] = {{Qt::LeftButton, {100, 150}},    // header, no hot zone
                             {Qt::MiddleButton, {200, 600}},  // margin left of the page
                             {Qt::LeftButton, {1700, 900}}};  // margin right of the page
    for (const Press& p : presses) {
        SCOPED_TRACE(testing::Message() << p.at.x() << "," << p.at.y());
        // Puts the focus back into the page for each press. Without this the second and third
        // presses would find it already on the main window and prove nothing.
        start->setFocus();
        QTest::mouseClick(dlg.get(), p.button, {}, p.at);
        EXPECT_EQ(QApplication::focusWidget(), dlg.get());
    }
    // The scrolling keys still scroll the page from there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    // A page step is the view height, 900 on this screen, and a line step is 15, so Up leads to
    // 885.
    EXPECT_EQ(Pos(), 900);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(Pos(), 885);
    EXPECT_FALSE(HistoryWritten());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(HistoryWritten());
    // With the file deleted, a second write during the pending events would bring it back and be
    // seen.
    RemoveHistory();
    QApplication::processEvents();
    EXPECT_FALSE(HistoryWritten());  // written once, not again on the way out
}

TEST_F(MainWindowTest, PressInsideThePageKeepsEscThere) {
    QWidget* edit = dlg->m_page.GetDlgItem(CPages::IDC_TARGET_ADDRESS)->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // On the page beside its controls, and on the target address itself.
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(470, 700));
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(2, 2));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // A press inside the page may move the focus among its controls but must not hand it to the
    // main window, where Esc would close the program.
    EXPECT_NE(focus, dlg.get());
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(HistoryWritten());
}

TEST_F(MainWindowTest, ScrollingKeysAddressedToTheMainWindowScrollThePage) {
    FocusMainWindow();
    QTest::keyClick(dlg.get(), Qt::Key_Down);
    EXPECT_EQ(Pos(), 15);
    QTest::keyClick(dlg.get(), Qt::Key_PageDown);
    // One line and one page: 15 + 900.
    EXPECT_EQ(Pos(), 915);
    QTest::keyClick(dlg.get(), Qt::Key_PageDown);
    // 915 + 900 would be 1815; the position stops at the farthest one, 2200 - 900 = 1300.
    EXPECT_EQ(Pos(), 1300);
    QTest::keyClick(dlg.get(), Qt::Key_PageUp);
    EXPECT_EQ(Pos(), 400);
    QTest::keyClick(dlg.get(), Qt::Key_Up);
    EXPECT_EQ(Pos(), 385);
    QTest::keyClick(dlg.get(), Qt::Key_Home);
    // Home is not a scrolling key here and leaves the position alone.
    EXPECT_EQ(Pos(), 385);
}

TEST_F(MainWindowTest, KeysInAFocusedPageControlScrollOnceAndStillReachIt) {
    // Before a connection the log and the target address are the enabled controls.
    QWidget* log = dlg->m_page.GetDlgItem(CPages::IDC_LOG);
    ASSERT_NE(log, nullptr);
    log->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), log);
    // Counts key presses arriving at the log. Returning false lets each event go on to the log, so
    // counting does not change what is tested.
    struct Counter : QObject {
        int n = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            n += e->type() == QEvent::KeyPress;
            return false;
        }
    } counter;
    log->installEventFilter(&counter);
    QTest::keyClick(log, Qt::Key_Down);
    EXPECT_EQ(Pos(), 15);
    QTest::keyClick(log, Qt::Key_PageDown);
    EXPECT_EQ(Pos(), 915);
    // Two keys, two arrivals: the page scrolled and the log still received each key once.
    EXPECT_EQ(counter.n, 2);

    // The address control hands keys on between its fields: still one step per key.
    QWidget* address = dlg->m_page.GetDlgItem(CPages::IDC_TARGET_ADDRESS);
    ASSERT_NE(address, nullptr);
    auto* field = address->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Up);
    // 915 - 15. A key handled once by the field and again by the control around it would give 885.
    EXPECT_EQ(Pos(), 900);
    QTest::keyClick(field, Qt::Key_PageUp);
    EXPECT_EQ(Pos(), 0);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(MainWindowTest, WheelReachingTheMainWindowActsOnTheWidgetUnderThePointer) {
    const auto wheel = [this](QPoint at, int delta) {
        // Sent straight to the main window with a position inside it, so the window itself has to
        // find the widget under that point and pass the wheel on.
        QWheelEvent event(at, dlg->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(dlg.get(), &event);
    };
    wheel(QPoint(960, 100), -120);  // over the header: nothing there scrolls
    EXPECT_EQ(Pos(), 0);
    wheel(QPoint(520, 330), -120);  // over the page, next to its controls
    EXPECT_EQ(Pos(), 15);
    wheel(QPoint(520, 330), -480);
    // -480 is four notches in a single event, yet the page moves by one line of 15: the direction
    // counts, not the amount.
    EXPECT_EQ(Pos(), 30);
    wheel(QPoint(520, 330), 120);
    EXPECT_EQ(Pos(), 15);
}

TEST_F(MainWindowTest, SystemMenuHoldsMinimiseCloseAndAboutAfterASeparator) {
    ASSERT_NE(SystemMenu(), nullptr);
    const QList<QAction*> actions = SystemMenu()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("最小化(&N)"));
    EXPECT_TRUE(actions[1]->text().startsWith(QStringLiteral("关闭(&C)")));
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("关于 Tarnel(&A)..."));

    QTest::mouseClick(dlg.get(), Qt::RightButton, {}, QPoint(200, 500));  // beside the page
    EXPECT_FALSE(SystemMenu()->isVisible());
    QTest::mouseClick(dlg.get(), Qt::RightButton, {}, QPoint(200, 100));  // in the header
    EXPECT_TRUE(WaitUntil([this] { return SystemMenu()->isVisible(); }));
    SystemMenu()->hide();

    QWidget* log = dlg->m_page.GetDlgItem(CPages::IDC_LOG);
    log->setFocus();
    QTest::keyClick(log, Qt::Key_Space, Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([this] { return SystemMenu()->isVisible(); }));
    SystemMenu()->hide();

    MenuAction(QStringLiteral("最小化(&N)"))->trigger();
    EXPECT_TRUE(dlg->isMinimized());
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(MainWindowTest, AboutItemOpensTheModalAboutBox) {
    QString title, text;
    bool modal = false, hasIcon = false;
    // Triggering the menu item does not return while the box is open, so the box is inspected and
    // closed from this timer, which runs in the box's own event loop.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        // Until the box is up there is no active modal widget, or it is the main window itself;
        // the timer then simply tries again.
        if (box == nullptr || box == dlg.get()) {
            return;
        }
        // Stopped before the button is pressed, so the results are gathered once.
        poll.stop();
        title = box->windowTitle();
        modal = box->isModal();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                text = label->text();
            }
            if (!label->pixmap().isNull()) {
                hasIcon = true;
            }
        }
        for (QPushButton* button : box->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("确定")) {
                // Closes the box, which lets the trigger call below return.
                button->click();
            }
        }
    });
    poll.start();
    MenuAction(QStringLiteral("关于 Tarnel(&A)..."))->trigger();  // returns when it closes
    EXPECT_EQ(title, QStringLiteral("关于 Tarnel"));
    EXPECT_TRUE(modal);
    EXPECT_EQ(text, QStringLiteral("Tarnel，1.0 版"));
    EXPECT_TRUE(hasIcon);
    EXPECT_TRUE(dlg->isVisible());
}

// Every way of closing runs the page's OnDestroy (users.dat written) exactly once.
class ClosePathTest : public MainWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(ClosePathTest, WritesTheHistoryOnceAndCloses) {
    switch (GetParam()) {
        case 0:
            FocusMainWindow();
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
            break;
        case 1:
            // Image x is 1350 + 332 = 1682, inside the exit zone.
            QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(1350, 86));  // exit zone
            break;
        case 2:
            dlg->m_page.GetDlgItem(CPages::IDC_LOG)->setFocus();
            // Sent to a control in the page and not to the window, since that is where the focus
            // usually is.
            QTest::keyClick(dlg->m_page.GetDlgItem(CPages::IDC_LOG), Qt::Key_F4, Qt::AltModifier);
            break;
        case 3:
            dlg->close();  // the window manager's close
            break;
        case 4:
            // The full label with its tab and shortcut is needed, because MenuAction compares
            // whole texts.
            MenuAction(QStringLiteral("关闭(&C)\tAlt+F4"))->trigger();
            break;
        case 5:
            // The template's hidden IDCANCEL routes to OnCancel as well.
            for (QPushButton* button :
                 dlg->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (button->text() == QStringLiteral("取消")) {
                    button->click();
                }
            }
            break;
    }
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(HistoryWritten());
    RemoveHistory();
    // Destroying an open window writes the history too, so the file is deleted first: if it came
    // back here, the closed window would have written it twice.
    dlg.reset();
    EXPECT_FALSE(HistoryWritten());
}

std::string ClosePathName(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"Esc",        "ExitZone",  "AltF4",
                                        "CloseEvent", "MenuClose", "Cancel"};
    // Indexed by the case number of the switch above. A new way of closing needs a case there, a
    // name here and a larger upper bound in the range below, which excludes its end.
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Paths, ClosePathTest, ::testing::Range(0, 6), ClosePathName);

TEST_F(InTemporaryDirectory, DestroyedWithoutClosingStillWritesTheHistory) {
    { CTarnelDlg dlg; }
    // The inner block has already destroyed the window, which was never shown or closed, so the
    // write can only come from its destruction.
    EXPECT_TRUE(HistoryWritten());
}

}  // namespace
