// The status dialog's form. Sizes, policies and texts are the ones the
// dialog has always had, so that saved positions and sizes still fit it.
#include "Main/qtshell/VudDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Builds the widgets of the dialog inside a two-column grid, gives them their texts and connects
// the two buttons. The group box with the analysis values and the button column stand side by side
// on top; netlist, status, activity and message area follow across the full width. The constructor
// fills the layouts first, then the texts, then picks the start size, because the smallest size
// depends on both. Widgets belong to their Qt parents and need no deletion here; the subclass
// writes to them directly.
QLabel* makeLabel(QWidget* parent, const char* name, bool panel = false) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    if (panel) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return label;
}

}  // namespace

VudDialog::VudDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags) : QDialog(parent, flags) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("VudDialog"));
    setModal(modal);

    VudDialogLayout = new QGridLayout(this);
    VudDialogLayout->setObjectName(QStringLiteral("VudDialogLayout"));
    VudDialogLayout->setContentsMargins(11, 11, 11, 11);
    VudDialogLayout->setSpacing(6);

    groupBox1 = new QGroupBox(this);
    groupBox1->setObjectName(QStringLiteral("groupBox1"));
    // Maximum keeps the box from growing taller than its hint, so spare height goes to the message
    // area below.
    groupBox1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    groupBox1Layout = new QGridLayout(groupBox1);
    groupBox1Layout->setObjectName(QStringLiteral("groupBox1Layout"));
    groupBox1Layout->setContentsMargins(11, 11, 11, 11);
    groupBox1Layout->setSpacing(6);
    groupBox1Layout->setAlignment(Qt::AlignTop);

    textLabel3 = makeLabel(groupBox1, "textLabel3");
    specialNameLabel = makeLabel(groupBox1, "specialNameLabel");
    specialValueLabel = makeLabel(groupBox1, "specialValueLabel", true);
    groupLabel = makeLabel(groupBox1, "groupLabel", true);
    toGroupLabel = makeLabel(groupBox1, "toGroupLabel");
    analysisLabel = makeLabel(groupBox1, "analysisLabel", true);
    refLimitLabel = makeLabel(groupBox1, "refLimitLabel", true);
    refNameLabel = makeLabel(groupBox1, "refNameLabel");
    textLabel1 = makeLabel(groupBox1, "textLabel1");
    refLabel = makeLabel(groupBox1, "refLabel", true);

    analysisLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The value fields take the spare width, while the caption labels keep the default policy.
    for (QLabel* value : {specialValueLabel, groupLabel, refLimitLabel, refLabel})
        value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Keeps the two number fields at 80 pixels or more even while they are cleared, so the row
    // does not collapse between analyses.
    refLimitLabel->setMinimumWidth(80);
    refLabel->setMinimumWidth(80);

    // Four columns: the analysis and group values span columns 1 to 3, while row 2 holds caption,
    // current value, "To:" and limit side by side.
    groupBox1Layout->addWidget(textLabel1, 0, 0);
    groupBox1Layout->addWidget(analysisLabel, 0, 1, 1, 3);
    groupBox1Layout->addWidget(toGroupLabel, 1, 0);
    groupBox1Layout->addWidget(groupLabel, 1, 1, 1, 3);
    groupBox1Layout->addWidget(refNameLabel, 2, 0);
    groupBox1Layout->addWidget(refLabel, 2, 1);
    groupBox1Layout->addWidget(textLabel3, 2, 2);
    groupBox1Layout->addWidget(refLimitLabel, 2, 3);
    groupBox1Layout->addWidget(specialNameLabel, 3, 0);
    groupBox1Layout->addWidget(specialValueLabel, 3, 1);

    // Made without a parent; VudDialogLayout takes it over in addLayout below, as it does with
    // layout8.
    layout10 = new QVBoxLayout;
    layout10->setObjectName(QStringLiteral("layout10"));
    layout10->setContentsMargins(0, 0, 0, 0);
    layout10->setSpacing(6);
    pauseButton = new QPushButton(this);
    pauseButton->setObjectName(QStringLiteral("pauseButton"));
    pauseButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout10->addWidget(pauseButton);
    closeButton = new QPushButton(this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout10->addWidget(closeButton);

    netlistLabel = makeLabel(this, "netlistLabel");
    statusLabel = makeLabel(this, "statusLabel");
    activityLabel = makeLabel(this, "activityLabel");
    activityLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    cbCloseOnCompletion = new QCheckBox(this);
    cbCloseOnCompletion->setObjectName(QStringLiteral("cbCloseOnCompletion"));
    layout8 = new QHBoxLayout;
    layout8->setObjectName(QStringLiteral("layout8"));
    layout8->setContentsMargins(0, 0, 0, 0);
    layout8->setSpacing(6);
    layout8->addWidget(activityLabel);
    layout8->addWidget(cbCloseOnCompletion);

    statusMessageEdit = new QTextEdit(this);
    statusMessageEdit->setObjectName(QStringLiteral("statusMessageEdit"));
    statusMessageEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    statusMessageEdit->setAcceptRichText(false);
    // Long message lines keep their shape and scroll sideways.
    statusMessageEdit->setLineWrapMode(QTextEdit::NoWrap);
    statusMessageEdit->setReadOnly(true);
    // Without this, each appended message would also be kept in the undo history.
    statusMessageEdit->setUndoRedoEnabled(false);

    spacer = new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Maximum);
    // The group box spans rows 0 and 1, with the buttons beside row 0 and the spacer beside row 1,
    // so the buttons stay at the top.
    VudDialogLayout->addWidget(groupBox1, 0, 0, 2, 1);
    VudDialogLayout->addLayout(layout10, 0, 1);
    VudDialogLayout->addItem(spacer, 1, 1);
    VudDialogLayout->addWidget(netlistLabel, 2, 0, 1, 2);
    VudDialogLayout->addWidget(statusLabel, 3, 0, 1, 2);
    VudDialogLayout->addLayout(layout8, 4, 0, 1, 2);
    VudDialogLayout->addWidget(statusMessageEdit, 5, 0, 1, 2);

    // Called from the constructor, this runs the version in this class even if a subclass
    // overrides it.
    languageChange();
    // The larger value wins for each direction: with a smallest size of 400 x 300 the dialog
    // starts at 400 x 327.
    resize(QSize(376, 327).expandedTo(minimumSizeHint()));

    // The slots are virtual, so a click reaches the override in VudDialogImpl.
    connect(closeButton, &QPushButton::clicked, this, &VudDialog::closeButton_clicked);
    connect(pauseButton, &QPushButton::clicked, this, &VudDialog::pauseButton_clicked);
}

// Writes start texts, several of them placeholders that VudDialogImpl::resetDisplay clears before
// a run. Calling it during a run would replace the values on display.
void VudDialog::languageChange() {
    setWindowTitle(tr("Simulator"));
    groupBox1->setTitle(tr("Analysis parameters"));
    textLabel3->setText(tr("To:"));
    specialNameLabel->setText(tr("Spec"));
    specialValueLabel->setText(tr("SpecialLabel"));
    groupLabel->setText(tr("GroupLabel"));
    toGroupLabel->setText(tr("To Group:"));
    analysisLabel->setText(tr("AnalysisLabel"));
    refLimitLabel->setText(tr("RefLim"));
    refNameLabel->setText(tr("Time:"));
    textLabel1->setText(tr("Analysis"));
    refLabel->setText(tr("RefLabel"));
    // This text is also state: VudDialogImpl::pauseButton_clicked compares it with "Resume" to
    // choose between pausing and resuming.
    pauseButton->setText(tr("Pause"));
    closeButton->setText(tr("Close"));
    netlistLabel->setText(tr("Netlist: "));
    statusLabel->setText(tr("Status:"));
    activityLabel->setText(tr("Activity:"));
    cbCloseOnCompletion->setText(tr("Close on completion"));
}
