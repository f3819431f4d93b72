// The real message boxes, the new-item text and the icons held in the
// library's resources.
#include "DialogServices.h"

#include <QMessageBox>
#include <QPixmap>

// Supplies what the item dialogs share: real message boxes behind the MessageSink interface, the
// packed text for a new item, the "&"-free form of a name, and two icons. A dialog uses the sink
// from qtMessageSink unless it was given another.
ItemDialogHost::~ItemDialogHost() = default;
MessageSink::~MessageSink() = default;

namespace {

class QtMessageSink final : public MessageSink {
public:
    void information(QWidget* parent, const QString& caption, const QString& text) override {
        QMessageBox::information(parent, caption, text);
    }
    void warning(QWidget* parent, const QString& caption, const QString& text) override {
        QMessageBox::warning(parent, caption, text);
    }
    bool warningOkCancel(QWidget* parent, const QString& caption, const QString& text) override {
        return QMessageBox::warning(parent, caption, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    }
    bool question(QWidget* parent, const QString& caption, const QString& text) override {
        return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
};

}  // namespace

MessageSink& qtMessageSink() {
    // Created on the first call and shared by all callers, who get a reference and must not delete
    // it.
    static QtMessageSink sink;
    return sink;
}

QString makeNewItemText(const QString& name, const QString& command, const QString& whenEnable) {
    // "Run", "go" and "!LiveMode" give "**<MAKE-NEW>**Run**<JOINER>**go**<JOINER>**!LiveMode".
    return kMakeNewMarker + name + kJoiner + command + kJoiner + whenEnable;
}

QString stripAmpersands(const QString& text) {
    QString stripped = text;
    return stripped.remove(QLatin1Char('&'));
}

// Resources of a static library are registered only when asked for by name.
static void initDialogResources() {
    Q_INIT_RESOURCE(dialogs);
}

QPixmap dialogIcon(const QString& name) {
    // The comma expression runs the registration and yields true, so the static's initialiser does
    // the work once, before the first icon is loaded.
    static const bool registered = (initDialogResources(), true);
    (void)registered;
    if (name != QLatin1String("upArrow") && name != QLatin1String("downArrow"))
        return QPixmap();
    return QPixmap(QStringLiteral(":/tollish/icons/") + name + QStringLiteral(".png"));
}
