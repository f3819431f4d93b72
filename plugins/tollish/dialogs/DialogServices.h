// What the menu editor's companion dialogs need of the editor: the callback
// that applies their result, the few questions they ask about the node they
// work on, and the message boxes, which tests replace with a recorder.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QPixmap;
class QWidget;

// A node of the edited menu tree (the editor's MenuTree.h). The dialogs only
// hold it and hand it back to the editor; they never look inside.
class DirectoryListing;

// The editor operation a dialog hands its text to: (target, text, index).
// The index is the one the editor gave at set-up, passed back unchanged.
using EditorCallback = std::function<void(DirectoryListing* target, const QString& text, int index)>;

// The editor's accelerator update: (accelerator code, target); "na" removes
// the binding.
using AcceleratorCallback = std::function<void(const QString& code, DirectoryListing* target)>;

// The questions the add and edit item dialogs ask the editor.
class ItemDialogHost {
public:
    virtual ~ItemDialogHost();
    // The names of all children of the target's parent, in order, with their
    // "&" (separators and placeholders included).
    virtual QStringList siblingNames(DirectoryListing* target) const = 0;
    // True when the target is an item the user made (it has a command or a
    // When-to-Enable expression).
    virtual bool isUserItem(DirectoryListing* target) const = 0;
    // True when the target is a sub-menu (Edit Item renames those too).
    virtual bool isSubMenu(DirectoryListing* target) const = 0;
    // The When-to-Enable check: an empty text when the expression is
    // acceptable, else the message for the user.
    virtual QString checkWhenEnable(const QString& expression) const = 0;
};

// Every message box of the editor and its dialogs goes through this.
class MessageSink {
public:
    virtual ~MessageSink();
    virtual void information(QWidget* parent, const QString& caption, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& caption, const QString& text) = 0;
    // A warning with Ok and Cancel; true for Ok.
    virtual bool warningOkCancel(QWidget* parent, const QString& caption, const QString& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool question(QWidget* parent, const QString& caption, const QString& text) = 0;
};

// The sink that shows real message boxes.
MessageSink& qtMessageSink();

// The new-item text that carries a user item's three fields to the editor.
inline const QString kMakeNewMarker = QStringLiteral("**<MAKE-NEW>**");
inline const QString kJoiner = QStringLiteral("**<JOINER>**");
QString makeNewItemText(const QString& name, const QString& command, const QString& whenEnable);

// The name without its "&" mnemonics, as the duplicate-name test compares it.
QString stripAmpersands(const QString& text);

// The editor's move-button icons, "upArrow" and "downArrow": 16 by 16 with
// an alpha channel. A null pixmap for any other name.
QPixmap dialogIcon(const QString& name);
