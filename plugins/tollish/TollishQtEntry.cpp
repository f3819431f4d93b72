// Entry of the plug-in's Qt module, loaded by MenuModifier the first time
// the editor is asked for. The editor needs the process's widget
// application: the console and remote modes have none (or only a core
// application), and a dialog there would abort the host.
#include "QtModule.h"
#include "ToolbarModifier.h"

#include <QApplication>

#include <cstdio>

namespace {

QStringList textList(const char* const* texts, int32_t count) {
    QStringList list;
    for (int32_t i = 0; texts && i < count; ++i) list << QString::fromUtf8(texts[i] ? texts[i] : "");
    return list;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t tollish_RunMenuModifier(const TollishMenuCall* call) {
    if (!call) return 0;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "MenuModifier: this process has no widget application; the menu editor cannot open\n");
        return 0;
    }
    ToolbarModifier dialog;
    if (call->showHelp) dialog.setHelpHandler([show = call->showHelp](int topic) { show(topic); });
    if (!call->helpAvailable) dialog.hideHelpButton();
    dialog.setLists(textList(call->definition, call->definitionCount), textList(call->savedLog, call->savedLogCount),
                    textList(call->displayNames, call->displayNameCount));
    if (dialog.exec() != QDialog::Accepted) return 0;
    if (call->addRecord)
        for (const QString& record : dialog.getOutput()) call->addRecord(call->context, record.toUtf8().constData());
    return 1;
}
