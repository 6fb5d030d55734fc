#include "TarnelApp.h"

int main(int argc, char** argv) {
    CTarnelApp theApp(argc, argv);  // the one application object
    theApp.InitInstance();
    return 0;
}
