// Message boxes and the integer prompt, behind a hook that tests replace so nothing blocks.
#pragma once

#include <functional>

#include <QString>

class QWidget;

using MessageBoxHook = std::function<void(QWidget* parent, const QString& text)>;

void SetMessageBoxHook(MessageBoxHook hook);  // empty hook restores the real QMessageBox
void TarnelMessageBox(QWidget* parent, const QString& text);  // plain modal box with 确定
// The toolkit-style "请输入一个整数。" box, through the same hook.
void TarnelIntegerPrompt(QWidget* parent);

// The prompt's text, for tests.
extern const char* const kIntegerPromptText;
