#include "MessageHook.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>

const char* const kIntegerPromptText = "请输入一个整数。";

namespace {

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
    Hook() = std::move(hook);
}

void TarnelMessageBox(QWidget* parent, const QString& text) {
    if (Hook()) {
        // A copy, so that a hook may replace itself while it runs.
        const MessageBoxHook hook = Hook();
        hook(parent, text);
        return;
    }
    // The toolkit's plain box: the program's name as title, an exclamation mark and OK.
    QString title = QGuiApplication::applicationDisplayName();
    if (title.isEmpty()) {
        title = QStringLiteral("Tarnel");
    }
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    // The window speaks Chinese, so does its box; Qt's own word would be "OK".
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    // A prompt is one short sentence: never broken over two lines.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setWordWrap(false);
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(text));
    }
    box.exec();
}

void TarnelIntegerPrompt(QWidget* parent) {
    TarnelMessageBox(parent, QString::fromUtf8(kIntegerPromptText));
}
