#include "shared/gui/languagewait.h"

#include "shared/clientsession.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace zt {

namespace {

constexpr char kNoteGerman[] = "Warte auf den ZT-USB Server:\n"
                               "bitte dort die Sprache wählen.";
constexpr char kNoteEnglish[] = "Waiting for the ZT-USB Server:\n"
                                "please choose the language there.";

// The server puts its language question at the centre of the screen. The note
// goes below it so that both can be read, and it never takes the focus: the
// question is what the user must answer, and a click on the note must not bury it.
constexpr int kBelowCentre = 130;

QWidget *languageWaitNote()
{
    auto *note = new QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                          Qt::WindowDoesNotAcceptFocus);
    note->setObjectName(QStringLiteral("LanguageWaitNote"));
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->setAttribute(Qt::WA_ShowWithoutActivating);
    note->setWindowTitle(QStringLiteral("ZT-USB"));
    auto *label = new QLabel(
        QString::fromUtf8(kNoteGerman) + QLatin1String("\n\n") + QLatin1String(kNoteEnglish), note);
    label->setObjectName(QStringLiteral("LanguageWaitText"));
    label->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(note);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(label);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    note->adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize size = note->frameSize();
        const int top = std::min(area.center().y() + kBelowCentre, area.bottom() - size.height());
        note->move(area.center().x() - size.width() / 2, std::max(area.top(), top));
    }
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
