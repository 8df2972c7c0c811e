// The application object: starts the platform, runs the main window modally, ends with it.
#pragma once

#include <QApplication>

class CRelvaroApp : public QApplication {
    Q_OBJECT

public:
    CRelvaroApp(int& argc, char** argv);
    ~CRelvaroApp() override;

    // Runs the main window; returns false, so that no message loop of its own follows.
    bool InitInstance();
};
