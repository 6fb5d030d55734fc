/*
 * Hands out a QIcon at once while its PNG is decoded in the background. LoadAppIcon starts the
 * decode and gives the shared future to an icon engine, whose size, null and pixmap queries all
 * call get() and so block until the image is there. QPixmap is made only when asked for, in the
 * asking thread, which must be the GUI thread.
 */
#include "AppIcon.h"

#include <future>

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace {

class CPrefetchedIconEngine : public QIconEngine {
  public:
    explicit CPrefetchedIconEngine(std::shared_future<QImage> image) : m_image(std::move(image)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const QImage& image = m_image.get();
        if (image.isNull() || size.isEmpty()) {
            return QPixmap();
        }
        const QImage scaled = image.size() == size ? image
                                                   : image.scaled(size, Qt::KeepAspectRatio,
                                                                  Qt::SmoothTransformation);
        return QPixmap::fromImage(scaled);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        // Scales up as well as down: a square image asked for 64x32 answers 32x32.
        return m_image.get().size().scaled(size, Qt::KeepAspectRatio);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        const QImage& image = m_image.get();
        return image.isNull() ? QList<QSize>() : QList<QSize>{image.size()};
    }
    bool isNull() override { return m_image.get().isNull(); }
    // The copy shares the future, so however many copies Qt makes, the PNG is decoded once.
    QIconEngine* clone() const override { return new CPrefetchedIconEngine(m_image); }
    QString key() const override { return QStringLiteral("CPrefetchedIconEngine"); }

  private:
    std::shared_future<QImage> m_image;
};

}  // namespace

QIcon LoadAppIcon() {
    // QImage, unlike QPixmap, may be made on any thread; the format is named, so no plugin
    // is asked what the file is.
    std::shared_future<QImage> image = std::async(std::launch::async, [] {
                                           return QImage(QStringLiteral(":/ICON/128"), "PNG");
                                       }).share();
    // QIcon takes ownership of the engine and deletes it.
    return QIcon(new CPrefetchedIconEngine(std::move(image)));
}
