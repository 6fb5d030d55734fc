/*
 * Sends results to one QIODevice and messages to another, and keeps a progress line on the message
 * side. Console's output passes through WriteOut or WriteErr, which store the first fault of their
 * stream and drop what follows it. A visible progress line is erased before other text and drawn
 * again after it, so the stored line has to match what the terminal shows. When the command is
 * over, closing merges the stored faults into its exit code.
 */
#include "report/Console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QJsonDocument>

#include "eventloop/Interrupt.h"
#include "model/DeviceResult.h"

namespace tarnel::cli {

DescriptorDevice::DescriptorDevice(int fd) : m_fd(fd) {
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

// The open may return fd itself, being the lowest free number, and then there is nothing to
// duplicate. The flag only reports the state; writes are refused once MarkClosed has been called
// on the device.
void DescriptorDevice::HoldIfClosed(int fd, bool* closed) {
    *closed = fcntl(fd, F_GETFD) < 0 && errno == EBADF;
    if (*closed) {
        const int held = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            ::close(held);
        }
    }
}

void DescriptorDevice::MarkClosed() {
    m_closed = true;
}

qint64 DescriptorDevice::writeData(const char* data, qint64 size) {
    if (m_closed) {
        m_error = EBADF;
        setErrorString(QString::fromLocal8Bit(strerror(m_error)));
        return -1;
    }
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        // A signal arrived before any byte was written, so the same piece is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes counts as an I/O error, since looping on it might never end.
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            setErrorString(QString::fromLocal8Bit(strerror(m_error)));
            return -1;
        }
        done += n;
    }
    return done;
}

namespace {

// What a failed write on the device says of the stream.
StreamFault FaultOf(QIODevice* device) {
    // EPIPE shows up here only when SIGPIPE does not end the process first. A device of another
    // class has no errno to ask, so its fault is Failed.
    const auto* d = dynamic_cast<const DescriptorDevice*>(device);
    return d != nullptr && d->lastError() == EPIPE ? StreamFault::Closed : StreamFault::Failed;
}

bool Written(QIODevice* device, const QByteArray& bytes) {
    return bytes.isEmpty() || device->write(bytes) == bytes.size();
}

}  // namespace

void Console::WriteErr(const QByteArray& bytes) {
    if (m_errFault == StreamFault::None && !Written(m_err, bytes)) {
        m_errFault = FaultOf(m_err);
    }
}

// The first failure is said on standard error, and it stops the run as an interrupt does:
// nothing further the run reports could reach anyone.
void Console::WriteOut(const QByteArray& bytes) {
    if (m_outFault != StreamFault::None || Written(m_out, bytes)) {
        return;
    }
    // The fault is stored before anything is said, so later output is dropped and the message
    // appears once.
    m_outFault = FaultOf(m_out);
    const QString lost = !m_outputLossText.isEmpty()
                             ? m_outputLossText
                             : QStringLiteral(
                                   "the report is incomplete; no new device is "
                                   "started, the ones in progress finish");
    WriteErr(QStringLiteral("tarnel-cli: standard output %1 (%2): %3\n")
                 .arg(m_outFault == StreamFault::Closed ? QStringLiteral("closed")
                                                        : QStringLiteral("cannot be written"),
                      m_out->errorString(), lost)
                 .toUtf8());
    RequestInterrupt(SIGPIPE);
}

int Console::closing(int code) const {
    // The interrupt that WriteOut requested may itself have produced kExitSigpipe, so that code
    // gives way to kExitOutput here. Another interrupt's code, such as 130 for SIGINT, is kept.
    if (m_outFault == StreamFault::Failed && (code == kExitSigpipe || code < 128)) {
        return kExitOutput;  // the stop was the output's own
    }
    if (code >= 128) {
        return code;  // an interrupt, a closed output among them, wins
    }
    if (m_outFault == StreamFault::Closed) {
        return kExitSigpipe;
    }
    // A lost standard error raises the code to at least kExitOutput and never lowers a higher one.
    return m_errFault != StreamFault::None ? std::max(code, int(kExitOutput)) : code;
}

namespace {

// "12 s", "3 min 20 s", "1 h 5 min"
QString DurationText(qint64 ms) {
    // Rounds to the nearest second before choosing the form: 59,500 ms becomes 60 s and reads "1
    // min 0 s".
    const qint64 s = (ms + 500) / 1000;
    if (s < 60) {
        return QStringLiteral("%1 s").arg(s);
    }
    if (s < 3600) {
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    }
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
}

}  // namespace

void Console::ClearProgress() {
    // Erases the line on screen but keeps m_progressLine, from which the callers redraw it.
    if (!m_progressLine.isEmpty()) {
        WriteErr("\r\033[K");
    }
}

void Console::OutBytes(const QByteArray& bytes) {
    ClearProgress();
    WriteOut(bytes);
    if (!m_progressLine.isEmpty()) {
        WriteErr(m_progressLine);
    }
}

void Console::Out(const QString& text) {
    if (!m_quiet) {
        OutBytes(text.toUtf8() + '\n');
    }
}

void Console::Note(const QString& line) {
    if (!m_quiet) {
        Err(line);
    }
}

void Console::OutJson(const QJsonObject& object) {
    OutBytes(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void Console::Err(const QString& line) {
    ErrBytes(line.toUtf8() + '\n');
}

void Console::ErrBytes(const QByteArray& lines) {
    if (lines.isEmpty()) {
        return;
    }
    ClearProgress();
    WriteErr(lines);
    if (!m_progressLine.isEmpty()) {
        WriteErr(m_progressLine);
    }
}

void Console::Progress(int done, int total, int failures) {
    if (!m_progress || total < 2) {
        return;
    }
    // A run's first call, with nothing done, restarts the clock the estimate is based on.
    if (done == 0 || !m_progressClock.isValid()) {
        m_progressClock.start();
    }
    ClearProgress();
    QString line = QStringLiteral("[%1/%2] %3 failed").arg(done).arg(total).arg(failures);
    if (done > 0 && done < total) {
        // The average time per finished device, applied to those left: 4 of 10 done after 20,000
        // ms gives 20,000 * 6 / 4 = 30,000 ms, "about 30 s left". The test above keeps done from
        // being zero.
        const qint64 left = m_progressClock.elapsed() * (total - done) / done;
        line += left < 1000 ? QStringLiteral(", under a second left")
                            : QStringLiteral(", about %1 left").arg(DurationText(left));
    }
    m_progressLine = line.toUtf8();
    WriteErr(m_progressLine);
}

void Console::EndProgress() {
    // Must come before the stored line is cleared, because ClearProgress does nothing when that
    // line is empty.
    ClearProgress();
    m_progressLine.clear();
    m_progressClock.invalidate();
}

}  // namespace tarnel::cli
