// The configuration page: every control of template 130, bound to the settings model, the
// connection to the device, the device-wide and per-channel commands and the history file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QByteArrayView>
#include <QString>
#include <QTextCharFormat>

#include "ColorBtn.h"
#include "ScrollPage.h"
#include "model/PageModel.h"
#include "storage/HistoryRecord.h"

class CMySoc;
class DialogControls;
struct DialogTemplate;
class QComboBox;
class QKeyEvent;
class QLabel;
class QTextEdit;

class CPages : public CScrollPage {
    Q_OBJECT
  public:
    // Control ids of template 130.
    enum : int {
        IDOK = 1,
        IDCANCEL = 2,
        IDC_LOG = 1002,
        IDC_STATUS = 1004,
        IDC_CONNECT = 1171,
        IDC_FIRST_SWITCHED = 1172,  // 1172..1272 follow the connection state as a whole
        IDC_LOCAL_PORT_1 = 1172,    // + 2i
        IDC_REMOTE_PORT_1 = 1173,   // + 2i
        IDC_TARGET_ADDRESS = 1188,
        IDC_DEVICE_IP = 1189,
        IDC_DEVICE_MASK = 1190,
        IDC_DEVICE_GATE = 1191,
        IDC_REMOTE_IP_1 = 1192,  // + i
        IDC_MAC = 1200,
        IDC_MODIFY_IP = 1201,
        IDC_QUERY_MAC = 1202,
        IDC_MODIFY_MAC = 1203,
        IDC_QUERY_CURRENT = 1204,
        IDC_QUERY_HISTORY = 1205,
        IDC_LOAD_HISTORY = 1206,
        IDC_CONFIRM = 1207,
        IDC_CHANNEL_BUTTON_1 = 1208,  // + 4i + kind
        IDC_BAUD_1 = 1240,            // + 4i; data bits + 1, parity + 2, stop bits + 3
        IDC_MAC_FROM_TIME = 1272,
        IDC_LAST_SWITCHED = 1272,
    };
    // The page's bitmaps: the blue band at its top and the band at its foot.
    enum : int { IDB_PAGE_TOP = 147, IDB_PAGE_BOTTOM = 148 };
    // Kinds of the four buttons of a channel, in id order.
    enum ChannelKind : int {
        kLocalPortKind = 0,
        kRemotePortKind = 1,
        kRemoteIpKind = 2,
        kSerialKind = 3,
    };
    // The per-channel ids, by channel index 0..7.
    static constexpr int ChannelButtonId(int channelIndex, int kind) {
        return IDC_CHANNEL_BUTTON_1 + 4 * channelIndex + kind;
    }
    static constexpr int LocalPortEditId(int channelIndex) {
        return IDC_LOCAL_PORT_1 + 2 * channelIndex;
    }
    static constexpr int RemotePortEditId(int channelIndex) {
        return IDC_REMOTE_PORT_1 + 2 * channelIndex;
    }
    static constexpr int RemoteIpId(int channelIndex) { return IDC_REMOTE_IP_1 + channelIndex; }
    static constexpr int BaudListId(int channelIndex) { return IDC_BAUD_1 + 4 * channelIndex; }
    static constexpr int DataBitsListId(int channelIndex) { return BaudListId(channelIndex) + 1; }
    static constexpr int ParityListId(int channelIndex) { return BaudListId(channelIndex) + 2; }
    static constexpr int StopBitsListId(int channelIndex) { return BaudListId(channelIndex) + 3; }
    // The channel and kind a channel button belongs to.
    static constexpr int ChannelOfButton(int buttonId) {
        return (buttonId - IDC_CHANNEL_BUTTON_1) / 4;
    }
    static constexpr int KindOfButton(int buttonId) {
        return (buttonId - IDC_CHANNEL_BUTTON_1) % 4;
    }
    // The 41 colour buttons in the order of m_buttons: connect, the seven device-wide
    // commands, the 32 channel buttons, then "按时间生成MAC".
    static constexpr int kButtonCount = 41;
    static constexpr std::array<int, kButtonCount> ButtonIds() {
        std::array<int, kButtonCount> ids{};
        ids[0] = IDC_CONNECT;
        for (int k = 0; k < kButtonCount - 2; ++k) {
            ids[size_t(k + 1)] = IDC_MODIFY_IP + k;  // 1201..1239, up to the last channel's
        }
        ids[kButtonCount - 1] = IDC_MAC_FROM_TIME;
        return ids;
    }

    CPages();
    ~CPages() override;

    // Builds template 130 into ClientArea() and runs OnInitDialog; false when the template
    // lacks a control the page relies on.
    bool Create(QWidget* parent);
    // Controls -> model, history record, connection released. Called once by the main window
    // before any widget is torn down.
    void OnDestroy();

    // The control of that id, made now if it was left for later.
    QWidget* GetDlgItem(int id);

    // Set by the main window before Create: the controls that lie wholly below the first
    // screen (m_viewHeight) are made just after the page is first painted, so the first frame
    // does not wait for them. Anything that reaches for one, a key, a click, a scroll or a
    // taller page makes them at once, with all that start-up gave them.
    bool m_deferBelowFirstScreen = false;

    // What the page's model says of the connection and the arrival, for the trace; the model
    // is changed only by the page's handlers.
    bool IsConnected() const { return m_model.m_bConnected != 0; }
    uint32_t TargetAddress() const { return m_model.m_targetAddress; }
    // The count bytes of the arrival a WM_SOCK_RECEIVED names, empty for a count the receive
    // area cannot hold.
    QByteArrayView Arrival(qintptr count) const { return m_model.Arrival(count); }
    // Whether there is a connection (made, or being made), and where it goes.
    bool HasConnection() const { return m_pSocket != nullptr; }
    QString PeerAddress() const;

