#include "MessageHook.h"

#include <QGuiApplication>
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
    box.exec();
}

void TarnelIntegerPrompt(QWidget* parent) {
    TarnelMessageBox(parent, QString::fromUtf8(kIntegerPromptText));
}
