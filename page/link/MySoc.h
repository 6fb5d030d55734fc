// The device connection: a QTcpSocket on the UI thread whose notifications become the
// WM_SOCK_* events to the owner (protocol/Messages.h).
#pragma once

#include <cstdint>

#include <QObject>
#include <QString>

class QTcpSocket;

class CMySoc : public QObject {
    Q_OBJECT
  public:
    CMySoc();
    ~CMySoc() override;  // if m_bLinked: clear it, shut down both directions, close

    uint8_t* m_pRecvBuf = nullptr;  // lent by the owner, not owned
    int m_nRecvBufSize = 0;
    uint32_t m_dwPeerAddress = 0;  // host order
    quint32 m_nPeerPort = 0;
    int m_bLinked = 0;
    QObject* m_hOwner = nullptr;
    QString m_strPeerAddress;

    bool Create();                                       // makes the socket; false on failure
    void Connect(const QString& address, quint16 port);  // asynchronous
    int SendTo(const uint8_t* data, int length);         // negative on failure, else bytes taken

    virtual void OnReceive(int errorCode);
    virtual void OnConnect(int errorCode);
    virtual void OnClose(int errorCode);

    // What the socket holds from the system at most; reads are 200 bytes each.
    static constexpr qint64 kReadBufferSize = 4096;

  private:
    void Post(int message);
    // Reads one piece into m_pRecvBuf and hands it to the owner; false when nothing more may
    // be read (nothing came, no area, or the owner deleted this object).
    bool ReceivePiece();
    void QueueReread();
    void OnSocketEnd(int errorCode);  // error or disconnection, while connecting or after

    enum class State { Idle, Connecting, Connected, Ended };
    QTcpSocket* m_socket = nullptr;
    State m_state = State::Idle;
    int m_inSocketSignal = 0;  // > 0 while a handler of the socket's signals runs
    bool m_rereadQueued = false;
};
