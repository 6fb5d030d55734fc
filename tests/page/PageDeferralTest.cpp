// The page as the main window makes it: the controls below its first screen come after the
// first frame. Whatever reaches them first, it is then the page made all at once.
#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QWheelEvent>

#include "AddressFields.h"
#include "ColorBtn.h"
#include "ColorBtnFace.h"
#include "DialogTemplate.h"
#include "PageTestSupport.h"

using namespace page_test;

namespace {

// What an operator or a handler can tell of one control.
QString Describe(QWidget* w, QWidget* client) {
    // Filled according to the first matching kind below; a control of another kind keeps it empty
    // and is compared by class, name, geometry and state alone.
    QString content;
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        content = edit->text();
    } else if (auto* list = qobject_cast<QComboBox*>(w)) {
        content = QString::number(list->currentIndex());
    } else if (auto* ip = qobject_cast<CIpAddressCtrl*>(w)) {
        content = QString::number(ip->GetAddress());
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        content = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        content = button->text();
    }
    // A separate test rather than another branch, so a colour button's drawing state is added to
    // whatever content was found above.
    if (auto* colour = qobject_cast<CColorBtn*>(w)) {
        content += QStringLiteral(" drawn %1 %2,%3,%4")
                       .arg(ShowsItsFace(*colour))
                       .arg(colour->m_red)
                       .arg(colour->m_green)
                       .arg(colour->m_blue);
    }
    // isVisibleTo tells whether the control would show if the client area did, so the answer does
    // not depend on the window being on screen yet. The content is inserted last, so a percent
    // sign in a control's text cannot be taken for a place marker.
    const QRect g = w->geometry();
    return QStringLiteral("%1 %2 %3,%4 %5x%6 shown %7 on %8 [%9]")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
        .arg(g.x())
        .arg(g.y())
        .arg(g.width())
        .arg(g.height())
        .arg(w->isVisibleTo(client))
        .arg(w->isEnabled())
        .arg(content);
}

// The client area's controls bottom to top, and the window's tab circle from its first stop.
struct Snapshot {
    QStringList stacking;
    QStringList tabCircle;
    QString focus;
};

Snapshot Take(CPages& page) {
    QWidget* client = page.ClientArea();
    Snapshot s;
    // Qt keeps child widgets in stacking order, so the list also catches controls made in the
    // wrong order. Direct children only: the inner fields of a compound control are not listed
    // here.
    for (QWidget* w : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        s.stacking << Describe(w, client);
    }
    // Climbs from a widget to the client area's direct child that contains it, so an inner field
    // is described by its control plus its index among that control's children. A widget that does
    // not lie in the client area gets its class name only.
    auto name = [client](QWidget* w) {
        QWidget* owner = w;
        while (owner->parentWidget() != nullptr && owner->parentWidget() != client) {
            owner = owner->parentWidget();
        }
        if (owner->parentWidget() != client) {
            return QStringLiteral("outside: ") + QString::fromLatin1(w->metaObject()->className());
        }
        QString text = Describe(owner, client);
        if (owner != w) {
            text += QStringLiteral(" / field %1").arg(owner->children().indexOf(w));
        }
        return text;
    };
    QWidget* window = page.window();
    // The focus chain is a ring that includes the window, so stopping on the return to it visits
    // each widget once.
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus) {
            s.tabCircle << name(w);
        }
    }
    // The window's own focus widget is remembered even while the window is not active, so this
    // does not depend on the desktop's focus.
    if (QWidget* focus = window->focusWidget()) {
        s.focus = name(focus);
    }
    return s;
}

void ExpectSame(const Snapshot& got, const Snapshot& expected) {
    EXPECT_EQ(got.stacking, expected.stacking);
    EXPECT_EQ(got.tabCircle, expected.tabCircle);
    EXPECT_EQ(got.focus, expected.focus);
}

// Two pages from one users.dat: one made all at once, one as the main window makes it.
class DeferredPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFileBytes("users.dat", SampleRecord().Serialize());
        // Both pages need the file written above, and the flag passed here is what defers the
        // controls; the first test checks that it does.
        whole = MakePageInWindow(false);
        deferred = MakePageInWindow(true);
        ASSERT_NE(whole.page, nullptr);
        ASSERT_NE(deferred.page, nullptr);
    }

    // Declared first, so the directory is in place before SetUp writes users.dat by its relative
    // name, and it outlives both pages.
    TempWorkingDir cwd;
    MessageBoxRecorder boxes;
    PageInWindow whole;
    PageInWindow deferred;
};

