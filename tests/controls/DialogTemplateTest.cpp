// The dialog templates as data, and the widgets the builder makes of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include "AddressFields.h"
#include "ColorBtn.h"
#include "DialogTemplate.h"
#include "IpAddressCtrl.h"

namespace {

using Kind = ControlTemplate::Kind;

// The top left corner of one channel group, in dialog units rather than pixels.
struct Origin {
    int x, y;
};
// Channel c is at index c - 1, so channel 5 starts at (56, 888). The groups stand in two columns,
// x 56 and 329, and four rows. The rows are not evenly spaced (147, 156 and 147 units apart), so
// the origins are listed instead of calculated.
const Origin kOrigins[8] = {{56, 585}, {329, 585}, {56, 732},  {329, 732},
                            {56, 888}, {329, 888}, {56, 1035}, {329, 1035}};

// One channel group in template order: kind, id base and stride (-1 base: no id), offset, size.
struct Member {
    Kind kind;
    // The id in channel c is base + stride * (c - 1). Edit 1172 with stride 2 becomes 1180 in
    // channel 5, and button 1208 with stride 4 becomes 1224. The stride equals the number of ids
    // of that kind in one group, which keeps the ids of neighbouring channels from colliding.
    int base, stride;
    // dx and dy count from the origin of the channel. For a combo box h is the height of the
    // opened list, so it does not match the height of the built widget.
    int dx, dy, w, h;
};
// The order is part of the check, since entries are compared by position. The outer and then the
// inner group box must stay last: ChannelGroupsLieAtOriginPlusOffset finds their titles by
// counting back from the end of the group.
const Member kGroup[] = {
    {Kind::PushButton, 1208, 4, 88, 20, 30, 18},  {Kind::Edit, 1172, 2, 44, 21, 43, 15},
    {Kind::Label, -1, 0, 8, 24, 33, 9},           {Kind::PushButton, 1209, 4, 206, 19, 30, 18},
    {Kind::Edit, 1173, 2, 162, 21, 43, 15},       {Kind::Label, -1, 0, 126, 24, 33, 9},
    {Kind::Label, -1, 0, 16, 45, 23, 9},          {Kind::IpAddress, 1192, 1, 44, 43, 117, 16},
    {Kind::PushButton, 1210, 4, 162, 42, 30, 18}, {Kind::Label, -1, 0, 28, 83, 26, 9},
    {Kind::ComboBox, 1240, 4, 60, 83, 55, 86},    {Kind::Label, -1, 0, 124, 83, 26, 9},
    {Kind::ComboBox, 1241, 4, 156, 83, 55, 30},   {Kind::Label, -1, 0, 28, 99, 26, 9},
    {Kind::ComboBox, 1242, 4, 60, 99, 55, 34},    {Kind::Label, -1, 0, 124, 99, 26, 9},
    {Kind::ComboBox, 1243, 4, 156, 99, 55, 40},   {Kind::PushButton, 1211, 4, 215, 112, 30, 18},
    {Kind::GroupBox, -1, 0, 0, 0, 255, 139},      {Kind::GroupBox, -1, 0, 12, 67, 236, 66},
};
// This is 20. The start positions of the channels are calculated from it, so a member added here
// shifts each later group.
constexpr int kGroupSize = sizeof(kGroup) / sizeof(kGroup[0]);

// What the order test compares for one entry; an id of -1 stands for a control without one.
struct Expected {
    Kind kind;
    int id;
};

// The whole template order of template 130, written out independently of the data table.
std::vector<Expected> ExpectedOrder() {
    // The result has 189 entries: 2 buttons, 40 for channels 1 and 2, 20 for the network part, 120
    // for channels 3 to 8 and 7 at the end.
    std::vector<Expected> order = {{Kind::PushButton, 1}, {Kind::PushButton, 2}};
    // Appends the groups of channels first to last, both included and counted from 1.
    auto channels = [&order](int first, int last) {
        for (int c = first; c <= last; ++c) {
            for (const Member& m : kGroup) {
                // The test on base keeps -1 as it is; with the formula alone, a stride other than
                // 0 would turn it into a real-looking id. For channel 3, Edit 1173 gives 1173 + 2
                // * 2 = 1177.
                order.push_back({m.kind, m.base < 0 ? -1 : m.base + m.stride * (c - 1)});
            }
        }
    };
    // The network part stands between channels 2 and 3, so the channels have to be added in two
    // runs.
    channels(1, 2);
    // Template order is not id order: 1207 comes before 1206 here. Sorting this list would break
    // the comparison, and tab order follows the same sequence.
    const std::vector<Expected> network = {
        {Kind::PushButton, 1171}, {Kind::Label, -1},        {Kind::IpAddress, 1188},
        {Kind::PushButton, 1201}, {Kind::Label, -1},        {Kind::IpAddress, 1189},
        {Kind::Label, -1},        {Kind::IpAddress, 1190},  {Kind::Label, -1},
        {Kind::IpAddress, 1191},  {Kind::PushButton, 1204}, {Kind::GroupBox, -1},
        {Kind::PushButton, 1205}, {Kind::PushButton, 1207}, {Kind::PushButton, 1206},
        {Kind::Label, 1011},      {Kind::Edit, 1200},       {Kind::PushButton, 1203},
        {Kind::PushButton, 1202}, {Kind::Label, -1},
    };
    order.insert(order.end(), network.begin(), network.end());
    channels(3, 8);
    const std::vector<Expected> tail = {
        {Kind::Log, 1002}, {Kind::Label, 1004}, {Kind::GroupBox, -1}, {Kind::PushButton, 1272},
        {Kind::Label, -1}, {Kind::Bitmap, -1},  {Kind::Bitmap, -1},
    };
    order.insert(order.end(), tail.begin(), tail.end());
    return order;
}

// Returns a reference to the one parsed template, so pointers and positions taken through separate
// calls belong to the same table.
const DialogTemplate& Page() {
    return GetDialogTemplate(130);
}

// Builds template 130 anew for each test, on a parent that is never shown. Tests therefore ask for
// isHidden(), which reports an explicit hide, because isVisible() would be false for all the
// controls.
class BuiltPage : public ::testing::Test {
  protected:
    void SetUp() override {
        m_parent.resize(DluToPixelX(Page().width), DluToPixelY(Page().height));
        m_controls = BuildDialogControls(Page(), &m_parent);
    }
    // An id that was not built gives null, so a test must check the result before using it where
    // the id itself is in question.
    QWidget* Control(int id) const { return m_controls.value(id, nullptr); }

