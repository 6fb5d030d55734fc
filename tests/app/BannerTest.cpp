// The status banner and the painting of the main window: texts, the 5-second timer, hiding,
// and the header copied one to one with the banner drawn over it.
#include <gtest/gtest.h>

#include <memory>

#include <QImage>
#include <QPixmap>
#include <QTest>

#include "AppTestSupport.h"
#include "HeaderImage.h"
#include "TarnelApp.h"
#include "TarnelDlg.h"
#include "model/Messages.h"

namespace {

class BannerTest : public InTemporaryDirectory {
  protected:
    void SetUp() override {
        InTemporaryDirectory::SetUp();
        dlg = std::make_unique<CTarnelDlg>(nullptr, QSize(1920, 1080));
    }
    void TearDown() override {
        dlg.reset();
        InTemporaryDirectory::TearDown();
    }
    // Posted, as the page does.
    void Report(int kind, int channel) {
        QCoreApplication::postEvent(
            dlg.get(), new tarnel::CMessageEvent(tarnel::WM_PAGE_NOTIFY, kind, channel));
        // Handled when the event loop delivers it, not during the post.
        QCoreApplication::sendPostedEvents(dlg.get(), tarnel::WM_PAGE_NOTIFY);
    }
    static int GreenTextPixels(const QImage& image, const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qGreen(p) > 120 && qGreen(p) > qRed(p) + 60) {
                    ++n;
                }
            }
        }
        return n;
    }

    std::unique_ptr<CTarnelDlg> dlg;
};

TEST_F(BannerTest, EachKindShowsItsTextWithTheChannelNumber) {
    struct Case {
        int kind, channel;
        const char* text;
    };
    const Case cases[] = {
        {tarnel::NOTIFY_LOCAL_PORT_CHANGED, 3, "端口3的本地端口已被修改"},
        {tarnel::NOTIFY_REMOTE_PORT_CHANGED, 1, "端口1的远端端口已被修改"},
        {tarnel::NOTIFY_REMOTE_IP_CHANGED, 8, "端口8的远端IP已被修改"},
        {tarnel::NOTIFY_SERIAL_CHANGED, 5, "端口5的串口配置已被修改"},
    };
    EXPECT_EQ(dlg->m_bannerState, CTarnelDlg::BANNER_NONE);
    EXPECT_TRUE(dlg->m_strBanner.isEmpty());
    for (const Case& c : cases) {
        Report(c.kind, c.channel);
        EXPECT_EQ(dlg->m_bannerState, CTarnelDlg::BANNER_SUCCESS);
        EXPECT_EQ(dlg->m_strBanner, QString::fromUtf8(c.text));
    }
    // A kind nobody sends keeps the text but still shows the banner and restarts the timer.
    dlg->OnTimer(CTarnelDlg::IDT_BANNER);
    Report(7, 2);
    EXPECT_EQ(dlg->m_bannerState, CTarnelDlg::BANNER_SUCCESS);
    EXPECT_EQ(dlg->m_strBanner, QStringLiteral("端口5的串口配置已被修改"));
    EXPECT_TRUE(dlg->m_bannerTimer.isActive());
}

TEST_F(BannerTest, EveryReportRestartsTheFiveSecondTimer) {
    EXPECT_FALSE(dlg->m_bannerTimer.isActive());
    Report(tarnel::NOTIFY_LOCAL_PORT_CHANGED, 3);
    EXPECT_EQ(dlg->m_bannerTimer.objectName(), QStringLiteral("IDT_BANNER"));
    ASSERT_TRUE(dlg->m_bannerTimer.isActive());
    EXPECT_EQ(dlg->m_bannerTimer.interval(), 5000);
    EXPECT_TRUE(dlg->m_bannerTimer.isSingleShot());
    // Let some of the five seconds pass, then report again: the count starts anew.
    ASSERT_TRUE(WaitUntil([this] { return dlg->m_bannerTimer.remainingTime() <= 4900; }));
    const int left = dlg->m_bannerTimer.remainingTime();
    Report(tarnel::NOTIFY_SERIAL_CHANGED, 4);
    EXPECT_GT(dlg->m_bannerTimer.remainingTime(), left);
    EXPECT_GT(dlg->m_bannerTimer.remainingTime(), 4900);
    EXPECT_EQ(dlg->m_strBanner, QStringLiteral("端口4的串口配置已被修改"));
}

