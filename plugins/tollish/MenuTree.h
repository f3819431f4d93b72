// The edited menu system as a tree: DirectoryStructure owns the top nodes,
// every DirectoryListing is an item (command, separator "-", placeholder)
// or a sub-menu, and owns its two-column row ("Menu Name", "Accelerator")
// in the editor's tree widget, which it keeps in step with itself.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

class DirectoryListing {
public:
    // An item.
    DirectoryListing(const QString& name, const QString& accelerator, int id, DirectoryListing* parent);
    // A sub-menu with room for `capacity` children.
    DirectoryListing(const QString& name, int capacity, DirectoryListing* parent);
    virtual ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    const QString& name() const { return name_; }
    const QString& accelerator() const { return accelerator_; }
    int id() const { return id_; }
    int count() const { return count_; }
    const QString& command() const { return command_; }
    const QString& whenEnable() const { return whenEnable_; }
    DirectoryListing* parent() const { return parent_; }
    QTreeWidgetItem* row() const { return row_; }

    QString path() const;
    QString parentPath() const;
    bool isTerminal() const { return !hasChildren_; }
    bool isSeparator() const { return name_ == QLatin1String("-"); }
    bool isUserItem() const { return !command_.isEmpty() || !whenEnable_.isEmpty(); }
    // Empty name and code, id -1, no command or expression: what keeps an
    // emptied sub-menu alive. A user item with an empty name is not one.
    bool isPlaceholder() const;
    // "userlisting", "terminallisting" or "nonterminallisting".
    QString listingKind() const;

    void setName(const QString& name);
    void setAccelerator(const QString& code);
    void setCommand(const QString& text) { command_ = text; }
    void setWhenEnable(const QString& text) { whenEnable_ = text; }
    void setListViewItem(QTreeWidgetItem* row) { row_ = row; }

    static QString acceleratorText(const QString& code);

    DirectoryListing* childAt(int index) const;
    DirectoryListing* childAt(const QStringList& names, int index) const;
    bool isChildTerminal(int index) const;
    bool isChildTerminal(const QStringList& names, int index) const;
    int indexOf(const DirectoryListing* node) const;
    QStringList childNames() const;
    DirectoryListing* findByNames(const QStringList& names);
    DirectoryListing* findByAccelerator(const QString& code);
    DirectoryListing* findByRow(const QTreeWidgetItem* row);

    // Takes the node and puts it at index (clamped to where it can stand);
    // an item takes no children: the node is deleted and the answer false.
    bool insertChild(DirectoryListing* node, int index);
    bool removeChild(DirectoryListing* node);
    void moveChildUp(int index);
    void moveChildDown(int index);
    void moveChildUp(const QStringList& names, int index);
    void addByNames(const QStringList& names, const QString& code, int id);
    // Makes `row` the node's own and rows for all descendants that have none.
    void buildRows(QTreeWidgetItem* row);
    QStringList terminalListing() const;

private:
    void showRow();
    void swapChildren(int first);

    QString name_;
    QString accelerator_;
    int count_ = 0;
    int id_ = -1;
    QString command_;
    QString whenEnable_;
    DirectoryListing* parent_ = nullptr;
    QTreeWidgetItem* row_ = nullptr;
    bool hasChildren_ = false;
    std::vector<DirectoryListing*> children_;  // the first count_ are in use
};

class DirectoryStructure {
public:
    DirectoryStructure(const QStringList& displayNameLines, int capacity);
    virtual ~DirectoryStructure();
    DirectoryStructure(const DirectoryStructure&) = delete;
    DirectoryStructure& operator=(const DirectoryStructure&) = delete;

    void setListView(QTreeWidget* view) { listView_ = view; }
    QTreeWidget* listView() const { return listView_; }
    int count() const { return count_; }

    QString displayName(const QString& name) const;
    void addItem(const QStringList& names, const QString& code, int id);
    // One definition line (fields separated by ";"): code, id, names.
    void addDefinitionLine(const QString& line);
    void insertTop(DirectoryListing* node, int index);
    DirectoryListing* findByPath(const QString& path) const;
    DirectoryListing* itemAt(const QString& parentPath, int index) const;
    bool isTerminalAt(const QString& parentPath, int index) const;
    void moveItemUp(const QString& itemPath, int index);
    DirectoryListing* findByRow(const QTreeWidgetItem* row) const;
    DirectoryListing* topAt(int index) const;
    int topIndexOf(const DirectoryListing* node) const;
    int topIndexContaining(const DirectoryListing* node) const;
    int companionIndex(const DirectoryListing* node) const;
    DirectoryListing* findAcceleratorIn(int topIndex, const QString& code) const;

private:
    DirectoryListing* firstTopNamed(const QString& name) const;
    void swapTops(int first);

    int count_ = 0;
    std::vector<DirectoryListing*> tops_;
    QTreeWidget* listView_ = nullptr;
    QStringList displayNameLines_;
};
