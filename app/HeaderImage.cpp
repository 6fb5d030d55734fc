#include "HeaderImage.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include <QRegion>
#include <QResource>

#include "TarnelApp.h"

namespace {

struct Source {
    const QByteArray* bytes;
    qsizetype offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->offset + qsizetype(length) > source->bytes->size()) {
        png_error(png, "truncated");
    }
    std::memcpy(out, source->bytes->constData() + source->offset, length);
    source->offset += qsizetype(length);
}

// Any PNG as 8-bit R, G, B, A bytes.
void AskForRgba(png_structp png, png_infop info) {
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if ((png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) == 0 &&
        !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_read_update_info(png, info);
}

bool Opaque(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255) {
                return false;
            }
        }
    }
    return true;
}

// Opaque parts are kept as three bytes a pixel, the rest premultiplied: the same pixels on the
// screen either way, and the header is opaque.
void MakeQuickToPaint(QImage& image) {
    if (image.format() == QImage::Format_RGB888) {
        return;
    }
    if (Opaque(image)) {
        image = image.convertToFormat(QImage::Format_RGB888);
    } else {
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    }
}

// One decoded row (R, G, B, A bytes) into a part's line: three bytes a pixel while every pixel
// so far was opaque, ARGB32 from the first one that is not.
void StoreRow(QImage& pixels, int line, const png_byte* rgba) {
    const int width = pixels.width();
    if (pixels.format() == QImage::Format_RGB888) {
        uchar* out = pixels.scanLine(line);
        for (int x = 0; x < width; ++x, rgba += 4, out += 3) {
            if (rgba[3] != 255) {
                pixels = pixels.convertToFormat(QImage::Format_ARGB32);  // rows so far kept
                StoreRow(pixels, line, rgba - 4 * x);
                return;
            }
            std::memcpy(out, rgba, 3);
        }
        return;
    }
    auto* out = reinterpret_cast<QRgb*>(pixels.scanLine(line));
    for (int x = 0; x < width; ++x, rgba += 4) {
        out[x] = qRgba(rgba[0], rgba[1], rgba[2], rgba[3]);
    }
}

// Interlaced images and anything libpng refuses: the whole image the usual way, then cut.
std::vector<CHeaderImage::Part> DecodeWholeThenCut(const QByteArray& png,
                                                   const std::vector<QRect>& areas) {
    std::vector<CHeaderImage::Part> parts;
    const QImage whole = QImage::fromData(png);
    for (const QRect& area : areas) {
        const QRect kept = area.intersected(whole.rect());
        if (!kept.isEmpty()) {
            CHeaderImage::Part part{whole.copy(kept).convertToFormat(QImage::Format_ARGB32),
                                    kept.topLeft()};
            MakeQuickToPaint(part.pixels);
            parts.push_back(part);
        }
    }
    return parts;
}

}  // namespace