TEST_F(BannerTest, TimeoutHidesTheBannerAndKeepsItsText) {
    Report(tarnel::NOTIFY_REMOTE_IP_CHANGED, 6);
    // Drive the real timer to its end sooner; its timeout is what hides the banner.
    dlg->m_bannerTimer.start(20);
    ASSERT_TRUE(WaitUntil([this] { return dlg->m_bannerState == CTarnelDlg::BANNER_NONE; }));
    EXPECT_FALSE(dlg->m_bannerTimer.isActive());
    EXPECT_EQ(dlg->m_strBanner, QStringLiteral("端口6的远端IP已被修改"));
    // Another timer id changes nothing.
    Report(tarnel::NOTIFY_REMOTE_IP_CHANGED, 6);
    dlg->OnTimer(11);
    EXPECT_EQ(dlg->m_bannerState, CTarnelDlg::BANNER_SUCCESS);
}

TEST_F(BannerTest, DrawnInItsRectangleWithItsColoursOnlyWhileShown) {
    // No header image: black, and on a 1920 screen the banner covers x 760..1259, y 7..34.
    const QRect rect(760, 7, 500, 28);
    QImage before = dlg->RenderClientArea();
    EXPECT_EQ(before.pixel(760, 7), qRgb(0, 0, 0));
    Report(tarnel::NOTIFY_LOCAL_PORT_CHANGED, 3);
    const QImage shown = dlg->RenderClientArea();
    // The background 0x14FFB9B4 tints black to about (20, 14, 14).
    for (const QPoint p : {rect.topLeft(), rect.bottomRight(), QPoint(770, 30)}) {
        const QRgb c = shown.pixel(p);
        EXPECT_NEAR(qRed(c), 20, 1);
        EXPECT_NEAR(qGreen(c), 14, 1);
        EXPECT_NEAR(qBlue(c), 14, 1);
    }
    for (const QPoint p : {QPoint(759, 7), QPoint(1260, 7), QPoint(760, 6), QPoint(760, 35)}) {
        EXPECT_EQ(shown.pixel(p), qRgb(0, 0, 0)) << p.x() << "," << p.y();
    }
    // Text in 0xFF70FF77 inside the rectangle, centred on it (50 pixels right of the
    // screen's centre), nowhere else.
    EXPECT_GT(GreenTextPixels(shown, rect), 30);
    EXPECT_EQ(GreenTextPixels(shown, QRect(0, 0, 1920, 60)), GreenTextPixels(shown, rect));
    const int leftHalf = GreenTextPixels(shown, QRect(760, 7, 250, 28));
    const int rightHalf = GreenTextPixels(shown, QRect(1010, 7, 250, 28));
    EXPECT_NEAR(leftHalf, rightHalf, (leftHalf + rightHalf) / 5);
    bool exactText = false;
    for (int y = 7; y < 35 && !exactText; ++y) {
        for (int x = 760; x < 1260 && !exactText; ++x) {
            exactText = shown.pixel(x, y) == qRgb(0x70, 0xFF, 0x77);
        }
    }
    EXPECT_TRUE(exactText);

    dlg->OnTimer(CTarnelDlg::IDT_BANNER);
    const QImage hidden = dlg->RenderClientArea();
    EXPECT_EQ(GreenTextPixels(hidden, rect), 0);
    EXPECT_EQ(hidden.pixel(760, 7), qRgb(0, 0, 0));
}

TEST_F(BannerTest, RectangleStartsAtWidthLess400Halved) {
    dlg.reset();
    dlg = std::make_unique<CTarnelDlg>(nullptr, QSize(1366, 768));
    Report(tarnel::NOTIFY_LOCAL_PORT_CHANGED, 1);
    const QImage shown = dlg->RenderClientArea();
    EXPECT_EQ(shown.pixel(482, 20), qRgb(0, 0, 0));
    EXPECT_NE(shown.pixel(483, 20), qRgb(0, 0, 0));
    EXPECT_NE(shown.pixel(982, 20), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(983, 20), qRgb(0, 0, 0));
}

// A header whose every pixel tells where it came from.
QImage CoordinateImage() {
    QImage image(2560, 2000, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = qRgb(x & 0xFF, y & 0xFF, ((x >> 8) << 4) | (y >> 8));
        }
    }
    return image;
}

struct CopyCase {
    QSize screen;
    QPoint client;
    QPoint image;  // x < 0: nothing there, black
};

