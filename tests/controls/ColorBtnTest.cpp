// The colour button: its schemes, its look choice and its face, checked by pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include "ColorBtn.h"
#include "ColorBtnFace.h"

namespace {

// Checks CColorBtn at three depths: the values a scheme setter stores, the bitmap RenderFace
// returns for a look, and the pixels of a real widget grabbed from its parent. The parameterised
// tests run once per row of the scheme table, and Near compares colours channel by channel, alpha
// included. The widget tests share a fixture with a 100 x 30 button at (10, 10) on a white host.
// They call PreSubclassWindow before they expect the button to paint its own face, which sits one
// pixel right and down of the button's corner.
struct Rgb {
    int r, g, b;
};

// qRgb sets alpha to 255, so comparing a pixel with this through Near at tolerance 0 also demands
// that the pixel is fully opaque.
QRgb Opaque(Rgb c) {
    return qRgb(c.r, c.g, c.b);
}

// Colour of a pixel within tolerance (the gradient is interpolated, text anti-aliased).
::testing::AssertionResult Near(QRgb actual, QRgb expected, int tolerance = 2) {
    const bool ok = std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
                    std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
                    std::abs(qBlue(actual) - qBlue(expected)) <= tolerance &&
                    std::abs(qAlpha(actual) - qAlpha(expected)) <= tolerance;
    if (ok) {
        return ::testing::AssertionSuccess();
    }
    // Both colours print as eight hex digits, alpha first, so a half-seen shadow reads as
    // #b478828c.
    return ::testing::AssertionFailure() << QStringLiteral("#%1 instead of #%2")
                                                .arg(actual, 8, 16, QLatin1Char('0'))
                                                .arg(expected, 8, 16, QLatin1Char('0'))
                                                .toStdString();
}

// Rows are filled by position, so the field order matters. The four gradient ends stand in the
// order of the button's colour slots 0 to 3.
struct Scheme {
    const char* name;
    void (CColorBtn::*apply)();
    Rgb normalStart, normalEnd, pressedStart, pressedEnd;
    Rgb textNormal, textPressed, borderNormal, borderPressed;
};

// In each row the pressed gradient is the normal one run backwards, so a look that takes the wrong
// pair fails at the face's corners. Gold has equal normal and pressed text and border colours;
// only blue and green can tell those apart.
const Scheme kSchemes[] = {
    {"blue",
     &CColorBtn::SetBlueScheme,
     {30, 170, 215},
     {0, 100, 125},
     {0, 100, 125},
     {30, 170, 215},
     {200, 240, 255},
     {200, 240, 255},
     {200, 240, 255},
     {100, 140, 150}},
    {"gold",
     &CColorBtn::SetGoldScheme,
     {255, 225, 132},
     {255, 155, 135},
     {255, 155, 135},
     {255, 225, 132},
     {10, 30, 70},
     {10, 30, 70},
     {180, 120, 90},
     {180, 120, 90}},
    {"green",
     &CColorBtn::SetGreenScheme,
     {0, 120, 30},
     {0, 40, 10},
     {0, 40, 10},
     {0, 120, 30},
     {200, 245, 170},
     {150, 200, 120},
     {40, 180, 80},
     {10, 150, 50}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Scheme's namespace; a
// failing row is then shown by name, not as raw bytes.
void PrintTo(const Scheme& s, std::ostream* os) {
    *os << s.name;
}

class SchemeTest : public ::testing::TestWithParam<Scheme> {};

TEST_P(SchemeTest, StoresEveryValueAndLeavesTheDisabledLookAlone) {
    const Scheme& s = GetParam();
    CColorBtn button;
    button.SetGreenScheme();  // another scheme first: every value must be overwritten
    button.SetGoldScheme();
    (button.*s.apply)();
    // Index i here is also the slot in m_red, m_green and m_blue.
    const Rgb ends[4] = {s.normalStart, s.normalEnd, s.pressedStart, s.pressedEnd};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(button.m_red[i], ends[i].r) << i;
        EXPECT_EQ(button.m_green[i], ends[i].g) << i;
        EXPECT_EQ(button.m_blue[i], ends[i].b) << i;
    }
    EXPECT_EQ(button.m_clrTextNormal, Opaque(s.textNormal));
    EXPECT_EQ(button.m_clrTextPressed, Opaque(s.textPressed));
    EXPECT_EQ(button.m_clrBorderNormal, Opaque(s.borderNormal));
    EXPECT_EQ(button.m_clrBorderPressed, Opaque(s.borderPressed));
    // Slots 4 and 5 are the start and end of the disabled gradient. They must still hold these
    // values after three scheme setters have run.
    EXPECT_EQ(button.m_red[4], 80);
    EXPECT_EQ(button.m_green[4], 80);
    EXPECT_EQ(button.m_blue[4], 80);
    EXPECT_EQ(button.m_red[5], 30);
    EXPECT_EQ(button.m_green[5], 30);
    EXPECT_EQ(button.m_blue[5], 30);
    EXPECT_EQ(button.m_clrTextDisabled, qRgb(180, 180, 180));
    EXPECT_EQ(button.m_clrBorderDisabled, qRgb(160, 160, 160));
    EXPECT_EQ(button.m_alpha, 250);
}

// A 100 x 30 item: face F = (1, 1, 95, 25), border on columns 1 and 96 and rows 1 and 26,
// shadow lines on row 28 (x 4..99) and column 98 (y 4..29).
TEST_P(SchemeTest, FacePixelsFollowTheLook) {
    const Scheme& s = GetParam();
    CColorBtn button;
    (button.*s.apply)();
    struct LookCase {
        CColorBtn::Look look;
        Rgb start, end, border;
        QRgb shadow;
    };
    // Shadows are written as 0xAARRGGBB: 0xB478828C is alpha 180 over (120, 130, 140). The
    // disabled row is the same for every scheme.
    const LookCase looks[] = {
        {CColorBtn::Look::Normal, s.normalStart, s.normalEnd, s.borderNormal, 0xB478828C},
        {CColorBtn::Look::Pressed, s.pressedStart, s.pressedEnd, s.borderPressed, 0xFFF8FAFF},
        {CColorBtn::Look::Disabled, {80, 80, 80}, {30, 30, 30}, {160, 160, 160}, 0xA078828C},
    };
    for (const LookCase& c : looks) {
        SCOPED_TRACE(int(c.look));
        const QImage face = button.RenderFace(100, 30, c.look);
        // Fatal on purpose: the fixed coordinates below would lie outside a smaller image.
        ASSERT_EQ(face.size(), QSize(100, 30));
        EXPECT_TRUE(face.hasAlphaChannel());
        // Gradient at F's corners, alpha 250; forward-diagonal, so the other corners meet
        // half-way.
        EXPECT_TRUE(Near(face.pixel(2, 2), qRgba(c.start.r, c.start.g, c.start.b, 250), 6));
        EXPECT_TRUE(Near(face.pixel(95, 25), qRgba(c.end.r, c.end.g, c.end.b, 250), 6));
        // The top right corner must match the bottom left and also the mean of both ends. For
        // blue's normal look that is (15, 135, 170), from (30, 170, 215) and (0, 100, 125).
        const QRgb mid = face.pixel(95, 2);
        EXPECT_TRUE(Near(mid, face.pixel(2, 25), 8));
        EXPECT_TRUE(Near(mid,
                         qRgba((c.start.r + c.end.r) / 2, (c.start.g + c.end.g) / 2,
                               (c.start.b + c.end.b) / 2, 250),
                         8));
        // The 1-pixel border.
        for (const QPoint p : {QPoint(1, 1), QPoint(1, 13), QPoint(96, 13), QPoint(50, 1),
                               QPoint(50, 26), QPoint(96, 26)}) {
            EXPECT_TRUE(Near(face.pixel(p), Opaque(c.border), 0)) << p.x() << "," << p.y();
        }
        // The two 3-pixel shadow lines, over the transparent rest of the bitmap.
        for (const QPoint p : {QPoint(5, 28), QPoint(50, 27), QPoint(50, 28), QPoint(50, 29),
                               QPoint(97, 15), QPoint(98, 15), QPoint(99, 15), QPoint(98, 5)}) {
            EXPECT_TRUE(Near(face.pixel(p), c.shadow, 1)) << p.x() << "," << p.y();
        }
        EXPECT_EQ(qAlpha(face.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(face.pixel(1, 29)), 0);  // left of the bottom shadow
        EXPECT_EQ(qAlpha(face.pixel(99, 1)), 0);  // above the right shadow
    }
}

// The scheme's name becomes the test's suffix, so names in the table must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Schemes, SchemeTest, ::testing::ValuesIn(kSchemes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorBtnTest, DisabledWinsAndHotLightOrMouseHoldPresses) {
    CColorBtn button;
    EXPECT_EQ(button.ChooseLook(false, false), CColorBtn::Look::Normal);
    EXPECT_EQ(button.ChooseLook(false, true), CColorBtn::Look::Pressed);
    EXPECT_EQ(button.ChooseLook(true, true), CColorBtn::Look::Disabled);
    // With the second argument false, the held mouse alone must give Pressed, and the disabled
    // argument must still override it.
    button.m_bPressed = true;
    EXPECT_EQ(button.ChooseLook(false, false), CColorBtn::Look::Pressed);
    EXPECT_EQ(button.ChooseLook(true, false), CColorBtn::Look::Disabled);
}

// Counts pixels inside F that carry the caption colour.
int CaptionPixels(const QImage& face, QRgb caption) {
    // The margins keep the scan off the border and shadow: on a 100 x 30 face it covers x 2..94
    // and y 2..24.
    int n = 0;
    for (int y = 2; y < face.height() - 5; ++y) {
        for (int x = 2; x < face.width() - 5; ++x) {
            if (Near(face.pixel(x, y), caption, 12)) {
                ++n;
            }
        }
    }
    return n;
}

TEST(ColorBtnTest, CaptionIsReadAtEveryPaintInTheLookColour) {
    CColorBtn button;
    button.SetGreenScheme();
    // Baseline without a caption: nothing in the green gradient comes within 12 of the text
    // colour, so pixels counted later belong to glyphs.
    EXPECT_EQ(
        CaptionPixels(button.RenderFace(100, 30, CColorBtn::Look::Normal), qRgb(200, 245, 170)), 0);
    button.setText(QStringLiteral("连接"));
    EXPECT_GT(
        CaptionPixels(button.RenderFace(100, 30, CColorBtn::Look::Normal), qRgb(200, 245, 170)), 5);
    EXPECT_GT(
        CaptionPixels(button.RenderFace(100, 30, CColorBtn::Look::Pressed), qRgb(150, 200, 120)),
        5);
    EXPECT_GT(
        CaptionPixels(button.RenderFace(100, 30, CColorBtn::Look::Disabled), qRgb(180, 180, 180)),
        5);
}

TEST(ColorBtnTest, LongCaptionWrapsOntoMoreLines) {
    CColorBtn button;
    button.setText(QStringLiteral("查询当前配置 查询历史配置 确认当前配置"));
    const QImage face = button.RenderFace(80, 60, CColorBtn::Look::Normal);
    // Caption rows: text of the caption colour in more than one band of rows.
    int rowsWithText = 0;
    // The scan must stay inside the border, because a new button's normal border has the same
    // colour as its caption, (200, 240, 255). One border column would make every row count as
    // text.
    for (int y = 2; y < 54; ++y) {
        for (int x = 2; x < 74; ++x) {
            if (Near(face.pixel(x, y), qRgb(200, 240, 255), 12)) {
                ++rowsWithText;
                // One hit is enough: rows are counted, not pixels.
                break;
            }
        }
    }
    EXPECT_GT(rowsWithText, 20);  // one 12-pixel line could not fill that many rows
}

// The widget as it appears on a parent, for the paint path.
QImage Shot(QWidget& host) {
    // The fixed format gives every shot the same pixel layout, so whole images can be compared as
    // well as single pixels.
    return host.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

class ColorBtnWidgetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host.resize(140, 60);
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        // The gradient is slightly translucent and the face's edges are transparent, so a fixed
        // window colour keeps results independent of the platform's theme.
        palette.setColor(QPalette::Window, Qt::white);
        host.setPalette(palette);
        // The host is the parent and deletes the button. It starts unattached; each test decides
        // when to call PreSubclassWindow.
        button = new CColorBtn(&host);
        button->setGeometry(10, 10, 100, 30);
        host.show();
    }
    // Pixel (x, y) of the button.
    QRgb At(int x, int y) { return Shot(host).pixel(10 + x, 10 + y); }

    QWidget host;
    CColorBtn* button = nullptr;
};

TEST_F(ColorBtnWidgetTest, PaintsItselfOnlyAfterSubclassingWithTheFaceAtOneOne) {
    EXPECT_FALSE(ShowsItsFace(*button));
    EXPECT_FALSE(Near(At(2, 2), qRgb(200, 240, 255), 0));
    button->PreSubclassWindow();
    EXPECT_TRUE(ShowsItsFace(*button));
    // The face's border pixel (1, 1) lands at (2, 2) of the button.
    EXPECT_TRUE(Near(At(2, 2), qRgb(200, 240, 255), 0));
    // Button pixel (97, 14) is face pixel (96, 13), on the right border.
    EXPECT_TRUE(Near(At(97, 14), qRgb(200, 240, 255), 0));
    const QImage face = button->RenderFace(100, 30, CColorBtn::Look::Normal);
    // The expected colour drops the face's alpha, and the tolerance allows for blending: over
    // white, a red of 30 at alpha 250 becomes about 34.
    EXPECT_TRUE(
        Near(At(3, 3),
             qRgb(qRed(face.pixel(2, 2)), qGreen(face.pixel(2, 2)), qBlue(face.pixel(2, 2))), 4));
}

TEST_F(ColorBtnWidgetTest, MouseHoldShowsPressedSpaceBarDoesNot) {
    button->PreSubclassWindow();
    const QRgb normalBorder = qRgb(200, 240, 255), pressedBorder = qRgb(100, 140, 150);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_TRUE(button->m_bPressed);
    EXPECT_TRUE(Near(At(2, 2), pressedBorder, 0));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_FALSE(button->m_bPressed);
    EXPECT_TRUE(Near(At(2, 2), normalBorder, 0));

    button->setFocus();
    QTest::keyPress(button, Qt::Key_Space);
    // The space bar does put the button down in Qt's sense, yet the normal border must remain: the
    // pressed look follows m_bPressed, not isDown().
    EXPECT_TRUE(button->isDown());
    EXPECT_FALSE(button->m_bPressed);
    EXPECT_TRUE(Near(At(2, 2), normalBorder, 0));
    QTest::keyRelease(button, Qt::Key_Space);
}

TEST_F(ColorBtnWidgetTest, DisabledButtonIsGreyEvenWhileHeld) {
    button->PreSubclassWindow();
    // Set directly, so the hold is in place before disabling; the border must be the disabled
    // grey, not the pressed (100, 140, 150).
    button->m_bPressed = true;
    button->setEnabled(false);
    EXPECT_TRUE(Near(At(2, 2), qRgb(160, 160, 160), 0));
}

TEST_F(ColorBtnWidgetTest, NewCaptionShowsAtTheNextPaint) {
    button->PreSubclassWindow();
    button->setText(QStringLiteral("修改"));
    // A caption is already present here, so a difference below comes from the changed text and not
    // from text appearing at all.
    const QImage before = Shot(host);
    button->setText(QStringLiteral("连接"));
    EXPECT_NE(Shot(host), before);
}

}  // namespace
