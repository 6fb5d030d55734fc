// A fake device that misbehaves on purpose, one scripted fault per command it receives (a wrong
// reply code, the 72-byte form for one reply, a close after writing half a frame, a reset): the
// simulator itself, with its faults given per command. It records every command it received,
// so that an outcome can be checked against what the unit really did.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QHostAddress>

#include "DeviceSimulator.h"
#include "LoopbackBlocks.h"
#include "config/DeviceConfig.h"
#include "wire/Protocol.h"

namespace tarnel::cli::test {

using Act = devsim::DeviceSimulator::Fault;

class ScriptedPeer {
  public:
    // Listens on the first free 127.0.N.1:65530 from N = firstN; address is empty when none.
    // The unit reports the factory values, whatever its address.
    explicit ScriptedPeer(int firstN = loopback::kScriptedPeer.first,
                          int span = loopback::kScriptedPeer.count) {
        devsim::DeviceSimulator::Options options;
        options.quiet = true;
        options.addressedByListen = false;
        options.faultOf = [this](int index) {
            const auto it = script.find(index);
            return it == script.end() ? Act::None : it->second;
        };
        sim = std::make_unique<devsim::DeviceSimulator>(options);
        for (int n = firstN; n < firstN + span && address.isEmpty(); ++n) {
            const QHostAddress a(QStringLiteral("127.0.%1.1").arg(n));
            if (sim->Listen(a)) {
                address = a.toString();
            }
        }
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // The fault for the command with this index (0-based, over every connection since the
    // start or ClearReceived); none as the device does.
    std::map<int, Act> script;
    QString address;
    std::unique_ptr<devsim::DeviceSimulator> sim;

    QList<QByteArray> received() const { return sim->receivedFrames(); }
    void ClearReceived() { sim->ClearReceivedFrames(); }
    DeviceConfig config() const { return sim->state(); }
    void SetConfig(const DeviceConfig& config) { sim->SetState(config); }
    std::vector<int> ReceivedCodes() const {
        std::vector<int> codes;
        for (const QByteArray& f : received()) {
            codes.push_back(FrameView(f).code());
        }
        return codes;
    }
};

}  // namespace tarnel::cli::test