TEST(HeaderPaintTest, HeaderIsCopiedOneToOneFromTheOffsetAndBlackBeyondIt) {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QImage header = CoordinateImage();
    const CopyCase cases[] = {
        {{1920, 1080}, {0, 0}, {332, 0}},       {{1920, 1080}, {1919, 1079}, {2251, 1079}},
        {{1920, 1080}, {460, 181}, {792, 181}}, {{800, 600}, {0, 10}, {892, 10}},
        {{800, 600}, {799, 599}, {1691, 599}},  {{3000, 2100}, {207, 50}, {-1, -1}},
        {{3000, 2100}, {208, 50}, {0, 50}},     {{3000, 2100}, {2767, 0}, {2559, 0}},
        {{3000, 2100}, {2768, 0}, {-1, -1}},    {{3000, 2100}, {500, 2000}, {-1, -1}},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screen.width() << " wide, client " << c.client.x()
                                        << "," << c.client.y());
        CTarnelDlg dlg(&header, c.screen);
        const QImage shown = dlg.RenderClientArea();
        ASSERT_EQ(shown.size(), c.screen);
        const QRgb expected = c.image.x() < 0 ? qRgb(0, 0, 0) : header.pixel(c.image);
        EXPECT_EQ(shown.pixel(c.client), expected);
    }
    {
        CTarnelDlg blank(nullptr, QSize(1920, 1080));
        const QImage shown = blank.RenderClientArea();
        EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0));
        EXPECT_EQ(shown.pixel(1919, 1079), qRgb(0, 0, 0));
    }
    QDir::setCurrent(previous);
}

TEST(HeaderPaintTest, TheWindowShowsWhatRenderClientAreaDraws) {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QImage header = CoordinateImage();
    {
        CTarnelDlg dlg(&header);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        const QImage shot = dlg.grab().toImage();
        // The header part of the screen; the page covers its own column below y 181.
        for (const QPoint p :
             {QPoint(0, 0), QPoint(1000, 100), QPoint(100, 900), QPoint(1919, 1079)}) {
            EXPECT_EQ(shot.pixel(p), header.pixel(p.x() + 332, p.y())) << p.x() << "," << p.y();
        }
        // Inside the page column, left of every control: the page's own background, not the
        // header beneath it.
        EXPECT_EQ(shot.pixel(480, 781), dlg.m_page.palette().color(QPalette::Window).rgb());
    }
    QDir::setCurrent(previous);
}

// The header as the program embeds it, decoded whole: what the window must look like.
class WholeHeaderTest : public InTemporaryDirectory {
  protected:
    void SetUp() override {
        InTemporaryDirectory::SetUp();
        QImage* image = nullptr;
        ASSERT_TRUE(LoadPngResource(QStringLiteral("PNG"), image));
        owner.reset(image);
        whole = image;
    }
    std::unique_ptr<QImage> owner;
    const QImage* whole = nullptr;
};

// The window decodes only the parts of the header its screen shows; the frame it paints is the
// one painted from the whole image, banner included.
TEST_F(WholeHeaderTest, DecodedPartsPaintTheFrameOfTheWholeImage) {
    for (const QSize screen :
         {QSize(1920, 1080), QSize(1366, 768), QSize(800, 600), QSize(3000, 2100)}) {
        SCOPED_TRACE(testing::Message() << screen.width() << "x" << screen.height());
        const MainGeometry g = ComputeMainGeometry(screen);
        CHeaderImage parts;
        ASSERT_TRUE(parts.StartLoading(QStringLiteral("PNG"), HeaderAreasShown(g)));
        CTarnelDlg shown(parts, screen);
        CTarnelDlg reference(whole, screen);
        for (int banner = 0; banner < 2; ++banner) {
            const QImage frame = shown.grab().toImage();
            const QImage expected = reference.grab().toImage();
            ASSERT_EQ(frame.size(), screen);
            EXPECT_TRUE(frame == expected) << "banner " << banner;
            // The page's column is not decoded: the page covers it with its own background.
            const QImage area = shown.RenderClientArea();
            const QImage all = reference.RenderClientArea();
            int differing = 0;
            for (int y = 0; y < screen.height(); y += 7) {
                for (int x = 0; x < screen.width(); x += 7) {
                    if (!g.pageRect.contains(x, y) && area.pixel(x, y) != all.pixel(x, y)) {
                        ++differing;
                    }
                }
            }
            EXPECT_EQ(differing, 0) << "banner " << banner;
            for (CTarnelDlg* dlg : {&shown, &reference}) {
                dlg->OnPageNotify(tarnel::NOTIFY_SERIAL_CHANGED, 4);
            }
        }
    }
}

TEST_F(WholeHeaderTest, WithoutItsPageTheWindowDecodesTheColumnToo) {
    const MainGeometry g = ComputeMainGeometry(QSize(1920, 1080));
    CHeaderImage parts;
    ASSERT_TRUE(parts.StartLoading(QStringLiteral("PNG"), HeaderAreasShown(g)));
    parts.Cover(HeaderAreaOfScreen(g));
    CTarnelDlg dlg(parts, QSize(1920, 1080));
    const QImage frame = dlg.RenderClientArea();
    for (const QPoint p : {QPoint(460, 181), QPoint(960, 700), QPoint(1459, 1079), QPoint(0, 0)}) {
        EXPECT_EQ(frame.pixel(p), whole->pixel(p.x() + 332, p.y())) << p.x() << "," << p.y();
    }
}

}  // namespace