TEST_F(DeferredPageTest, LeavesForLaterOnlyWhatLiesBelowTheFirstScreen) {
    EXPECT_FALSE(PageTestController(*whole.page).HasDeferredControls());
    ASSERT_TRUE(PageTestController(*deferred.page).HasDeferredControls());
    const QWidget* client = deferred.page->ClientArea();
    // findChildren only looks at what exists. GetDlgItem would not do here, because asking for a
    // deferred control by its id makes the rest, as the AskedForByItsId case shows.
    const auto made = client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_LT(made.size(), whole.page->ClientArea()->children().size());
    for (const QWidget* w : made) {
        // A control counts by its top edge: one that starts above 720 is made at once even if it
        // reaches further down.
        EXPECT_LT(w->y(), 720) << w->objectName().toStdString();
    }
    // Every channel group lies below it.
    EXPECT_EQ(client->findChild<QWidget*>(QStringLiteral("control1172")), nullptr);
    EXPECT_EQ(client->findChild<QWidget*>(QStringLiteral("control1271")), nullptr);
    // What the first screen shows is the same.
    EXPECT_EQ(deferred.page->grab().toImage(), whole.page->grab().toImage());
}

struct Touch {
    const char* name;
    std::function<void(PageInWindow&)> touch;  // done to both pages
};

class FirstTouchTest : public DeferredPageTest, public ::testing::WithParamInterface<Touch> {};

TEST_P(FirstTouchTest, FindsThePageMadeAtOnce) {
    // Both pages get the same touch, so focus, scroll position and connection change alike and any
    // difference left comes from the deferral.
    for (PageInWindow* p : {&whole, &deferred}) {
        GetParam().touch(*p);
    }
    CPages& page = *deferred.page;
    // Has to come before the exchange and the lookups below, which would make the deferred
    // controls themselves.
    EXPECT_FALSE(PageTestController(page).HasDeferredControls());
    ExpectSame(Take(page), Take(*whole.page));
    // The start values from users.dat, in the controls and through the exchange.
    ASSERT_TRUE(PageTestController(page).UpdateData(true));
    // The sample record gives each channel its own values: index 7 has local port 2007, remote
    // port 3007 and entry 7 of the speed list, so controls bound to the wrong channel show up.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PageTestController(page).Model().m_localPort[size_t(i)], 2000 + i);
        EXPECT_EQ(qobject_cast<QLineEdit*>(page.GetDlgItem(CPages::RemotePortEditId(i)))->text(),
                  QString::number(3000 + i));
        EXPECT_EQ(qobject_cast<QComboBox*>(page.GetDlgItem(CPages::BaudListId(i)))->currentIndex(),
                  i);
        // The buttons follow the connection, so only the ConnectedLook case should find them
        // enabled.
        EXPECT_EQ(page.GetDlgItem(CPages::ChannelButtonId(i, CPages::kSerialKind))->isEnabled(),
                  page.IsConnected());
    }
}

void Wheel(QWidget* target) {
    const QPoint at(10, 10);
    // An angle of -120 is one notch of an ordinary wheel, turned towards the user, which scrolls
    // down.
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &wheel);
}

