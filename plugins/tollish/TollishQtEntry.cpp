// Entry of the plug-in's Qt module, loaded by MenuModifier the first time
// the editor is asked for. The editor needs the process's widget
// application: the console and remote modes have none (or only a core
// application), and a dialog there would abort the host.
#include "QtModule.h"

#include <QApplication>

#include <cstdio>

extern "C" __attribute__((visibility("default"))) int32_t tollish_RunMenuModifier(const TollishMenuCall* call) {
    if (!call) return 0;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "MenuModifier: this process has no widget application; the menu editor cannot open\n");
        return 0;
    }
    std::fprintf(stderr, "MenuModifier: the Edit Menu System dialog is not part of this build\n");
    return 0;
}
