// The editor's model: the menu tree, its change log and the removed-items
// lists, changed only through the eight editing operations, each of which
// appends its change-log record when it applied. The editor dialog owns
// one and shows its tree; the replay of a saved log drives the same
// operations with messages switched off.
#pragma once

#include "MenuTree.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QTreeWidget;
class QWidget;

// Where the operations' two information boxes go; tests record them.
class MenuMessages {
public:
    virtual ~MenuMessages() = default;
    virtual void information(const QString& caption, const QString& text) = 0;
};

// Message boxes of a widget application.
class MenuMessageBoxes : public MenuMessages {
public:
    explicit MenuMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    void information(const QString& caption, const QString& text) override;

private:
    QWidget* parent_;
};

class MenuEditor {
public:
    // Messages go through `messages` (not owned; null shows none). The rows
    // belong to the tree's nodes, so the list view must outlive the editor.
    MenuEditor(QTreeWidget* listView, MenuMessages* messages);
    virtual ~MenuEditor();

    // Builds the tree from the definition lines ("|" already ";") and
    // replays the saved log with messages off.
    void setLists(const QStringList& definition, const QStringList& savedLog, const QStringList& displayNames);
    void buildTree(const QStringList& definition);
    void deleteTree();
    void replayChanges(const QStringList& savedLog);
    QStringList getOutput() const { return changeLog_; }

    void moveUpAt(DirectoryListing* node, int index);
    void moveDownAt(DirectoryListing* node, int index);
    void removeAt(DirectoryListing* node, int index);
    void addSeparatorAt(DirectoryListing* node, int index);
    void addMenuAt(DirectoryListing* node, const QString& name, int index);
    void addItemAt(DirectoryListing* node, const QString& payload, int index);
    void editItemAt(DirectoryListing* node, const QString& text, int index);
    void updateAccelerator(const QString& code, DirectoryListing* node);

    static QString stripAmpersands(const QString& text);

    DirectoryStructure* menuTree() const { return menuTree_.get(); }
    const QStringList& changeLog() const { return changeLog_; }
    void setChangeLog(const QStringList& log) { changeLog_ = log; }
    const std::vector<QStringList>& removedItems() const { return removedItems_; }
    bool interactive() const { return interactive_; }
    void setInteractive(bool on) { interactive_ = on; }

private:
    QString referenceText(const DirectoryListing* node, int index) const;
    // "x;path" in the path form, "index;parentPath" in the index form.
    QString reference(const DirectoryListing* node, int index) const;
    void append(const QStringList& fields);
    void select(const DirectoryListing* node);
    void inform(const QString& caption, const QString& text);
    static bool passesPlaceTest(const DirectoryListing* node);

    QTreeWidget* listView_;
    MenuMessages* messages_;
    std::unique_ptr<DirectoryStructure> menuTree_;
    QStringList changeLog_{QString()};
    std::vector<QStringList> removedItems_;
    QStringList displayNameLines_;
    bool interactive_ = true;
};
