// The header decoder: the rows and columns asked for, exactly as the whole image holds them,
// whatever kind of PNG it is given.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "HeaderImage.h"

namespace {

// Checks that the header decoder returns the requested areas of a PNG pixel for pixel, cut to the
// image's bounds. Pattern draws a computed picture, Png encodes it in memory, and the decoder's
// parts are compared with Qt's own decoding of the same bytes. Further tests feed it damaged data,
// a missing resource and an image cut into vertical strips. For the strips, Composite paints the
// parts back onto one canvas, so that only the visible result counts and not how it was divided.
struct PngCase {
    const char* name;
    QImage::Format format;
    bool translucent;
};

QImage Pattern(const PngCase& c) {
    QImage image(300, 200, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // For translucent cases every fifth pixel along a row gets its own alpha: at x = 10, y
            // = 0 it is 70, and at x = 0 it is 0, fully transparent. The other pixels stay at 255.
            const int alpha = c.translucent && (x + y) % 5 == 0 ? (x * 7) % 256 : 255;
            image.setPixel(x, y, qRgba(x % 256, y % 256, (x * y) % 256, alpha));
        }
    }
    return image.convertToFormat(c.format);
}

// PNG is lossless, so any difference found later comes from decoding and not from this step.
QByteArray Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "PNG").write(image);
    return bytes;
}

class DecodePartsTest : public ::testing::TestWithParam<PngCase> {};

TEST_P(DecodePartsTest, PartsHoldTheWholeImagesPixels) {
    const PngCase& c = GetParam();
    const QByteArray png = Png(Pattern(c));
    // The reference is decoded from the same bytes, so colours lost when Pattern converts to grey
    // or to a palette are missing on both sides and do not count as differences.
    const QImage whole = QImage::fromData(png).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(whole.isNull());
    // Inside, across the right edge, below the bottom, and nothing at all.
    const std::vector<QRect> areas = {QRect(10, 0, 100, 30), QRect(250, 40, 100, 60),
                                      QRect(0, 150, 40, 100), QRect(400, 0, 10, 10)};
    const std::vector<CHeaderImage::Part> parts = CHeaderImage::DecodePngParts(png, areas);
    // Four areas are asked for and three come back: the one starting at x = 400 lies wholly
    // outside the 300 pixel width and yields no part.
    ASSERT_EQ(parts.size(), 3u);
    // The areas cut to 300 x 200: 250 + 100 passes the right edge, leaving 50 columns, and 150 +
    // 100 passes the bottom, leaving 50 rows.
    const QRect expected[] = {QRect(10, 0, 100, 30), QRect(250, 40, 50, 60), QRect(0, 150, 40, 50)};
    for (size_t k = 0; k < parts.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(QRect(parts[k].origin, parts[k].pixels.size()), expected[k]);
        EXPECT_EQ(parts[k].pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  whole.copy(expected[k]));
        // Opaque parts in three bytes a pixel.
        EXPECT_EQ(parts[k].pixels.format() == QImage::Format_RGB888, !c.translucent);
    }
}

// The first two cases use the same format with an alpha channel and differ only in the alpha
// values, so opaque content must lead to three-byte parts even then.
INSTANTIATE_TEST_SUITE_P(Kinds, DecodePartsTest,
                         ::testing::Values(PngCase{"Rgba", QImage::Format_ARGB32, false},
                                           PngCase{"RgbaTranslucent", QImage::Format_ARGB32, true},
                                           PngCase{"Rgb", QImage::Format_RGB32, false},
                                           PngCase{"Gray", QImage::Format_Grayscale8, false},
                                           PngCase{"Palette", QImage::Format_Indexed8, false},
                                           PngCase{"Rgb16Bit", QImage::Format_RGBX64, false}),
                         [](const ::testing::TestParamInfo<PngCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DecodeParts, DamagedDataGivesNothingRatherThanFailing) {
    QByteArray png = Png(Pattern({"", QImage::Format_ARGB32, false}));
    // Half the file keeps a valid start, so decoding begins normally and runs out of data on the
    // way.
    png.truncate(png.size() / 2);
    const std::vector<CHeaderImage::Part> parts =
        CHeaderImage::DecodePngParts(png, {QRect(0, 0, 300, 200)});
    // Whatever the fallback makes of it, nothing crashes and nothing lies outside the image.
    for (const CHeaderImage::Part& part : parts) {
        EXPECT_TRUE(QRect(0, 0, 300, 200).contains(QRect(part.origin, part.pixels.size())));
    }
    EXPECT_TRUE(CHeaderImage::DecodePngParts(QByteArray("not a png"), {QRect(0, 0, 5, 5)}).empty());
}

TEST(DecodeParts, MissingResourceLeavesNothingToPaint) {
    CHeaderImage header;
    EXPECT_FALSE(header.StartLoading(QStringLiteral("NOPE"), {QRect(0, 0, 10, 10)}));
    EXPECT_TRUE(header.Parts().empty());
}

}  // namespace

namespace {

// What parts show, painted onto one image the size of the whole.
QImage Composite(const std::vector<CHeaderImage::Part>& parts, QSize size) {
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    // A fixed background, so that places no part covers are equal in both composites. Where parts
    // overlap, the later one wins.
    out.fill(Qt::black);
    for (const CHeaderImage::Part& part : parts) {
        const QImage pixels = part.pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                out.setPixel(part.origin.x() + x, part.origin.y() + y, pixels.pixel(x, y));
            }
        }
    }
    return out;
}

TEST(DecodeStrips, StripsShowTheSamePixelsAsTheWholeImage) {
    const QImage whole = Pattern({"Rgba", QImage::Format_ARGB32, false}).scaled(700, 200);
    std::vector<QByteArray> strips;
    // Strips start at 0, 256 and 512. The last holds 700 - 512 = 188 real columns, and copy()
    // fills the other 68 with transparent pixels; no area below reaches past column 700, so they
    // are never asked for.
    for (int x = 0; x < whole.width(); x += 256) {
        strips.push_back(Png(whole.copy(x, 0, 256, whole.height())));
    }
    // A band across every strip, a margin inside one, one across a strip's edge.
    const std::vector<QRect> areas = {QRect(0, 0, 700, 30), QRect(20, 30, 100, 170),
                                      QRect(230, 30, 60, 170), QRect(600, 30, 100, 170)};
    // Compared as pictures, because an area crossing a strip's edge, such as columns 230 to 289
    // across 256, may come back in more than one part.
    const QImage fromStrips = Composite(CHeaderImage::DecodeStrips(strips, areas), whole.size());
    const QImage fromWhole =
        Composite(CHeaderImage::DecodePngParts(Png(whole), areas), whole.size());
    EXPECT_EQ(fromStrips, fromWhole);
}

}  // namespace
