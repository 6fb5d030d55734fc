/*
 * Keeps one rewritable progress line on standard error while other text goes out. Each writer
 * erases that line, writes its own text and draws the line again from the stored bytes, which hold
 * no newline.
 */
#include "Console.h"

#include <QJsonDocument>

namespace tarnel::cli {

void Console::ClearProgress() {
    if (!m_progressLine.isEmpty()) {
        m_err->write("\r\033[K");
    }
}

void Console::OutBytes(const QByteArray& bytes) {
    ClearProgress();
    m_out->write(bytes);
    if (!m_progressLine.isEmpty()) {
        m_err->write(m_progressLine);
    }
}

void Console::Out(const QString& text) {
    OutBytes(text.toUtf8() + '\n');
}

void Console::OutJson(const QJsonObject& object) {
    OutBytes(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void Console::Err(const QString& line) {
    ClearProgress();
    m_err->write(line.toUtf8() + '\n');
    if (!m_progressLine.isEmpty()) {
        m_err->write(m_progressLine);
    }
}

void Console::Progress(int done, int total, int failures) {
    if (!m_progress) {
        return;
    }
    ClearProgress();
    m_progressLine =
        QStringLiteral("[%1/%2] %3 failed").arg(done).arg(total).arg(failures).toUtf8();
    m_err->write(m_progressLine);
}

void Console::EndProgress() {
    ClearProgress();
    // Emptied after the erase, because ClearProgress writes nothing once the stored line is empty.
    m_progressLine.clear();
}

}  // namespace tarnel::cli