    QWidget m_parent;
    // Holds plain pointers to widgets that m_parent owns as its children; they are valid only as
    // long as m_parent is.
    QHash<int, QWidget*> m_controls;
};

}  // namespace

TEST(DialogTemplate, Template130LoadsFromTheResourcesOfTheLibrary) {
    const DialogTemplate& t = Page();
    EXPECT_EQ(t.id, 130);
    EXPECT_EQ(t.width, 657);
    EXPECT_EQ(t.height, 1352);
    EXPECT_EQ(t.fontFamily, "MS Shell Dlg");
    EXPECT_EQ(t.fontPointSize, 8);
    // The expected pixels are 1.5 per horizontal and 1.625 per vertical unit with the fraction
    // dropped: 657 * 1.5 = 985.5 gives 985, and 1352 * 1.625 is exactly 2197.
    EXPECT_EQ(DluToPixelX(t.width), 985);
    EXPECT_EQ(DluToPixelY(t.height), 2197);
    // Parsed once: the same object every time.
    EXPECT_EQ(&GetDialogTemplate(130), &t);
    // An unknown number gives an empty template with id 0, not an error, so callers can recognise
    // it by the id.
    EXPECT_EQ(GetDialogTemplate(4711).id, 0);
    EXPECT_TRUE(GetDialogTemplate(4711).controls.empty());
}

TEST(DialogTemplate, Template130FollowsTheTemplateOrder) {
    const std::vector<Expected> expected = ExpectedOrder();
    const auto& controls = Page().controls;
    // The sizes must agree before the loop, which indexes both lists with the same k; a fatal
    // check stops the test here.
    ASSERT_EQ(controls.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "position " << k << ", id " << expected[k].id);
        EXPECT_EQ(controls[k].kind, expected[k].kind);
        EXPECT_EQ(controls[k].id, expected[k].id);
    }
}

