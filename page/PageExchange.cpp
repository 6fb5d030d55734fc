// Controls and model: the exchange both ways, the start values from the history record, and
// the enabling that follows the connection.
#include "Pages.h"

#include <algorithm>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTextEdit>

#include "IpAddressCtrl.h"
#include "MessageHook.h"
#include "link/MySoc.h"
#include "wire/Protocol.h"

namespace {

// Only a space or a tab counts, so a line break or a no-break space in an edit makes the parse
// below fail.
bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// An integer edit holds optional blanks, an optional sign, decimal digits and optional
// blanks. A value beyond the 32-bit range is held at its limit, as the history record holds
// it, so that no text wraps round into a valid port.
bool ParseExchangeInteger(const QString& text, int32_t* value) {
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n && IsBlank(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < n && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    const qsizetype digitsStart = pos;
    // Holding the magnitude at 2^32 on every step keeps the next product, at most 2^32 * 10 + 9,
    // well inside 64 bits, however many digits follow. "70000000000" stops growing at 4294967296
    // and ends as 2147483647.
    constexpr uint64_t kBeyond = uint64_t(1) << 32;  // past either limit
    uint64_t magnitude = 0;
    while (pos < n && text[pos] >= u'0' && text[pos] <= u'9') {
        magnitude = std::min(kBeyond, magnitude * 10u + uint64_t(text[pos].unicode() - u'0'));
        ++pos;
    }
    // Empty text, blanks alone and a lone sign all end here, with *value untouched.
    if (pos == digitsStart) {
        return false;
    }
    while (pos < n && IsBlank(text[pos])) {
        ++pos;
    }
    // The whole text must be used up: "80 " passes, while "8 0" and "80x" are refused rather than
    // read as 8 or 80.
    if (pos != n) {
        return false;
    }
    const int64_t signedValue = negative ? -int64_t(magnitude) : int64_t(magnitude);
    *value = int32_t(std::clamp<int64_t>(signedValue, INT32_MIN, INT32_MAX));
    return true;
}

}  // namespace

bool CPages::UpdateData(bool saveAndValidate) {
    return DoDataExchange(saveAndValidate);
}

// When saving, the fields are taken in the order of the calls below and the first bad port stops
// the exchange. The fields before it are then already in the model, and those after it keep their
// former values. When loading, the result is true.
bool CPages::DoDataExchange(bool saveAndValidate) {
    // Model -> controls goes through Configure: at start-up a control left for later gets its
    // value when it is made.
    auto text = [&](int id, QString& member) {
        if (saveAndValidate) {
            member = qobject_cast<QLineEdit*>(GetDlgItem(id))->text();
        } else {
            // The value is captured by copy, because the setter may run long after this call, when
            // the control is made. The static_cast rests on the kinds HasEveryControl checked
            // before anything was built.
            Configure(id, [value = member](QWidget* edit) {
                static_cast<QLineEdit*>(edit)->setText(value);
            });
        }
    };
    auto address = [&](int id, uint32_t& member) {
        if (saveAndValidate) {
            member = qobject_cast<CIpAddressCtrl*>(GetDlgItem(id))->GetAddress();
        } else {
            Configure(id, [value = member](QWidget* control) {
                static_cast<CIpAddressCtrl*>(control)->SetAddress(value);
            });
        }
    };
    auto integer = [&](int id, int32_t& member) {
        if (!saveAndValidate) {
            Configure(id, [value = member](QWidget* edit) {
                static_cast<QLineEdit*>(edit)->setText(QString::number(value));
            });
            return true;
        }
        auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
        int32_t value = 0;
        if (!ParseExchangeInteger(edit->text(), &value)) {
            // The member keeps its old value; the focus goes to the edit that has to be corrected.
            TarnelIntegerPrompt(this);
            edit->setFocus();
            return false;
        }
        member = value;
        return true;
    };

    text(IDC_MAC, m_model.m_strMac);
    address(IDC_DEVICE_IP, m_model.m_deviceIp);
    address(IDC_DEVICE_MASK, m_model.m_deviceMask);
    address(IDC_DEVICE_GATE, m_model.m_deviceGate);
    address(IDC_TARGET_ADDRESS, m_model.m_targetAddress);
    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        const size_t k = size_t(i);
        // The || stops at the first failure, so the user gets one prompt and not one for each bad
        // edit.
        if (!integer(LocalPortEditId(i), m_model.m_localPort[k]) ||
            !integer(RemotePortEditId(i), m_model.m_remotePort[k])) {
            return false;
        }
        address(RemoteIpId(i), m_model.m_remoteIp[k]);
    }
    m_log = qobject_cast<QTextEdit*>(GetDlgItem(IDC_LOG));
    return true;
}

// Sets the lists on the controls directly, but puts addresses and ports only into the model. They
// reach the edits with the UpdateData(false) that OnInitDialog runs afterwards.
void CPages::FillFromHistory() {
    const tarnel::DeviceConfigImage& h = m_model.m_historyImage;
    m_model.m_deviceIp = tarnel::FromNetworkField(h.ip);
    // The page starts out aimed at the address the record holds for the device itself.
    m_model.m_targetAddress = m_model.m_deviceIp;
    m_model.m_deviceMask = tarnel::FromNetworkField(h.mask);
    m_model.m_deviceGate = tarnel::FromNetworkField(h.gate);
    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        const size_t k = size_t(i);
        SetListIndex(BaudListId(i), BaudItemOfRate(h.baudRate[k]));
        // The lists hold few items, so each record value is mapped to a valid one: data bits other
        // than 7 select item 1 ("8"), a parity outside 0..2 selects item 0, and stop bits other
        // than 1 select item 1.
        SetListIndex(DataBitsListId(i), h.dataBits[k] == 7 ? 0 : 1);
        const int parity = h.parity[k];
        SetListIndex(ParityListId(i), parity >= 0 && parity <= 2 ? parity : 0);
        SetListIndex(StopBitsListId(i), h.stopBits[k] == 1 ? 0 : 1);
        m_model.m_localPort[k] = h.localPort[k];
        m_model.m_remotePort[k] = h.remotePort[k];
        m_model.m_remoteIp[k] = tarnel::FromNetworkField(h.remoteIp[k]);
    }
}

// Codes count from 1 and list items from 0, so code 1 is item 0. A rate without a positive code
// falls back to the item of 9600.
int CPages::BaudItemOfRate(int rate) {
    const int code = tarnel::BaudCodeOfRate(rate);
    return code > 0 ? code - 1 : tarnel::BaudCodeOfRate(9600) - 1;
}

void CPages::SwitchControls(bool enabled) {
    // Each id in the range must exist, since the result is used unchecked; HasEveryControl
    // guarantees it. The range also takes in IDC_TARGET_ADDRESS (1188), so a caller that wants the
    // target editable must set it again afterwards.
    for (int id = IDC_FIRST_SWITCHED; id <= IDC_LAST_SWITCHED; ++id) {
        GetDlgItem(id)->setEnabled(enabled);
    }
}

void CPages::ShowDisconnected() {
    delete m_pSocket;
    m_pSocket = nullptr;
    m_model.m_bConnected = 0;
    SwitchControls(false);
    // Must follow SwitchControls(false), which has just turned this control off. IDC_CONNECT
    // (1171) lies outside the switched range and needs no such step.
    GetDlgItem(IDC_TARGET_ADDRESS)->setEnabled(true);
    qobject_cast<QAbstractButton*>(GetDlgItem(IDC_CONNECT))->setText(QStringLiteral("连接"));
}
