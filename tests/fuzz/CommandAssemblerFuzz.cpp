// libFuzzer entry point: whatever a client sends, in whatever pieces, the simulator's command
// reassembly stays within its buffer, hands out only frames its grammar delimits, and gives
// the same frames however the stream was cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QList>

#include "DeviceLogic.h"

namespace {

using tarnel::CommandGrammar;
using tarnel::devsim::CommandAssembler;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckFrame(const CommandAssembler::Frame& frame) {
    const tarnel::FrameGrammar& grammar = CommandGrammar();
    const QByteArray& f = frame.bytes;
    Check(f.size() >= tarnel::kFrameOverhead && f.size() <= tarnel::kFrameBufferSize);
    Check(uint8_t(f[0]) == 0xFA && uint8_t(f[1]) == 0xFB);
    const uint8_t code = uint8_t(f[2]);
    if (frame.badLength) {
        Check(grammar.FrameLength(code, uint8_t(f[3])) == 0);
        Check(f.size() == grammar.MinimumLength(code));
    } else {
        Check(f.size() == grammar.FrameLength(code, uint8_t(f[3])));
    }
}

void CheckHeld(const CommandAssembler& assembler) {
    Check(assembler.heldLength() >= 0 && assembler.heldLength() < tarnel::kFrameBufferSize);
    Check(assembler.room() > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose the cuts; the rest is the stream.
    uint32_t cuts = uint32_t(data[0]) | (uint32_t(data[1]) << 8);
    const char* stream = reinterpret_cast<const char*>(data + 2);
    const int length = int(size - 2);

    CommandAssembler whole;
    const QList<CommandAssembler::Frame> expected = whole.Feed(stream, length);
    CheckHeld(whole);

    CommandAssembler pieces;
    QList<CommandAssembler::Frame> got;
    for (int at = 0; at < length;) {
        cuts = cuts * 1103515245u + 12345u;
        // 0..400 bytes: reads up to the room the simulator asks for, and beyond it.
        const int piece = int((cuts >> 16) % 401);
        const int count = piece < length - at ? piece : length - at;
        got += pieces.Feed(stream + at, count);
        CheckHeld(pieces);
        at += count;
    }
    Check(got == expected);
    for (const CommandAssembler::Frame& frame : got) {
        CheckFrame(frame);
    }
    return 0;
}
