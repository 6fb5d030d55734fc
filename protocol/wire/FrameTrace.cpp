/*
 * Formats trace entries and cuts a reply stream into whole frames; bytes of an unfinished frame
 * stay held in the reassembler between calls to Feed.
 */
#include "wire/FrameTrace.h"

#include "wire/FrameDescription.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"

namespace tarnel {

QString TraceLine(const QDateTime& when, TraceDirection direction, const QString& address,
                  QByteArrayView bytes, const QString& meaning) {
    // Indexed by the enum's value, so the order must follow TraceDirection.
    static const char* const kDirections[] = {"TX", "RX", "--"};
    QString line = when.toUTC().toString(Qt::ISODateWithMs) + u' ' +
                   QLatin1String(kDirections[int(direction)]) + u' ' + address + u' ';
    if (!bytes.isEmpty()) {
        line += HexBytes(bytes) + u' ';
    }
    return line + QStringLiteral("| ") + meaning;
}

QList<QByteArray> ReplyFrameCutter::Feed(const uint8_t* data, int count) {
    QList<QByteArray> frames;
    // Without onBadTrailer the length byte alone decides where a frame ends.
    ScanHandlers handlers;
    handlers.onFrame = [&frames](const uint8_t* frame, int length) {
        // Copies the bytes, as the reassembler's buffer is reused.
        frames.append(QByteArray(reinterpret_cast<const char*>(frame), length));
    };
    m_reassembler.Feed(data, count, handlers);
    return frames;
}

}  // namespace tarnel
