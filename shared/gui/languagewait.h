// A client window appears only once the suite's language is known. Until then a
// small note says why nothing else happens: the server, started just now, waits
// for its user to choose the language. No language is known yet, so the note
// speaks German and English. It sits below the centre of the screen, where the
// server's question is, and never takes the focus from that question.
#pragma once

class QWidget;

namespace zt {

class ClientSession;

// Shows `window` when the session has the language, at once if it has it now.
// Call it after the session's start(). The note is a window of its own named
// "LanguageWaitNote"; it goes when the language comes or `window` is destroyed.
// Closing it by hand leaves no window open, so the program ends.
void showWhenLanguageKnown(ClientSession &session, QWidget *window);

} // namespace zt
