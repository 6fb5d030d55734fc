// Every block of loopback addresses 127.0.N.0/24 that a test binds or names, in one place, so
// that no two tests that may run side by side share one. Addresses of 127.0.0.N are handed
// out by searching for a free one (each suite from its own first N); these are the blocks
// whose third octet a test fixes, or searches within a span of its own. Outside the C++ tests:
// the Ansible integration test takes 127.0.70-72, its tests of hostile documents and units
// 127.0.73 (127.0.73-76 are the collection's), its example site 127.0.80-81 (the box, and
// where it is moved to), and the benchmarks 127.0.100-153.
#pragma once

#include <algorithm>

#include <QHostAddress>
#include <QString>

namespace tarnel::loopback {

// A span of blocks [first, first + count).
struct Span {
    int first;
    int count;
    constexpr int end() const { return first + count; }
};

constexpr Span kChannelHome{8, 1};         // devsim: a unit whose old address is checked
constexpr Span kDevsimMove{9, 1};          // devsim: where units move to
constexpr Span kTestCommandNobody{28, 1};  // cli test: nothing answers there
constexpr Span kCliMove{29, 1};            // cli: where units move to
constexpr Span kSite{30, 10};              // cli site tests, one block each
constexpr Span kScanWarning{40, 20};       // cli: two units that report one IP, in a free block
constexpr Span kMoreSite{61, 4};           // cli site tests, one block each
constexpr Span kBench{65, 1};              // devsim: a commissioning bench and its moves
constexpr Span kCommission{90, 8};         // cli: benches commissioned, one block each
constexpr Span kVcom{98, 1};               // vcom: the units behind the ports
constexpr Span kVcomSession{155, 1};       // vcom: sessions, settings and paths
constexpr Span kBenchFaults{157, 3};       // cli: benches whose units stop short, one block each
constexpr Span kFolderFaults{160, 3};      // cli: site folders and moves refused, one block each
constexpr Span kPlanSpellings{166, 2};     // cli: targets spelled otherwise, and their block
constexpr Span kCliScan{170, 20};          // cli: a scan of a free block holding three units
constexpr Span kThreadedRun{192, 1};       // cli: a run large enough for several threads
constexpr Span kSearchFaults{193, 1};      // cli: searches named wrong; nothing answers there
constexpr Span kProgramNobody{214, 1};     // cli program tests: nothing answers there
constexpr Span kScriptedPeer{216, 15};     // cli: the scripted peers, each on a free block's .1
constexpr Span kFewDescriptors{231, 1};    // cli: forty units under a low limit of open files
constexpr Span kConnectErrors{232, 1};     // cli: connects refused and unanswered, by errno
constexpr Span kWatch{237, 3};             // cli: watched sites, one block each
constexpr Span kWatchMetrics{242, 1};      // cli: node_exporter serving a watch's textfile

constexpr Span kInOrder[] = {
    kChannelHome,  kDevsimMove,     kTestCommandNobody, kCliMove,     kSite,         kScanWarning,
    kMoreSite,     kBench,          kCommission,        kVcom,        kVcomSession,  kBenchFaults,
    kFolderFaults, kPlanSpellings,  kCliScan,           kThreadedRun, kSearchFaults, kProgramNobody,
    kScriptedPeer, kFewDescriptors, kConnectErrors,     kWatch,       kWatchMetrics};

constexpr bool Disjoint() {
    constexpr int kCount = int(sizeof kInOrder / sizeof kInOrder[0]);
    for (int k = 1; k < kCount; ++k) {
        if (kInOrder[k - 1].end() > kInOrder[k].first) {
            return false;
        }
    }
    return kInOrder[0].first > 0 && kInOrder[kCount - 1].end() <= 255;
}
static_assert(Disjoint(), "two tests would share a block of loopback addresses");

// Where each suite's search for a free 127.0.0.N begins (N, N + 1, ... up to 254). Searches
// may run into each other: an address taken is passed over, as FirstFree does.
constexpr int kDevsimHosts = 60;               // devsim: simulators of the unit tests
constexpr int kDevsimFleetHosts = 84;          // devsim: fleets in process
constexpr int kDevsimProgramHosts = 110;       // devsim: the program, and units that move
constexpr int kDevsimMoveHosts = 115;          // devsim: units whose old address is in the way
constexpr int kDevsimFleetProgramHosts = 120;  // devsim: the program with several units
constexpr int kDevsimChannelHosts = 130;       // devsim: units with channels
constexpr int kDevsimObstacleHosts = 135;      // devsim: units with paths in the way
constexpr int kPageHosts = 150;                // page: the simulator behind the page
constexpr int kAppHosts = 180;                 // app: the simulator behind the window
constexpr int kCliHosts = 200;                 // cli: in-process units
constexpr int kPageRefusingHosts = 230;        // page: addresses that refuse

// The first 127.0.block.N, N = first .. 254, that take accepts (take binds or listens there
// and says whether it could); null when none does.
template <typename Take>
QHostAddress FirstFree(int first, Take take, int block = 0) {
    for (int n = std::max(1, first); n <= 254; ++n) {
        const QHostAddress a(QStringLiteral("127.0.%1.%2").arg(block).arg(n));
        if (take(a)) {
            return a;
        }
    }
    return QHostAddress();
}

}  // namespace tarnel::loopback
