// The Qt side of the engine shell: application object, event loop, status
// dialog, posted commands and messages. Loaded by the engine only in the
// run modes that need Qt.
#include "Main/qtshell/QtShell.h"
#include "Main/qtshell/ShellEvents.h"
#include "Main/qtshell/VudDialogImpl.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageLogContext>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

// Connects the engine and Qt through two tables: qtshell_Initialise stores the engine's table in
// `host` and returns `module`, whose entries are functions of this unit. These share the
// application, the dialog pointer and the watched descriptors, so createApplication has to run
// before the calls that need a loop or widgets, and the dialog has to go before
// destroyApplication. Calls towards the engine pass through HostEngine and HostFrontEnd, which
// test a table entry before using it. Command lines and message texts travel as posted events, so
// they are handled when Qt delivers events and not inside the posting call.
const MainUiHost* host = nullptr;

// Holds one notifier per descriptor. The map owns them through raw pointers:
// qtshell_UnwatchDescriptor or destroyApplication has to delete what is removed.
std::map<int, QSocketNotifier*>& watchedDescriptors() {
    static std::map<int, QSocketNotifier*> watched;
    return watched;
}

// Null by constant initialisation, so a registration made by another source file's static
// constructor is not overwritten when this file's own statics are set up.
StatusDialogFactory dialogFactory = nullptr;
// Turns null by itself when the dialog is deleted elsewhere, so hasStatusDialog and
// postStatusMessage then report that there is none.
QPointer<QObject> statusDialog;
std::unique_ptr<QCoreApplication> application;

// Qt keeps references to the argument count and words for the life of the
// application; it gets only the program name.
std::string programName;
int qtArgc = 1;
// The second entry stays null and ends the list, as argv[argc] does for a normal program.
char* qtArgv[2] = {nullptr, nullptr};

// Needs a non-null host; executeCommandLine itself was checked by qtshell_Initialise. The failure
// flag goes no further than this function.
void runLine(const std::string& line, bool guiAction) {
    int failed = 0;
    host->executeCommandLine(line.c_str(), &failed, guiAction);
}

// The dialog's view of the engine's table.
class HostEngine : public VudEngine {
public:
    void executeCommandLine(const std::string& line, bool guiAction) override {
        if (host) runLine(line, guiAction);
    }
    void endRunAndDelete() override { call(&MainUiHost::endRunAndDelete); }
    void requestPause() override { call(&MainUiHost::requestPause); }
    void requestAbort() override { call(&MainUiHost::requestAbort); }
    bool isRunPaused() override { return ask(&MainUiHost::isRunPaused); }
    bool isRunInProgress() override { return ask(&MainUiHost::isRunInProgress); }
    bool isRunStarting() override { return ask(&MainUiHost::isRunStarting); }
    // Without a clock the time stays at 0, so VudDialogImpl::progress would see no time pass
    // between two reports.
    double seconds() override { return host && host->seconds ? host->seconds() : 0.0; }
    std::string formatEngineering(double value) override {
        // Starts as an empty text, which is the answer when the engine has no formatter. A result
        // has room for 63 characters and the terminator.
        char text[64] = "";
        if (host && host->formatEngineering) host->formatEngineering(value, text, sizeof text);
        return text;
    }
    std::optional<std::string> setting(const char* section, const char* key) override {
        const char* value = host && host->configSetting ? host->configSetting(section, key) : nullptr;
        if (!value) return std::nullopt;
        // Copied at once, because the engine's pointer is valid only until the next configSetting
        // call. An empty value stays distinct from an absent key.
        return std::string(value);
    }
    void writeSetting(const char* section, const char* key, const char* value) override {
        if (host && host->writeConfigSetting) host->writeConfigSetting(section, key, value);
    }

private:
    // Takes the table entry as a pointer to member, so one null test serves the three hooks:
    // call(&MainUiHost::requestPause) looks up host->requestPause and runs it if it is set.
    static void call(void (*MainUiHost::*slot)()) {
        if (host && host->*slot) (host->*slot)();
    }
    // A missing hook answers false, so the dialog then takes the run as not paused, not in
    // progress and not starting.
    static bool ask(bool (*MainUiHost::*slot)()) { return host && host->*slot && (host->*slot)(); }
};

class HostFrontEnd : public VudFrontEnd {
public:
    bool isConnected() override { return host && host->isFrontEndConnected && host->isFrontEndConnected(); }
    void sendCopyDataText(int messageId, const std::string& text) override {
        if (host && host->sendCopyDataText) host->sendCopyDataText(messageId, text.c_str());
    }
};

// Runs the command line of dialog mode while there is no status dialog to
// run it, and ends the loop afterwards.
class CommandRunner : public QObject {
protected:
    void customEvent(QEvent* event) override {
        if (event->type() != CommandEvent::TypeId) return;
        auto* command = static_cast<CommandEvent*>(event);
        runLine(command->commandLine(), command->guiAction());
        // The line has returned by now; this ends the exec() that runCommandInDialog started.
        QCoreApplication::exit(0);
    }
};

void showDialog(QObject* dialog) {
    // The factory yields a plain QObject, so `show` is invoked by name, and an object that is no
    // widget is left alone.
    if (dialog->isWidgetType()) QMetaObject::invokeMethod(dialog, "show");
}

