// The page without a device: start-up, the history file, the control exchange, MAC parsing,
// the serial list checks, the status line and the log pane.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "AddressFields.h"
#include "ColorBtnFace.h"
#include "FileSizeLimit.h"
#include "MessageHook.h"
#include "PageTestSupport.h"
#include "config/Address.h"
#include "link/MySoc.h"
#include "model/ActivityLog.h"
#include "storage/DeviceConfigImage.h"

using namespace page_test;
using tarnel::DeviceConfigImage;
using tarnel::ToNetworkField;

namespace {

class PageWidgetTest : public PageFixture {};

// Also serves as the check that a file was refused: a page that took nothing from users.dat must
// show exactly these values. Ports count up from 10001 by channel index, so index 7 shows 10008,
// local and remote alike.
void ExpectDefaults(PageFixture& t) {
    EXPECT_EQ(t.Ip(CPages::IDC_TARGET_ADDRESS)->GetAddress(), Addr("192.168.1.200"));
    EXPECT_EQ(t.Ip(CPages::IDC_DEVICE_IP)->GetAddress(), Addr("192.168.1.200"));
    EXPECT_EQ(t.Ip(CPages::IDC_DEVICE_MASK)->GetAddress(), Addr("255.255.255.0"));
    EXPECT_EQ(t.Ip(CPages::IDC_DEVICE_GATE)->GetAddress(), Addr("192.168.1.1"));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(t.Edit(CPages::LocalPortEditId(i))->text(), QString::number(10001 + i));
        EXPECT_EQ(t.Edit(CPages::RemotePortEditId(i))->text(), QString::number(10001 + i));
        EXPECT_EQ(t.Ip(CPages::RemoteIpId(i))->GetAddress(), Addr("192.168.1.222"));
        EXPECT_EQ(t.List(CPages::BaudListId(i))->currentText(), "9600");
        EXPECT_EQ(t.List(CPages::DataBitsListId(i))->currentText(), "8");
        EXPECT_EQ(t.List(CPages::ParityListId(i))->currentText(), "无校验");
        EXPECT_EQ(t.List(CPages::StopBitsListId(i))->currentText(), "1");
    }
    EXPECT_EQ(t.Edit(CPages::IDC_MAC)->text(), "");
}

}  // namespace

TEST_F(PageWidgetTest, FirstStartWithoutHistoryShowsDefaultsAndTheDisconnectedLook) {
    CreatePage();
    ExpectDefaults(*this);
    // Walks the whole id range, so every id between the two ends must belong to a control;
    // Item(id) is dereferenced without a check. Exactly one control of the range, the target
    // address, may be enabled before a connection exists.
    for (int id = CPages::IDC_FIRST_SWITCHED; id <= CPages::IDC_LAST_SWITCHED; ++id) {
        EXPECT_EQ(Item(id)->isEnabled(), id == CPages::IDC_TARGET_ADDRESS) << id;
    }
    EXPECT_TRUE(Item(CPages::IDC_CONNECT)->isEnabled());
    EXPECT_TRUE(Item(CPages::IDC_LOG)->isEnabled());
    EXPECT_TRUE(Item(CPages::IDC_STATUS)->isEnabled());
    EXPECT_EQ(Caption(CPages::IDC_CONNECT), "连接");
    EXPECT_EQ(PageTestController(*page).NotifyWindow(), window.get());
    EXPECT_EQ(page->parentWidget(), window.get());
    EXPECT_FALSE(page->isWindow());
    EXPECT_TRUE(boxes->texts.isEmpty());
}

TEST_F(PageWidgetTest, ColourButtonsAreAttachedWithTheirSchemes) {
    CreatePage();
    // Reference buttons supply the expected colours, so the test holds no colour numbers of its
    // own and follows a change of a scheme. A button on which no scheme was set stands for the
    // blue look.
    CColorBtn blue, green, gold;
    green.SetGreenScheme();
    gold.SetGoldScheme();
    std::vector<int> ids = {CPages::IDC_CONNECT,       CPages::IDC_MODIFY_IP,
                            CPages::IDC_QUERY_MAC,     CPages::IDC_MODIFY_MAC,
                            CPages::IDC_QUERY_CURRENT, CPages::IDC_QUERY_HISTORY,
                            CPages::IDC_LOAD_HISTORY,  CPages::IDC_CONFIRM};
    // ButtonIds must give the same ids in the same order: eight page buttons, then four per
    // channel, channel by channel, then the MAC clock button, which makes 8 + 32 + 1 = 41.
    for (int i = 0; i < 8; ++i) {
        for (const int kind : {CPages::kLocalPortKind, CPages::kRemotePortKind,
                               CPages::kRemoteIpKind, CPages::kSerialKind}) {
            ids.push_back(CPages::ChannelButtonId(i, kind));
        }
    }
    ids.push_back(CPages::IDC_MAC_FROM_TIME);
    const auto listed = CPages::ButtonIds();
    ASSERT_EQ(std::vector<int>(listed.begin(), listed.end()), ids);
    for (size_t k = 0; k < ids.size(); ++k) {
        const int id = ids[k];
        auto* button = qobject_cast<CColorBtn*>(Item(id));
        ASSERT_NE(button, nullptr) << k;
        EXPECT_TRUE(ShowsItsFace(*button)) << k;
        const CColorBtn& expected = id == CPages::IDC_CONNECT   ? green
                                    : id == CPages::IDC_CONFIRM ? gold
                                                                : blue;
        EXPECT_EQ(button->m_red, expected.m_red) << k;
        EXPECT_EQ(button->m_green, expected.m_green) << k;
        EXPECT_EQ(button->m_blue, expected.m_blue) << k;
    }
    // If two schemes had equal colours, the comparisons above would pass for a button with the
    // wrong scheme; differing reds rule that out.
    EXPECT_NE(green.m_red, blue.m_red);
    EXPECT_NE(gold.m_red, blue.m_red);
}

