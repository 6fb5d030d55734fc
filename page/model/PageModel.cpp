#include "model/PageModel.h"

#include "config/Address.h"
#include "model/ActivityLog.h"

namespace tarnel {

PageModel::PageModel() {
    for (int i = 0; i < kChannelCount; ++i) {
        m_localPort[size_t(i)] = 10001 + i;
        m_remotePort[size_t(i)] = 10001 + i;
        m_remoteIp[size_t(i)] = HostAddress(192, 168, 1, 222);
    }
    m_replyTime = GetUtc8Time();
}

}  // namespace tarnel
