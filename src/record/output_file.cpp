// Files written under a temporary name, renamed into place when complete.
#include "record/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/ending_signals.h"

namespace record {
namespace {

// The unfinished files, where the signal handlers find them: the names of
// files being written, each owned by an OutputFile, null for a free slot.
// Changed only with the ending signals blocked, so a handler always sees
// whole entries.
constexpr int kSlots = 64;
std::atomic<const char*> g_pending[kSlots];
static_assert(std::atomic<const char*>::is_always_lock_free);

bool g_installed = false;

void remove_pending() {
    for (auto& slot : g_pending)
        if (const char* name = slot.load()) unlink(name);
}

void install_once() {
    if (g_installed) return;
    g_installed = true;
    pc::undo_at_ending_signal(remove_pending);
    std::atexit(remove_pending);
}

// The ending signals wait while a file is made, renamed or removed, and its
// slot changed with it.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() { sigprocmask(SIG_BLOCK, &pc::ending_signals(), &before_); }
    ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

private:
    sigset_t before_;
};

int take_slot(const char* name) {
    for (int i = 0; i < kSlots; ++i) {
        const char* expected = nullptr;
        if (g_pending[i].compare_exchange_strong(expected, name)) return i;
    }
    return -1;
}

void free_slot(int slot) {
    if (slot >= 0) g_pending[slot].store(nullptr);
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.XXXXXX" beside `path`, NAME cut so that the whole fits the
// longest name the directory's file system takes.
std::string temporary_template(const std::string& path) {
    const std::string dir = directory_of(path);
    long longest = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = 255;
    constexpr size_t kAdded = 8;  // the dots and the six letters
    std::string name = name_of(path);
    const size_t room = static_cast<size_t>(longest) > kAdded ? static_cast<size_t>(longest) - kAdded : 1;
    if (name.size() > room) name.resize(room);
    return dir + "/." + name + ".XXXXXX";
}

// What is not a regular file, said as a reason to refuse it.
const char* kind_of(mode_t mode) {
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

// Whether a rename may replace `target` (an entry of the directory `dir`):
// in a sticky directory (as /tmp is) only its owner, the directory's owner
// or a privileged user may.
bool may_replace(const std::string& dir, const struct stat& target) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_ISVTX)) return true;
    const uid_t me = geteuid();
    return me == 0 || target.st_uid == me || st.st_uid == me;
}

// Why `path` cannot take the file, or null when it can.
const char* refusal(const std::string& path, Existing existing, int& code) {
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0) {
        code = errno;
        return errno == ENOENT ? nullptr : std::strerror(errno);
    }
    code = EEXIST;
    if (existing == Existing::keep || existing == Existing::fresh) return std::strerror(EEXIST);
    struct stat target = entry;
    // A link is replaced, never followed; what it leads to tells whether it
    // stands for a file.
    if (existing == Existing::file && S_ISLNK(entry.st_mode) && stat(path.c_str(), &target) != 0) target = entry;
    code = EISDIR;
    if (S_ISDIR(target.st_mode)) return std::strerror(EISDIR);
    code = EINVAL;
    if (existing == Existing::file && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode))
        return kind_of(target.st_mode);
    code = EPERM;
    if (!may_replace(directory_of(path), entry)) return "another user's file in a sticky directory";
    return nullptr;
}

// NAME-0003.EXT becomes NAME-0004.EXT; false when `path` has no number
// before its extension or it cannot grow.
bool next_number(std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    size_t end = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
    size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(path[start - 1]))) --start;
    if (start == end || end - start > 8) return false;
    const unsigned long n = std::stoul(path.substr(start, end - start)) + 1;
    std::string digits = std::to_string(n);
    if (digits.size() < end - start) digits.insert(0, end - start - digits.size(), '0');
    if (digits.size() > 8) return false;
    path.replace(start, end - start, digits);
    return true;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, Existing existing, std::string& error) {
    auto refuse = [&](int code, const std::string& why) {
        error = why;
        errno = code;
        return nullptr;
    };
    if (path.empty()) return refuse(ENOENT, "no file name");
    if (path.back() == '/') return refuse(EISDIR, std::strerror(EISDIR));
    int code = 0;
    if (const char* why = refusal(path, existing, code)) return refuse(code, why);

    install_once();
    std::unique_ptr<OutputFile> file(
        new OutputFile(path, existing == Existing::keep ? path : temporary_template(path), existing, -1, -1));
    const EndingSignalsHeld held;
    if (existing == Existing::keep) {
        // O_EXCL: never over anything, a link included.
        file->fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } else {
        // Created exclusively too: it never opens a link.
        file->fd_ = mkostemp(file->temporary_.data(), O_CLOEXEC);
        if (file->fd_ >= 0) {
            // As a file created with mode 0666 would be: the user's umask applies.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(file->fd_, 0666 & ~mask);
        }
    }
    if (file->fd_ < 0) return refuse(errno, std::strerror(errno));
    file->slot_ = take_slot(file->temporary_.c_str());
    if (file->slot_ < 0) {
        ::close(file->fd_);
        ::unlink(file->temporary_.c_str());
        file->fd_ = -1;
        return refuse(EMFILE, "too many files written at once");
    }
    return file;
}

OutputFile::OutputFile(std::string path, std::string temporary, Existing existing, int fd, int slot)
    : path_(std::move(path)), temporary_(std::move(temporary)), existing_(existing), fd_(fd), slot_(slot) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::write(const void* bytes, size_t count, std::string& error) {
    const auto* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd_, p, count);
        if (n > 0) {
            p += n;
            count -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
    }
    return true;
}

bool OutputFile::commit(std::string& error, bool durable) {
    auto fail = [&](const std::string& why) {
        error = why;
        discard();
        return false;
    };
    if (slot_ < 0) return fail("the file was discarded");
    // A file system that cannot sync (a pipe-like device) says EINVAL.
    if (durable && fsync(fd_) != 0 && errno != EINVAL) return fail(std::strerror(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(std::strerror(errno));
    int code = 0;
    if (existing_ == Existing::fresh) {
        const EndingSignalsHeld held;
        // Never over anything: a link to the name fails when it is taken;
        // then the next number is tried.
        while (::link(temporary_.c_str(), path_.c_str()) != 0) {
            code = errno;
            if (code != EEXIST || !next_number(path_)) {
                ::unlink(temporary_.c_str());
                free_slot(std::exchange(slot_, -1));
                error = std::strerror(code);
                return false;
            }
        }
        ::unlink(temporary_.c_str());
    } else if (existing_ != Existing::keep) {
        // What stands at the name may have changed during the run.
        if (const char* why = refusal(path_, existing_, code)) return fail(why);
        const EndingSignalsHeld held;
        if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
            code = errno;
            ::unlink(temporary_.c_str());
            free_slot(std::exchange(slot_, -1));
            error = std::strerror(code);
            return false;
        }
    }
    const EndingSignalsHeld held;
    free_slot(std::exchange(slot_, -1));
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (slot_ < 0) return;
    const EndingSignalsHeld held;
    ::unlink(temporary_.c_str());
    free_slot(std::exchange(slot_, -1));
}

}  // namespace record
