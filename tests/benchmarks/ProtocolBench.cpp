// Decoder throughput on a stream of mixed replies cut into small pieces, and the cost of
// building each command frame, each beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "config/Address.h"
#include "model/PageModel.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"

namespace {

using namespace tarnel;

// The fixed seed gives each call with the same count the same bytes within a build, so results
// stay comparable between runs. The eight cases rotate by i % 8: a count of 4000 holds 500 of
// each, and reply 4000 is the last of a full round.
QByteArray MixedReplies(int count) {
    std::mt19937 rng(42);
    auto byte = [&] { return char(rng() & 0xFF); };
    QByteArray stream;
    for (int i = 0; i < count; ++i) {
        QByteArray p;
        uint8_t code = 0;
        switch (i % 8) {
            case 0:
                code = Code(RPL_NETWORK);
                for (int k = 0; k < 12; ++k) {
                    p.append(byte());
                }
                break;
            case 1:
            case 2:
                // Cases 1 and 2 share a body because both payloads are one leading byte and two
                // random ones. i % 8 == 1 gives a local port reply whose leading byte is 2, and i
                // % 8 == 2 a remote port reply whose leading byte is 3.
                code = i % 8 == 1 ? Code(RPL_LOCAL_PORT) : Code(RPL_REMOTE_PORT);
                p = QByteArray(1, char(1 + i % 8)) + byte() + byte();
                break;
            case 3:
                code = Code(RPL_SERIAL);
                p = QByteArray(1, char(1 + i % 8)) + char(0x24);
                break;
            case 4:
                code = Code(RPL_REMOTE_IP);
                p = QByteArray(1, char(1 + i % 8)) + byte() + byte() + byte() + byte();
                break;
            case 5:
                code = Code(RPL_CONFIG);
                p = QByteArray(kConfigPayloadLong, '\x01');
                break;
            case 6:
                code = Code(RPL_MAC);
                for (int k = 0; k < 6; ++k) {
                    p.append(byte());
                }
                break;
            default:
                code = Code(RPL_SET_MAC);
                p = QByteArray(1, char(kMacSetSuccess));
                break;
        }
        stream += MakeFrame(code, p);
    }
    return stream;
}

// Arrival sizes of 1..64 bytes, as a slow link delivers them.
std::vector<int> Cuts(qsizetype total) {
    std::mt19937 rng(7);
    std::vector<int> cuts;
    for (qsizetype at = 0; at < total;) {
        // The draw lies in 1..64, and the last piece is trimmed to what is left: with 10 bytes to
        // go, a draw of 40 becomes 10. The pieces therefore add up to exactly total, which the
        // benchmarks need, as they walk the stream by these sizes with no bounds check of their
        // own.
        const int n = int(std::min<qsizetype>(1 + rng() % 64, total - at));
        cuts.push_back(n);
        at += n;
    }
    return cuts;
}

const QByteArray& Stream() {
    // Built once, on the first call, and then shared, so the benchmarks that call this work on
    // identical bytes. They call it before their timed loop, which keeps the building out of the
    // measurement.
    static const QByteArray stream = MixedReplies(4000);
    return stream;
}

void BM_DecodeFragmentedStream(benchmark::State& state) {
    const QByteArray& stream = Stream();
    const std::vector<int> cuts = Cuts(stream.size());
    // The model lives across iterations. The stream ends on a whole frame, so each pass over it
    // begins at a frame start again.
    PageModel model;
    std::vector<DecoderAction> actions;
    // clear() keeps the capacity, so the vector is not reallocated for each piece and the timing
    // stays with the decoder.
    actions.reserve(16);
    for (auto _ : state) {
        const char* at = stream.constData();
        for (int n : cuts) {
            // The bytes must be in the receive area before DecodeArrival is told how many arrived.
            // The copy takes the place of a socket read and is part of the measured time.
            std::memcpy(model.ReceiveArea(), at, size_t(n));
            at += n;
            actions.clear();
            model.DecodeArrival(n, actions);
        }
        benchmark::DoNotOptimize(model.m_currentImage);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
    // kIsRate divides the total by the elapsed time. The 4000 is the count given to MixedReplies
    // in Stream(), and the two must change together.
    state.counters["frames/s"] =
        benchmark::Counter(4000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeFragmentedStream);

// Replies that give the page something to do (all but the MAC reply, which only sets the
// MAC text), counted over a stream fed in reads of the given size.
int64_t ShownReplies(const QByteArray& stream, int readSize) {
    // A fresh model for each call, so no partial frame or page state from one run can alter the
    // count of the next.
    PageModel model;
    std::vector<DecoderAction> actions;
    int64_t shown = 0;
    for (qsizetype at = 0; at < stream.size(); at += readSize) {
        // The last read takes only what is left: with 450 bytes and a readSize of 200, the reads
        // are 200, 200 and 50.
        const int n = int(std::min<qsizetype>(readSize, stream.size() - at));
        std::memcpy(model.ReceiveArea(), stream.constData() + at, size_t(n));
        actions.clear();
        model.DecodeArrival(n, actions);
        for (const DecoderAction& a : actions) {
            shown += a.kind != DecoderAction::Notify ? 1 : 0;
        }
    }
    return shown;
}

// Reads of the connection's real size, 200 bytes, from a peer that never pauses; one-byte
// reads, which can never pass the buffer, give the count nothing may fall short of.
void BM_DecodeFullReads(benchmark::State& state) {
    static const QByteArray stream = MixedReplies(12800);
    // Counted once before the timed loop, since feeding the whole stream byte by byte is not what
    // is measured.
    const int64_t expected = ShownReplies(stream, 1);
    int64_t shown = 0;
    for (auto _ : state) {
        shown = ShownReplies(stream, 200);
        benchmark::DoNotOptimize(shown);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
    state.counters["frames"] = double(12800);
    state.counters["replies_shown"] = double(expected);
    // Compares the last iteration with the one-byte count. Zero means that the 200-byte reads
    // produced as many counted actions.
    state.counters["replies_lost"] = double(expected - shown);
}
BENCHMARK(BM_DecodeFullReads);

// Reassembly and framing alone, without applying the replies or formatting their texts.
void BM_ScanFragmentedStream(benchmark::State& state) {
    const QByteArray& stream = Stream();
    const std::vector<int> cuts = Cuts(stream.size());
    std::array<uint8_t, kFrameBufferSize> buffer{};
    uint32_t length = 0;
    int64_t frames = 0;
    ScanHandlers handlers;
    handlers.onFrame = [&](const uint8_t*, int) { ++frames; };
    for (auto _ : state) {
        const char* at = stream.constData();
        for (int n : cuts) {
            // buffer and length outlive the piece, so a frame cut in two waits here for its other
            // half. The callback captures length by reference and so sees the value FeedArrival
            // has reached when it calls.
            FeedArrival(buffer.data(), length, kFrameBufferSize,
                        reinterpret_cast<const uint8_t*>(at), n, [&] {
                            // With fewer bytes than a frame's fixed overhead, no whole frame can
                            // be present, so the scan is skipped.
                            if (length >= uint32_t(kFrameOverhead)) {
                                ScanFrames(buffer.data(), length, ReplyGrammar(), handlers);
                            }
                        });
            at += n;
        }
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
}
BENCHMARK(BM_ScanFragmentedStream);

// The floor: the same bytes in the same pieces through memcpy alone.
void BM_MemcpyFragmentedStream(benchmark::State& state) {
    const QByteArray& stream = Stream();
    const std::vector<int> cuts = Cuts(stream.size());
    std::array<uint8_t, kFrameBufferSize> area{};
    for (auto _ : state) {
        const char* at = stream.constData();
        for (int n : cuts) {
            std::memcpy(area.data(), at, size_t(n));
            // Each copy overwrites the one before it. Without this barrier the compiler could drop
            // copies whose result nobody reads, and the floor would come out too low.
            benchmark::ClobberMemory();
            at += n;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
}
BENCHMARK(BM_MemcpyFragmentedStream);

// The benchmark argument is an index into this table. DenseRange(0, 8) includes both ends and so
// covers the nine entries; a new code needs the range raised in both registrations below.
constexpr int kCodes[] = {
    Code(CMD_SET_NETWORK),  Code(CMD_SET_LOCAL_PORT), Code(CMD_SET_REMOTE_PORT),
    Code(CMD_SET_SERIAL),   Code(CMD_SET_REMOTE_IP),  Code(CMD_CONFIRM),
    Code(CMD_QUERY_CONFIG), Code(CMD_QUERY_MAC),      Code(CMD_SET_MAC)};

void SetUpModel(PageModel& model) {
    model.m_deviceIp = HostAddress(192, 168, 1, 200);
    model.m_deviceMask = HostAddress(255, 255, 255, 0);
    model.m_deviceGate = HostAddress(192, 168, 1, 1);
    // The serial choices go into slot 3 because both benchmarks pass 3 to BuildCommandFrame.
    model.m_baudIndex[3] = 8;
    model.m_dataBitsIndex[3] = 1;
    model.m_parityIndex[3] = 2;
    model.m_macBytes = {0x04, 0x12, 0x34, 0x56, 0x78, 0x9A};
}

void BM_BuildCommandFrame(benchmark::State& state) {
    const int code = kCodes[state.range(0)];
    PageModel model;
    SetUpModel(model);
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.BuildCommandFrame(3, code));
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(model.Frame().size()) + " bytes");
}
BENCHMARK(BM_BuildCommandFrame)->DenseRange(0, 8);

// The floor: copying the finished frame into a frame buffer.
void BM_MemcpyCommandFrame(benchmark::State& state) {
    const int code = kCodes[state.range(0)];
    PageModel model;
    SetUpModel(model);
    model.BuildCommandFrame(3, code);
    // A view, not a copy: the bytes belong to the model, which must stay alive and build no other
    // frame while the loop copies from it.
    const QByteArrayView built = model.Frame();
    const size_t length = size_t(built.size());
    std::array<uint8_t, kFrameBufferSize> buffer{};
    for (auto _ : state) {
        std::memcpy(buffer.data(), built.data(), length);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(length) + " bytes");
}
BENCHMARK(BM_MemcpyCommandFrame)->DenseRange(0, 8);

}  // namespace

BENCHMARK_MAIN();
