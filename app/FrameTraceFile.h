// tarnel --trace FILE: appends one line per frame the page sends or receives and per
// connection event, in the protocol core's trace format. It only watches the page.
#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>

#include "FrameTrace.h"

class CPages;

class CFrameTrace : public QObject {
    Q_OBJECT
  public:
    // False, with a reason a person can read, when the file cannot be opened for appending.
    bool Open(const QString& path, QString* error);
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

    QFile m_file;
    QPointer<CPages> m_page;
    tarnel::ReplyFrameCutter m_cutter;
    QString m_peer;  // the address of the last connection, for its frames
    bool m_connected = false;
};
