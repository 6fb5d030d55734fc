// The history record users.dat: one 284-byte configuration image with network-order
// addresses, in the working directory.
#include <QComboBox>
#include <QLineEdit>

#include "Pages.h"
#include "TextNumbers.h"
#include "config/Address.h"

// Moves the configuration image between the page and the history file. SaveHistory fills the image
// from the model's addresses and the texts of the channel controls and writes it; ReadHistory
// replaces the image with what the file gave. The two share m_historyKeep: a read notes how much
// of the old file must be kept, and the next successful write clears that note. HistorySaveText
// turns the write's result into a status sentence, empty when there is nothing to tell.
const char* const CPages::kHistoryFileName = "users.dat";

tarnel::HistoryWriteResult CPages::SaveHistory() {
    tarnel::DeviceConfigImage& h = m_model.m_historyImage;
    h.ip = tarnel::ToNetworkField(m_model.m_deviceIp);
    h.mask = tarnel::ToNetworkField(m_model.m_deviceMask);
    h.gate = tarnel::ToNetworkField(m_model.m_deviceGate);

    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        const size_t k = size_t(i);
        // The lists' own item texts, not the serial staging members.
        const int baud = ReadLeadingInteger(List(BaudListId(i))->currentText(), 10);
        // Only the range is checked, not membership in the list: 300 becomes 9600, while 5000
        // would be stored as it stands.
        h.baudRate[k] = (baud < 1200 || baud > 115200) ? 9600 : baud;
        const int dataBits = ReadLeadingInteger(List(DataBitsListId(i))->currentText(), 10);
        h.dataBits[k] = (dataBits < 7 || dataBits > 8) ? 8 : dataBits;
        const int parity = List(ParityListId(i))->currentIndex();
        // Parity is stored as the list index, unlike its neighbours, which store the number read
        // from the text. No selection gives -1 and so becomes 0.
        h.parity[k] = (parity < 0 || parity > 2) ? 0 : parity;
        const int stopBits = ReadLeadingInteger(List(StopBitsListId(i))->currentText(), 10);
        h.stopBits[k] = (stopBits < 1 || stopBits > 2) ? 1 : stopBits;

        // The edits' texts, not the port members.
        const auto* local = qobject_cast<QLineEdit*>(GetDlgItem(LocalPortEditId(i)));
        const int localPort = ReadLeadingInteger(local->text(), 10);
        // The fallback differs by channel: index 2 gets 102 here and 112 as its remote port.
        h.localPort[k] = localPort < 1 ? 100 + i : localPort;
        const auto* remote = qobject_cast<QLineEdit*>(GetDlgItem(RemotePortEditId(i)));
        const int remotePort = ReadLeadingInteger(remote->text(), 10);
        h.remotePort[k] = remotePort < 1 ? 110 + i : remotePort;

        h.remoteIp[k] = tarnel::ToNetworkField(m_model.m_remoteIp[k]);
    }

    const tarnel::HistoryWriteResult result =
        tarnel::WriteHistoryRecord(QString::fromLatin1(kHistoryFileName), h, m_historyKeep);
    // Cleared on success only, so after a failed save the next attempt still knows what to keep of
    // the old file.
    if (result.written()) {
        m_historyUnreadReason.clear();
        m_historyKeep = tarnel::KeepOld::Nothing;
    }
    return result;
}

// The image is replaced even when the result is false, so a caller must not count on the earlier
// image surviving a failed read.
bool CPages::ReadHistory() {
    const tarnel::HistoryReadResult result =
        tarnel::ReadHistoryRecord(QString::fromLatin1(kHistoryFileName));
    // Of a longer file only the record's own bytes; of a shorter one what there is.
    m_model.m_historyImage = result.image;
    m_historyKeep = result.keepOld();
    m_historyUnreadReason = m_historyKeep != tarnel::KeepOld::Nothing ? result.reason : QString();
    return result.loaded();
}

QString CPages::HistorySaveText(const tarnel::HistoryWriteResult& result) {
    const QString name = QString::fromLatin1(kHistoryFileName);
    switch (result.status) {
        case tarnel::HistoryWriteStatus::Written:
            if (result.kept == tarnel::KeepOld::Whole) {
                return QStringLiteral("%1长于一条记录，原文件已完整保留为%2")
                    .arg(name, result.setAsideAs);
            }
            return result.setAsideAs.isEmpty()
                       ? QString()
                       : QStringLiteral("无法读取的%1已改名为%2").arg(name, result.setAsideAs);
        case tarnel::HistoryWriteStatus::NotRegularFile:
            return QStringLiteral("%1不是普通文件，历史记录未保存").arg(name);
        case tarnel::HistoryWriteStatus::CannotSetAside:
            return QStringLiteral("无法保留原有的%1，历史记录未保存").arg(name);
        case tarnel::HistoryWriteStatus::Failed:
            break;
    }
    return QStringLiteral("历史记录保存失败");
}
