// The status dialog: the status operations with their guards, the posted
// commands and messages, the buttons and the close algorithm, and its
// placement on the screens.
#include "Main/qtshell/VudDialogImpl.h"
#include "Main/qtshell/QtShell.h"
#include "Main/qtshell/ShellEvents.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHideEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cstdint>

namespace {

// While not empty, analysis reports are held: the owner is the swept
// analysis that steps its inner ones. Any length is kept whole, so that a
// long name is released only by itself.
std::string heldOwner;

// Decodes both sides from the local 8-bit encoding before comparing, so that letters outside ASCII
// also match without regard to case. A null `b` counts as empty.
bool sameText(const std::string& a, const char* b) {
    return QString::fromLocal8Bit(a).compare(QString::fromLocal8Bit(b), Qt::CaseInsensitive) == 0;
}

QString local(const char* text) { return QString::fromLocal8Bit(text ? text : ""); }

class QtBoxes : public VudMessageBoxes {
public:
    bool warningYesNo(QWidget* parent, const QString& title, const QString& text) override {
        // Anything but Yes counts as no. The box runs its own event loop until it is answered, so
        // other events are handled meanwhile.
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    void critical(const QString& title, const QString& text) override {
        QMessageBox::critical(nullptr, title, text, QMessageBox::Ok);
    }
};

// Fitting one axis: the start inside the area, then the far edge back onto
// it; a window longer than the area goes to the area's start.
int fitAxis(int pos, int len, int start, int extent) {
    pos = std::max(pos, start);
    // In an area from 0 to 1920, a length of 400 at 1800 would end at 2200 and moves to 1520; a
    // length of 2000 goes to 0.
    if (pos + len > start + extent) pos = len < extent ? start + extent - len : start;
    return pos;
}

const QString kCloseTitle = QStringLiteral("Close Status Box?");
const QString kCloseText = QStringLiteral(
    "The simulation must be paused or aborted before the box can be closed.\n\n"
    "Press \"Yes\" to pause now\nPress \"No\" to continue run");
const QString kAbortTitle = QStringLiteral("Aborting Run?");
const QString kAbortRunningText = QStringLiteral(
    "Closing this box will abort the simulation.\nDo you wish to continue?\n\n"
    "Press \"Yes\" to abort\nPress \"No\" to continue run");
const QString kAbortPausedText = QStringLiteral(
    "Closing this box will abort the simulation.\nDo you wish to continue?\n\n"
    "Press \"Yes\" to abort\nPress \"No\" to remain paused");

}  // namespace

VudMessageBoxes& vud_QtMessageBoxes() {
    static QtBoxes boxes;
    return boxes;
}

const std::string& vud_HeldOwner() { return heldOwner; }

// ---- Placement -------------------------------------------------------------

QPoint vud_DefaultPosition(const QRect& screen0) {
    // A quarter across and three quarters down: a 1920 x 1080 screen at the origin gives (480,
    // 810).
    return {screen0.left() + screen0.width() / 4, screen0.top() + (3 * screen0.height()) / 4};
}

// A window whose visible parts on all screens add up to its whole area
// stays where it is, also across two screens. Otherwise it is fitted onto
// the screen that shows the most of it (the first on a tie, screen 0 when
// none shows any); only the position changes, never the size.
QPoint vud_FitOnScreen(QPoint position, QSize size, const QList<QRect>& screens) {
    if (screens.isEmpty()) return position;
    const QRect window(position, size);
    int64_t visible = 0, largest = 0;
    qsizetype best = 0;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QRect part = window.intersected(screens[i]);
        if (part.isEmpty()) continue;
        // Widened before the multiplication, so that the product cannot overflow an int.
        const int64_t area = int64_t(part.width()) * part.height();
        visible += area;
        if (area > largest) {
            largest = area;
            best = i;
        }
    }
    // A 400 x 300 window at x = 1720 over two adjoining 1920-wide screens shows 60000 + 60000 =
    // 120000, its whole area, and stays. With the first screen alone only 60000 is visible, and x
    // becomes 1520.
    if (visible >= int64_t(size.width()) * size.height()) return position;
    const QRect& area = screens[best];
    return {fitAxis(position.x(), size.width(), area.left(), area.width()),
            fitAxis(position.y(), size.height(), area.top(), area.height())};
}

