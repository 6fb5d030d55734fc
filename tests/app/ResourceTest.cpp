// The embedded artwork: present in the program through the static resource library, with the
// sizes the windows rely on and its parts where the hot zones answer.
#include <gtest/gtest.h>

#include <vector>

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "DialogTemplate.h"
#include "TarnelApp.h"

namespace {

int Luma(QRgb c) {
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
}

TEST(ResourceTest, LoadPngResourceLoadsTheHeaderOrLeavesThePointerAlone) {
    QImage* image = nullptr;
    ASSERT_TRUE(LoadPngResource(QStringLiteral("PNG"), image));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), QSize(2560, 2000));
    EXPECT_TRUE(image->hasAlphaChannel());
    delete image;

    QImage sentinel;
    QImage* untouched = &sentinel;
    EXPECT_FALSE(LoadPngResource(QStringLiteral("NOPE"), untouched));
    EXPECT_EQ(untouched, &sentinel);
}

TEST(ResourceTest, HeaderShowsItsPartsWhereTheWindowExpectsThem) {
    QImage* image = nullptr;
    ASSERT_TRUE(LoadPngResource(QStringLiteral("PNG"), image));
    const QImage header = image->convertToFormat(QImage::Format_ARGB32);
    delete image;
    EXPECT_LT(Luma(header.pixel(300, 150)), 60);  // dark title band
    const QRgb blue = header.pixel(300, 300);     // blue band
    EXPECT_GT(qBlue(blue), qRed(blue) + 60);
    EXPECT_GT(Luma(header.pixel(300, 1500)), 200);  // light background
    EXPECT_EQ(qAlpha(header.pixel(2559, 1999)), 255);
    // Each button face differs from the band just outside the row, and the minimise glyph
    // has its bar near y 20.
    for (const int x : {1262, 1385, 1505, 1625}) {
        EXPECT_NE(header.pixel(x, 86), header.pixel(x, 62)) << x;
    }
    EXPECT_GT(Luma(header.pixel(1715, 20)), 180);
    EXPECT_LT(Luma(header.pixel(1715, 35)), 80);
}

TEST(ResourceTest, PageBitmapsAndIconArePresentAtTheirSizes) {
    EXPECT_EQ(QPixmap(QStringLiteral(":/BITMAP/147")).size(), QSize(999, 298));
    EXPECT_EQ(QPixmap(QStringLiteral(":/BITMAP/148")).size(), QSize(1000, 180));
    EXPECT_FALSE(QIcon(QStringLiteral(":/ICON/128")).isNull());
    EXPECT_FALSE(QImage(QStringLiteral(":/BITMAP/147")).hasAlphaChannel());
}

// Bitmaps decoded ahead on a worker thread are the ones decoded when the page is built.
TEST(ResourceTest, PrefetchedPageBitmapsAreTheBitmapsThemselves) {
    const auto bitmaps = [] {
        QWidget parent;
        BuildDialogControls(GetDialogTemplate(130), &parent);
        std::vector<QImage> images;
        for (QLabel* label : parent.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            if (!label->pixmap().isNull()) {
                images.push_back(label->pixmap().toImage());
            }
        }
        return images;
    };
    const std::vector<QImage> built = bitmaps();
    PrefetchTemplateBitmaps({147, 148});
    const std::vector<QImage> prefetched = bitmaps();
    ASSERT_EQ(built.size(), 2u);
    ASSERT_EQ(prefetched.size(), 2u);
    for (size_t k = 0; k < built.size(); ++k) {
        EXPECT_EQ(prefetched[k], built[k]) << k;
        const int id = prefetched[k].height() == 298 ? 147 : 148;
        EXPECT_EQ(
            prefetched[k],
            QImage(QStringLiteral(":/BITMAP/%1").arg(id)).convertToFormat(prefetched[k].format()))
            << id;
    }
}

}  // namespace
