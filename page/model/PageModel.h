// The settings model and protocol state of the configuration page, with the command builder
// and the reply decoder that work on them. The page holds these members as its own.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include "config/Address.h"
#include "storage/DeviceConfigImage.h"
#include "wire/Protocol.h"

class PageModelProbe;

namespace tarnel {

// What one decoded reply asks the page to do, in the order the page must do it.
struct DecoderAction {
    enum Kind {
        StatusText,  // text into status line 1004
        LogEntry,    // ShowLogEntry(text, history flag 0)
        Report,      // ShowLogEntry(text, historyFlag): the configuration report
        Notify,      // post WM_PAGE_NOTIFY (notifyKind, channel) to the main window
    };
    Kind kind;
    QString text;
    bool historyFlag = false;
    int notifyKind = 0;
    int channel = 0;
    bool operator==(const DecoderAction&) const = default;
};

enum class BuildResult {
    Built,           // Frame() holds the bytes to send
    Dropped,         // channel index out of range: nothing sent, nothing shown
    UnknownCommand,  // m_strMessage holds the text for the status line
};

// The page's model: the settings its controls exchange and the state its handlers keep are
// the page's own members; the frame and receive buffers are the model's, reached through the
// frame built last, the area a connection reads into and the bytes held of a reply begun.
class PageModel {
  public:
    PageModel();
    // The device's and the target's address, mask and gateway take the factory values.
    void TakeFactoryNetwork();

    // Settings model.
    uint32_t m_targetAddress = 0;
    uint32_t m_deviceIp = 0;
    uint32_t m_deviceMask = 0;
    uint32_t m_deviceGate = 0;
    QString m_strMac;
    std::array<uint8_t, 6> m_macBytes{};
    std::array<int32_t, kChannelCount> m_localPort{};
    std::array<int32_t, kChannelCount> m_remotePort{};
    std::array<uint32_t, kChannelCount> m_remoteIp{};
    std::array<uint8_t, kChannelCount> m_baudIndex{};
    std::array<uint8_t, kChannelCount> m_dataBitsIndex{};
    std::array<uint8_t, kChannelCount> m_parityIndex{};
    std::array<uint8_t, kChannelCount> m_stopBitsIndex{};

    // Protocol state.
    int m_bConnected = 0;
    QString m_strMessage;
    QDateTime m_replyTime;  // UTC+8
    uint8_t m_bShowHistory = 0;
    DeviceConfigImage m_currentImage;
    DeviceConfigImage m_historyImage;

    // Builds the frame of a command code from the model; Frame() is then what to send.
    BuildResult BuildCommandFrame(int channelIndex, int code);
    QByteArrayView Frame() const { return QByteArrayView(m_txFrame.data(), qsizetype(m_txLength)); }

    // The area a connection reads each piece of an arrival into, ReceiveAreaSize() bytes.
    uint8_t* ReceiveArea() { return m_recvArea.data(); }
    int ReceiveAreaSize() const { return m_recvAreaSize; }
    // The count bytes of an arrival in the receive area, empty for a count it cannot hold.
    QByteArrayView Arrival(qintptr count) const {
        if (count <= 0 || count > m_recvAreaSize) {
            return {};
        }
        return QByteArrayView(m_recvArea.data(), count);
    }
    // Decodes the arrival of count bytes in the receive area: applies replies to
    // m_currentImage and m_strMac and appends what the page must show or post, in order.
    void DecodeArrival(int count, std::vector<DecoderAction>& actions);
    // The bytes of a reply begun and held until the rest comes.
    QByteArrayView HeldReply() const {
        return QByteArrayView(m_rxBuffer.data(), qsizetype(m_rxLength));
    }
    // A new connection starts with nothing received and nothing held.
    void ClearReceived();

  private:
    friend class ::PageModelProbe;  // the model tests' look at the whole buffers

    std::array<uint8_t, kFrameBufferSize> m_txFrame{};
    int m_txLength = 0;
    std::array<uint8_t, kFrameBufferSize> m_recvArea{};
    int m_recvAreaSize = kFrameBufferSize;
    std::array<uint8_t, kFrameBufferSize> m_rxBuffer{};
    uint32_t m_rxLength = 0;
};

}  // namespace tarnel
