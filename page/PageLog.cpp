// The status line and the log pane.
#include "Pages.h"

#include <QLabel>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "model/ActivityLog.h"

void CPages::SetStatusText(const QString& text) {
    // A one-line label: a trailing line break shows as nothing.
    QString shown = text;
    while (shown.endsWith(u'\n') || shown.endsWith(u'\r')) {
        shown.chop(1);
    }
    StatusLabel()->setText(shown);
}

void CPages::ShowLogEntry(const QString& text, bool history) {
    if (history) {
        m_model.m_replyTime = tarnel::GetUtc8Time();
    }
    const QString header = tarnel::LogHeader(history, m_model.m_replyTime);
    const QString whole = header + text;
    const int headerLength = int(header.size());
    const int wholeLength = int(whole.size());

    // The log counts a "\r\n" as one position, as the document counts a paragraph break.
    QString shown = whole;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');

    QTextDocument* document = m_log->document();
    m_log->clear();
    QTextCursor cursor(document);
    cursor.insertText(shown, m_logFormat);

    const int end = document->characterCount() - 1;
    auto colour = [&](int from, int to, const QColor& color) {
        from = qBound(0, from, end);
        to = qBound(0, to, end);
        if (from >= to) {
            return;
        }
        QTextCharFormat format;
        format.setForeground(color);
        QTextCursor range(document);
        range.setPosition(from);
        range.setPosition(to, QTextCursor::KeepAnchor);
        range.mergeCharFormat(format);
    };
    // The header line with its own line break, then the text from two positions after it;
    // the first characters it misses already carry the text colour of the default format.
    colour(0, headerLength - 1, QColor(120, 0, 0));
    colour(headerLength + 1, wholeLength, QColor(0, 100, 160));

    QTextCursor top(document);
    m_log->setTextCursor(top);
    m_log->setCurrentCharFormat(m_logFormat);
}

void CPages::ShowConfigReport() {
    const bool history = m_model.m_bShowHistory != 0;
    ShowLogEntry(tarnel::ConfigReportText(history ? m_model.m_historyImage : m_model.m_currentImage,
                                          history),
                 history);
}
