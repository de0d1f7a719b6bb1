// The uploader's window: the chosen file, the state line, the two buttons and the
// progress bar. Everything it does goes through UpdateEngine; its dialogs go
// through the suite's prompter.
#pragma once

#include "uploader/core/updateengine.h"

#include <QMainWindow>

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;

namespace zt::uploader {

class MainForm : public QMainWindow
{
    Q_OBJECT
public:
    // Without a clock the window counts its time-outs on the system clock.
    explicit MainForm(SecondClock *clock = nullptr, QWidget *parent = nullptr);

    QString SelectedFile() const { return m_selectedFile; }
    void setSelectedFile(const QString &path);

    UpdateEngine &engine() { return *m_engine; }

    // Command3 and the menu item: choose the update file.
    void chooseFile();
    // Command4 and the menu item: run the update.
    void startUpdate();
    void showAbout();
    void showStartupWarning();

Q_SIGNALS:
    void updateFinished(zt::uploader::UpdateResult result);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setIdle(bool idle);

    UpdateEngine *m_engine = nullptr;
    QString m_selectedFile;

    QLabel *m_fileCaption = nullptr;       // Label2
    QLabel *m_fileLabel = nullptr;         // Label1
    QLabel *m_stateCaption = nullptr;      // Label3
    QLabel *m_stateLabel = nullptr;        // Label4
    QPushButton *m_chooseButton = nullptr; // Command3
    QPushButton *m_startButton = nullptr;  // Command4
    QProgressBar *m_progressBar = nullptr; // ProgressBar1
    QAction *m_chooseAction = nullptr;
    QAction *m_startAction = nullptr;
};

} // namespace zt::uploader