// Reads "x y width height" separated by blanks or tabs: "10 20 300 200" gives a 300 x 200
// rectangle at (10, 20). The numbers may be negative, as the destructor writes -1 for a size that
// is not known.
std::optional<QRect> vud_ParseScreenPos(const std::string& text) {
    int values[4];
    int count = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (*p == ' ' || *p == '\t') {
            ++p;
            continue;
        }
        // A fifth value is refused before it could be written past the end of the array.
        if (count == 4) return std::nullopt;
        const std::from_chars_result r = std::from_chars(p, end, values[count]);
        // A number must end at a blank or at the end of the text, so "10x" and "1.5" are refused,
        // as is a value too large for int.
        if (r.ec != std::errc() || (r.ptr < end && *r.ptr != ' ' && *r.ptr != '\t')) return std::nullopt;
        ++count;
        p = r.ptr;
    }
    // Fewer than four values, including an empty text, are no position.
    if (count != 4) return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

// The whole path when the label takes it (or it has four parts or fewer);
// else the first part and the last three, the first and the last, and at
// last the last part alone.
QString vud_NetlistText(const QString& path, int labelWidth, const std::function<int(const QString&)>& width) {
    const QString whole = QStringLiteral("Netlist: ") + path;
    if (labelWidth >= width(path)) return whole;
    // A leading slash gives an empty first part: "/a/b/c/d.net" has five parts and shortens to
    // "Netlist: /.../b/c/d.net".
    const QStringList parts = path.split(QLatin1Char('/'));
    const qsizetype n = parts.size();
    // The first part and the last three would already be the whole path, so there is nothing to
    // leave out.
    if (n <= 4) return whole;
    // All parts go in with one arg() call; chained calls would replace a "%1" that occurs in the
    // path itself.
    const QString lastThree =
        QStringLiteral("Netlist: %1/.../%2/%3/%4").arg(parts[0], parts[n - 3], parts[n - 2], parts[n - 1]);
    if (labelWidth >= width(lastThree)) return lastThree;
    const QString firstLast = QStringLiteral("Netlist: %1/.../%2").arg(parts[0], parts[n - 1]);
    if (labelWidth >= width(firstLast)) return firstLast;
    return QStringLiteral("Netlist: ") + parts[n - 1];
}

QList<QRect> VudDialogImpl::screenAreas() {
    QList<QRect> areas;
    QScreen* primary = QGuiApplication::primaryScreen();
    // The primary screen goes first because create() places a new dialog on the first area, and
    // vud_FitOnScreen falls back to it.
    if (primary) areas.append(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) areas.append(screen->availableGeometry());
    return areas;
}

// ---- Creation and saving ------------------------------------------------