TEST_F(PageWidgetTest, StartWithAValidRecordShowsIt) {
    WriteFileBytes("users.dat", SampleRecord().Serialize());
    CreatePage();
    EXPECT_EQ(Ip(CPages::IDC_TARGET_ADDRESS)->GetAddress(), Addr("10.0.0.7"));
    EXPECT_EQ(Ip(CPages::IDC_DEVICE_IP)->GetAddress(), Addr("10.0.0.7"));
    EXPECT_EQ(Ip(CPages::IDC_DEVICE_MASK)->GetAddress(), Addr("255.255.0.0"));
    EXPECT_EQ(Ip(CPages::IDC_DEVICE_GATE)->GetAddress(), Addr("10.0.0.1"));
    // Expected texts follow the sample record by channel index. Index 5, for example, has 38400
    // baud, 8 data bits because 5 is odd, and the third parity text because 5 % 3 is 2.
    static const char* kRates[8] = {"1200",  "2400",  "4800",  "9600",
                                    "19200", "38400", "57600", "115200"};
    static const char* kParity[3] = {"无校验", "奇校验", "偶校验"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Edit(CPages::LocalPortEditId(i))->text(), QString::number(2000 + i));
        EXPECT_EQ(Edit(CPages::RemotePortEditId(i))->text(), QString::number(3000 + i));
        // The last part of the address is the channel number, not its index: index 7 expects
        // 10.1.1.8.
        EXPECT_EQ(Ip(CPages::RemoteIpId(i))->GetAddress(),
                  tarnel::HostAddress(10, 1, 1, uint8_t(i + 1)));
        EXPECT_EQ(List(CPages::BaudListId(i))->currentText(), kRates[i]);
        EXPECT_EQ(List(CPages::DataBitsListId(i))->currentText(), i % 2 == 0 ? "7" : "8");
        EXPECT_EQ(List(CPages::ParityListId(i))->currentText(), kParity[i % 3]);
        EXPECT_EQ(List(CPages::StopBitsListId(i))->currentText(), i % 2 == 0 ? "2" : "1");
    }
    // The MAC is not taken from the record.
    EXPECT_EQ(Edit(CPages::IDC_MAC)->text(), "");
}

TEST_F(PageWidgetTest, OutOfRangeRecordValuesFallBackPerList) {
    DeviceConfigImage h = SampleRecord();
    // Each list of channel 4 gets a value it has no entry for. Channel 5 gets a negative parity in
    // place of the sample's 1, so the text expected for it below can come only from the fallback.
    h.baudRate[3] = 300;
    h.dataBits[3] = 0;
    h.parity[3] = 5;
    h.stopBits[3] = 0;
    h.parity[4] = -1;
    WriteFileBytes("users.dat", h.Serialize());
    CreatePage();
    EXPECT_EQ(List(CPages::BaudListId(3))->currentText(), "9600");
    EXPECT_EQ(List(CPages::DataBitsListId(3))->currentText(), "8");
    EXPECT_EQ(List(CPages::ParityListId(3))->currentText(), "无校验");
    // The stop-bits list falls back to "2", although a page without a record starts with "1". The
    // fallback for an unknown value and the start-up default are separate things here.
    EXPECT_EQ(List(CPages::StopBitsListId(3))->currentText(), "2");
    EXPECT_EQ(List(CPages::ParityListId(4))->currentText(), "无校验");
}

// A file shorter than a record counts as missing; of a longer one the first 284 bytes count.
class HistoryLengthTest : public PageFixture, public ::testing::WithParamInterface<int> {};

TEST_P(HistoryLengthTest, LoadsOrRefusesByLength) {
    const int length = GetParam();
    QByteArray bytes = SampleRecord().Serialize();
    // Short lengths cut the record and long ones pad it: 300 gives the 284 record bytes and 16
    // filler bytes. The filler is not zero, so it would show if it leaked into the image compared
    // below.
    bytes = length <= bytes.size() ? bytes.left(length) : bytes + QByteArray(length - 284, '\x7F');
    WriteFileBytes("users.dat", bytes);
    CreatePage();
    if (length < 284) {
        ExpectDefaults(*this);
        // The bytes that were read stay in the image, zeros after them.
        const QByteArray image = Model().m_historyImage.Serialize();
        // A refused file still leaves its bytes in the model's image. With 100 bytes read, the
        // image holds those 100 and then 184 zeros.
        EXPECT_EQ(image.left(length), bytes);
        EXPECT_EQ(image.mid(length), QByteArray(284 - length, '\0'));
        // The query must refuse the short file as well, with the same words as for no file at all,
        // even though part of the record sits in the image.
        Press(CPages::IDC_QUERY_HISTORY);
        EXPECT_EQ(Status(), "没有历史记录信息");
    } else {
        EXPECT_EQ(Ip(CPages::IDC_TARGET_ADDRESS)->GetAddress(), Addr("10.0.0.7"));
        EXPECT_EQ(Edit(CPages::LocalPortEditId(7))->text(), "2007");
        EXPECT_EQ(Model().m_historyImage, SampleRecord());
    }
    // Whatever length was found at the start, the save on exit leaves a file of exactly one
    // record.
    page->OnDestroy();
    EXPECT_EQ(ReadFileBytes("users.dat").size(), 284);
}

// 283 and 284 are the two sides of the limit; 0 covers a file that exists but is empty.
INSTANTIATE_TEST_SUITE_P(Lengths, HistoryLengthTest, ::testing::Values(0, 100, 283, 284, 300));

TEST_F(PageWidgetTest, ADirectoryNamedLikeTheRecordCountsAsMissing) {
    // The relative name lands in the fixture's temporary directory, and it has to exist before the
    // page looks for its record.
    ASSERT_TRUE(QDir().mkdir("users.dat"));
    CreatePage();
    ExpectDefaults(*this);
    page->OnDestroy();  // cannot replace a directory: nothing shown, nothing broken
    EXPECT_TRUE(QFileInfo("users.dat").isDir());
}

