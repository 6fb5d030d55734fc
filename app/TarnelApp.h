// The application object: brings the program up in a fixed order, runs the main window as a
// modal dialog and tears down in a fixed order once it closes.
#pragma once

#include <QApplication>
#include <QString>

class QImage;
class QWidget;

// Loads the header image, resource 146 of the given type (the program passes "PNG"). False
// when the resource is missing; target is then left as it was.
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

    QImage* m_pHeaderImage = nullptr;  // owning; null until the loader stores one
    QWidget* m_pMainWnd = nullptr;     // the main window while it runs
};
