// Relvaro: a desktop browser for IEC 61850 servers.
#include "app/CRelvaroApp.h"

int main(int argc, char** argv) {
    CRelvaroApp app(argc, argv);
    app.InitInstance();
    return 0;
}
