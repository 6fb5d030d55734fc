#include "model/PageModel.h"

#include "config/Address.h"
#include "config/DeviceConfig.h"
#include "model/ActivityLog.h"

namespace tarnel {

// The channels start with the factory values; the network values wait for the history
// record or, without one, TakeFactoryNetwork.
PageModel::PageModel() {
    const DeviceConfig factory = DeviceConfig::FactoryDefaults();
    for (size_t i = 0; i < size_t(kChannelCount); ++i) {
        m_localPort[i] = factory.channels[i].localPort;
        m_remotePort[i] = factory.channels[i].remotePort;
        m_remoteIp[i] = factory.channels[i].remoteIp;
    }
    m_replyTime = GetUtc8Time();
}

void PageModel::ClearReceived() {
    m_recvArea.fill(0);
    m_rxBuffer.fill(0);
    m_rxLength = 0;
}

void PageModel::TakeFactoryNetwork() {
    const DeviceConfig factory = DeviceConfig::FactoryDefaults();
    m_deviceIp = factory.ip;
    m_targetAddress = factory.ip;
    m_deviceMask = factory.mask;
    m_deviceGate = factory.gate;
}

}  // namespace tarnel