TEST(DialogTemplate, EveryIdFrom1172To1272IsAnInputControl) {
    const std::set<Kind> inputs = {Kind::Edit, Kind::IpAddress, Kind::PushButton, Kind::ComboBox};
    // The range has no gaps: network, channel and tail ids together fill all 101 numbers. Button
    // 1171 lies just below it.
    for (int id = 1172; id <= 1272; ++id) {
        const ControlTemplate* c = Page().Find(id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_TRUE(inputs.count(c->kind)) << id;
    }
    // Each id names exactly one control.
    std::set<int> seen;
    for (const ControlTemplate& c : Page().controls) {
        // Controls without an id all share -1, so counting them would report duplicates that are
        // none.
        if (c.id >= 0) {
            EXPECT_TRUE(seen.insert(c.id).second) << c.id;
        }
    }
}

TEST(DialogTemplate, ChannelGroupsLieAtOriginPlusOffset) {
    const auto& controls = Page().controls;
    // Channels 1, 2 follow IDOK and IDCANCEL; 3..8 follow the 20 controls of the network part.
    for (int c = 1; c <= 8; ++c) {
        // Channel 2 starts at 2 + 20 = 22, channel 3 at 2 + 40 + 20 = 62 and channel 8 at 62 + 5 *
        // 20 = 162. The first branch covers the two groups ahead of the network part.
        const size_t start =
            2 + (c <= 2 ? (c - 1) * kGroupSize : 2 * kGroupSize + 20 + (c - 3) * kGroupSize);
        for (int k = 0; k < kGroupSize; ++k) {
            const ControlTemplate& t = controls[start + k];
            const Member& m = kGroup[k];
            SCOPED_TRACE(testing::Message() << "channel " << c << ", member " << k);
            EXPECT_EQ(t.x, kOrigins[c - 1].x + m.dx);
            EXPECT_EQ(t.y, kOrigins[c - 1].y + m.dy);
            EXPECT_EQ(t.w, m.w);
            EXPECT_EQ(t.h, m.h);
        }
        // The outer group box carries the channel number counted from 1, the inner one the same
        // title in each channel.
        EXPECT_EQ(controls[start + kGroupSize - 2].text, QStringLiteral("设备端口%1信息").arg(c));
        EXPECT_EQ(controls[start + kGroupSize - 1].text, QStringLiteral("串口信息修改"));
    }
}

TEST(DialogTemplate, ChannelFiveIdsAndPositions) {
    struct Case {
        int id;
        Kind kind;
        int x, y;
    };
    // Ids and positions are written out as final numbers, so this check does not depend on
    // kOrigins, kGroup or the position of a control in the list.
    const Case cases[] = {
        {1180, Kind::Edit, 100, 909},        {1181, Kind::Edit, 218, 909},
        {1196, Kind::IpAddress, 100, 931},   {1224, Kind::PushButton, 144, 908},
        {1225, Kind::PushButton, 262, 907},  {1226, Kind::PushButton, 218, 930},
        {1227, Kind::PushButton, 271, 1000}, {1256, Kind::ComboBox, 116, 971},
        {1257, Kind::ComboBox, 212, 971},    {1258, Kind::ComboBox, 116, 987},
        {1259, Kind::ComboBox, 212, 987},
    };
    for (const Case& k : cases) {
        const ControlTemplate* c = Page().Find(k.id);
        ASSERT_NE(c, nullptr) << k.id;
        EXPECT_EQ(c->kind, k.kind) << k.id;
        EXPECT_EQ(c->x, k.x) << k.id;
        EXPECT_EQ(c->y, k.y) << k.id;
    }
}

TEST(DialogTemplate, StylesOfTheControls) {
    // Sets of ids are compared as a whole, so a flag on the wrong control fails as well as a
    // missing one. A flagged control without an id would show up as -1.
    std::set<int> colour, hidden, defaults;
    for (const ControlTemplate& c : Page().controls) {
        if (c.colourButton) {
            colour.insert(c.id);
        }
        if (c.hidden) {
            hidden.insert(c.id);
        }
        if (c.defaultButton) {
            defaults.insert(c.id);
        }
    }
    // The colour buttons are all push buttons of the page except 1 and 2: 39 ids from 1201 to 1239
    // plus these two make the 41 checked below.
    std::set<int> expectedColour = {1171, 1272};
    for (int id = 1201; id <= 1239; ++id) {
        expectedColour.insert(id);
    }
    EXPECT_EQ(colour, expectedColour);
    EXPECT_EQ(colour.size(), 41u);
    EXPECT_EQ(hidden, (std::set<int>{1, 2, 1206}));
    EXPECT_EQ(defaults, std::set<int>{1});
    EXPECT_TRUE(Page().Find(1002)->readOnly);
    EXPECT_EQ(Page().Find(1171)->text, "连接");
    EXPECT_EQ(Page().Find(1272)->text, "按时间生成MAC");
    EXPECT_TRUE(Page().Find(1004)->text.isEmpty());
}

TEST(DialogTemplate, Templates100And129) {
    // Here button 1 is visible and the default, whereas in templates 129 and 130 it is hidden but
    // still the default.
    const DialogTemplate& about = GetDialogTemplate(100);
    EXPECT_EQ(about.id, 100);
    EXPECT_EQ(about.width, 170);
    EXPECT_EQ(about.height, 62);
    EXPECT_EQ(about.caption, "关于 Tarnel");
    EXPECT_EQ(about.fontPointSize, 9);
    ASSERT_EQ(about.controls.size(), 3u);
    EXPECT_EQ(about.controls[0].kind, Kind::Icon);
    EXPECT_EQ(about.controls[0].bitmapId, 128);
    EXPECT_EQ(about.controls[1].text, "Tarnel，1.0 版");
    EXPECT_EQ(about.controls[2].id, 1);
    EXPECT_TRUE(about.controls[2].defaultButton);
    EXPECT_FALSE(about.controls[2].hidden);
    EXPECT_EQ(about.controls[2].x, 113);
    EXPECT_EQ(about.controls[2].w, 50);

    const DialogTemplate& main = GetDialogTemplate(129);
    EXPECT_EQ(main.width, 583);
    EXPECT_EQ(main.height, 437);
    ASSERT_EQ(main.controls.size(), 2u);
    EXPECT_TRUE(main.controls[0].hidden && main.controls[0].defaultButton);
    EXPECT_EQ(main.controls[1].id, 2);
    EXPECT_TRUE(main.controls[1].hidden);
    EXPECT_EQ(main.controls[1].x, 553);
}

TEST(DialogTemplate, MalformedTablesAreRefused) {
    // Apart from the empty text, each entry has a valid dialog line and one defect after it, so a
    // refusal can only come from that defect. The list named none is never defined.
    const char* const bad[] = {
        "",                                                                // no dialog line
        "dialog 1 10 10 font \"F\" 8\ncontrol Frob 5 \"\" 0 0 1 1",        // unknown kind
        "dialog 1 10 10 font \"F\" 8\ncontrol Edit 5 \"open 0 0 1 1",      // unclosed quote
        "dialog 1 10 10 font \"F\" 8\ncontrol Edit 5 \"\" 0 0 1",          // missing height
        "dialog 1 10 10 font \"F\" 8\ncontrol Edit 5 \"\" 0 0 1 1 shiny",  // unknown flag
        "dialog 1 10 10 font \"F\" 8\ncontrol ComboBox 5 \"\" 0 0 1 1 items=none",
        "dialog 1 10 10 font \"F\" 8\ngroup Edit 5+i \"\" 0 0 1 1\nchannels 1 1",  // no origin
    };
    for (const char* text : bad) {
        // Starts as true, so the check passes only if the parser itself reports the failure. The
        // valid table below starts from false for the same reason.
        bool ok = true;
        const DialogTemplate t = ParseDialogTemplate(QString::fromUtf8(text), &ok);
        EXPECT_FALSE(ok) << text;
        // A refused table must not hand over the controls read before the bad line.
        EXPECT_TRUE(t.controls.empty()) << text;
    }
    bool ok = false;
    // One valid table that covers escaped quotes, a comment, a list, an origin and a group. Only
    // channel 2 has an origin and only channel 2 is requested.
    const DialogTemplate t = ParseDialogTemplate(
        "dialog 7 10 20 font \"F\" 8 caption \"a \\\"b\\\"\"  # comment\n"
        "list l \"x\" \"y\"\norigin 2 100 200\ngroup ComboBox 10+3i \"c{c}\" 1 2 3 4 items=l\n"
        "control Edit 5 \"\" 0 0 1 1\nchannels 2 2",
        &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(t.caption, "a \"b\"");
    // The group is written before the Edit but comes second, because a group adds no controls
    // until the channels line asks for them.
    ASSERT_EQ(t.controls.size(), 2u);
    // In 10+3i the i counts from 0, giving 10 + 3 * (2 - 1) = 13, while {c} in the text is the
    // channel number itself, 2.
    EXPECT_EQ(t.controls[1].id, 13);
    EXPECT_EQ(t.controls[1].text, "c2");
    // Origin plus offset: 100 + 1 here and 200 + 2 for y.
    EXPECT_EQ(t.controls[1].x, 101);
    EXPECT_EQ(t.controls[1].y, 202);
    EXPECT_EQ(t.controls[1].items, (QStringList{"x", "y"}));
}

TEST_F(BuiltPage, EveryIdIsBuiltAsItsKind) {
    for (int id = 1172; id <= 1272; ++id) {
        QWidget* w = Control(id);
        ASSERT_NE(w, nullptr) << id;
        // The expected widget class follows from the template kind. A kind without a case of its
        // own is a failure, so a new input kind needs a case here.
        switch (Page().Find(id)->kind) {
            case Kind::Edit:
                EXPECT_NE(qobject_cast<QLineEdit*>(w), nullptr) << id;
                break;
            case Kind::IpAddress:
                EXPECT_NE(qobject_cast<CIpAddressCtrl*>(w), nullptr) << id;
                break;
            case Kind::PushButton:
                EXPECT_NE(qobject_cast<CColorBtn*>(w), nullptr) << id;
                break;
            case Kind::ComboBox:
                EXPECT_NE(qobject_cast<QComboBox*>(w), nullptr) << id;
                break;
            default:
                ADD_FAILURE() << id;
        }
    }
    EXPECT_NE(qobject_cast<CColorBtn*>(Control(1171)), nullptr);
    // Button 1 has no colour style, so it has to be built as a plain push button.
    EXPECT_EQ(qobject_cast<CColorBtn*>(Control(1)), nullptr);
    EXPECT_NE(qobject_cast<QPushButton*>(Control(1)), nullptr);
    EXPECT_NE(qobject_cast<QTextEdit*>(Control(1002)), nullptr);
    EXPECT_TRUE(qobject_cast<QTextEdit*>(Control(1002))->isReadOnly());
    EXPECT_NE(qobject_cast<QLabel*>(Control(1004)), nullptr);
    // Controls without an id are built too.
    EXPECT_EQ(m_parent.findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly).size(), 2 + 8 * 2);
    // Six labels of the network part, seven per channel, 1004 and the reminder, two bitmaps.
    EXPECT_EQ(m_parent.findChildren<QLabel*>(Qt::FindDirectChildrenOnly).size(), 6 + 8 * 7 + 2 + 2);
}

TEST_F(BuiltPage, ListsHoldTheItemsOfTheirKind) {
    const QStringList baud = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    const QStringList data = {"7", "8"};
    const QStringList parity = {"无校验", "奇校验", "偶校验"};
    const QStringList stop = {"1", "2"};
    // The index is the place of the combo box within its channel: baud rate, data bits, parity,
    // stop bits, in the order of ids 1240 to 1243.
    const QStringList* kinds[4] = {&baud, &data, &parity, &stop};
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 4; ++k) {
            // Channel index i and list k give the id: i = 6, k = 2 is 1240 + 24 + 2 = 1266, the
            // parity list of channel 7.
            auto* combo = qobject_cast<QComboBox*>(Control(1240 + 4 * i + k));
            ASSERT_NE(combo, nullptr);
            QStringList items;
            for (int n = 0; n < combo->count(); ++n) {
                items << combo->itemText(n);
            }
            // Comparing whole lists checks the order too, which matters to any code that goes by
            // the item's index.
            EXPECT_EQ(items, *kinds[k]) << combo->objectName().toStdString();
            EXPECT_FALSE(combo->isEditable());
            // Closed height, not the template's open-list height.
            EXPECT_EQ(combo->height(), combo->sizeHint().height());
            // 55 units are 82.5 pixels, so 82. The width comes from the template even though the
            // height does not.
            EXPECT_EQ(combo->width(), DluToPixelX(55));
        }
    }
    EXPECT_EQ(qobject_cast<QComboBox*>(Control(1242 + 4 * 6))->itemText(2), "偶校验");
}