TEST_F(PageWidgetTest, SaveWritesTheRecordFromTheControls) {
    CreatePage();
    // Lists and edits are addressed by index from 0, while the notes at the line ends count
    // channels from 1. Each change goes to a different channel, so a value written to the wrong
    // slot shows up.
    List(CPages::BaudListId(1))->setCurrentIndex(6);      // channel 2 "57600"
    List(CPages::DataBitsListId(2))->setCurrentIndex(0);  // channel 3 "7"
    List(CPages::ParityListId(3))->setCurrentIndex(2);    // channel 4 "偶校验"
    List(CPages::StopBitsListId(4))->setCurrentIndex(1);  // channel 5 "2"
    List(CPages::BaudListId(6))->setCurrentIndex(-1);  // channel 7 without selection: the defaults
    List(CPages::DataBitsListId(6))->setCurrentIndex(-1);
    List(CPages::ParityListId(6))->setCurrentIndex(-1);
    List(CPages::StopBitsListId(6))->setCurrentIndex(-1);
    // The save reads ports more leniently than the exchange. It takes the leading number, so
    // "8001abc" gives 8001, and replaces an empty, zero or negative value by a substitute that
    // depends on the channel: 100 and 101 for the first two local ports, 117 for the eighth remote
    // one. There is no upper limit, so 70000 stays.
    Edit(CPages::LocalPortEditId(0))->setText("");         // channel 1 local: 100
    Edit(CPages::RemotePortEditId(7))->setText("0");       // channel 8 remote: 117
    Edit(CPages::LocalPortEditId(1))->setText("-5");       // channel 2 local: 101
    Edit(CPages::LocalPortEditId(2))->setText("8001abc");  // channel 3 local: 8001
    Edit(CPages::RemotePortEditId(3))->setText("70000");   // channel 4 remote: kept as it is
    Ip(CPages::RemoteIpId(0))->SetAddress(Addr("192.168.1.222"));
    page->OnDestroy();

    // The exchange stopped at the empty edit with the prompt; the record is still written.
    EXPECT_EQ(boxes->texts, QStringList{kIntegerPromptText});
    const QByteArray file = ReadFileBytes("users.dat");
    ASSERT_EQ(file.size(), 284);
    const DeviceConfigImage h = DeviceConfigImage::Deserialize(file);
    // Addresses are checked as raw bytes because their order in the file matters: network order
    // puts C0 first for 192.168.1.200. Comparing through Deserialize alone would not notice if
    // writing and reading swapped the bytes in the same way.
    EXPECT_EQ(file.mid(8, 4), Hex("C0 A8 01 C8"));
    EXPECT_EQ(file.mid(12, 4), Hex("FF FF FF 00"));
    EXPECT_EQ(file.mid(16, 4), Hex("C0 A8 01 01"));
    EXPECT_EQ(file.mid(124, 4), Hex("C0 A8 01 DE"));
    // Integers lie in the file with the low byte first, unlike the addresses: 80 25 00 00 is
    // 0x2580, which is 9600. The eight remote addresses begin at 124 and take 32 bytes, so the
    // baud rates begin at 156 and index 3 lies 12 bytes further.
    EXPECT_EQ(file.mid(156 + 12, 4), Hex("80 25 00 00"));  // channel 4 baud 9600
    EXPECT_EQ(h.baudRate[1], 57600);
    EXPECT_EQ(h.dataBits[2], 7);
    EXPECT_EQ(h.parity[3], 2);
    EXPECT_EQ(h.stopBits[4], 2);
    EXPECT_EQ(h.baudRate[6], 9600);
    EXPECT_EQ(h.dataBits[6], 8);
    EXPECT_EQ(h.parity[6], 0);
    EXPECT_EQ(h.stopBits[6], 1);
    EXPECT_EQ(h.localPort[0], 100);
    EXPECT_EQ(h.remotePort[7], 117);
    EXPECT_EQ(h.localPort[1], 101);
    EXPECT_EQ(h.localPort[2], 8001);
    EXPECT_EQ(h.remotePort[3], 70000);
    EXPECT_EQ(h.localPort[7], 10008);
    // A record the tool made itself holds zeros where nothing of the page goes.
    EXPECT_EQ(file.left(8), QByteArray(8, '\0'));
    EXPECT_EQ(file.mid(20, 8), QByteArray(8, '\0'));
    EXPECT_EQ(file.mid(28, 32), QByteArray(32, '\0'));

    // The next start shows the record.
    DestroyPage();
    CreatePage();
    EXPECT_EQ(List(CPages::BaudListId(1))->currentText(), "57600");
    // The substitute written for the empty edit is now an ordinary stored port, so the new page
    // shows 100 and not the default 10001.
    EXPECT_EQ(Edit(CPages::LocalPortEditId(0))->text(), "100");
    EXPECT_EQ(Edit(CPages::LocalPortEditId(2))->text(), "8001");
}

TEST_F(PageWidgetTest, SaveKeepsTheFieldsOfTheLastRead) {
    // Nothing is edited between load and save, so any difference in the whole-record comparison
    // below comes from the page itself.
    const DeviceConfigImage record = SampleRecord();
    WriteFileBytes("users.dat", record.Serialize());
    CreatePage();
    page->OnDestroy();
    const DeviceConfigImage h = DeviceConfigImage::Deserialize(ReadFileBytes("users.dat"));
    EXPECT_EQ(h, record);  // every field round-trips through the page
}

// The old record survives a save that cannot be completed, and the confirm says so.
TEST_F(PageWidgetTest, AFailedSaveKeepsThePreviousRecord) {
    const QByteArray old = SampleRecord().Serialize();
    WriteFileBytes("users.dat", old);
    CreatePage();
    // The new port differs from the sample's 2000, which lets the last check tell a completed save
    // from the old record.
    Edit(CPages::LocalPortEditId(0))->setText("4242");

    // Files may not grow past 100 bytes while the record is written.
    {
        // The limit holds only within this block, so the second confirm can write again. A record
        // needs 284 bytes and 100 are allowed, so the write breaks off part way. Without the armed
        // check, a limit that did not take hold would let the save succeed and the test would
        // examine the wrong case.
        const FileSizeLimit full(100);
        ASSERT_TRUE(full.armed());
        Press(CPages::IDC_CONFIRM);
    }

    EXPECT_EQ(Status(), "历史记录保存失败");
    EXPECT_EQ(ReadFileBytes("users.dat"), old);
    // Confirming again shows that the failed attempt left nothing behind that blocks a later save,
    // and that the typed port was not lost.
    Press(CPages::IDC_CONFIRM);
    EXPECT_EQ(DeviceConfigImage::Deserialize(ReadFileBytes("users.dat")).localPort[0], 4242);
}

// ---- the exchange ----

