// The IP-address control: typing, moving between fields, clamping and its notification.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "AddressFields.h"
#include "IpAddressCtrl.h"

namespace {

class IpAddress : public ::testing::Test {
  protected:
    QStringList Texts() const {
        QStringList texts;
        for (int i = 0; i < 4; ++i) {
            texts << AddressField(m_ctrl, i)->text();
        }
        return texts;
    }
    CIpAddressCtrl m_ctrl;
};

}  // namespace

TEST_F(IpAddress, TypingAWholeAddressFillsTheFourFields) {
    struct Case {
        const char* keys;
        QStringList fields;
        uint32_t address;
    };
    const Case cases[] = {
        // A third digit moves on by itself, so the dot after it falls into an empty field
        // and is dropped.
        {"192.168.1.200", {"192", "168", "1", "200"}, 0xC0A801C8u},
        {"127.0.0.107", {"127", "0", "0", "107"}, 0x7F00006Bu},
        {"10.1.2.3", {"10", "1", "2", "3"}, 0x0A010203u},
        {"1234", {"123", "4", "", ""}, 0x7B040000u},
        {"300", {"255", "", "", ""}, 0xFF000000u},  // clamped, then on to the next field
        {"256.7", {"255", "7", "", ""}, 0xFF070000u},
        {"1..2", {"1", "2", "", ""}, 0x01020000u},  // dot in an empty field: dropped
        {"a1b", {"1", "", "", ""}, 0x01000000u},    // only digits
        {"1.2.3.4.5", {"1", "2", "3", "45"}, 0x0102032Du},
    };
    for (const Case& c : cases) {
        CIpAddressCtrl ctrl;
        QTest::keyClicks(&ctrl, c.keys);
        QStringList texts;
        for (int i = 0; i < 4; ++i) {
            texts << AddressField(ctrl, i)->text();
        }
        EXPECT_EQ(texts, c.fields) << c.keys;
        EXPECT_EQ(ctrl.GetAddress(), c.address) << c.keys;
    }
}

TEST_F(IpAddress, ArrowsAndBackspaceMoveBetweenFields) {
    m_ctrl.SetAddress(0x01020304);
    QLineEdit* first = AddressField(m_ctrl, 0);
    first->setCursorPosition(0);
    // Right at the end of field 0 goes to the start of field 1.
    QTest::keyClick(&m_ctrl, Qt::Key_Right);  // cursor 0 -> 1 inside field 0
    QTest::keyClick(&m_ctrl, Qt::Key_Right);  // at the end: on to field 1
    QTest::keyClicks(&m_ctrl, "9");
    EXPECT_EQ(Texts(), (QStringList{"1", "92", "3", "4"}));
    // Left at the start of field 1 goes back to the end of field 0.
    QTest::keyClick(&m_ctrl, Qt::Key_Left);
    QTest::keyClick(&m_ctrl, Qt::Key_Left);
    QTest::keyClicks(&m_ctrl, "7");
    EXPECT_EQ(Texts(), (QStringList{"17", "92", "3", "4"}));

    // Backspace empties a field, then goes back from the empty field.
    m_ctrl.ClearAddress();
    QTest::keyClicks(&m_ctrl, "12.3");
    QTest::keyClick(&m_ctrl, Qt::Key_Backspace);  // removes the 3
    EXPECT_EQ(Texts(), (QStringList{"12", "", "", ""}));
    QTest::keyClick(&m_ctrl, Qt::Key_Backspace);  // empty field 1: back to field 0
    QTest::keyClick(&m_ctrl, Qt::Key_Backspace);  // removes the 2
    EXPECT_EQ(Texts(), (QStringList{"1", "", "", ""}));
    // Left at the start of the first field and Right at the end of the last stay put.
    m_ctrl.SetAddress(0x01020304);
    AddressField(m_ctrl, 0)->setCursorPosition(0);
    QTest::keyClick(&m_ctrl, Qt::Key_Left);
    QTest::keyClicks(&m_ctrl, "5");
    EXPECT_EQ(Texts(), (QStringList{"51", "2", "3", "4"}));
}

TEST_F(IpAddress, BlankFieldsCountAsZero) {
    EXPECT_TRUE(m_ctrl.IsBlank());
    EXPECT_EQ(m_ctrl.GetAddress(), 0u);
    m_ctrl.SetAddress(0xC0A801C8);
    EXPECT_EQ(Texts(), (QStringList{"192", "168", "1", "200"}));
    EXPECT_FALSE(m_ctrl.IsBlank());
    AddressField(m_ctrl, 2)->clear();
    EXPECT_EQ(m_ctrl.GetAddress(), 0xC0A800C8u);
    m_ctrl.ClearAddress();
    EXPECT_TRUE(m_ctrl.IsBlank());
    m_ctrl.SetAddress(0);
    EXPECT_EQ(Texts(), (QStringList{"0", "0", "0", "0"}));
    EXPECT_FALSE(m_ctrl.IsBlank());
}