TEST_F(BuiltPage, PixelGeometry) {
    struct Case {
        int id;
        QRect rect;
    };
    // Position and size are converted separately, each with its fraction dropped. For 1188, y is
    // 198 * 1.625 = 321.75, so 321, and the width is 117 * 1.5 = 175.5, so 175.
    const Case cases[] = {
        {1188, QRect(135, 321, 175, 26)},   // 90, 198, 117, 16
        {1002, QRect(85, 567, 784, 292)},   // 57, 349, 523, 180
        {1200, QRect(142, 435, 247, 24)},   // 95, 268, 165, 15
        {1239, QRect(816, 1863, 45, 29)},   // channel 8 serial: 329+215, 1035+112, 30, 18
        {1199, QRect(559, 1751, 175, 26)},  // channel 8 remote IP: 329+44, 1035+43
    };
    for (const Case& k : cases) {
        EXPECT_EQ(Control(k.id)->geometry(), k.rect) << k.id;
    }
    QWidget* top = nullptr;
    QWidget* bottom = nullptr;
    // The bitmaps have no id, so they are found as the labels that hold a pixmap and told apart by
    // whether they start at y 0.
    for (QLabel* label : m_parent.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (!label->pixmap().isNull()) {
            (label->y() == 0 ? top : bottom) = label;
        }
    }
    ASSERT_TRUE(top && bottom);
    // Both bitmaps are wider than the 985 pixels of the parent, which clips them at its right
    // edge.
    EXPECT_EQ(top->geometry(), QRect(0, 0, 999, 298));
    EXPECT_EQ(bottom->geometry(), QRect(0, 2016, 1000, 180));
}

