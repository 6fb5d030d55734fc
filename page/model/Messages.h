// Window messages between the connection, the page and the main window, carried as Qt
// events with the same numbers and wParam/lParam.
#pragma once

#include <QEvent>
#include <QtGlobal>

namespace tarnel {

enum : int {
    WM_SOCK_CONNECTED = 0x2B11,       // posted
    WM_SOCK_CLOSED = 0x2B12,          // posted
    WM_SOCK_RECEIVED = 0x2B13,        // sent, lParam the byte count
    WM_SOCK_CONNECT_FAILED = 0x2B14,  // posted
    WM_PAGE_NOTIFY = 0x4650,          // posted to the main window
};

enum : int {
    NOTIFY_LOCAL_PORT_CHANGED = 0,
    NOTIFY_REMOTE_PORT_CHANGED = 1,
    NOTIFY_REMOTE_IP_CHANGED = 2,
    NOTIFY_SERIAL_CHANGED = 3,
};

class CMessageEvent : public QEvent {
  public:
    CMessageEvent(int message, quintptr wParam, qintptr lParam)
        : QEvent(static_cast<QEvent::Type>(message)), m_wParam(wParam), m_lParam(lParam) {}
    int message() const { return static_cast<int>(type()); }
    quintptr wParam() const { return m_wParam; }
    qintptr lParam() const { return m_lParam; }

  private:
    quintptr m_wParam;
    qintptr m_lParam;
};

}  // namespace tarnel
