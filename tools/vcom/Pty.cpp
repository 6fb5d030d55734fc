/*
 * Drives the master side of a pseudo-terminal, turning its packets and poll results into data,
 * setting changes and hang-ups. Open has to succeed before the other operations mean anything,
 * since they all work on the master it stores. ReadPacket is the one place that reads, and Discard
 * loops over it. Apply and current translate rates through the same table, so a rate that Apply
 * accepts is one that current can report.
 */
#include "Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/Failure.h"

namespace tarnel::vcom {

namespace {

// A speed_t is the system's code for a rate and need not equal the number, hence the pairs.
struct SpeedRate {
    speed_t speed;
    int rate;
};
// Every rate a termios can hold that an application might ask for; the unit has eight of them.
constexpr SpeedRate kSpeeds[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

}  // namespace

unsigned SpeedOfRate(int baud) {
    for (const SpeedRate& s : kSpeeds) {
        if (s.rate == baud) {
            return s.speed;
        }
    }
    // 0 is also B0, the speed that hangs up a line, so Apply has to refuse it instead of setting
    // it.
    return 0;
}

int RateOfSpeed(unsigned speed) {
    for (const SpeedRate& s : kSpeeds) {
        if (s.speed == speed) {
            return s.rate;
        }
    }
    return 0;
}

Pty::~Pty() {
    if (m_master >= 0) {
        close(m_master);
    }
}

Expected<void> Pty::Open(const LineSetting& setting, const PortAccess& access) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        // The destructor closes a master left open by a failure here or further down.
        return SystemRefused(QStringLiteral("cannot make a pseudo-terminal"), errno);
    }
    char name[64];
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        return SystemRefused(QStringLiteral("cannot name the pseudo-terminal"), errno);
    }
    m_slave = QString::fromLocal8Bit(name);
    const int one = 1;
    // From TIOCPKT on, each successful read of the master starts with a control byte, which
    // ReadPacket strips.
    if (!Apply(setting) || ioctl(m_master, TIOCPKT, &one) != 0) {
        return SystemRefused(QStringLiteral("cannot set up the pseudo-terminal"), errno);
    }
    // Once opened and closed, the master reports a hang-up until an application opens it.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        return SystemRefused(QStringLiteral("cannot open %1").arg(m_slave), errno);
    }
    // An owner of -1 leaves the owner as it is. When the group is refused, the mode is not tried.
    const bool given = (!access.group || fchown(slave, uid_t(-1), *access.group) == 0) &&
                       (!access.mode || fchmod(slave, *access.mode) == 0);
    // Kept now because close may overwrite errno before the failure is built.
    const int error = errno;
    close(slave);
    if (!given) {
        return SystemRefused(QStringLiteral("cannot give %1 its group and mode").arg(m_slave),
                             error);
    }
    return {};
}

bool Pty::applicationOpen() const {
    // POLLHUP is reported whether asked for or not, and the zero timeout makes this a look without
    // waiting. A failed poll counts as not open.
    pollfd p{m_master, POLLIN, 0};
    return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

Pty::Read Pty::ReadPacket(char* buffer, size_t capacity) {
    char packet[32768 + 1];
    // One byte more than the data, for the control byte: a capacity of 4096 reads up to 4097, and
    // 32768 fills the packet array exactly.
    const size_t want = std::min(capacity, sizeof packet - 1) + 1;
    Read r;
    ssize_t n = 0;
    do {
        n = read(m_master, packet, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        r.again = errno == EAGAIN || errno == EWOULDBLOCK;
        r.closed = errno == EIO;
        return r;
    }
    if (n == 0) {
        r.closed = true;
        return r;
    }
    if (packet[0] == TIOCPKT_DATA) {
        std::copy(packet + 1, packet + n, buffer);
        r.data = n - 1;
    } else {
        // A nonzero control byte is a set of flags with no data behind it. Flags other than
        // TIOCPKT_IOCTL leave every field of the result unset.
        r.termios = (packet[0] & TIOCPKT_IOCTL) != 0;
    }
    return r;
}

bool Pty::readable() const {
    pollfd p{m_master, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

size_t Pty::Discard() {
    size_t dropped = 0;
    for (;;) {
        char scratch[4096];
        const Read r = ReadPacket(scratch, sizeof scratch);
        // A termios packet does not end the loop, so data queued behind it is dropped too: 4096
        // bytes, a termios packet and 10 bytes give 4106.
        if (r.data == 0 && !r.termios) {
            return dropped;
        }
        dropped += size_t(r.data);
    }
}

ssize_t Pty::Write(const char* data, size_t size) {
    ssize_t n = 0;
    do {
        // Only an interrupted write is retried. A full terminal gives -1 with EAGAIN, and a short
        // count leaves the rest to the caller.
        n = write(m_master, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

LineSetting Pty::current() const {
    // Zeroed so that a failed tcgetattr reads as B0, which the table lacks, and gives rate 0.
    termios t{};
    tcgetattr(m_master, &t);
    return {RateOfSpeed(cfgetospeed(&t)), (t.c_cflag & CSTOPB) != 0};
}

bool Pty::Apply(const LineSetting& setting) {
    termios t{};
    if (tcgetattr(m_master, &t) != 0) {
        return false;
    }
    cfmakeraw(&t);
    t.c_lflag |= EXTPROC;  // the application's tcsetattr comes as a packet
    t.c_cflag |= CREAD | CLOCAL;
    // cfmakeraw leaves CSTOPB as it was, so going back from two stop bits to one needs it cleared
    // here.
    t.c_cflag = setting.twoStopBits ? (t.c_cflag | CSTOPB) : (t.c_cflag & ~tcflag_t(CSTOPB));
    const speed_t speed = SpeedOfRate(setting.baud);
    // A baud outside the table, say 12345, stops here with the terminal's settings untouched.
    return speed != 0 && cfsetspeed(&t, speed) == 0 && tcsetattr(m_master, TCSANOW, &t) == 0;
}

}  // namespace tarnel::vcom
