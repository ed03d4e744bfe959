#include "app/app_main.h"
#include "runner/native_channel.h"

// The runner holds no application logic: it offers its placeholder channel
// and hands the arguments to the app library's entry point, which opens the
// main window (or, started by a browser, runs the native-messaging host).
int main(int argc, char** argv) {
    const korvessa::NativeChannel channel;
    (void)channel;
    return korvessa::appMain(argc, argv);
}
