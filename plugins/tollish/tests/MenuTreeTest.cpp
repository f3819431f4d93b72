// The menu tree built from definition lines, its lookups, its rows in the
// tree widget and its placeholders.
#include "MenuTree.h"
#include "TestApp.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// The rows below `row`, as "name/accelerator" texts in order.
QStringList rowTexts(QTreeWidgetItem* row) {
    // Only the direct children are listed. Column 0 holds the name and column 1 the readable key,
    // so an item without a key gives a text that ends in the slash, such as "Open/".
    QStringList texts;
    for (int i = 0; i < row->childCount(); ++i)
        texts << row->child(i)->text(0) + QLatin1Char('/') + row->child(i)->text(1);
    return texts;
}

// The base class creates the application before the members are built, which a QTreeWidget member
// needs. Members are destroyed in reverse order, so the tree goes first, while the view whose rows
// it removes still exists.
struct TreeFixture : QtFixture {
    void SetUp() override {
        testApp();
        tree = std::make_unique<DirectoryStructure>(QStringList{"Main;Main Menu"}, 1);
        // The view is attached before a line is added, so the tests can expect rows as soon as
        // add() returns.
        tree->setListView(&view);
    }
    // A line reads accelerator;id;name;name;... from the top menu down. Lines are added in the
    // order given, and that order decides the indexes the tests use.
    void add(const QStringList& lines) {
        for (const QString& l : lines) tree->addDefinitionLine(l);
    }
    QTreeWidget view;
    std::unique_ptr<DirectoryStructure> tree;
};

