// The local end of a port: a pseudo-terminal's master in raw mode and packet mode, with EXTPROC
// set so that an application's tcsetattr arrives as a packet, and the link to its slave.
// While no application holds the slave open the master reports a hang-up; the slave is opened
// and closed once at start so that this holds from the beginning.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include <QString>

#include "base/Failure.h"

namespace tarnel::vcom {

// What of a port's termios the unit can carry: its rate and stop bits.
struct LineSetting {
    int baud = 9600;
    bool twoStopBits = false;
    bool operator==(const LineSetting&) const = default;
};

// Who may open a port, as a serial port's node says it (root:dialout 0660); unset: as the
// system makes pseudo-terminals (the program's user, the devpts mount's group and mode).
struct PortAccess {
    std::optional<gid_t> group;
    std::optional<mode_t> mode;
};

class Pty {
  public:
    Pty() = default;
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens the master (non-blocking) in raw mode at the setting, its slave given access; done,
    // or what the system refused (Cause::systemRefused).
    Expected<void> Open(const LineSetting& setting, const PortAccess& access);
    int fd() const { return m_master; }
    QString slaveName() const { return m_slave; }
    // An application holds the slave open (the master reports no hang-up).
    bool applicationOpen() const;

    // What a packet read found.
    struct Read {
        ssize_t data = 0;      // bytes copied to the buffer
        bool termios = false;  // the application changed the termios
        bool closed = false;   // no application holds the slave any more (EIO)
        bool again = false;    // nothing to read now (any other failure: none of these)
    };
    // One packet: its data into buffer, or what the control byte says.
    Read ReadPacket(char* buffer, size_t capacity);
    // Something waits to be read: data or a termios packet (also with no application).
    bool readable() const;
    // Reads out and drops what waits; how many bytes of data that was.
    size_t Discard();
    // What the system took (>= 0), or -1 with errno.
    ssize_t Write(const char* data, size_t size);

    // The rate and stop bits the termios hold now; rate 0 when the speed is none of the table.
    LineSetting current() const;
    // Puts the setting back into the termios (the rest stays raw).
    bool Apply(const LineSetting& setting);

  private:
    int m_master = -1;
    QString m_slave;
};

// The termios speed of a rate, 0 for a rate without one; and back (0 when not a rate).
unsigned SpeedOfRate(int baud);
int RateOfSpeed(unsigned speed);

}  // namespace tarnel::vcom
