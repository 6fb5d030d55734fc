// The history record users.dat: one 284-byte configuration image with network-order
// addresses, in the working directory.
#include <algorithm>
#include <limits>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSaveFile>

#include "Address.h"
#include "Pages.h"

const char* const CPages::kHistoryFileName = "users.dat";

namespace {

// The C runtime's _wtol: leading white space, an optional sign, decimal digits up to the first
// other character; no digits gives 0, and a value past a 32-bit long stops at its limit.
int32_t ReadDecimal(const QString& text) {
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n && text[pos].isSpace()) {
        ++pos;
    }
    bool negative = false;
    if (pos < n && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    int64_t magnitude = 0;
    while (pos < n && text[pos] >= u'0' && text[pos] <= u'9') {
        magnitude = std::min<int64_t>(magnitude * 10 + (text[pos].unicode() - u'0'), kLimit);
        ++pos;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

}  // namespace

void CPages::SaveHistory() {
    tarnel::DeviceConfigImage& h = m_historyImage;
    h.ip = tarnel::ToNetworkField(m_deviceIp);
    h.mask = tarnel::ToNetworkField(m_deviceMask);
    h.gate = tarnel::ToNetworkField(m_deviceGate);

    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        const size_t k = size_t(i);
        const int base = IDC_BAUD_1 + 4 * i;

        // The lists' own item texts, not the serial staging members.
        const int baud = ReadDecimal(List(base)->currentText());
        h.baudRate[k] = (baud < 1200 || baud > 115200) ? 9600 : baud;
        const int dataBits = ReadDecimal(List(base + 1)->currentText());
        h.dataBits[k] = (dataBits < 7 || dataBits > 8) ? 8 : dataBits;
        const int parity = List(base + 2)->currentIndex();
        h.parity[k] = (parity < 0 || parity > 2) ? 0 : parity;
        const int stopBits = ReadDecimal(List(base + 3)->currentText());
        h.stopBits[k] = (stopBits < 1 || stopBits > 2) ? 1 : stopBits;

        // The edits' texts, not the port members.
        const auto* local = qobject_cast<QLineEdit*>(GetDlgItem(IDC_LOCAL_PORT_1 + 2 * i));
        const int localPort = ReadDecimal(local->text());
        h.localPort[k] = localPort < 1 ? 100 + i : localPort;
        const auto* remote = qobject_cast<QLineEdit*>(GetDlgItem(IDC_REMOTE_PORT_1 + 2 * i));
        const int remotePort = ReadDecimal(remote->text());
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