void createApplication(const char* name, bool gui) {
    programName = name ? name : "halvern";
    qtArgc = 1;
    // Points into programName's own storage, so the string must be assigned first and stay
    // unchanged while the application lives.
    qtArgv[0] = programName.data();
    if (gui) {
        application = std::make_unique<QApplication>(qtArgc, qtArgv);
        // The loop ends when the status dialog or the front end says so,
        // never because the dialog was hidden or a message box closed.
        QApplication::setQuitOnLastWindowClosed(false);
    } else {
        application = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    }
}

void destroyApplication() {
    // Notifiers still watching, and those whose deletion waits for a loop
    // that has ended, go before the application does.
    for (auto& [fd, notifier] : watchedDescriptors()) delete notifier;
    watchedDescriptors().clear();
    // A null receiver means all objects. Notifiers dropped by qtshell_UnwatchDescriptor are no
    // longer in the map, so their pending deletion is carried out here.
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    application.reset();
}

void exec() {
    if (QCoreApplication::instance()) QCoreApplication::exec();
}

void quitWhenLoopStarts() {
    // An exit() before exec() would have no effect, so a zero timer delivers it from inside the
    // loop.
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(0, app, [] { QCoreApplication::exit(0); });
}

void processEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void quit() {
    if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

void createStatusDialog(bool show) {
    if (!dialogFactory || !QCoreApplication::instance()) return;
    // The show flag is also the factory's dialogRun flag. In front-end mode the dialog is made but
    // stays hidden until a status call shows it.
    statusDialog = dialogFactory(show);
    if (show && statusDialog) showDialog(statusDialog);
}

bool hasStatusDialog() { return !statusDialog.isNull(); }

void destroyStatusDialog() {
    // Runs the dialog's destructor, which saves its settings through `host`, so the engine's table
    // must still be usable. Deleting null does nothing.
    delete statusDialog.data();
    statusDialog = nullptr;
}

bool postStatusMessage(const char* text) {
    QObject* dialog = statusDialog.data();
    if (!dialog || !QCoreApplication::instance()) return false;
    // The text is converted into the event, so the caller's buffer may go on return; Qt owns and
    // deletes the event.
    QCoreApplication::postEvent(dialog, new StatusMessageEvent(QString::fromLocal8Bit(text)));
    return true;
}

void runCommandInDialog(const char* line, bool guiAction) {
    if (!QCoreApplication::instance()) return;
    if (QObject* dialog = statusDialog.data()) {
        showDialog(dialog);
        // Posted before the loop starts and delivered once it runs. The line must not be null,
        // since it becomes a std::string.
        QCoreApplication::postEvent(dialog, new CommandEvent(line, guiAction));
        QCoreApplication::exec();
        return;
    }
    // May live on the stack because exec() returns only after the runner, or something else, has
    // ended the loop.
    CommandRunner runner;
    QCoreApplication::postEvent(&runner, new CommandEvent(line, guiAction));
    QCoreApplication::exec();
}

SimulatorStatusInterface* newStatusGui() { return qtshell_NewStatusGui(statusDialog.data()); }

// Filled by position, so the order must follow MainUiModule. Swapping entries of one signature,
// such as exec and quit, would still compile.
const MainUiModule module = {
    sizeof(MainUiModule),
    createApplication,
    destroyApplication,
    exec,
    quitWhenLoopStarts,
    processEvents,
    quit,
    createStatusDialog,
    hasStatusDialog,
    destroyStatusDialog,
    postStatusMessage,
    runCommandInDialog,
    newStatusGui,
};

}  // namespace

// The statics are built on first use and look at `host` on each call, so the services may be
// fetched before the engine's table arrives.
const VudDialogServices& qtshell_DialogServices() {
    static HostEngine engine;
    static HostFrontEnd frontEnd;
    static const VudDialogServices services = {&engine, &frontEnd, &vud_QtMessageBoxes()};
    return services;
}

void qtshell_MessageHandler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) return;
    std::fprintf(stderr, "Fatal: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

extern "C" {

__attribute__((visibility("default"))) const MainUiModule* qtshell_Initialise(const MainUiHost* engine) {
    // An engine built against an older table would be called past its end.
    if (!engine || engine->size < sizeof(MainUiHost) || !engine->executeCommandLine) return nullptr;
    // Kept as a pointer, not copied: the table must outlive the module's use of it.
    host = engine;
    qInstallMessageHandler(qtshell_MessageHandler);
    return &module;
}

__attribute__((visibility("default"))) void qtshell_SetStatusDialogFactory(StatusDialogFactory factory) {
    dialogFactory = factory;
}

__attribute__((visibility("default"))) QObject* qtshell_GetStatusDialog() { return statusDialog.data(); }

__attribute__((visibility("default"))) void qtshell_WatchDescriptor(int fd, void (*ready)(void*), void* data) {
    // Replaces an earlier watch of the same descriptor, and removes it even when no application
    // exists to carry a new one.
    qtshell_UnwatchDescriptor(fd);
    if (!QCoreApplication::instance()) return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    // With the notifier as context the connection ends with it. `data` must stay valid until then,
    // and `ready` has to read the input, or the notifier fires again.
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [ready, data] { ready(data); });
    watchedDescriptors()[fd] = notifier;
}

__attribute__((visibility("default"))) void qtshell_UnwatchDescriptor(int fd) {
    auto it = watchedDescriptors().find(fd);
    if (it == watchedDescriptors().end()) return;
    // Possibly from inside the notifier's own signal: deleted once it returns.
    it->second->setEnabled(false);
    it->second->deleteLater();
    // Erased at once, so the same descriptor number can be watched again while the old notifier
    // still awaits deletion.
    watchedDescriptors().erase(it);
}
}