TEST_F(BuiltPage, HiddenAndDefaultButtons) {
    for (int id : {1, 2, 1206}) {
        EXPECT_TRUE(Control(id)->isHidden()) << id;
    }
    EXPECT_FALSE(Control(1171)->isHidden());
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it) {
        if (auto* button = qobject_cast<QPushButton*>(it.value())) {
            // An auto-default button in a dialog becomes the default when it gets the focus, and
            // Enter would then press it. That has to be off for all buttons but 1.
            EXPECT_EQ(button->autoDefault(), it.key() == 1) << it.key();
            EXPECT_EQ(button->isDefault(), it.key() == 1) << it.key();
        }
    }
}

TEST_F(BuiltPage, TabOrderIsTheTemplateOrder) {
    // The template controls that take the keyboard focus, in template order.
    std::vector<QWidget*> expected;
    for (const ControlTemplate& c : Page().controls) {
        // The kinds left over all have ids in this template, so Control can find them. Hidden
        // buttons count as well, since hiding a widget does not take it out of the focus chain.
        if (c.kind != Kind::Label && c.kind != Kind::GroupBox && c.kind != Kind::Bitmap) {
            expected.push_back(Control(c.id));
        }
    }
    // Walk the focus chain from the first one; an IP control counts once, by its first field.
    std::vector<QWidget*> chain;
    QWidget* w = expected.front();
    // The chain is a ring that also holds the parent, the IP controls themselves and inner parts
    // of other widgets; those get no owner and are passed over.
    do {
        QWidget* owner = w;
        if (auto* ip = qobject_cast<CIpAddressCtrl*>(w->parentWidget())) {
            // Fields 1 to 3 give null, so that four fields yield one entry, recorded as the IP
            // control itself.
            owner = w == AddressField(*ip, 0) ? ip : nullptr;
        } else if (qobject_cast<CIpAddressCtrl*>(w) || w->parentWidget() != &m_parent ||
                   !(w->focusPolicy() & Qt::TabFocus)) {
            owner = nullptr;
        }
        if (owner) {
            chain.push_back(owner);
        }
        // The size limit ends the walk one entry past the expected length if the ring does not
        // lead back to the start, and the comparison then fails.
        w = w->nextInFocusChain();
    } while (w != expected.front() && chain.size() <= expected.size());
    EXPECT_EQ(chain, expected);
}

