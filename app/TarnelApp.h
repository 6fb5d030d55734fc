// The application object: brings the program up in a fixed order, runs the main window as a
// modal dialog and tears down in a fixed order once it closes.
#pragma once

#include <QApplication>
#include <QString>

#include "HeaderImage.h"

class CFontPreload;
class CFrameTrace;
class QImage;
class QWidget;

// Loads the whole header image, resource 146 of the given type ("PNG"). False when the
// resource is missing; target is then left as it was. The program itself decodes only the
// part its screen shows (CHeaderImage); this is the reference that part is checked against.
bool LoadPngResource(const QString& typeName, QImage*& target);

class CTarnelApp : public QApplication {
    Q_OBJECT
  public:
    enum : int { IDR_HEADER_PNG = 146 };
    static const char* const kRegistryKey;

    CTarnelApp(int& argc, char** argv);
    ~CTarnelApp() override;

    // Runs the whole program; always false, so no event loop of its own follows.
    bool InitInstance();

    // The part of the header image this screen shows, decoded while the window is built.
    CHeaderImage m_headerImage;
    QWidget* m_pMainWnd = nullptr;    // the main window while it runs
    CFrameTrace* m_pTrace = nullptr;  // --trace: watches the page; not owned
    // Started before this object, so that fontconfig loads while Qt comes up; waited for
    // before the main window measures its first text. Not owned; may be null.
    CFontPreload* m_pFontPreload = nullptr;
};
