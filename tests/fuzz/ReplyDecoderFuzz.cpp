// libFuzzer entry point: whatever a peer sends, in whatever pieces, must leave the decoder
// within its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "model/PageModel.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose the cuts and the report selector; the rest is the stream.
    uint32_t cuts = uint32_t(data[0]) | (uint32_t(data[1]) << 8);
    tarnel::PageModel model;
    model.m_bShowHistory = uint8_t(cuts & 1);
    size_t at = 2;
    std::vector<tarnel::DecoderAction> actions;
    while (at < size) {
        cuts = cuts * 1103515245u + 12345u;
        const size_t piece = (cuts >> 16) % 201;  // 0..200, as the connection may deliver
        const size_t count = piece < size - at ? piece : size - at;
        for (size_t i = 0; i < count; ++i) {
            model.ReceiveArea()[i] = data[at + i];
        }
        at += count;
        actions.clear();
        model.DecodeArrival(int(count), actions);
        Check(model.HeldReply().size() <= tarnel::kFrameBufferSize);
        for (const tarnel::DecoderAction& a : actions) {
            if (a.kind == tarnel::DecoderAction::Notify) {
                Check(a.channel >= 1 && a.channel <= tarnel::kChannelCount);
                Check(a.notifyKind >= 0 && a.notifyKind <= 3);
            }
        }
    }
    return 0;
}
