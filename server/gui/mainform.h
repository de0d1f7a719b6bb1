// The server's main window: counts of clients, the coloured status line, start
// and stop, autostart and the language of the whole suite.
#pragma once

#include "server/core/servercontroller.h"

#include <QMainWindow>

class QAction;
class QLabel;
class QPushButton;

namespace zt::server {

class Mainform : public QMainWindow
{
    Q_OBJECT
public:
    explicit Mainform(ServerController *controller, QWidget *parent = nullptr);

    // Sets every caption from the string table for the current language.
    void SetLanguage();
    // The menu's language items, in the order of their settings 0, 100, ..., 500.
    void chooseLanguage(int langBase);
    void setAutoStart(bool on);
    // What the window does once it is up: the autostart item shows the stored
    // "AutoStart", and the server starts when that is "1" or when `serveNow` asks
    // for it (a client that started this server wants it to serve). `serveNow`
    // leaves the stored setting as it is.
    void startUp(bool serveNow);

    QCoro::Task<void> startServer();
    void stopServer();

private:
    void showStatus(ServerController::State state, int port);
    QAction *addAction(QMenu *menu, const char *name);

    ServerController *m_controller;
    QLabel *m_label1, *m_label2, *m_label3, *m_label4, *m_label5;
    QPushButton *m_command1, *m_command2;
    QMenu *m_fileMenu, *m_serverMenu, *m_languageMenu, *m_helpMenu;
    QAction *m_end, *m_start, *m_stop, *m_autoStart, *m_showIp, *m_about;
    QList<QAction *> m_languages;
};

} // namespace zt::server
