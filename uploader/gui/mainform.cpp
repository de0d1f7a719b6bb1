/*
 * Main window of the uploader: a file line, a state line, two icon buttons and a progress bar,
 * with German menus that repeat the buttons. Choosing a file goes through the suite's prompter and
 * chosenUpdateFile. Starting hands the stored path to the UpdateEngine, whose signals then drive
 * the state label, the progress bar and the enabling of the controls. Every way of closing the
 * window ends the engine first.
 */
#include "uploader/gui/mainform.h"

#include "shared/langtable.h"
#include "shared/prompter.h"
#include "shared/registry.h"
#include "uploader/core/updatetexts.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace zt::uploader {

namespace {

QString title()
{
    return QLatin1String(kWindowTitle);
}

// Path and state may be longer than the window is wide; they are cut off on the
// right rather than widening the window, and the tooltip holds the whole text.
QLabel *valueLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

MainForm::MainForm(SecondClock *clock, QWidget *parent) : QMainWindow(parent)
{
    // With no clock given, the window makes a SystemSecondClock as its own child, so the window
    // deletes it with itself.
    if (!clock)
        clock = new SystemSecondClock(this);
    // The engine's boxes are the window's: the suite's prompter, owned by this window.
    m_engine = new UpdateEngine(clock, nullptr, this, this);
    // AcceptAll is read once, here: only the exact text "1" turns it on, and a missing value reads
    // as "0". A later change in the settings is not seen by this window.
    m_engine->setAcceptAllFiles(ReadRegValue(QLatin1String(kUpdaterSettingsKey),
                                             QStringLiteral("AcceptAll"),
                                             QStringLiteral("0")) == QLatin1String("1"));
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(title());

    auto *central = new QWidget(this);
    m_fileCaption = new QLabel(text(kTextSelectedFile), central);
    m_fileCaption->setObjectName(QStringLiteral("Label2"));
    m_fileLabel = valueLabel(central);
    m_fileLabel->setObjectName(QStringLiteral("Label1"));
    m_stateCaption = new QLabel(text(kTextState), central);
    m_stateCaption->setObjectName(QStringLiteral("Label3"));
    m_stateLabel = valueLabel(central);
    m_stateLabel->setObjectName(QStringLiteral("Label4"));

    m_chooseButton = new QPushButton(central);
    m_chooseButton->setObjectName(QStringLiteral("Command3"));
    m_chooseButton->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    m_chooseButton->setToolTip(text(kTextLoadTip));
    m_chooseButton->setAccessibleName(text(kTextLoadTip));
    m_startButton = new QPushButton(central);
    m_startButton->setObjectName(QStringLiteral("Command4"));
    m_startButton->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    m_startButton->setToolTip(text(kTextStartTip));
    m_startButton->setAccessibleName(text(kTextStartTip));
    // The buttons show only an icon, so the tooltip and accessible name carry their meaning; the
    // fixed size keeps both alike in any style.
    for (QPushButton *button : {m_chooseButton, m_startButton}) {
        button->setIconSize(QSize(24, 24));
        button->setFixedSize(44, 36);
    }

    m_progressBar = new QProgressBar(central);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false); // the state line carries the percentage

    auto *grid = new QGridLayout;
    grid->addWidget(m_fileCaption, 0, 0);
    grid->addWidget(m_fileLabel, 0, 1);
    grid->addWidget(m_stateCaption, 1, 0);
    grid->addWidget(m_stateLabel, 1, 1);
    // Column 1 takes all spare width, so the value labels, sized Ignored, fill what the captions
    // leave.
    grid->setColumnStretch(1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_chooseButton);
    buttons->addWidget(m_startButton);
    buttons->addSpacing(8);
    // Stretch 1 lets the bar fill the row after the fixed buttons; the stretch above keeps this
    // row at the bottom.
    buttons->addWidget(m_progressBar, 1);
    auto *layout = new QVBoxLayout(central);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addLayout(buttons);
    setCentralWidget(central);