TEST(AcceleratorText, ReadableForms) {
    // C, S and A are read as modifiers only while something follows them, and the output keeps
    // their written order. "CSF1" takes C and S and leaves F1; "CS" takes C and leaves S as the
    // key; a lone "C" is the key C. The code "na" and an empty code both give an empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"na", ""},
        {"", ""},
        {"CSF1", "Ctrl+Shift+F1"},
        {"ACDEL", "Alt+Ctrl+DEL"},
        {"SA", "Shift+A"},
        {"C", "C"},
        {"S", "S"},
        {"CS", "Ctrl+S"},
        {"_SPACE", "_SPACE"},
        {"S_SPACE", "Shift+_SPACE"},
        {"ASCNUM+", "Alt+Shift+Ctrl+NUM+"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(DirectoryListing::acceleratorText(code), QString(text)) << code;
}

TEST_F(TreeFixture, DefinitionLinesBuildNodesAndRows) {
    // Main and File are created by the first line and reused by the second, so three lines give
    // two top nodes, Main and Help. The empty first field of the Open line is stored as "na".
    add({";7;Main;File;Open", "CO;12;Main;File;Save", ";3;Help"});
    ASSERT_EQ(tree->count(), 2);
    DirectoryListing* open = tree->findByPath("Main|File|Open");
    DirectoryListing* save = tree->findByPath("Main|File|Save");
    DirectoryListing* help = tree->findByPath("Help");
    // The lookups return null for an unknown path, so this must stop the test before the pointers
    // are used.
    ASSERT_TRUE(open && save && help);
    EXPECT_EQ(open->accelerator(), "na");
    EXPECT_EQ(open->id(), 7);
    EXPECT_EQ(save->accelerator(), "CO");
    EXPECT_EQ(save->id(), 12);
    EXPECT_TRUE(help->isTerminal());
    EXPECT_EQ(help->parent(), nullptr);
    EXPECT_EQ(help->id(), 3);
    EXPECT_FALSE(tree->findByPath("Main|File")->isTerminal());

    // Top rows show the display name and the raw code; rows below, the
    // readable key.
    ASSERT_EQ(view.topLevelItemCount(), 2);
    EXPECT_EQ(view.topLevelItem(0)->text(0), "Main Menu");
    EXPECT_EQ(view.topLevelItem(1)->text(0), "Help");
    QTreeWidgetItem* file = view.topLevelItem(0)->child(0);
    EXPECT_EQ(file->text(0), "File");
    // Open has the code "na", which shows as nothing after the slash; the code "CO" of Save shows
    // as Ctrl+O.
    EXPECT_EQ(rowTexts(file), (QStringList{"Open/", "Save/Ctrl+O"}));
    EXPECT_EQ(tree->findByRow(file->child(1)), save);
}

TEST_F(TreeFixture, PathLookupsAreExact) {
    add({";7;Main;File;Open", ";8;Main;Edit;Copy"});
    // A doubled, leading or trailing bar stands for an empty name, which no node here has, and
    // letter case counts. The empty path finds nothing either.
    for (const char* path : {"Main||File", "|Main", "main", "Main|File|", "Main|file|Open", ""})
        EXPECT_EQ(tree->findByPath(path), nullptr) << path;
    // As a parent path, the empty text means the top level, although findByPath("") finds no node.
    EXPECT_EQ(tree->itemAt("", 0), tree->findByPath("Main"));
    EXPECT_EQ(tree->itemAt("Main", 1), tree->findByPath("Main|Edit"));
    EXPECT_EQ(tree->itemAt("Main|Edit", 0), tree->findByPath("Main|Edit|Copy"));
    // Edit has one child, so index 1 is already past the end; that and a negative index give null.
    EXPECT_EQ(tree->itemAt("Main|Edit", 1), nullptr);
    EXPECT_EQ(tree->itemAt("Main", -1), nullptr);
    EXPECT_TRUE(tree->isTerminalAt("Main|Edit", 0));
    EXPECT_FALSE(tree->isTerminalAt("Main", 0));
    // An unknown parent also gives false, so false alone does not prove that a sub-menu is there.
    EXPECT_FALSE(tree->isTerminalAt("Nope", 0));
}

TEST_F(TreeFixture, NodeLookupsByNamesAndRows) {
    // This builds Main with File (Open, Recent) and Edit (Copy), where Recent is itself a sub-menu
    // holding One.
    add({";7;Main;File;Open", ";8;Main;File;Recent;One", ";9;Main;Edit;Copy"});
    DirectoryListing* main = tree->findByPath("Main");
    // The names lead down from the node itself, and the index then picks a child of the node
    // reached.
    EXPECT_EQ(main->childAt({"File"}, 1), tree->findByPath("Main|File|Recent"));
    EXPECT_EQ(main->childAt({"File", "Recent"}, 0), tree->findByPath("Main|File|Recent|One"));
    EXPECT_EQ(main->childAt({"File"}, 2), nullptr);
    EXPECT_EQ(main->childAt({"Nope"}, 0), nullptr);
    EXPECT_TRUE(main->isChildTerminal({"File"}, 0));
    EXPECT_FALSE(main->isChildTerminal({"File"}, 1));
    // Main has two children, so index 5 is out of range and answers false.
    EXPECT_FALSE(main->isChildTerminal(5));
    EXPECT_EQ(main->findByNames({}), main);
    EXPECT_EQ(main->indexOf(tree->findByPath("Main|Edit")), 1);
    // indexOf looks at direct children only; Open is a grandchild of Main and gives -1.
    EXPECT_EQ(main->indexOf(tree->findByPath("Main|File|Open")), -1);
    QTreeWidgetItem* copyRow = view.topLevelItem(0)->child(1)->child(0);
    EXPECT_EQ(tree->findByRow(copyRow), tree->findByPath("Main|Edit|Copy"));
    EXPECT_EQ(tree->topIndexContaining(tree->findByPath("Main|File|Recent|One")), 0);

    // The tree takes its rows with it.
    tree.reset();
    // The view outlives the tree here, so rows left behind would still be counted. The node and
    // row pointers taken above must not be used after the reset.
    EXPECT_EQ(view.topLevelItemCount(), 0);
}

TEST_F(TreeFixture, RepeatedLinesAndLinesThroughAnItem) {
    // The second line repeats a path and adds a second Open beside the first. The third would have
    // to go through Open, which is an item and not a sub-menu, and must leave the children of File
    // as they are. The last has no menu name at all.
    add({";1;Main;File;Open", ";2;Main;File;Open", ";3;Main;File;Open;Deeper;Still", "x;4"});
    DirectoryListing* file = tree->findByPath("Main|File");
    EXPECT_EQ(file->childNames(), (QStringList{"Open", "Open"}));
    // With two equal names a path finds the first one, id 1; the second, id 2, is reached by its
    // index.
    EXPECT_EQ(tree->findByPath("Main|File|Open")->id(), 1);
    EXPECT_EQ(file->childAt(1)->id(), 2);
    EXPECT_EQ(file->row()->childCount(), 2);
}

TEST_F(TreeFixture, RemovingTheLastChildLeavesAPlaceholder) {
    add({";4;Main;Tools;A", ";9;Main;File;Open"});
    DirectoryListing* tools = tree->findByPath("Main|Tools");
    ASSERT_TRUE(tools->removeChild(tree->findByPath("Main|Tools|A")));
    EXPECT_FALSE(tools->isTerminal());
    // The placeholder has an empty name, so its path is that of the sub-menu with a bar at the
    // end. The same form finds nothing in a sub-menu that has real items.
    DirectoryListing* placeholder = tree->findByPath("Main|Tools|");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isPlaceholder());
    EXPECT_EQ(placeholder->path(), "Main|Tools|");
    EXPECT_TRUE(tools->terminalListing().isEmpty());
    // The placeholder has a row of its own, so the emptied sub-menu still shows one row.
    EXPECT_EQ(tools->row()->childCount(), 1);
    // Open belongs to File; removing a node from a parent that is not its own is refused with
    // false.
    EXPECT_FALSE(tools->removeChild(tree->findByPath("Main|File|Open")));

    // The first real child replaces the placeholder, in the node list as well as in the rows: B is
    // the sole entry afterwards, not B beside an empty name.
    tools->insertChild(new DirectoryListing("B", "na", 5, tools), 0);
    EXPECT_EQ(tools->childNames(), QStringList{"B"});
    EXPECT_EQ(rowTexts(tools->row()), QStringList{"B/"});
}