INSTANTIATE_TEST_SUITE_P(
    Touches, FirstTouchTest,
    ::testing::Values(
        Touch{"AskedForByItsId",
              [](PageInWindow& p) {
                  // The index is from 0, so this is the last channel's field, well below the first
                  // screen.
                  EXPECT_NE(p.page->GetDlgItem(CPages::LocalPortEditId(7)), nullptr);
              }},
        Touch{"ReadByTheExchange",
              [](PageInWindow& p) { EXPECT_TRUE(PageTestController(*p.page).UpdateData(true)); }},
        Touch{"FirstFrameShown",
              [](PageInWindow& p) {
                  EXPECT_TRUE(QTest::qWaitForWindowExposed(p.window.get()));
                  // The window being exposed is not enough: the remaining controls come after the
                  // frame, so the event loop turns until they are there. The page made at once
                  // meets the condition immediately.
                  EXPECT_TRUE(QTest::qWaitFor(
                      [&p] { return !PageTestController(*p.page).HasDeferredControls(); }));
              }},
        Touch{"TabPressed",
              [](PageInWindow& p) {
                  QWidget* target = AddressField(*qobject_cast<CIpAddressCtrl*>(p.page->GetDlgItem(
                                                     CPages::IDC_TARGET_ADDRESS)),
                                                 0);
                  target->setFocus();
                  QTest::keyClick(target, Qt::Key_Tab);
              }},
        Touch{"PressedWithTheMouse",
              [](PageInWindow& p) {
                  QTest::mouseClick(p.page->ClientArea(), Qt::LeftButton, {}, QPoint(3, 3));
              }},
        Touch{"Wheel", [](PageInWindow& p) { Wheel(p.page->ClientArea()); }},
        Touch{"ScrolledTo", [](PageInWindow& p) { p.page->ScrollTo(900); }},
        Touch{"ConnectedLook",
              [](PageInWindow& p) {
                  SendSocketMessage(*p.page, tarnel::WM_SOCK_CONNECTED, Addr("127.0.0.1"));
              }},
        Touch{"PageMadeTaller", [](PageInWindow& p) { p.page->resize(1000, 2000); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Tab pressed first, then connected: Tab walks the same controls, into the channels and round.
TEST_F(DeferredPageTest, TabWalksTheSameControlsAsThePageMadeAtOnce) {
    std::vector<QStringList> walks;
    for (PageInWindow* p : {&whole, &deferred}) {
        // Starts in the last of the address's four fields, so the next Tab leaves the control and
        // has to find what follows it.
        QWidget* start = AddressField(
            *qobject_cast<CIpAddressCtrl*>(p->page->GetDlgItem(CPages::IDC_DEVICE_GATE)), 3);
        if (p == &deferred) {
            EXPECT_TRUE(PageTestController(*p->page)
                            .HasDeferredControls());  // the gate field lies above the fold
        }
        // Made active at once, with no event loop turning meanwhile.
        QApplication::setActiveWindow(p->window.get());
        // Turning the event loop here could show the first frame and make the remaining controls,
        // and then Tab would no longer be what reaches them first.
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Tab);
        SendSocketMessage(*p->page, tarnel::WM_SOCK_CONNECTED, Addr("127.0.0.1"));
        QStringList walk;
        // Each stop is recorded before Tab moves on, so the walk begins with the control that the
        // first Tab reached.
        for (int k = 0; k < 120; ++k) {
            QWidget* focus = p->window->focusWidget();
            ASSERT_NE(focus, nullptr);
            walk << Describe(focus, focus->parentWidget());
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        walks.push_back(walk);
    }
    EXPECT_EQ(walks[1], walks[0]);
    // Two equal walks would prove little if neither got below the first screen, so one channel
    // control must appear in them.
    EXPECT_TRUE(walks[0].join(u'\n').contains(QStringLiteral("control1172")));
}

TEST_F(DeferredPageTest, ShowsWhatThePageMadeAtOnceShowsAtEveryScrollPosition) {
    // The pages are kept from one position to the next, so the later pictures are also taken with
    // whatever the earlier scrolling made.
    for (const int position : {0, 450, 900, 1480}) {
        SCOPED_TRACE(position);
        whole.page->ScrollTo(position);
        deferred.page->ScrollTo(position);
        EXPECT_EQ(deferred.page->grab().toImage(), whole.page->grab().toImage());
    }
    EXPECT_FALSE(PageTestController(*deferred.page).HasDeferredControls());
}

// A page whose first screen reaches the channels leaves nothing for later.
TEST(DeferredPage, ATallFirstScreenMakesEverythingAtOnce) {
    TempWorkingDir cwd;
    NotifyReceiver window;
    auto* page = new CPages;
    // Both settings go in before Create, which decides what to make. Deferral is asked for, yet a
    // first screen 2200 high leaves no control below it.
    page->m_viewHeight = 2200;
    page->m_deferBelowFirstScreen = true;
    ASSERT_TRUE(page->Create(&window));
    EXPECT_FALSE(PageTestController(*page).HasDeferredControls());
}

}  // namespace
