// tarnel --trace FILE: appends one line per frame the page sends or receives and per
// connection event, in the protocol core's trace format. It only watches the page, and never
// holds it up: the lines go through TraceWriter's bounded queue.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "TraceWriter.h"
#include "wire/FrameTrace.h"

class CPages;

class CFrameTrace : public QObject {
    Q_OBJECT
  public:
    // Done, or why the file cannot be opened for appending or is a FIFO that nobody reads
    // (said by TraceOpenText).
    tarnel::Expected<void> Open(const QString& path);
    TraceWriter& writer() { return m_writer; }
    // Watches the page's frames and connection events from now on.
    void Attach(CPages& page);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnFrameSent(const QByteArray& frame, bool written);
    void OnConnectClicked();
    void OnReceived(int count);
    void Write(tarnel::TraceDirection direction, const QString& address, QByteArrayView bytes,
               const QString& meaning);
    QString PeerAddress() const;

    TraceWriter m_writer;
    QPointer<CPages> m_page;
    tarnel::ReplyFrameCutter m_cutter;
    QString m_peer;  // the address of the last connection, for its frames
    bool m_connected = false;
};