// A user item with an empty name is not a placeholder: a later insertion
// keeps it.
TEST_F(TreeFixture, InsertionKeepsAUserItemWithAnEmptyName) {
    add({";1;Main;File;Open"});
    DirectoryListing* file = tree->findByPath("Main|File");
    auto* unnamed = new DirectoryListing("", "", -1, file);
    // The command is set before the insertion. If the empty name alone marked a placeholder, the
    // insertion of Close would drop this node and leave Open and Close.
    unnamed->setCommand("runscript");
    file->insertChild(unnamed, 0);
    file->insertChild(new DirectoryListing("Close", "na", 2, file), 2);
    EXPECT_EQ(file->childNames(), (QStringList{"", "Open", "Close"}));
    EXPECT_EQ(file->childAt(0), unnamed);
}

TEST_F(TreeFixture, InsertionAtAnIndexPlacesNodeAndRow) {
    add({";1;Main;File;A", ";2;Main;File;B", ";3;Main;File;C"});
    DirectoryListing* file = tree->findByPath("Main|File");
    file->insertChild(new DirectoryListing("N", "na", 4, file), 0);
    EXPECT_EQ(file->childNames(), (QStringList{"N", "A", "B", "C"}));
    // Nodes and rows are two separate lists that must keep the same order, so both are compared
    // after an insertion.
    EXPECT_EQ(rowTexts(file->row()), (QStringList{"N/", "A/", "B/", "C/"}));
    // The index is the place the new node gets: in N, A, B, C index 2 is B, so M lands before B.
    file->insertChild(new DirectoryListing("M", "na", 5, file), 2);
    EXPECT_EQ(file->childNames(), (QStringList{"N", "A", "M", "B", "C"}));
    // An index past the end (or before the start) is clamped, never looped on.
    file->insertChild(new DirectoryListing("Z", "na", 6, file), 99);
    file->insertChild(new DirectoryListing("Y", "na", 7, file), -3);
    // Z at 99 goes to the end of the five children, then Y at -3 goes to the front.
    EXPECT_EQ(file->childNames(), (QStringList{"Y", "N", "A", "M", "B", "C", "Z"}));
    EXPECT_EQ(rowTexts(file->row()), (QStringList{"Y/", "N/", "A/", "M/", "B/", "C/", "Z/"}));
    // Main is the one top node, so index 50 becomes 1. A top node is created with a null parent.
    tree->insertTop(new DirectoryListing("Far", "na", 8, nullptr), 50);
    EXPECT_EQ(tree->topIndexOf(tree->findByPath("Far")), 1);
}