namespace {

// Each control of a build by template entry; an inner field of a compound control as its
// owner's entry and the field's place among the owner's children.
struct Made {
    std::vector<int> stacking;                    // entries, bottom to top
    // Each pair is the template entry and the field index, with -1 when the control itself takes
    // the focus.
    std::vector<std::pair<int, int>> focusChain;  // what Tab can reach, from the parent on
};

// Turns a finished build into plain numbers, so that two builds with different widget addresses
// can be compared. All entries must have been built, as each one is looked up by its widget.
Made Describe(const DialogControls& controls, QWidget& parent) {
    std::map<const QWidget*, int> entry;
    for (size_t k = 0; k < Page().controls.size(); ++k) {
        entry[controls.At(k)] = int(k);
    }
    Made made;
    // Qt keeps child widgets in stacking order with the lowest first. A child that belongs to no
    // template entry makes at() throw.
    for (QObject* child : parent.children()) {
        if (child->isWidgetType()) {
            made.stacking.push_back(entry.at(static_cast<QWidget*>(child)));
        }
    }
    QWidget* w = &parent;
    do {
        if (w != &parent && (w->focusPolicy() & Qt::TabFocus)) {
            QWidget* owner = w;
            // Climbs from an inner field to the direct child of the parent, which is the widget
            // the template knows.
            while (owner->parentWidget() != &parent) {
                owner = owner->parentWidget();
            }
            const int field = owner == w ? -1 : int(owner->children().indexOf(w));
            made.focusChain.emplace_back(entry.at(owner), field);
        }
        w = w->nextInFocusChain();
    } while (w != &parent);
    return made;
}

}  // namespace