namespace {

// Reads the rows of the parts into their images and stops below the lowest. Only trivial
// locals: libpng leaves this by longjmp when the data is damaged.
void ReadRows(png_structp png, png_infop info, const std::vector<QRect>* areas,
              std::vector<CHeaderImage::Part>* parts, std::vector<png_byte>* row) {
    png_read_info(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_error(png, "interlaced");
    }
    AskForRgba(png, info);
    const QRect whole(0, 0, int(png_get_image_width(png, info)),
                      int(png_get_image_height(png, info)));
    int bottom = -1;
    for (const QRect& area : *areas) {
        const QRect kept = area.intersected(whole);
        if (!kept.isEmpty()) {
            parts->push_back({QImage(kept.size(), QImage::Format_RGB888), kept.topLeft()});
            bottom = qMax(bottom, kept.bottom());
        }
    }
    row->resize(png_get_rowbytes(png, info));
    for (int y = 0; y <= bottom; ++y) {
        png_read_row(png, row->data(), nullptr);
        for (CHeaderImage::Part& part : *parts) {
            const int line = y - part.origin.y();
            if (line >= 0 && line < part.pixels.height()) {
                StoreRow(part.pixels, line, row->data() + 4 * part.origin.x());
            }
        }
    }
}

// False when libpng could not read the image.
bool ReadParts(const QByteArray& bytes, const std::vector<QRect>& areas,
               std::vector<CHeaderImage::Part>* parts, std::vector<png_byte>* row) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    Source source{&bytes, 0};
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    ReadRows(png, info, &areas, parts, row);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

std::vector<CHeaderImage::Part> CHeaderImage::DecodePngParts(const QByteArray& png,
                                                             const std::vector<QRect>& areas) {
    std::vector<Part> parts;
    std::vector<png_byte> row;
    if (!ReadParts(png, areas, &parts, &row)) {
        return DecodeWholeThenCut(png, areas);
    }
    for (Part& part : parts) {
        MakeQuickToPaint(part.pixels);
    }
    return parts;
}

CHeaderImage::~CHeaderImage() {
    Join();
}

void CHeaderImage::SetWhole(const QImage* whole) {
    Join();
    m_parts.clear();
    m_png.clear();
    m_whole.clear();
    if (whole != nullptr && !whole->isNull()) {
        m_whole.push_back({*whole, QPoint(0, 0)});  // shares the pixels, no copy
    }
}

bool CHeaderImage::StartLoading(const QString& typeName, const std::vector<QRect>& areas) {
    SetWhole(nullptr);
    const QResource resource(
        QStringLiteral(":/%1/%2").arg(typeName).arg(int(CTarnelApp::IDR_HEADER_PNG)));
    if (!resource.isValid()) {
        return false;
    }
    // Stored uncompressed, the bytes are the program's own: no copy is made.
    m_png = resource.uncompressedData();
    if (m_png.isEmpty()) {
        return false;
    }
    std::vector<QByteArray> strips;
    for (int k = 0;; ++k) {
        const QResource strip(
            QStringLiteral(":/%1/%2-%3").arg(typeName).arg(int(CTarnelApp::IDR_HEADER_PNG)).arg(k));
        if (!strip.isValid()) {
            break;
        }
        strips.push_back(strip.uncompressedData());
    }
    if (strips.empty()) {
        m_pending = std::async(std::launch::async,
                               [png = m_png, areas] { return DecodePngParts(png, areas); });
    } else {
        m_pending =
            std::async(std::launch::async, [strips, areas] { return DecodeStrips(strips, areas); });
    }
    return true;
}

namespace {

constexpr int kStripWidth = 256;  // as generators/artwork cuts them

// The parts of the areas that lie in strips k, k + step, ...: each strip's own PNG decoded.
std::vector<CHeaderImage::Part> DecodeEveryOther(const std::vector<QByteArray>& strips,
                                                 const std::vector<QRect>& areas, size_t first,
                                                 size_t step) {
    std::vector<CHeaderImage::Part> parts;
    for (size_t k = first; k < strips.size(); k += step) {
        const int x0 = int(k) * kStripWidth;
        const QRect strip(x0, 0, kStripWidth, INT32_MAX / 2);
        std::vector<QRect> local;
        for (const QRect& area : areas) {
            const QRect inside = area & strip;
            if (!inside.isEmpty()) {
                local.push_back(inside.translated(-x0, 0));
            }
        }
        if (local.empty()) {
            continue;
        }
        for (CHeaderImage::Part& part : CHeaderImage::DecodePngParts(strips[k], local)) {
            part.origin += QPoint(x0, 0);
            parts.push_back(std::move(part));
        }
    }
    return parts;
}

}  // namespace

std::vector<CHeaderImage::Part> CHeaderImage::DecodeStrips(const std::vector<QByteArray>& strips,
                                                           const std::vector<QRect>& areas) {
    // Two at a time: the page is built meanwhile on the main thread of a small machine.
    auto other = std::async(std::launch::async,
                            [&strips, &areas] { return DecodeEveryOther(strips, areas, 1, 2); });
    std::vector<Part> parts = DecodeEveryOther(strips, areas, 0, 2);
    for (Part& part : other.get()) {
        parts.push_back(std::move(part));
    }
    return parts;
}

void CHeaderImage::Cover(QRect area) {
    Join();
    if (m_png.isEmpty()) {
        return;
    }
    QRegion missing(area);
    for (const Part& part : m_parts) {
        missing -= QRect(part.origin, part.pixels.size());
    }
    const std::vector<QRect> areas(missing.begin(), missing.end());
    for (Part& part : DecodePngParts(m_png, areas)) {
        m_parts.push_back(std::move(part));
    }
}

void CHeaderImage::Join() {
    if (m_pending.valid()) {
        m_parts = m_pending.get();
    }
}

const std::vector<CHeaderImage::Part>& CHeaderImage::Parts() {
    Join();
    return m_whole.empty() ? m_parts : m_whole;
}
