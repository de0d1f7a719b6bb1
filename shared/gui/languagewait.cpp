#include "languagewait.h"

#include "clientsession.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace zt {

namespace {

constexpr char kNoteGerman[] = "Warte auf den ZT-USB Server:\n"
                               "bitte dort die Sprache wählen.";
constexpr char kNoteEnglish[] = "Waiting for the ZT-USB Server:\n"
                                "please choose the language there.";

QWidget *languageWaitNote()
{
    auto *note = new QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    note->setObjectName(QStringLiteral("LanguageWaitNote"));
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->setWindowTitle(QStringLiteral("ZT-USB"));
    auto *label = new QLabel(
        QString::fromUtf8(kNoteGerman) + QLatin1String("\n\n") + QLatin1String(kNoteEnglish), note);
    label->setObjectName(QStringLiteral("LanguageWaitText"));
    label->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(note);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(label);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return note;
}

} // namespace

void showWhenLanguageKnown(ClientSession &session, QWidget *window)
{
    if (!session.waitingForLanguage()) {
        window->show();
        return;
    }
    QPointer<QWidget> note = languageWaitNote();
    // The window first, then the note goes: closing the last visible window
    // would end the program.
    QObject::connect(
        &session, &ClientSession::languageReady, note,
        [window, note] {
            window->show();
            note->close();
        },
        Qt::SingleShotConnection);
    QObject::connect(window, &QObject::destroyed, note, [note] { delete note.data(); });
    note->show();
}

} // namespace zt
