// The engine's status window: shows the state and progress of a run,
// collects the engine's messages (dialog run mode) and lets the user pause,
// resume, abort or close. What it needs of the engine, of the front-end
// link and of the user (message boxes) comes through VudDialogServices, so
// that tests stand in for all three. Its position, size and "Close on
// completion" box are kept in the configuration store between runs.
#pragma once

#include "Main/qtshell/VudDialog.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <string>

// Run control and the support library, as the dialog sees them.
class VudEngine {
public:
    virtual ~VudEngine() = default;
    virtual void executeCommandLine(const std::string& line, bool guiAction) = 0;
    virtual void endRunAndDelete() = 0;
    virtual void requestPause() = 0;
    virtual void requestAbort() = 0;
    virtual bool isRunPaused() = 0;
    virtual bool isRunInProgress() = 0;
    virtual bool isRunStarting() = 0;
    // The support library's clock, in seconds.
    virtual double seconds() = 0;
    // Engineering notation with 6 significant digits ("1.5k", "100n").
    virtual std::string formatEngineering(double value) = 0;
    // A setting of the configuration store; no value when it is absent (an
    // empty text when it is present without one).
    virtual std::optional<std::string> setting(const char* section, const char* key) = 0;
    // A null value removes the key.
    virtual void writeSetting(const char* section, const char* key, const char* value) = 0;
};

// The link to a front end, which may not be there: then it is never
// connected and nothing is sent.
class VudFrontEnd {
public:
    virtual ~VudFrontEnd() = default;
    virtual bool isConnected() = 0;
    virtual void sendCopyDataText(int messageId, const std::string& text) = 0;
};

// Every message box of the dialog and its status display.
class VudMessageBoxes {
public:
    virtual ~VudMessageBoxes() = default;
    // A warning box with Yes and No; true for Yes.
    virtual bool warningYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
    // A critical box without parent and one Ok button.
    virtual void critical(const QString& title, const QString& text) = 0;
};

struct VudDialogServices {
    VudEngine* engine;
    VudFrontEnd* frontEnd;
    VudMessageBoxes* boxes;
};

// The boxes Qt shows.
VudMessageBoxes& vud_QtMessageBoxes();

// ---- Placement and the netlist text, as pure functions --------------------

// The default top-left corner on screen 0's available area: a quarter of
// its width and three quarters of its height in.
QPoint vud_DefaultPosition(const QRect& screen0);
// The position of a window of `size` moved onto the screens (available
// areas, screen 0 first) when it is not fully visible; see the .cpp.
QPoint vud_FitOnScreen(QPoint position, QSize size, const QList<QRect>& screens);
// A "ScreenPos" value: exactly four decimal integers (x, y, width, height)
// separated by blanks; nothing for any other text.
std::optional<QRect> vud_ParseScreenPos(const std::string& text);
// The text of the netlist label for `path` ('/' separators), shortened to
// fit `labelWidth` as measured by `width`.
QString vud_NetlistText(const QString& path, int labelWidth, const std::function<int(const QString&)>& width);

class VudDialogImpl : public VudDialog {
    Q_OBJECT
public:
    // Makes the dialog (hidden), reads its settings and places it. The
    // services must outlive it.
    static VudDialogImpl* create(bool dialogRun, const VudDialogServices& services);
    // Saves "ScreenPos" and "Close".
    ~VudDialogImpl() override;

    // The status operations, as the dialog display passes them on.
    void startRun(double updatePeriod);
    void raiseWindow();
    void restartRun();
    void setTargetKind(const std::string& kind);
    void showWindow();
    void endRun();
    void progress(double value, double step);
    void setStatus(const char* status);
    void setActivity(const char* activity);
    void setNetlist(const char* path);
    void runningAnalysisUntil(const char* analysis, const char* label, double stop);
    void runningAnalysis(const char* analysis, const char* label);
    void refreshProgress();
    void setStepValue(const char* text);
    void holdAnalysisReports(const char* owner);
    void releaseAnalysisReports(const char* owner);
    void setGroupName(const char* group);
    void enableDisplay() { displayDisabled_ = false; }
    void disableDisplay() { displayDisabled_ = true; }

    void resetDisplay();
    bool dialogRun() const { return dialogRun_; }
    bool closeRequested() const { return closeRequested_; }
    QSize storedSize() const { return storedSize_; }
    // The settings section: "AsyncVudStatus" in the dialog run mode, else "VudStatus".
    const char* settingsSection() const;

    // The screens' available areas, screen 0 (the primary screen) first.
    static QList<QRect> screenAreas();

public slots:
    void closeButton_clicked() override;
    void pauseButton_clicked() override;

protected:
    void customEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    VudDialogImpl(bool dialogRun, const VudDialogServices& services);
    bool visibleCase() const;
    bool held() const;
    void showActive();
    void showAnalysis(const char* analysis);
    QString number(double value) const;

    VudDialogServices services_;
    QSize storedSize_{-1, -1};
    bool shown_ = false;
    bool dialogRun_;
    bool closeRequested_ = false;
    QString currentAnalysis_;
    double updatePeriod_ = 0;
    double lastShownTime_ = 0;
    double lastStep_ = 0;
    double lastValue_ = 0;
    std::string targetKind_ = "GroupName";
    bool displayDisabled_ = false;
};

// The held owner is one per process, shared by every dialog of the module.
const std::string& vud_HeldOwner();
