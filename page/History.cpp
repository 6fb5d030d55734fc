// The history record users.dat: one 284-byte configuration image with network-order
// addresses, in the working directory.
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSaveFile>

#include "Address.h"
#include "Pages.h"
#include "TextNumbers.h"

const char* const CPages::kHistoryFileName = "users.dat";

void CPages::SaveHistory() {
    tarnel::DeviceConfigImage& h = m_historyImage;
    h.ip = tarnel::ToNetworkField(m_deviceIp);
    h.mask = tarnel::ToNetworkField(m_deviceMask);
    h.gate = tarnel::ToNetworkField(m_deviceGate);

    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        const size_t k = size_t(i);
        // The lists' own item texts, not the serial staging members.
        const int baud = ReadLeadingInteger(List(BaudListId(i))->currentText(), 10);
        h.baudRate[k] = (baud < 1200 || baud > 115200) ? 9600 : baud;
        const int dataBits = ReadLeadingInteger(List(DataBitsListId(i))->currentText(), 10);
        h.dataBits[k] = (dataBits < 7 || dataBits > 8) ? 8 : dataBits;
        const int parity = List(ParityListId(i))->currentIndex();
        h.parity[k] = (parity < 0 || parity > 2) ? 0 : parity;
        const int stopBits = ReadLeadingInteger(List(StopBitsListId(i))->currentText(), 10);
        h.stopBits[k] = (stopBits < 1 || stopBits > 2) ? 1 : stopBits;

        // The edits' texts, not the port members.
        const auto* local = qobject_cast<QLineEdit*>(GetDlgItem(LocalPortEditId(i)));
        const int localPort = ReadLeadingInteger(local->text(), 10);
        h.localPort[k] = localPort < 1 ? 100 + i : localPort;
        const auto* remote = qobject_cast<QLineEdit*>(GetDlgItem(RemotePortEditId(i)));
        const int remotePort = ReadLeadingInteger(remote->text(), 10);
        h.remotePort[k] = remotePort < 1 ? 110 + i : remotePort;

        h.remoteIp[k] = tarnel::ToNetworkField(m_remoteIp[k]);
    }

    // Replace the old record only once the new one is whole, so a failed write keeps it.
    QSaveFile file(QString::fromLatin1(kHistoryFileName));
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    const QByteArray bytes = h.Serialize();
    // A short write (a full disk) shows only in the flush; commit alone would let it pass.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
    }
    file.commit();
}

bool CPages::ReadHistory() {
    m_historyImage.Clear();
    QFile file(QString::fromLatin1(kHistoryFileName));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Of a longer file only the record's own bytes; of a shorter one what there is.
    const QByteArray bytes = file.read(tarnel::kImageSize);
    file.close();
    m_historyImage = tarnel::DeviceConfigImage::Deserialize(bytes);
    return bytes.size() == tarnel::kImageSize;
}