VudDialogImpl::VudDialogImpl(bool dialogRun, const VudDialogServices& services)
    : VudDialog(nullptr, nullptr, false,
                Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      services_(services),
      dialogRun_(dialogRun) {}

// Makes the dialog and restores its saved state without showing it. The position is set here,
// while the size waits in storedSize_ until showEvent applies it.
VudDialogImpl* VudDialogImpl::create(bool dialogRun, const VudDialogServices& services) {
    auto* dialog = new VudDialogImpl(dialogRun, services);
    dialog->statusMessageEdit->hide();
    dialog->setWindowIcon(QIcon(QStringLiteral(":/qtshell/app16ico.png")));
    if (dialogRun) dialog->statusMessageEdit->show();
    dialog->resetDisplay();
    VudEngine& engine = *services.engine;
    const char* section = dialog->settingsSection();
    // The key's presence counts, not its value: the destructor stores an empty text for a ticked
    // box and removes the key otherwise.
    if (engine.setting(section, "Close")) dialog->cbCloseOnCompletion->setChecked(true);

    QPoint position(0, 0);
    QSize size(-1, -1);
    // A value that is not four integers is no position at all.
    const std::optional<QRect> rect = vud_ParseScreenPos(engine.setting(section, "ScreenPos").value_or(""));
    const QList<QRect> screens = screenAreas();
    if (rect.has_value()) {
        position = QPoint(rect.value().x(), rect.value().y());
        size = QSize(rect.value().width(), rect.value().height());
    } else if (!screens.isEmpty()) {
        position = vud_DefaultPosition(screens.first());
    }
    // Used for the fit alone: a missing width or height is replaced by the dialog's current one,
    // while storedSize_ keeps the saved values.
    QSize placed = size;
    if (placed.width() <= 0) placed.setWidth(dialog->width());
    if (placed.height() <= 0) placed.setHeight(dialog->height());
    // Brings the dialog back into view when the screen it was saved on is no longer there.
    dialog->move(vud_FitOnScreen(position, placed, screens));
    dialog->storedSize_ = size;
    return dialog;
}

VudDialogImpl::~VudDialogImpl() {
    // A hidden dialog uses the size from its last hideEvent, or the one create() read. If it was
    // never shown and had no saved size, -1 -1 is written, which the next start again reads as no
    // size.
    const QSize size = isVisible() ? this->size() : storedSize_;
    const QPoint at = pos();
    const std::string value = std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
                              std::to_string(size.width()) + " " + std::to_string(size.height());
    VudEngine& engine = *services_.engine;
    engine.writeSetting(settingsSection(), "ScreenPos", value.c_str());
    // An empty value keeps the key and null removes it, matching the presence test in create().
    engine.writeSetting(settingsSection(), "Close", cbCloseOnCompletion->isChecked() ? "" : nullptr);
}

// The two run modes keep separate positions, sizes and close settings.
const char* VudDialogImpl::settingsSection() const { return dialogRun_ ? "AsyncVudStatus" : "VudStatus"; }

// ---- Status operations ----------------------------------------------------

bool VudDialogImpl::visibleCase() const { return dialogRun_ || services_.frontEnd->isConnected(); }

// The owner is a file-level variable, so a hold applies to each dialog of the process, not to one
// object.
bool VudDialogImpl::held() const { return !heldOwner.empty(); }

QString VudDialogImpl::number(double value) const {
    return QString::fromLocal8Bit(services_.engine->formatEngineering(value));
}

void VudDialogImpl::showActive() {
    show();
    activateWindow();
    raise();
}

void VudDialogImpl::resetDisplay() {
    // showAnalysis skips a name it already shows; forgetting it lets the next run write the same
    // name again.
    currentAnalysis_.clear();
    analysisLabel->clear();
    for (QLabel* label : {refNameLabel, groupLabel, refLimitLabel, specialNameLabel, refLabel, specialValueLabel})
        label->clear();
    statusLabel->setText(QStringLiteral("Status:"));
    netlistLabel->setText(QStringLiteral("Netlist:"));
    activityLabel->setText(QStringLiteral("Activity:"));
    setSizeGripEnabled(true);
}

void VudDialogImpl::startRun(double updatePeriod) {
    if (displayDisabled_) return;
    updatePeriod_ = updatePeriod;
    // Lets the next progress report through without waiting for the update period.
    shown_ = false;
    // A hold left over from an earlier run would otherwise silence this one.
    heldOwner.clear();
    lastShownTime_ = services_.engine->seconds();
    // The run state above is reset even when the dialog stays hidden, so later reports start
    // afresh.
    if (!visibleCase()) return;
    show();
    resetDisplay();
    // From here setGroupName fills the group field and setStepValue is ignored, until another kind
    // is set.
    setTargetKind("GroupName");
    setWindowTitle(QStringLiteral("Simulator - Ready"));
}

void VudDialogImpl::raiseWindow() {
    if (displayDisabled_) return;
    showActive();
}

// Restarts the timing and drops a hold, but keeps the texts and the update period, unlike
// startRun.
void VudDialogImpl::restartRun() {
    if (displayDisabled_) return;
    heldOwner.clear();
    shown_ = false;
    lastShownTime_ = services_.engine->seconds();
    if (visibleCase()) show();
}

void VudDialogImpl::setTargetKind(const std::string& kind) {
    if (displayDisabled_) return;
    // Any kind other than "StepTitle", in whatever case, gets the group caption.
    toGroupLabel->setText(sameText(kind, "StepTitle") ? QStringLiteral("Step") : QStringLiteral("To Group :"));
    targetKind_ = kind;
}

void VudDialogImpl::showWindow() {
    if (displayDisabled_ || !visibleCase()) return;
    showActive();
}

void VudDialogImpl::endRun() {
    // While a sweep holds the reports, the end of one of its inner analyses does not mark the run
    // complete or hide the dialog.
    if (displayDisabled_ || held() || !visibleCase()) return;
    if (cbCloseOnCompletion->isChecked()) hide();
    statusLabel->setText(QStringLiteral("Status: Complete"));
    setWindowTitle(QStringLiteral("Simulator - Complete"));
    activityLabel->setText(QStringLiteral("Activity:"));
}

void VudDialogImpl::progress(double value, double step) {
    if (displayDisabled_ || held()) return;
    // Kept before the time check, so that refreshProgress can show the latest values even if this
    // report is skipped.
    lastValue_ = value;
    lastStep_ = step;
    const double now = services_.engine->seconds();
    // Limits how often the fields are redrawn: with a period of 0.5 and a report shown at 10.0,
    // one at 10.3 is skipped and one at 10.6 is shown.
    if (shown_ && now - lastShownTime_ < updatePeriod_) return;
    lastShownTime_ = now;
    shown_ = true;
    refLabel->setText(number(value));
    // Exactly -1.0 stands for no step value and empties the field.
    if (step == -1.0)
        specialValueLabel->clear();
    else
        specialValueLabel->setText(number(step));
}

void VudDialogImpl::setStatus(const char* status) {
    if (displayDisabled_ || held()) return;
    const std::string text = status ? status : "";
    // The button follows these two statuses alone; other statuses leave its text, and with it what
    // a click does, unchanged.
    if (sameText(text, "Paused"))
        pauseButton->setText(QStringLiteral("Resume"));
    else if (sameText(text, "Running"))
        pauseButton->setText(QStringLiteral("Pause"));
    statusLabel->setText(QStringLiteral("Status: ") + local(status));
    setWindowTitle(QStringLiteral("Simulator - ") + local(status));
}

void VudDialogImpl::setActivity(const char* activity) {
    if (displayDisabled_ || held()) return;
    activityLabel->setText(QStringLiteral("Activity: ") + local(activity));
}

void VudDialogImpl::setNetlist(const char* path) {
    if (displayDisabled_ || held()) return;
    // The label's width is the laid-out one, also while the dialog is hidden.
    if (layout()) layout()->activate();
    const QFontMetrics metrics(netlistLabel->font());
    netlistLabel->setText(vud_NetlistText(local(path), netlistLabel->width(),
                                          [&](const QString& text) { return metrics.boundingRect(text).width(); }));
}

// A new analysis name shows even while reports are held, so that the
// dialog names the inner analysis a sweep is running.
void VudDialogImpl::showAnalysis(const char* analysis) {
    const QString name = local(analysis);
    // Repeated reports of the same analysis, differing at most in case, do not touch the label.
    if (name.compare(currentAnalysis_, Qt::CaseInsensitive) == 0) return;
    currentAnalysis_ = name;
    analysisLabel->setText(name);
}

void VudDialogImpl::runningAnalysisUntil(const char* analysis, const char* label, double stop) {
    if (displayDisabled_) return;
    showAnalysis(analysis);
    // While held, the new name is shown but the caption and limit stay as they were, still
    // describing the sweep.
    if (held()) return;
    refNameLabel->setText(local(label));
    refLimitLabel->setText(number(stop));
}

void VudDialogImpl::runningAnalysis(const char* analysis, const char* label) {
    if (displayDisabled_) return;
    showAnalysis(analysis);
    if (held()) return;
    refNameLabel->setText(local(label));
    refLimitLabel->clear();
}

void VudDialogImpl::refreshProgress() {
    if (displayDisabled_) return;
    // Bypasses the update period. If reports are held, progress() returns early and the flag stays
    // clear, so the first report after the release is shown at once.
    shown_ = false;
    progress(lastValue_, lastStep_);
}

void VudDialogImpl::setStepValue(const char* text) {
    if (displayDisabled_ || held()) return;
    // Step and group texts share groupLabel; the target kind decides which of setStepValue and
    // setGroupName may write to it.
    if (sameText(targetKind_, "StepTitle")) groupLabel->setText(local(text));
}

void VudDialogImpl::holdAnalysisReports(const char* owner) {
    // The first owner keeps the hold: after hold "A" and hold "B", releasing "B" changes nothing
    // and releasing "A" ends it.
    if (displayDisabled_ || held() || !owner) return;
    heldOwner = owner;
}

void VudDialogImpl::releaseAnalysisReports(const char* owner) {
    if (displayDisabled_ || !held() || !owner) return;
    // Compared exactly, case included, so an owner must release with the very text it used to
    // hold.
    if (heldOwner == owner) heldOwner.clear();
}

void VudDialogImpl::setGroupName(const char* group) {
    if (displayDisabled_ || held()) return;
    if (sameText(targetKind_, "GroupName")) groupLabel->setText(local(group));
}

// ---- Events and buttons ---------------------------------------------------

void VudDialogImpl::customEvent(QEvent* event) {
    if (event->type() == StatusMessageEvent::TypeId) {
        QString text = static_cast<StatusMessageEvent*>(event)->text();
        // The paragraph ends the line the text ended.
        if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
        statusMessageEdit->append(text);
        return;
    }
    if (event->type() != CommandEvent::TypeId) return;
    auto* command = static_cast<CommandEvent*>(event);
    VudEngine& engine = *services_.engine;
    // Returns when the line is done. Status calls made meanwhile can process events, so a click on
    // Close may set closeRequested_ before this returns.
    engine.executeCommandLine(command->commandLine(), command->guiAction());
    // The run is ended here, after the command has returned, and not from closeEvent, which may be
    // running inside it.
    if (closeRequested_) {
        engine.endRunAndDelete();
        QApplication::exit(0);
    } else if (!engine.isRunPaused() && cbCloseOnCompletion->isChecked()) {
        // A paused run keeps the loop alive so that it can be resumed; with the box unticked the
        // dialog stays open after completion.
        QApplication::exit(0);
    }
}

void VudDialogImpl::keyPressEvent(QKeyEvent* event) {
    // The base class is not called: QDialog would close on Escape and press the default button on
    // Enter. Other keys do nothing here.
    if (event->key() == Qt::Key_Escape) services_.engine->requestPause();
}

// Goes through closeEvent, so the button and the title bar's close follow the same rules.
void VudDialogImpl::closeButton_clicked() { close(); }

void VudDialogImpl::pauseButton_clicked() {
    // The text set by setStatus tells which action is due, so the two must use the same
    // untranslated word.
    const bool resume = pauseButton->text() == QStringLiteral("Resume");
    if (!resume) {
        services_.engine->requestPause();
    } else if (dialogRun_) {
        // The run goes on from the event loop, not inside the click.
        QApplication::postEvent(this, new CommandEvent("Resume", true));
    } else {
        // In front-end mode the dialog does not resume the run itself but sends the word to the
        // front end.
        services_.frontEnd->sendCopyDataText(10, "Resume");
    }
}

void VudDialogImpl::closeEvent(QCloseEvent* event) {
    // The toolkit never closes the window by itself: what happens is decided here.
    event->ignore();
    VudEngine& engine = *services_.engine;
    const bool paused = engine.isRunPaused();
    const bool active = engine.isRunInProgress();
    // A run under way needs an answer first: front-end mode offers to pause and hide, dialog mode
    // to abort. On No, the run and the window stay as they are.
    if (active && !paused) {
        if (!dialogRun_) {
            if (services_.boxes->warningYesNo(this, kCloseTitle, kCloseText)) {
                engine.requestPause();
                hide();
            }
        } else if (services_.boxes->warningYesNo(this, kAbortTitle, kAbortRunningText)) {
            // Only a request: the command is still on the call stack, and customEvent ends the run
            // and the loop once it returns.
            engine.requestAbort();
            closeRequested_ = true;
        }
        return;
    }
    if (engine.isRunStarting()) {
        // Tries again after a millisecond, and so on until the start is over and one of the other
        // cases applies. The timer is dropped if the dialog is deleted.
        QTimer::singleShot(1, this, &QWidget::close);
        return;
    }
    if (!dialogRun_) {
        // In front-end mode closing merely hides the window; the event loop goes on.
        hide();
        return;
    }
    // Only a paused run needs the question, since leaving loses it; with no run the dialog closes
    // without asking.
    if (paused && !services_.boxes->warningYesNo(this, kAbortTitle, kAbortPausedText)) return;
    QApplication::exit(0);
    // exit() only tells the loop to stop and returns here, so the flag is set before the loop has
    // ended.
    closeRequested_ = true;
}

void VudDialogImpl::showEvent(QShowEvent* event) {
    // (-1, -1), no saved size, leaves the smallest size the layout allows.
    resize(storedSize_);
    VudDialog::showEvent(event);
}

void VudDialogImpl::hideEvent(QHideEvent* event) {
    // Remembers the user's size for the next showEvent and for the destructor, which does not use
    // the live size of a hidden dialog.
    storedSize_ = size();
    VudDialog::hideEvent(event);
}

// ---- The module's status dialog --------------------------------------------

// Widgets need the widget application; without one there is no dialog.
extern "C" __attribute__((visibility("default"))) QObject* qtshell_MakeStatusDialog(bool dialogRun) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    // The new dialog has no parent, so whoever asked for it must delete it; the shell does so in
    // destroyStatusDialog.
    return VudDialogImpl::create(dialogRun, qtshell_DialogServices());
}

namespace {

// Its constructor runs while the module is being loaded, before the engine calls
// qtshell_Initialise, so it may only store the factory and must not create Qt objects or call the
// engine.
struct RegisterStatusDialog {
    RegisterStatusDialog() { qtshell_SetStatusDialogFactory(qtshell_MakeStatusDialog); }
} registerStatusDialog;

}  // namespace
