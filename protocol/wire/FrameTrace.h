// The line format of a frame trace, shared by the window's --trace file and the simulator's
// frame log, and the cutting of a reply stream into frames for it.
#pragma once

#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"

#include <array>
#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include "wire/Protocol.h"

namespace tarnel {

enum class TraceDirection {
    Sent,      // "TX": written by whoever keeps the trace
    Received,  // "RX"
    Event,     // "--": connected, refused, closed, ...
};

// "2026-12-20T22:02:11.123Z TX 192.168.1.200 FA FB 02 03 03 1F 41 00 00 FC FD | set local
// port ch 3 = 8001": UTC time, direction, device address, bytes (none for an event), meaning.
QString TraceLine(const QDateTime& when, TraceDirection direction, const QString& address,
                  QByteArrayView bytes, const QString& meaning);

// Reassembles the device's replies from arrivals cut anywhere, as the page's decoder does, so
// that a trace can show each whole reply once.
class ReplyFrameCutter {
  public:
    QList<QByteArray> Feed(const uint8_t* data, int count);
    void Reset() { m_reassembler.Reset(); }

  private:
    // As the page's decoder: nothing is scanned below the shortest frame.
    FrameReassembler m_reassembler{ReplyGrammar(), true};
};

}  // namespace tarnel
