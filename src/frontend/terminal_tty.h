// The controlling terminal while a full-screen program holds it, and the
// process's signals meanwhile. Process-wide, as modes and signal actions are:
// one terminal is held at a time. While held, standard input is in raw modes
// (reads never wait), the picture's descriptor is non-blocking, and every
// signal that would end or stop the process first gives the terminal back,
// with async-signal-safe calls only: the leave sequence, then the modes and
// flags as found. An exit does the same. While held, what is written on
// standard error, when that is the same terminal, is kept and written out
// once the terminal is given back, so that no message lands on the picture. After a stop the holder takes the
// terminal back itself (take_back) and draws anew.
#pragma once

#include <string>
#include <string_view>

namespace frontend::term::tty {

// Keeps standard input's modes as found, which every way out restores. False
// with `error` set when they cannot be read (not a terminal).
bool keep_modes(std::string& error);

// Holds the terminal: raw modes, handlers for the signals, an exit hook.
// `out_fd` is where the picture and the leave sequence are written; unless it
// is `own` (a descriptor of the holder's, opened non-blocking), it is made
// non-blocking and its flags are restored on the way out.
void hold(int out_fd, bool own);

// Whether the terminal is in our modes now: false before hold() and after
// give_back(), and while a stop signal has given it back.
bool held();

// The leave sequence also deletes the kitty images, once some may be shown.
void set_kitty_images(bool shown);

// What puts the screen back: ends any sequence left half written, resets the
// attributes, shows the cursor and returns to the main screen.
std::string_view leave_sequence();

// Gives the terminal back, once its holder has written leave_sequence(): the
// modes as found (after the output drained) and the flags, unless a signal
// already gave it back; the signals' actions as found.
void give_back();

// After a stop: the raw modes and flags again. False when the terminal
// cannot be had (a process group no shell could bring back): it is left
// alone until the next SIGCONT.
bool take_back();

// Ctrl+Z typed as a byte (raw modes have no ISIG): stops the whole job, as
// the SIGTSTP the terminal would have sent. The terminal is given back before
// the job is signalled, as on any stop, and taken again when it goes on.
void stop_job();

// What the handlers noted since the last call.
struct Noted {
    bool resized = false;    // SIGWINCH
    bool continued = false;  // the process went on after a stop
};
Noted take_noted();

// Readable when a handler noted something, so that a wait polling it wakes;
// -1 before hold().
int wake_fd();

}  // namespace frontend::term::tty