  signals:
    // Every command frame the page hands to the connection; written is false when the write
    // failed. For a trace: nothing of the page depends on who listens.
    void frameSent(const QByteArray& frame, bool written);

  protected:
    bool event(QEvent* e) override;  // the WM_SOCK_* messages
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void OnBeforeScroll() override;

  public slots:
    // Enter and Esc never close the page.
    void accept() override {}
    void reject() override {}

  private:
    friend class PageTestController;  // the tests' way in where no control leads

    // Makes the controls left for later, if any; what they show is what they would have shown
    // had they been made at start.
    void MakeDeferredControls();
    bool HasDeferredControls() const;

    QObject* m_hNotifyWnd = nullptr;  // receiver of WM_PAGE_NOTIFY

    // Start-up and binding.
    bool OnInitDialog();
    bool UpdateData(bool saveAndValidate);
    bool DoDataExchange(bool saveAndValidate);
    void FillFromHistory();
    // The baud list's item for a rate: the device's rates in code order, "9600" for any other.
    static int BaudItemOfRate(int rate);
    void InitControls();

    // Connection.
    void OnBnClickedConnect();
    int ConnectDevice();
    void OnSockConnected(quintptr address);
    void OnSockClosed(quintptr address);
    void OnSockConnectFailed(quintptr address);
    void OnSockReceived(qintptr count);
    void OnTargetAddressChanged();

    // Frames and replies.
    void SendCommand(int channelIndex, int code);
    void SendCommand(int channelIndex, tarnel::Command code) {
        SendCommand(channelIndex, int(tarnel::Code(code)));
    }
    void SendFrame();
    void DecodeReplies(int count);

    // Status line and log.
    void SetStatusText(const QString& text);
    void ShowLogEntry(const QString& text, bool history);
    void ShowConfigReport();

    // Device-wide commands.
    void OnBnClickedModifyIp();
    void OnBnClickedQueryMac();
    void OnBnClickedModifyMac();
    static bool ParseMacText(const QString& text, std::array<uint8_t, 6>& bytes);
    void OnBnClickedMacFromTime();
    void OnBnClickedQueryCurrent();
    void OnBnClickedQueryHistory();
    void OnBnClickedConfirm();

    // Per-channel commands, one handler per kind of button, given the channel index 0..7.
    void OnBnClickedLocalPort(int channelIndex) {
        OnChannelButton(ChannelButtonId(channelIndex, kLocalPortKind));
    }
    void OnBnClickedRemotePort(int channelIndex) {
        OnChannelButton(ChannelButtonId(channelIndex, kRemotePortKind));
    }
    void OnBnClickedRemoteIp(int channelIndex) {
        OnChannelButton(ChannelButtonId(channelIndex, kRemoteIpKind));
    }
    void OnBnClickedSerial(int channelIndex) {
        OnChannelButton(ChannelButtonId(channelIndex, kSerialKind));
    }
    void OnChannelButton(int buttonId);
    void SendSerialSettings(int channelIndex);
    // False, with a prompt and the focus on the edit, when the channel's port of that kind
    // cannot travel in a frame's 16 bits.
    bool PortFits(int channelIndex, int kind);

    // History file.
    // Writes m_historyImage from the controls to users.dat; what came of it.
    tarnel::HistoryWriteResult SaveHistory();
    // Fills m_historyImage from users.dat; true when a whole record was read.
    bool ReadHistory();
    // The status-line text for a save, empty when there is nothing to say.
    static QString HistorySaveText(const tarnel::HistoryWriteResult& result);
    // Why users.dat is there but was not read as a record at the last read; empty when it
    // was read, or is missing. The next save keeps such a file aside first.
    QString m_historyUnreadReason;  // why the old file is kept aside at the first save
    tarnel::KeepOld m_historyKeep = tarnel::KeepOld::Nothing;

    // Texts the page shows.
    static const char* const kHistoryFileName;
    static const char* const kPortRangePromptText;

    // Everything the handlers address is in the template, of the kind they expect.
    static bool HasEveryControl(const DialogTemplate& t);
    void ConnectMessageMap();
    void SwitchControls(bool connected);
    // The disconnected look: connection released, 1172…1272 off, 1188 on, "连接".
    void ShowDisconnected();
    QComboBox* List(int id);
    CColorBtn* Button(int id);
    QLabel* StatusLabel();
    // Gives the control what start-up gives it: at once, or when it is made if start-up left
    // it for later. After start-up the control is made first if need be.
    void Configure(int id, std::function<void(QWidget*)> set);
    void SetListIndex(int id, int index);
    // The control of that id if it is made, else null; makes nothing.
    QWidget* Made(int id) const;

    tarnel::PageModel m_model;
    CMySoc* m_pSocket = nullptr;  // owning; null when there is no connection
    QTextEdit* m_log = nullptr;   // control 1002
    std::array<CColorBtn*, kButtonCount> m_buttons{};
    std::unique_ptr<DialogControls> m_dialogControls;
    bool m_starting = false;
    int m_firstScreenHeight = 0;
    bool m_makeScheduled = false;
    std::vector<std::pair<int, std::function<void(QWidget*)>>> m_startSettings;  // in order
    QTextCharFormat m_logFormat;  // the log's default character format, set by InitControls
};

static_assert(CPages::ButtonIds()[CPages::kButtonCount - 2] ==
                  CPages::ChannelButtonId(tarnel::kChannelCount - 1, CPages::kSerialKind),
              "the device-wide and channel buttons run without a gap up to the last channel's");
