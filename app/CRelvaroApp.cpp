#include "app/CRelvaroApp.h"

#include <memory>

#include "ui/CRelvaroDlg.h"

CRelvaroApp::CRelvaroApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Relvaro"));
    setOrganizationName(QStringLiteral("Relvaro"));
    // Lets desktop shells match the window to the installed relvaro.desktop entry.
    setDesktopFileName(QStringLiteral("relvaro"));
}

CRelvaroApp::~CRelvaroApp() = default;

bool CRelvaroApp::InitInstance() {
    auto dlg = std::make_unique<CRelvaroDlg>();
    setWindowIcon(dlg->windowIcon());
    dlg->exec();
    dlg.reset();
    return false;
}
