#include "PageTestSupport.h"

#include <QFile>

#include "Address.h"
#include "MessageHook.h"

namespace page_test {

MessageBoxRecorder::MessageBoxRecorder() {
    SetMessageBoxHook([this](QWidget*, const QString& text) { texts << text; });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    SetMessageBoxHook({});
}

QByteArray ReadFileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void WriteFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

uint32_t Addr(const char* dotted) {
    uint32_t address = 0;
    EXPECT_TRUE(tarnel::ParseDottedAddress(QString::fromLatin1(dotted), &address)) << dotted;
    return address;
}

void PageFixture::SetUp() {
    cwd.emplace();
    boxes.emplace();
}

void PageFixture::TearDown() {
    DestroyPage();
    boxes.reset();
    cwd.reset();
}

void PageFixture::CreatePage() {
    window = std::make_unique<NotifyReceiver>();
    window->resize(1000, 900);
    page = new CPages;
    page->m_pageHeight = 2200;
    page->m_viewHeight = 720;
    ASSERT_TRUE(page->Create(window.get()));
    page->setGeometry(0, 0, 1000, 720);
    window->show();
}

void PageFixture::DestroyPage() {
    window.reset();  // deletes the page with it
    page = nullptr;
}

}  // namespace page_test
