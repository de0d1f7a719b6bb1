// `WaitForm`: the small window that names the CV being read or written, with the
// Abort button. Not modal: the main window stays usable (its programming buttons
// are disabled while a script runs).
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace zt::dekodo {

class WaitForm : public QWidget
{
    Q_OBJECT
public:
    explicit WaitForm(QWidget *mainWindow);

    // Shown beside the main window with this text; the Abort button shows again
    // when a new script starts (reset()).
    void showText(const QString &text);
    void reset();
    // Hidden once the event loop runs again, unless a new text came first: a
    // script that goes from one CV straight to the next keeps the window up
    // (and its Abort within reach) instead of hiding and showing it per CV.
    void closeSoon();

Q_SIGNALS:
    void abortRequested();

private:
    QWidget *m_mainWindow;
    QLabel *m_label;      // Label1
    QPushButton *m_abort; // Command1
    bool m_closing = false;
};

} // namespace zt::dekodo