    // The menu captions are German in every language, as they always were.
    QMenu *fileMenu = menuBar()->addMenu(QStringLiteral("&Datei"));
    fileMenu->setObjectName(QStringLiteral("MDatei"));
    m_chooseAction = fileMenu->addAction(QStringLiteral("&Upload-Datei auswählen ..."));
    m_chooseAction->setObjectName(QStringLiteral("MDSelect"));
    m_startAction = fileMenu->addAction(QStringLiteral("Upload &beginnen ..."));
    m_startAction->setObjectName(QStringLiteral("MDStart"));
    fileMenu->addSeparator();
    QAction *endAction = fileMenu->addAction(QStringLiteral("&Ende"));
    endAction->setObjectName(QStringLiteral("MDEnde"));
    QMenu *helpMenu = menuBar()->addMenu(QStringLiteral("&Hilfe"));
    helpMenu->setObjectName(QStringLiteral("MHilfe"));
    QAction *aboutAction = helpMenu->addAction(QStringLiteral("Ü&ber"));
    aboutAction->setObjectName(QStringLiteral("MHAbout"));

    connect(m_chooseButton, &QPushButton::clicked, this, &MainForm::chooseFile);
    connect(m_chooseAction, &QAction::triggered, this, &MainForm::chooseFile);
    connect(m_startButton, &QPushButton::clicked, this, &MainForm::startUpdate);
    connect(m_startAction, &QAction::triggered, this, &MainForm::startUpdate);
    // Ende closes the window rather than calling the engine, so every close goes through
    // closeEvent and thus End.
    connect(endAction, &QAction::triggered, this, &QWidget::close);
    connect(aboutAction, &QAction::triggered, this, &MainForm::showAbout);

    connect(m_engine, &UpdateEngine::stateChanged, m_stateLabel, &QLabel::setText);
    connect(m_engine, &UpdateEngine::progressChanged, m_progressBar, &QProgressBar::setValue);
    // The controls follow the engine's own running flag rather than this window's calls.
    connect(m_engine, &UpdateEngine::runningChanged, this,
            [this](bool running) { setIdle(!running); });

    // 7140 x 3000 twips.
    resize(476, 200);

    // Once the window is up, before anything else can happen.
    QTimer::singleShot(0, this, &MainForm::showStartupWarning);
}

// The path is kept as given, for the engine; only the label shows native separators, and the
// tooltip holds the whole text because the label may be cut off.
void MainForm::setSelectedFile(const QString &path)
{
    m_selectedFile = path;
    m_fileLabel->setText(QDir::toNativeSeparators(path));
    m_fileLabel->setToolTip(m_fileLabel->text());
}

// The dialog opens in the program's directory. A cancelled dialog leaves the earlier selection as
// it was.
void MainForm::chooseFile()
{
    const QString result =
        prompter().openFile(this, text(kTextSelectTitle), QCoreApplication::applicationDirPath(),
                            QLatin1String(kUpdateFilePattern));
    if (const auto path = chosenUpdateFile(result))
        setSelectedFile(*path);
}

// The early return keeps a click during a running update from yielding a Busy result. The task's
// result reaches updateFinished through QCoro::connect, with this window as context.
void MainForm::startUpdate()
{
    if (m_engine->isRunning())
        return;
    QCoro::connect(m_engine->StartUpdate(m_selectedFile), this,
                   [this](UpdateResult result) { Q_EMIT updateFinished(result); });
}

void MainForm::showAbout()
{
    prompter().message(this, title(), QLatin1String(kAboutText), Prompter::Icon::None);
}

// Runs from the zero-delay timer set in the constructor, so the box appears once the event loop
// runs. The two texts stand on separate lines of one warning box.
void MainForm::showStartupWarning()
{
    prompter().message(this, title(),
                       text(kTextShutDown) + QLatin1Char('\n') + text(kTextServerNotRunning),
                       Prompter::Icon::Warning);
}

void MainForm::closeEvent(QCloseEvent *event)
{
    // End stops a running update without a message; the event is always accepted, so closing is
    // never refused, even mid-transfer.
    m_engine->End();
    event->accept();
}

void MainForm::setIdle(bool idle)
{
    // One update at a time, and the file stays what it was while it runs.
    for (QWidget *w :
         {static_cast<QWidget *>(m_chooseButton), static_cast<QWidget *>(m_startButton)})
        w->setEnabled(idle);
    m_chooseAction->setEnabled(idle);
    m_startAction->setEnabled(idle);
}

} // namespace zt::uploader