TEST(DialogControls, BuiltInPartsIsBuiltInOneGo) {
    const DialogTemplate& t = Page();
    QWidget whole;
    DialogControls oneGo(t, &whole);
    oneGo.BuildRest();

    // Every other entry first, then the parent's children scrolled up by 100 pixels, then the
    // rest, which must land where the scrolled ones would be.
    QWidget parted;
    DialogControls inParts(t, &parted);
    const ControlTemplate* first = t.controls.data();
    // The entry number comes from the address of c, so Build must pass references into t.controls
    // and not copies. Odd entries are built, which leaves entry 0 null below.
    inParts.Build([first](const ControlTemplate& c) { return (&c - first) % 2 == 1; });
    EXPECT_FALSE(inParts.Complete());
    EXPECT_EQ(inParts.At(0), nullptr);
    for (QWidget* child : parted.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->move(child->pos() - QPoint(0, 100));
    }
    // The offset matches the scroll just made: an entry at y 321 in the whole build must land at
    // 221.
    inParts.BuildRest(QPoint(0, -100));
    ASSERT_TRUE(inParts.Complete());

    for (size_t k = 0; k < t.controls.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "entry " << k << ", id " << t.controls[k].id);
        QWidget* a = oneGo.At(k);
        QWidget* b = inParts.At(k);
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(a->metaObject()->className(), b->metaObject()->className());
        EXPECT_EQ(a->geometry().translated(0, -100), b->geometry());
        // Asked relative to the parent, because neither window is ever shown.
        EXPECT_EQ(a->isVisibleTo(&whole), b->isVisibleTo(&parted));
        EXPECT_EQ(a->objectName(), b->objectName());
    }
    EXPECT_EQ(inParts.ById().keys().size(), oneGo.ById().keys().size());
    const Made expected = Describe(oneGo, whole);
    const Made got = Describe(inParts, parted);
    EXPECT_EQ(got.stacking, expected.stacking);
    // Tab goes round the same circle; where the bare window joins it may differ.
    std::vector<std::pair<int, int>> circle = got.focusChain;
    const auto start = std::find(circle.begin(), circle.end(), expected.focusChain.front());
    // Turns the ring to begin where the whole build begins: 5, 7, 1, 3 with start 1 becomes 1, 3,
    // 5, 7. If the start is not found, nothing moves and the comparison fails.
    std::rotate(circle.begin(), start, circle.end());
    EXPECT_EQ(circle, expected.focusChain);

    // The group boxes and bitmaps are at the bottom.
    const size_t backdrops =
        size_t(std::count_if(t.controls.begin(), t.controls.end(), [](auto& c) {
            // For template 130 this counts 20: sixteen channel group boxes, two others and two
            // bitmaps.
            return c.kind == Kind::GroupBox || c.kind == Kind::Bitmap;
        }));
    for (size_t i = 0; i < expected.stacking.size(); ++i) {
        const Kind kind = t.controls[size_t(expected.stacking[i])].kind;
        // Checks both directions: the lowest entries are all backdrops and none lies higher. A
        // group box above its controls would take their mouse clicks.
        EXPECT_EQ(kind == Kind::GroupBox || kind == Kind::Bitmap, i < backdrops) << i;
    }
}
