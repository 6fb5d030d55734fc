#include "TarnelApp.h"

#include <QFile>
#include <QImage>
#include <QScreen>

#include "DialogTemplate.h"
#include "FontPreload.h"
#include "FrameTraceFile.h"
#include "TarnelDlg.h"

const char* const CTarnelApp::kRegistryKey = "应用程序向导生成的本地应用程序";

bool LoadPngResource(const QString& typeName, QImage*& target) {
    QFile resource(QStringLiteral(":/%1/%2").arg(typeName).arg(int(CTarnelApp::IDR_HEADER_PNG)));
    if (!resource.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = resource.readAll();
    // An undecodable PNG still gives an image object, a null one that paints nothing. Decoded
    // once into the form the painter blends fastest, so no paint converts it again.
    auto* image = new QImage(QImage::fromData(bytes));
    image->convertTo(QImage::Format_ARGB32_Premultiplied);  // in place, no second copy
    target = image;
    return true;
}

CTarnelApp::CTarnelApp(int& argc, char** argv) : QApplication(argc, argv) {}

CTarnelApp::~CTarnelApp() = default;

bool CTarnelApp::InitInstance() {
    // Common controls: Qt's widgets need no registration.
    // Base initialisation: done by QApplication's constructor.
    // Control container: no ActiveX controls here.
    setOrganizationName(QString::fromUtf8(kRegistryKey));
    setApplicationName(QStringLiteral("Tarnel"));
    // Sockets: Qt Network needs no start-up.
    // Rich edit: QTextEdit needs no start-up.
    // 2-D drawing: QPainter needs no start-up.
    // Decoded on a worker thread while the page's widgets are built; the first paint joins.
    QSize screen;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screen = primary->geometry().size();
    }
    const MainGeometry g = ComputeMainGeometry(screen);
    m_headerImage.StartLoading(QStringLiteral("PNG"), HeaderAreasShown(g));
    PrefetchTemplateBitmaps({CPages::IDB_PAGE_TOP, CPages::IDB_PAGE_BOTTOM});
    if (m_pFontPreload != nullptr) {
        m_pFontPreload->Wait();
    }
    {
        CTarnelDlg dlg(m_headerImage, screen);
        if (m_pTrace != nullptr) {
            m_pTrace->Attach(dlg.m_page);
        }
        m_pMainWnd = &dlg;
        setWindowIcon(dlg.m_hIcon);
        dlg.exec();
        m_pMainWnd = nullptr;
        // The main window has closed and its page has written its history already.
        m_headerImage.SetWhole(nullptr);
        // 2-D drawing and sockets: nothing to shut down.
    }
    return false;
}