TEST_F(TreeFixture, MovesSwapNodesAndRows) {
    add({";1;Main;File;A", ";2;Main;File;B", ";3;Main;File;C", ";4;Help", ";5;Tools"});
    DirectoryListing* file = tree->findByPath("Main|File");
    // A move swaps two neighbours: index 2 up turns A, B, C into A, C, B, then index 0 down gives
    // C, A, B.
    file->moveChildUp(2);
    EXPECT_EQ(file->childNames(), (QStringList{"A", "C", "B"}));
    file->moveChildDown(0);
    EXPECT_EQ(file->childNames(), (QStringList{"C", "A", "B"}));
    EXPECT_EQ(rowTexts(file->row()), (QStringList{"C/", "A/", "B/"}));
    // The first child cannot go up and the last cannot go down; both calls leave the order alone.
    file->moveChildUp(0);
    file->moveChildDown(2);
    EXPECT_EQ(file->childNames(), (QStringList{"C", "A", "B"}));

    // Here the item is named by its own path together with its present index among its siblings; a
    // top item has just its name as the path.
    tree->moveItemUp("Main|File|B", 2);
    EXPECT_EQ(file->childNames(), (QStringList{"C", "B", "A"}));
    tree->moveItemUp("Tools", 2);
    EXPECT_EQ(tree->itemAt("", 1)->name(), "Tools");
    EXPECT_EQ(view.topLevelItem(1)->text(0), "Tools");
}

TEST_F(TreeFixture, TerminalListingSkipsSeparatorsAndPlaceholders) {
    add({";4;Main;Tools;A", ";-1;Main;Tools;-", ";5;Main;Tools;Sub;B"});
    // The listing goes down into nested sub-menus and gives path;id for each item: Sub itself is
    // left out, B below it is listed, and the separator with id -1 is skipped.
    EXPECT_EQ(tree->findByPath("Main|Tools")->terminalListing(), (QStringList{"Main|Tools|A;4", "Main|Tools|Sub|B;5"}));
    // Called on an item, the listing is that item alone.
    EXPECT_EQ(tree->findByPath("Main|Tools|A")->terminalListing(), QStringList{"Main|Tools|A;4"});
}

TEST_F(TreeFixture, CompanionMenusPairByTheContextEnding) {
    // The top indexes are Schematic 0, Schematic-Context 1, Graph-context 2, Graph 3 and Alone 4.
    // The pairing works in both directions, whichever menu comes first, and takes the ending in
    // either letter case.
    add({";1;Schematic;File;Save", ";2;Schematic-Context;Edit;Open", ";3;Graph-context;Zoom", ";4;Graph;View",
         ";5;Alone;X"});
    const int schematic = tree->topIndexContaining(tree->findByPath("Schematic|File|Save"));
    const int context = tree->topIndexContaining(tree->findByPath("Schematic-Context|Edit|Open"));
    EXPECT_EQ(tree->companionIndex(tree->findByPath("Schematic|File|Save")), context);
    EXPECT_EQ(tree->companionIndex(tree->findByPath("Schematic-Context|Edit")), schematic);
    EXPECT_EQ(tree->companionIndex(tree->findByPath("Graph-context|Zoom")),
              tree->topIndexOf(tree->findByPath("Graph")));
    EXPECT_EQ(tree->companionIndex(tree->findByPath("Alone|X")), -1);
    EXPECT_EQ(tree->companionIndex(nullptr), -1);
    // topIndexOf accepts a top node itself and gives -1 for one below it, whereas
    // topIndexContaining climbs to the top first.
    EXPECT_EQ(tree->topIndexOf(tree->findByPath("Schematic|File")), -1);
}

TEST_F(TreeFixture, DisplayNames) {
    // This tree has no view; display names come from the list given to the constructor. For a
    // repeated name the first entry counts, an entry without a display text gives an empty one,
    // and a name not listed, also by letter case, is returned unchanged.
    DirectoryStructure t({"Other;X", "Main;Main Menu", "Main;Second", "Bare"}, 1);
    EXPECT_EQ(t.displayName("Main"), "Main Menu");
    EXPECT_EQ(t.displayName("Bare"), "");
    EXPECT_EQ(t.displayName("main"), "main");
    EXPECT_EQ(t.displayName("Tools"), "Tools");
}

TEST_F(TreeFixture, AcceleratorLookupInOneTopMenu) {
    add({"CS;1;Main;File;Save", "CO;2;Main;File;Open", "CS;3;Other;Save"});
    EXPECT_EQ(tree->findAcceleratorIn(0, "CS"), tree->findByPath("Main|File|Save"));
    EXPECT_EQ(tree->findAcceleratorIn(1, "CS"), tree->findByPath("Other|Save"));
    EXPECT_EQ(tree->findAcceleratorIn(1, "CO"), nullptr);
    // An index out of range gives null, so a -1 from topIndexOf or companionIndex can be passed on
    // without a check.
    EXPECT_EQ(tree->findAcceleratorIn(-1, "CS"), nullptr);
    EXPECT_EQ(tree->findAcceleratorIn(7, "CS"), nullptr);
}

}  // namespace