struct IntegerCase {
    const char* text;
    bool accepted;
    // Compared only when the text is accepted; the refused cases carry 0 as a filler.
    int value;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in its
// messages, so it has to stay in the namespace of the type. Without it the struct would be printed
// as raw bytes.
void PrintTo(const IntegerCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class IntegerExchangeTest : public PageFixture,
                            public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(IntegerExchangeTest, ParsesStrictly) {
    const IntegerCase c = GetParam();
    CreatePage();
    Edit(CPages::LocalPortEditId(2))
        ->setEnabled(true);  // as while connected, when the exchange runs
    Edit(CPages::LocalPortEditId(2))->setText(QString::fromUtf8(c.text));  // channel 3 local
    Edit(CPages::RemotePortEditId(2))->setText("555");                     // later in the exchange
    // The exchange takes the ports in a fixed order, and this edit comes before the one under
    // test. Its value must reach the model in both outcomes, because a refusal does not undo what
    // was already stored.
    Edit(CPages::LocalPortEditId(1))->setText("4444");  // earlier in the exchange
    EXPECT_EQ(PageTestController(*page).UpdateData(true), c.accepted);
    EXPECT_EQ(Model().m_localPort[1], 4444);
    if (c.accepted) {
        EXPECT_EQ(Model().m_localPort[2], c.value);
        EXPECT_EQ(Model().m_remotePort[2], 555);
        EXPECT_TRUE(boxes->texts.isEmpty());
    } else {
        // The exchange stops at the refused edit: that port and the later one keep their start
        // value, 10001 + 2 = 10003, and the 555 never arrives.
        EXPECT_EQ(Model().m_localPort[2], 10003);
        EXPECT_EQ(Model().m_remotePort[2], 10003);
        EXPECT_EQ(boxes->texts, QStringList{"请输入一个整数。"});
        // The cursor goes to the edit that was refused, which works only because the edit was
        // enabled above; Qt gives no focus to a disabled widget. Asking the window for its focus
        // widget keeps the check independent of whether the window is active.
        EXPECT_EQ(window->focusWidget(), Edit(CPages::LocalPortEditId(2)));
    }
}

// Only the form of the number is judged, not whether it is a usable port, so -3, 0 and 70000 pass.
// Blanks and tabs around the number and a leading sign are allowed; a gap inside, trailing
// letters, a hex prefix or a lone sign are not. The last case holds full-width digits, which are
// refused although Unicode counts them as digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerExchangeTest,
    ::testing::Values(IntegerCase{"8001", true, 8001}, IntegerCase{"  42 ", true, 42},
                      IntegerCase{"\t+7", true, 7}, IntegerCase{"-3", true, -3},
                      IntegerCase{"70000", true, 70000}, IntegerCase{"0", true, 0},
                      IntegerCase{"", false, 0}, IntegerCase{"abc", false, 0},
                      IntegerCase{"8001abc", false, 0}, IntegerCase{"4 2", false, 0},
                      IntegerCase{"0x10", false, 0}, IntegerCase{"+", false, 0},
                      IntegerCase{"１２", false, 0}));

TEST_F(PageWidgetTest, ModelToControlsOverwritesEveryBoundControl) {
    CreatePage();
    Model().m_strMac = "04-12-34-56-78-9A";
    Model().m_localPort[7] = 65535;
    Model().m_remoteIp[4] = Addr("1.2.3.4");
    Model().m_deviceGate = Addr("9.9.9.9");
    // Text that was typed but never taken into the model is lost in this direction: the edit goes
    // back to the model's 10002.
    Edit(CPages::LocalPortEditId(1))->setText("typed");
    PageTestController(*page).UpdateData(false);
    EXPECT_EQ(Edit(CPages::IDC_MAC)->text(), "04-12-34-56-78-9A");
    EXPECT_EQ(Edit(CPages::LocalPortEditId(7))->text(), "65535");
    EXPECT_EQ(Ip(CPages::RemoteIpId(4))->GetAddress(), Addr("1.2.3.4"));
    EXPECT_EQ(Ip(CPages::IDC_DEVICE_GATE)->GetAddress(), Addr("9.9.9.9"));
    EXPECT_EQ(Edit(CPages::LocalPortEditId(1))->text(), "10002");
}

TEST_F(PageWidgetTest, TypingTheTargetAddressCopiesItIntoTheDeviceIp) {
    CreatePage();
    QLineEdit* last = AddressField(*Ip(CPages::IDC_TARGET_ADDRESS), 3);
    last->setFocus();
    // Selecting the old 200 makes the typed digit replace it; otherwise the 7 would be added to
    // the digits already there. The key goes through the real field so that the page reacts as it
    // does to an operator, without a call to the exchange.
    last->selectAll();
    QTest::keyClicks(last, "7");
    EXPECT_EQ(Ip(CPages::IDC_TARGET_ADDRESS)->GetAddress(), Addr("192.168.1.7"));
    EXPECT_EQ(Ip(CPages::IDC_DEVICE_IP)->GetAddress(), Addr("192.168.1.7"));
    EXPECT_EQ(Model().m_deviceIp, Addr("192.168.1.7"));
    EXPECT_EQ(Model().m_targetAddress, Addr("192.168.1.7"));
}

TEST_F(PageWidgetTest, EnterAndEscapeDoNothing) {
    CreatePage();
    // Qt passes a key press that a widget ignores on to its parent. The page, an edit in it and a
    // field inside an address control are therefore tried separately, as the key travels a
    // different way from each.
    for (QWidget* target :
         {static_cast<QWidget*>(page), static_cast<QWidget*>(Edit(CPages::IDC_MAC)),
          static_cast<QWidget*>(AddressField(*Ip(CPages::IDC_TARGET_ADDRESS), 0))}) {
        QTest::keyClick(target, Qt::Key_Escape);
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
    }
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(window->keyPresses, 0);  // never handed on to the main window
    EXPECT_EQ(Status(), "");
}

// ---- MAC text ----

struct MacCase {
    const char* text;
    bool accepted;
    // Expected in the refused cases too, because a refusal can come after the bytes were written.
    std::array<uint8_t, 6> bytes;
};

void PrintTo(const MacCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ParseMacTextTest : public ::testing::TestWithParam<MacCase> {};

TEST_P(ParseMacTextTest, ReadsTheSixSlices) {
    const MacCase c = GetParam();
    // The filler 0xEE tells a byte that was never written from one that was parsed as zero.
    std::array<uint8_t, 6> bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(PageTestController::ParseMacText(QString::fromUtf8(c.text), bytes), c.accepted);
    EXPECT_EQ(bytes, c.bytes);
}

// Each byte is read as a hex number that ends at the first character that does not fit: "5G" gives
// 0x05, " 8" gives 0x08 and "-4" wraps to 0xFC. The separators are not checked. The sixth byte
// comes from the end of the text, so a seventh group replaces it and 0x77 wins over 0xF3. A first
// byte of zero is refused with all six bytes filled in, while a text that is too short leaves the
// array untouched. An odd first byte such as 0x51 passes here and is stopped only by the button's
// handler.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseMacTextTest,
    ::testing::Values(MacCase{"50-6B-02-0D-A1-F3", true, {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3}},
                      MacCase{"50:6B:02:0D:A1:F3", true, {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3}},
                      MacCase{"50-6b-02-0d-a1-f3", true, {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3}},
                      MacCase{"50-6B-02-0D-A1-F3-77", true, {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0x77}},
                      MacCase{"51-6B-02-0D-A1-F3", true, {0x51, 0x6B, 0x02, 0x0D, 0xA1, 0xF3}},
                      MacCase{"5G-6B-02-0D-A1-F3", true, {0x05, 0x6B, 0x02, 0x0D, 0xA1, 0xF3}},
                      MacCase{" 8-6B-02-0D-A1-F3", true, {0x08, 0x6B, 0x02, 0x0D, 0xA1, 0xF3}},
                      MacCase{"-4-6B-02-0D-A1-F3", true, {0xFC, 0x6B, 0x02, 0x0D, 0xA1, 0xF3}},
                      MacCase{"G0-6B-02-0D-A1-F3", false, {0x00, 0x6B, 0x02, 0x0D, 0xA1, 0xF3}},
                      MacCase{"00-11-22-33-44-55", false, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      MacCase{"50-6B-02-0D-A1", false, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
                      MacCase{"", false, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}}));

struct MacCheckCase {
    const char* text;
    const char* status;
};

void PrintTo(const MacCheckCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ModifyMacCheckTest : public PageFixture,
                           public ::testing::WithParamInterface<MacCheckCase> {};

TEST_P(ModifyMacCheckTest, ShowsTheCheckText) {
    CreatePage();
    Edit(CPages::IDC_MAC)->setText(QString::fromUtf8(GetParam().text));
    Press(CPages::IDC_MODIFY_MAC);
    EXPECT_EQ(Status(), QString::fromUtf8(GetParam().status));
    // The exchange runs before the check, so the model holds even a text that was refused.
    EXPECT_EQ(Model().m_strMac, QString::fromUtf8(GetParam().text));
}

// The parser's refusal comes before the test for divisibility by 4. "5G" is read as 5, and 5 % 4
// is 1, so it gets the divisibility text; "G0" is read as 0, which 4 would divide, but the parser
// has already refused it as a wrong input.
INSTANTIATE_TEST_SUITE_P(
    Texts, ModifyMacCheckTest,
    ::testing::Values(MacCheckCase{"51-6B-02-0D-A1-F3", "MAC地址第一个字段应整除4"},
                      MacCheckCase{"5G-6B-02-0D-A1-F3", "MAC地址第一个字段应整除4"},
                      MacCheckCase{"G0-6B-02-0D-A1-F3", "MAC地址输入有误"},
                      MacCheckCase{"00-11-22-33-44-55", "MAC地址输入有误"},
                      MacCheckCase{"50-6B-02-0D-A1", "MAC地址输入有误"}));

TEST_F(PageWidgetTest, MacFromTimeWritesTheClockIntoTheEdit) {
    CreatePage();
    Edit(CPages::LocalPortEditId(1))->setText("typed");
    // Repeats the rule for the text: a fixed 04, then month, day, hour, minute and second in
    // UTC+8, two decimal digits each. On 5 March at 14:07:09 that is 04-03-05-14-07-09.
    auto expected = [] {
        const QDateTime t = tarnel::GetUtc8Time();
        return QString::asprintf("04-%02d-%02d-%02d-%02d-%02d", t.date().month(), t.date().day(),
                                 t.time().hour(), t.time().minute(), t.time().second());
    };
    // The clock may move on to the next second while the handler runs, so the expected text is
    // taken before and after the press and either one is accepted.
    const QString before = expected();
    Press(CPages::IDC_MAC_FROM_TIME);
    const QString after = expected();
    const QString shown = Edit(CPages::IDC_MAC)->text();
    EXPECT_TRUE(shown == before || shown == after) << shown.toStdString();
    EXPECT_EQ(Model().m_strMac, shown);
    EXPECT_EQ(Edit(CPages::LocalPortEditId(1))->text(),
              "10002");  // every bound control is rewritten
    // The clock text must pass the page's own parser. Its decimal pairs are read as hex there, and
    // the leading 04 is neither zero nor indivisible by 4, so the modify button would accept it as
    // well.
    std::array<uint8_t, 6> bytes{};
    EXPECT_TRUE(PageTestController::ParseMacText(shown, bytes));
    EXPECT_EQ(bytes[0], 4);
}

// ---- serial list checks ----

struct SerialCheckCase {
    // Position in the lists array of the test below, which has to keep this order.
    int emptyList;  // 0 baud, 1 data bits, 2 parity, 3 stop bits
    // Null when this case must open no message box; the status field works the same way for the
    // status line.
    const char* box;
    const char* status;
};

void PrintTo(const SerialCheckCase& c, std::ostream* os) {
    *os << "list " << c.emptyList;
}

class SerialCheckTest : public PageFixture,
                        public ::testing::WithParamInterface<SerialCheckCase> {};

TEST_P(SerialCheckTest, StopsAtTheFirstListWithoutSelection) {
    const SerialCheckCase c = GetParam();
    CreatePage();
    const int channel = 5;  // index 5, channel 6
    const int lists[] = {CPages::BaudListId(channel), CPages::DataBitsListId(channel),
                         CPages::ParityListId(channel), CPages::StopBitsListId(channel)};
    // All four lists get a selection first, so the one cleared afterwards is the only reason to
    // stop.
    List(lists[0])->setCurrentIndex(7);
    List(lists[1])->setCurrentIndex(0);
    List(lists[2])->setCurrentIndex(1);
    List(lists[3])->setCurrentIndex(1);
    List(lists[c.emptyList])->setCurrentIndex(-1);
    Press(CPages::ChannelButtonId(5, CPages::kSerialKind));

    EXPECT_EQ(boxes->texts, c.box ? QStringList{QString::fromUtf8(c.box)} : QStringList{});
    EXPECT_EQ(Status(), c.status ? QString::fromUtf8(c.status) : QString());
    // Each member is stored as soon as its own list passed.
    EXPECT_EQ(Model().m_baudIndex[channel], c.emptyList > 0 ? 8 : 0);
    EXPECT_EQ(Model().m_dataBitsIndex[channel], 0);
    EXPECT_EQ(Model().m_parityIndex[channel], c.emptyList > 2 ? 1 : 0);
    // Stop bits are checked last, so in all four cases the handler ends before storing them, and
    // the selected 1 never reaches the model.
    EXPECT_EQ(Model().m_stopBitsIndex[channel], 0);
    EXPECT_EQ(Model().m_baudIndex[4], 0);  // no other channel touched
}

// The way of reporting depends on the list: baud rate and data bits open a message box and leave
// the status line empty, parity and stop bits use the status line and open no box.
INSTANTIATE_TEST_SUITE_P(Lists, SerialCheckTest,
                         ::testing::Values(SerialCheckCase{0, "请选择合适的波特率", nullptr},
                                           SerialCheckCase{1, "请选择合适的数据位", nullptr},
                                           SerialCheckCase{2, nullptr, "请选择合适的校验位"},
                                           SerialCheckCase{3, nullptr, "请选择合适的停止位"}));

TEST_F(PageWidgetTest, SerialSettingsAreStagedFromTheLists) {
    CreatePage();
    List(CPages::BaudListId(4))->setCurrentIndex(7);      // channel 5 "115200"
    List(CPages::DataBitsListId(4))->setCurrentIndex(1);  // "8"
    List(CPages::ParityListId(4))->setCurrentIndex(2);    // "偶校验"
    List(CPages::StopBitsListId(4))->setCurrentIndex(1);  // "2"
    Press(CPages::ChannelButtonId(4, CPages::kSerialKind));
    // The baud rate is stored as the list position plus one, so position 7 becomes 8, while the
    // other three are stored as the position itself.
    EXPECT_EQ(Model().m_baudIndex[4], 8);
    EXPECT_EQ(Model().m_dataBitsIndex[4], 1);
    EXPECT_EQ(Model().m_parityIndex[4], 2);
    EXPECT_EQ(Model().m_stopBitsIndex[4], 1);
    // The frame is read from the model because nothing is sent without a connection. The size is
    // asserted first, since the next check reads byte 5.
    ASSERT_EQ(Model().Frame().size(), 10);
    EXPECT_EQ(uint8_t(Model().Frame()[5]),
              0xB8);  // built, and dropped for want of a connection
    EXPECT_TRUE(boxes->texts.isEmpty());
    EXPECT_EQ(Status(), "");
}

// ---- status line and log ----

TEST_F(PageWidgetTest, StatusLineShowsNoTrailingLineBreak) {
    CreatePage();
    // 99 is a code the page does not know, so the error text appears on the status line. The
    // second call uses channel index 8, one past the last, and must leave that text standing.
    PageTestController(*page).SendCommand(0, 99);
    EXPECT_EQ(Status(), "下发命令码出错code=99.");
    PageTestController(*page).SendCommand(
        8, tarnel::CMD_SET_LOCAL_PORT);  // channel index out of range: nothing
    EXPECT_EQ(Status(), "下发命令码出错code=99.");
}

TEST_F(PageWidgetTest, LogDefaultFormatIsBoldBlueTenPoint) {
    CreatePage();
    // The format has to survive emptying the log, since text put in afterwards takes whatever
    // format the cursor then has.
    Log()->clear();
    Log()->insertPlainText("abc");
    QTextCursor cursor(Log()->document());
    cursor.setPosition(1);
    const QTextCharFormat f = cursor.charFormat();
    EXPECT_EQ(f.fontWeight(), QFont::Bold);
    EXPECT_EQ(f.fontPointSize(), 10);
    // Asserted because the next line takes the first family, which an empty list does not have.
    ASSERT_FALSE(f.fontFamilies().toStringList().isEmpty());
    EXPECT_EQ(f.fontFamilies().toStringList().first(), "微软雅黑");
    EXPECT_EQ(f.foreground().color(), QColor(0, 100, 160));
    EXPECT_TRUE(Log()->isReadOnly());
}

TEST_F(PageWidgetTest, LogEntryReplacesTheContentWithAColouredHeader) {
    CreatePage();
    // 23:05:09 UTC is 07:05:09 on the following day in UTC+8, so the header below also proves that
    // the shifted time is the one shown.
    Model().m_replyTime =
        tarnel::Utc8FromUtc(QDateTime(QDate(2024, 5, 1), QTime(23, 5, 9), Qt::UTC));
    PageTestController(*page).ShowLogEntry("first", false);
    PageTestController(*page).ShowLogEntry("ab\r\ncd", false);
    const QString header = "▲ 07:05:09 收到设备应答信息 ---------------->";
    EXPECT_EQ(LogText(), header + "\nab\ncd");

    QTextDocument* doc = Log()->document();
    auto colourAt = [&](int position) {
        QTextCursor c(doc);
        c.setPosition(position + 1);  // the format of the character before the cursor
        return c.charFormat().foreground().color();
    };
    for (int p = 0; p < header.size(); ++p) {
        EXPECT_EQ(colourAt(p), QColor(120, 0, 0)) << p;
    }
    // The header's own line break belongs to the header.
    EXPECT_EQ(doc->findBlockByNumber(1).charFormat().foreground().color(), QColor(120, 0, 0));
    // Skips the header and its line break. The five positions from here are a, b, the break
    // between the lines, c and d; the document counts the CR LF pair as a single position.
    const int text = int(header.size()) + 1;
    for (int p = text; p < text + 5; ++p) {
        EXPECT_EQ(colourAt(p), QColor(0, 100, 160)) << p;
        QTextCursor c(doc);
        c.setPosition(p + 1);
        EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold) << p;
    }
    // One block for the header and one for each line of the second entry; nothing is left of the
    // first entry.
    EXPECT_EQ(doc->blockCount(), 3);
}

TEST_F(PageWidgetTest, HistoryEntryTakesAFreshTime) {
    CreatePage();
    Model().m_replyTime =
        tarnel::Utc8FromUtc(QDateTime(QDate(2024, 5, 1), QTime(1, 2, 3), Qt::UTC));
    PageTestController(*page).ShowLogEntry("x", true);
    // The staged 01:02:03 UTC reads 09:02:03 in UTC+8. A history entry does not belong to a reply,
    // so it must overwrite that time with the current one.
    EXPECT_NE(Model().m_replyTime.time(), QTime(9, 2, 3));
    // The header ends in CR LF while the log's plain text has a single line feed, so the two
    // characters are cut off and replaced.
    EXPECT_EQ(LogText(), tarnel::LogHeader(true, Model().m_replyTime).chopped(2) + "\nx");
    EXPECT_TRUE(LogText().contains("加载上次历史配置信息"));
}

TEST_F(PageWidgetTest, QueryHistoryReportsTheRecordWithoutTouchingTheControls) {
    CreatePage();
    Press(CPages::IDC_QUERY_HISTORY);
    EXPECT_EQ(Status(), "没有历史记录信息");
    EXPECT_EQ(Model().m_bShowHistory, 0);
    EXPECT_EQ(LogText(), "");

    // The file appears only after the page was built, so the second press can succeed only by
    // reading users.dat anew.
    WriteFileBytes("users.dat", SampleRecord().Serialize());
    Press(CPages::IDC_QUERY_HISTORY);
    EXPECT_EQ(Model().m_bShowHistory, 1);
    // Not const, because replace() below changes the string in place when it turns the line ends
    // into those of the log's plain text.
    QString expected = tarnel::LogHeader(true, Model().m_replyTime) +
                       tarnel::ConfigReportText(SampleRecord(), true);
    EXPECT_EQ(LogText(), expected.replace("\r\n", "\n"));
    EXPECT_TRUE(LogText().contains(" IP:10.0.0.7"));
    EXPECT_EQ(Ip(CPages::IDC_TARGET_ADDRESS)->GetAddress(), Addr("192.168.1.200"));
    EXPECT_EQ(Edit(CPages::LocalPortEditId(0))->text(), "10001");
}

TEST_F(PageWidgetTest, ConfirmWithoutConnectionStillWritesTheRecord) {
    CreatePage();
    Edit(CPages::LocalPortEditId(4))->setText("5555");
    Press(CPages::IDC_CONFIRM);
    EXPECT_EQ(DeviceConfigImage::Deserialize(ReadFileBytes("users.dat")).localPort[4], 5555);
    EXPECT_EQ(Model().m_localPort[4], 5555);
}

// Each log entry replaces the one before and the banner shows one message: of one arrival
// only the last entry is built and only the last notification posted, and what they show is
// what the last reply alone shows.
TEST_F(PageWidgetTest, OneArrivalBuildsOnlyItsLastLogEntryAndPostsOneNotification) {
    CreatePage();
    // Must be taken from the page again before it goes out of scope, as the page outlives it and
    // would be left with a dangling pointer.
    CMySoc connection;  // never connected: only there for the decoder to run
    PageTestController(*page).LendConnection(&connection);
    const QDateTime replyTime =
        tarnel::Utc8FromUtc(QDateTime(QDate(2024, 5, 1), QTime(1, 2, 3), Qt::UTC));
    int logChanges = 0;
    // Counts changes to the document, which exposes entries that were built and then replaced; the
    // final text alone would not show them.
    QObject::connect(Log()->document(), &QTextDocument::contentsChange,
                     [&logChanges] { ++logChanges; });
    // Plays one arrival as the connection would: the bytes go into the receive area and the page
    // decodes them. The reply time is set to the same value each time so that the headers, and
    // with them the HTML, can be compared. Notifications are posted, not sent, so they have to be
    // delivered before anyone looks at the window's list.
    auto arrive = [&](const QByteArray& bytes) {
        logChanges = 0;
        window->notifications.clear();
        std::copy(bytes.begin(), bytes.end(), Model().ReceiveArea());
        Model().m_replyTime = replyTime;
        PageTestController(*page).DecodeReplies(int(bytes.size()));
        QCoreApplication::sendPostedEvents(window.get());
    };
    const QByteArray last = tarnel::MakeFrame(tarnel::RPL_SERIAL, Hex("03 B8"));
    // Four replies in a single arrival: the local port of channel 1 (1F 41 is 8001), a
    // configuration, the remote address of channel 2 and the serial settings of channel 3. The
    // closing one is the same frame that later arrives alone.
    arrive(tarnel::MakeFrame(tarnel::RPL_LOCAL_PORT, Hex("01 1F 41")) +
           tarnel::MakeFrame(tarnel::RPL_CONFIG, QByteArray(92, '\x24')) +
           tarnel::MakeFrame(tarnel::RPL_REMOTE_IP, Hex("02 0A 00 00 07")) + last);
    const int changesOfAll = logChanges;
    const QString htmlOfAll = Log()->toHtml();
    const auto notificationsOfAll = window->notifications;

    // The first arrival found an empty log, so the second must too, or the number of changes could
    // not be compared.
    Log()->clear();
    arrive(last);
    EXPECT_EQ(changesOfAll, logChanges);
    EXPECT_EQ(htmlOfAll, Log()->toHtml());
    EXPECT_EQ(notificationsOfAll, (std::vector<std::pair<int, int>>{{3, 3}}));
    EXPECT_EQ(window->notifications, notificationsOfAll);
    EXPECT_EQ(Model().m_currentImage.remoteIp[1],
              Addr("10.0.0.7"));  // every reply still applied
    PageTestController(*page).LendConnection(nullptr);
}

// ---- users.dat that is not a record the page may replace ----

QString Kind(const char* path) {
    const QFileInfo info(QString::fromLatin1(path));
    // The link is tested first because isDir and isFile follow it and would describe its target. A
    // FIFO is none of the three and comes out as "other".
    return info.isSymLink() ? "link" : info.isDir() ? "dir" : info.isFile() ? "file" : "other";
}

struct SaveCase {
    // Also the suffix of the test's name, so it may hold only letters and digits, and the tests
    // below compare it to pick out special cases.
    const char* name;
    // A function and not ready-made files, because the cases are built before any fixture has
    // switched into its temporary directory.
    std::function<void()> make;        // what is at users.dat before the page starts
    const char* statusAtConfirm;       // "" when the save has nothing to say
    // For a file kept aside this is the complete output, for a link or FIFO only a part of it, and
    // empty means silence. ShortRecord leaves it empty although it does write a message; that text
    // stands in the exit test itself.
    const char* stderrAtExit;          // what the exit save writes on standard error, in part
    std::function<void()> checkAfter;  // the files after the confirm
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<SaveCase> SaveCases() {
    // The lambdas below capture by value, since they run long after this function has returned.
    const QByteArray record = SampleRecord().Serialize();
    const QByteArray shortRecord = record.left(283);
    auto savedNow = [] {
        // 4242 is the port the confirm test types into channel 1, so finding it proves that the
        // new record was written.
        EXPECT_EQ(DeviceConfigImage::Deserialize(ReadFileBytes("users.dat")).localPort[0], 4242);
    };
    return {
        {"Record", [=] { WriteFileBytes("users.dat", record); }, "", "",
         [=] {
             savedNow();
             EXPECT_FALSE(QFile::exists("users.dat.unreadable"));
         }},
        {"LinkToARecord",
         [=] {
             WriteFileBytes("elsewhere.dat", record);
             ASSERT_EQ(symlink("elsewhere.dat", "users.dat"), 0);
         },
         "users.dat不是普通文件，历史记录未保存", "users.dat is a symbolic link",
         [=] {
             // The save neither replaces the link nor writes through it to the file it points to.
             EXPECT_EQ(Kind("users.dat"), "link");
             EXPECT_EQ(ReadFileBytes("elsewhere.dat"), record);
         }},
        {"Fifo", [] { ASSERT_EQ(mkfifo("users.dat", 0644), 0); },
         "users.dat不是普通文件，历史记录未保存", "users.dat is a FIFO",
         [] { EXPECT_EQ(Kind("users.dat"), "other"); }},
        {"ShortRecord", [=] { WriteFileBytes("users.dat", shortRecord); },
         "无法读取的users.dat已改名为users.dat.unreadable", "",
         [=] {
             savedNow();
             EXPECT_EQ(ReadFileBytes("users.dat.unreadable"), shortRecord);
         }},
        {"ShortRecordAlreadyKept",
         [=] {
             WriteFileBytes("users.dat", shortRecord);
             // The name for the kept file is already taken. The older copy must not be
             // overwritten, so the new one gets the suffix .1.
             WriteFileBytes("users.dat.unreadable", "older");
         },
         "无法读取的users.dat已改名为users.dat.unreadable.1",
         "tarnel: users.dat holds 283 of the 284 bytes of a record; it was kept as "
         "users.dat.unreadable.1 before the record was saved\n",
         [=] {
             savedNow();
             EXPECT_EQ(ReadFileBytes("users.dat.unreadable"), "older");
             EXPECT_EQ(ReadFileBytes("users.dat.unreadable.1"), shortRecord);
         }},
        {"LongerRecord", [=] { WriteFileBytes("users.dat", record + QByteArray(16, '\x55')); },
         "users.dat长于一条记录，原文件已完整保留为users.dat.whole",
         "tarnel: users.dat holds 300 bytes, more than the 284 of a record; it was kept as "
         "users.dat.whole before the record was saved\n",
         [=] {
             // All 300 bytes are kept, including the 16 behind the record that the page does not
             // read, while users.dat shrinks to one record.
             savedNow();
             EXPECT_EQ(ReadFileBytes("users.dat.whole"), record + QByteArray(16, '\x55'));
         }},
    };
}

// The old file is kept aside at the first save, and only then.
bool KeptAside(const SaveCase& c) {
    // A std::string makes the comparisons below go by content; comparing the char pointers would
    // compare addresses.
    const std::string name = c.name;
    return name == "ShortRecord" || name == "ShortRecordAlreadyKept" || name == "LongerRecord";
}

class HistorySaveTest : public PageFixture, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(HistorySaveTest, ConfirmSaysOnTheStatusLineWhatCameOfTheSave) {
    const SaveCase& c = GetParam();
    c.make();
    CreatePage();  // returns: a FIFO is never opened
    // These two files yield a record, so the page shows its values; with the others the page must
    // look as on a first start.
    if (c.name != std::string("Record") && c.name != std::string("LongerRecord")) {
        ExpectDefaults(*this);  // nothing but a regular file holding a record is read
    }
    // The local port of channel 1, which savedNow reads back from the file.
    Edit(1172)->setText("4242");
    Press(CPages::IDC_CONFIRM);
    EXPECT_EQ(Status(), QString::fromUtf8(c.statusAtConfirm));
    c.checkAfter();

    // A second save has nothing new to say: a record kept aside is kept once.
    PageTestController(*page).SetStatusText("");
    Press(CPages::IDC_CONFIRM);
    // After a file was kept aside, users.dat is an ordinary record and the second save is silent.
    // A link or FIFO is still in place, so it is refused again with the same text.
    EXPECT_EQ(Status(), KeptAside(c) ? "" : c.statusAtConfirm);
    c.checkAfter();
}

TEST_P(HistorySaveTest, TheExitSaveSaysOnStandardErrorWhatCameOfIt) {
    const SaveCase& c = GetParam();
    c.make();
    CreatePage();
    // Capturing starts only after the page is built, so the text compared is that of the exit save
    // alone.
    testing::internal::CaptureStderr();
    page->OnDestroy();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.name == std::string("ShortRecord")) {
        EXPECT_EQ(err,
                  "tarnel: users.dat holds 283 of the 284 bytes of a record; it was kept as "
                  "users.dat.unreadable before the record was saved\n");
    } else if (KeptAside(c)) {
        EXPECT_EQ(err, c.stderrAtExit);
    } else if (*c.stderrAtExit == '\0') {
        EXPECT_EQ(err, "");
    } else {
        // rfind with start position 0 can match only at the beginning, so this tests for the
        // prefix.
        EXPECT_EQ(err.rfind("tarnel: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.stderrAtExit), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HistorySaveTest, ::testing::ValuesIn(SaveCases()),
                         [](const auto& info) { return std::string(info.param.name); });
