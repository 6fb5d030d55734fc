// The device-wide commands and the 32 channel buttons.
#include <QComboBox>

#include "MessageHook.h"
#include "Pages.h"
#include "TextNumbers.h"
#include "model/ActivityLog.h"
#include "wire/Protocol.h"

// Turns button clicks into device commands. Commands that carry edited values are preceded by
// UpdateData(true), since the frame is built from the model and not from the controls. Input that
// fails a check gives a message and sends nothing. The channel buttons share OnChannelButton,
// which splits the button id into a channel and a kind and picks the check and the command from
// the kind.
const char* const CPages::kPortRangePromptText = "请输入一个 0 到 65535 之间的整数。";

void CPages::OnBnClickedModifyIp() {
    UpdateData(true);
    SendCommand(0, tarnel::CMD_SET_NETWORK);
}

void CPages::OnBnClickedQueryMac() {
    SendCommand(0, tarnel::CMD_QUERY_MAC);
}

void CPages::OnBnClickedModifyMac() {
    UpdateData(true);
    if (!ParseMacText(m_model.m_strMac, m_model.m_macBytes)) {
        SetStatusText(QStringLiteral("MAC地址输入有误"));
        return;
    }
    // Divisible by 4 means the two lowest bits are clear, which in an Ethernet address mark group
    // and locally administered addresses: 04 and 08 pass, 05 and 06 do not.
    if (m_model.m_macBytes[0] % 4 != 0) {
        SetStatusText(QStringLiteral("MAC地址第一个字段应整除4"));
        return;
    }
    SendCommand(0, tarnel::CMD_SET_MAC);
}

// The bytes are written before the last test, so they may have changed even when the result is
// false. A first byte of 0 is refused here because it would pass the caller's divisible-by-4 test.
bool CPages::ParseMacText(const QString& text, std::array<uint8_t, 6>& bytes) {
    if (text.size() < 17) {
        return false;
    }
    // The separators are never looked at; the sixth pair is the text's last two characters.
    static constexpr std::array<qsizetype, 5> kStarts{0, 3, 6, 9, 12};
    for (size_t k = 0; k < kStarts.size(); ++k) {
        bytes[k] = uint8_t(ReadLeadingInteger(text.mid(kStarts[k], 2), 16) & 0xFF);
    }
    bytes[5] = uint8_t(ReadLeadingInteger(text.right(2), 16) & 0xFF);
    return bytes[0] != 0;
}

void CPages::OnBnClickedMacFromTime() {
    const QDateTime now = tarnel::GetUtc8Time();
    const QDate date = now.date();
    const QTime time = now.time();
    // The leading 04 passes both MAC checks, and the text has exactly the 17 characters
    // ParseMacText needs. The decimal digits are later read as hexadecimal: December, "12",
    // becomes the byte 0x12.
    m_model.m_strMac = QString::asprintf("04-%02d-%02d-%02d-%02d-%02d", date.month(), date.day(),
                                         time.hour(), time.minute(), time.second());
    UpdateData(false);
}

void CPages::OnBnClickedQueryCurrent() {
    m_model.m_bShowHistory = 0;
    SendCommand(0, tarnel::CMD_QUERY_CONFIG);
}

void CPages::OnBnClickedQueryHistory() {
    if (!ReadHistory()) {
        SetStatusText(QStringLiteral("没有历史记录信息"));
        return;
    }
    m_model.m_bShowHistory = 1;
    ShowConfigReport();
}

void CPages::OnBnClickedConfirm() {
    SendCommand(0, tarnel::CMD_CONFIRM);
    UpdateData(true);
    // The record is saved whatever became of the command. An empty text leaves the status line
    // alone, so a message from SendCommand stays visible.
    const QString text = HistorySaveText(SaveHistory());
    if (!text.isEmpty()) {
        SetStatusText(text);
    }
}

void CPages::OnChannelButton(int buttonId) {
    static constexpr std::array<tarnel::Command, 3> kCodes{
        tarnel::CMD_SET_LOCAL_PORT, tarnel::CMD_SET_REMOTE_PORT, tarnel::CMD_SET_REMOTE_IP};
    const int channelIndex = ChannelOfButton(buttonId);
    const int kind = KindOfButton(buttonId);
    UpdateData(true);
    // Serial settings must leave before the table lookup below: kCodes has entries for the other
    // three kinds only, in the order of their kind numbers.
    if (kind == kSerialKind) {
        SendSerialSettings(channelIndex);
        return;
    }
    if (kind != kRemoteIpKind && !PortFits(channelIndex, kind)) {
        return;
    }
    SendCommand(channelIndex, kCodes[size_t(kind)]);
}

bool CPages::PortFits(int channelIndex, int kind) {
    // A frame holds 16 bits: 70000 would reach the device as 4464 and be reported as done.
    const bool local = kind == kLocalPortKind;
    const int32_t port = (local ? m_model.m_localPort : m_model.m_remotePort)[size_t(channelIndex)];
    if (port >= 0 && port <= 65535) {
        return true;
    }
    TarnelMessageBox(this, QString::fromUtf8(kPortRangePromptText));
    GetDlgItem(local ? LocalPortEditId(channelIndex) : RemotePortEditId(channelIndex))->setFocus();
    return false;
}

void CPages::SendSerialSettings(int channelIndex) {
    // The cast turns a negative index into a huge one, so a single comparison refuses both -1 and
    // 8.
    if (unsigned(channelIndex) > 7) {
        return;
    }
    const size_t i = size_t(channelIndex);
    int s = List(BaudListId(channelIndex))->currentIndex();
    if (s == -1) {
        TarnelMessageBox(this, QStringLiteral("请选择合适的波特率"));
        return;
    }
    // The baud index is stored counting from 1, the other three from 0: the first baud entry gives
    // 1, the first data-bits entry 0. If a later check fails, the indexes already stored stay in
    // the model, but nothing is sent.
    m_model.m_baudIndex[i] = uint8_t(s + 1);

    s = List(DataBitsListId(channelIndex))->currentIndex();
    if (s == -1 || s > 1) {
        TarnelMessageBox(this, QStringLiteral("请选择合适的数据位"));
        return;
    }
    m_model.m_dataBitsIndex[i] = uint8_t(s);

    s = List(ParityListId(channelIndex))->currentIndex();
    if (s == -1 || s > 2) {
        SetStatusText(QStringLiteral("请选择合适的校验位"));
        return;
    }
    m_model.m_parityIndex[i] = uint8_t(s);

    s = List(StopBitsListId(channelIndex))->currentIndex();
    if (s == -1 || s > 1) {
        SetStatusText(QStringLiteral("请选择合适的停止位"));
        return;
    }
    m_model.m_stopBitsIndex[i] = uint8_t(s);

    SendCommand(channelIndex, tarnel::CMD_SET_SERIAL);
}
