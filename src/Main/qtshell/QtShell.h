// The Qt side of the engine shell, inside the "qtshell" module: the
// application object, the event loop, the status dialog and the Qt message
// handler. The engine reaches it only through the MainUiModule table; the
// functions below are for the module's own code (the status dialog
// registers its factory) and for tests, which look them up by name.
#pragma once

#include "Main/UiModule.h"

#include <QtGlobal>

class QObject;
class QMessageLogContext;
class QString;
class SimulatorStatusInterface;
struct VudDialogServices;

// The status dialog's maker: the dialog-run flag is set in the dialog run
// mode, clear in the front-end mode.
using StatusDialogFactory = QObject* (*)(bool dialogRun);

extern "C" {
void qtshell_SetStatusDialogFactory(StatusDialogFactory factory);
QObject* qtshell_GetStatusDialog();
// The module's own factory, registered when the module is loaded: the
// status dialog, or null without a widget application.
QObject* qtshell_MakeStatusDialog(bool dialogRun);
// The event loop calls `ready` whenever the descriptor is readable (the
// front-end link's sockets); the engine looks these two up by name.
void qtshell_WatchDescriptor(int fd, void (*ready)(void* data), void* data);
void qtshell_UnwatchDescriptor(int fd);
}

// The status dialog's services over the engine's table (a service the
// engine's table lacks answers no and does nothing), with Qt's message boxes.
const VudDialogServices& qtshell_DialogServices();
// The dialog display over `dialog` when it is the module's status dialog;
// null for any other object (or none).
SimulatorStatusInterface* qtshell_NewStatusGui(QObject* dialog);

// Installed when the module is loaded, before any Qt object exists: a fatal
// message is written as "Fatal: %s\n" to the error stream and the process
// aborts; every other message is dropped.
void qtshell_MessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);