TEST_F(IpAddress, OnlyUserEditsNotify) {
    QSignalSpy spy(&m_ctrl, &CIpAddressCtrl::fieldChanged);
    m_ctrl.SetAddress(0x7F000001);
    m_ctrl.ClearAddress();
    m_ctrl.SetAddress(0x01020304);
    EXPECT_EQ(spy.count(), 0);

    m_ctrl.ClearAddress();
    QTest::keyClicks(&m_ctrl, "12.3");
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0), (QList<QVariant>{0, 1}));
    EXPECT_EQ(spy.at(1), (QList<QVariant>{0, 12}));
    EXPECT_EQ(spy.at(2), (QList<QVariant>{1, 3}));
    // "3" becomes "39", then "399", clamped to 255, which moves on to field 2.
    QTest::keyClicks(&m_ctrl, "999");
    ASSERT_EQ(spy.count(), 6);
    EXPECT_EQ(spy.at(3), (QList<QVariant>{1, 39}));
    EXPECT_EQ(spy.at(4), (QList<QVariant>{1, 255}));
    EXPECT_EQ(spy.at(5), (QList<QVariant>{2, 9}));
}

TEST_F(IpAddress, SettingTheAddressFromTheNotificationKeepsTyping) {
    // As the page does: every change goes through the model and back into the control.
    CIpAddressCtrl follower;
    QObject::connect(&m_ctrl, &CIpAddressCtrl::fieldChanged, &m_ctrl, [&] {
        const uint32_t address = m_ctrl.GetAddress();
        m_ctrl.SetAddress(address);
        follower.SetAddress(address);
    });
    QTest::keyClicks(&m_ctrl, "192.168.1.20");
    EXPECT_EQ(m_ctrl.GetAddress(), 0xC0A80114u);
    EXPECT_EQ(follower.GetAddress(), 0xC0A80114u);
    EXPECT_EQ(Texts(), (QStringList{"192", "168", "1", "20"}));
    QTest::keyClicks(&m_ctrl, "5");
    EXPECT_EQ(follower.GetAddress(), 0xC0A801CDu);
}

TEST_F(IpAddress, DisabledControlDisablesItsFields) {
    m_ctrl.setEnabled(false);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(AddressField(m_ctrl, i)->isEnabled());
    }
    EXPECT_EQ(AddressField(m_ctrl, 4), nullptr);
    m_ctrl.setEnabled(true);
    EXPECT_TRUE(AddressField(m_ctrl, 3)->isEnabled());
    // One tab stop: the control hands its focus to the first field.
    EXPECT_EQ(m_ctrl.focusProxy(), AddressField(m_ctrl, 0));
}

TEST(IpAddressFocus, OneTabStopAndTheFocusFollowsTheFields) {
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* ctrl = new CIpAddressCtrl(&window);
    auto* after = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    ASSERT_TRUE(before->hasFocus());
    // Keys go wherever the focus is, as the operator's do.
    auto type = [](const char* keys) {
        for (const char* k = keys; *k; ++k) {
            QTest::keyClick(QApplication::focusWidget(), *k);
        }
    };
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_TRUE(AddressField(*ctrl, 0)->hasFocus());
    type("10.200.3");
    EXPECT_TRUE(AddressField(*ctrl, 2)->hasFocus());
    EXPECT_EQ(ctrl->GetAddress(), 0x0AC80300u);
    // Tab leaves the control from any field; Shift+Tab from the next control comes back in.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    QTest::keyClick(after, Qt::Key_Backtab);
    EXPECT_TRUE(AddressField(*ctrl, 0)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_TRUE(before->hasFocus());
}

// A key the field leaves to its parents reaches the field once and the parents once, whether it
// is typed into the field or sent to the control.
TEST(IpAddressKeys, UnhandledKeyReachesTheFieldAndTheParentOnce) {
    struct Parent : QWidget {
        int returns = 0;
        void keyPressEvent(QKeyEvent* e) override {
            returns += e->key() == Qt::Key_Return;
            e->accept();
        }
    };
    Parent parent;
    auto* ctrl = new CIpAddressCtrl(&parent);
    int fieldReturns = 0;
    for (int i = 0; i < 4; ++i) {
        QObject::connect(AddressField(*ctrl, i), &QLineEdit::returnPressed,
                         [&] { ++fieldReturns; });
    }
    QTest::keyClick(AddressField(*ctrl, 1), Qt::Key_Return);
    EXPECT_EQ(fieldReturns, 1);
    EXPECT_EQ(parent.returns, 1);
    QTest::keyClick(ctrl, Qt::Key_Return);
    EXPECT_EQ(fieldReturns, 2);
    EXPECT_EQ(parent.returns, 2);
}
