// The header image as one screen shows it: only the parts the screen shows (the title band and
// the margins beside the page) are decoded, from the strips they lie in, two at a time on
// worker threads, while the main window builds its page; the first paint waits for them.
#pragma once

#include <future>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

class CHeaderImage {
  public:
    // A part of the header and where its top-left pixel lies in the whole image.
    struct Part {
        QImage pixels;  // null when there is nothing to show
        QPoint origin;
    };

    CHeaderImage() = default;  // no image: the window paints black
    ~CHeaderImage();           // waits for a decode still running
    CHeaderImage(const CHeaderImage&) = delete;
    CHeaderImage& operator=(const CHeaderImage&) = delete;

    // An image decoded already, the whole header from its corner; not owned.
    void SetWhole(const QImage* whole);
    // Starts decoding the parts of resource 146 of typeName ("PNG") that the areas cover
    // (image pixels). False, and nothing to show, when the resource is missing.
    bool StartLoading(const QString& typeName, const std::vector<QRect>& areas);
    // Decodes, at once, whatever of area is not decoded yet: for a screen whose page is
    // missing after all, so that its column shows the header.
    void Cover(QRect area);

    // Waits for the decode the first time; empty when there is nothing to show.
    const std::vector<Part>& Parts();

    // Decodes the rows and columns of a PNG that the areas cover, and no row below them.
    static std::vector<Part> DecodePngParts(const QByteArray& png, const std::vector<QRect>& areas);
    // The same from the header's vertical strips (PNG/146-0, -1, ...), two strips at a time.
    static std::vector<Part> DecodeStrips(const std::vector<QByteArray>& strips,
                                          const std::vector<QRect>& areas);

  private:
    void Join();

    std::vector<Part> m_whole;  // one part, pointing at an image handed in
    QByteArray m_png;           // the resource's bytes, for Cover
    std::future<std::vector<Part>> m_pending;
    std::vector<Part> m_parts;
};
