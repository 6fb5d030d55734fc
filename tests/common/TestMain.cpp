// GoogleTest entry point with the Qt application object the tests need. Widget tests run on
// the offscreen platform so that no display is needed.
#include <gtest/gtest.h>

#include <cstdlib>

#ifdef TARNEL_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
#ifdef TARNEL_TEST_GUI
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
