// The files the recorders write, all written one way. A file is written
// under a temporary name beside its target, created exclusively (never
// opening a link), and takes the target's name only once complete, so a
// partial file never looks complete and whatever stood at the name stays as
// it was until then. Unfinished files are removed whatever ends the process,
// short of SIGKILL: by discard() or the destructor, at exit, and by a handler
// of every signal that ends a process.
//
//     std::string error;
//     auto file = OutputFile::create(path, Existing::file, error);
//     if (!file) ...                      // refused before anything is written
//     file->write(bytes, count, error);   // or through fd(), seeking as needed
//     file->commit(error);                // or discard()
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace record {

// What the target's name may hold already.
enum class Existing {
    // Anything but a directory: it is replaced (a link itself, never what it
    // leads to). For names of our own making, such as the frames'.
    replace,
    // Nothing, a regular file, or a link that leads to one or to nothing,
    // which is replaced. Anything else (a device, a FIFO, a socket, as
    // /dev/null and /dev/stdout are) is refused. For a name the user gave.
    file,
    // Nothing: the file is created under its own name, never over anything,
    // and removed there if it is not completed.
    keep,
    // Nothing, now and when the file is complete: it is written under a
    // temporary name, as `file` is, and takes the name only if nothing stands
    // there then, never replacing what does. For a numbered name chosen as
    // free (NAME-0003.EXT, a recording started by a key), which another may
    // take meanwhile: then the file takes the next free number (path() says
    // which).
    fresh,
};

class OutputFile {
public:
    // Starts writing `path`. Null when it cannot be written there, with
    // `error` saying why (without the path) and errno set (EEXIST when
    // `keep` finds the name taken).
    static std::unique_ptr<OutputFile> create(const std::string& path, Existing existing, std::string& error);
    ~OutputFile();  // discards the file unless it was committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The file's descriptor, open for writing (and seeking) until commit()
    // or discard().
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Writes all of `bytes` at the file's offset; false with `error` set when
    // it cannot.
    bool write(const void* bytes, size_t count, std::string& error);
    // Gives the file its name. With `durable`, its bytes are first on the
    // disk (fsync), so that a crash after the rename never leaves an empty
    // file under the name; a stream of many small files (the frames) may do
    // without. False with `error` set (the file then is discarded).
    bool commit(std::string& error, bool durable = true);
    // Removes the unfinished file. Nothing once committed.
    void discard();

private:
    OutputFile(std::string path, std::string temporary, Existing existing, int fd, int slot);

    std::string path_;
    std::string temporary_;  // the name written under; path_ for Existing::keep
    Existing existing_;
    int fd_;
    int slot_;  // where the handlers find temporary_
};

}  // namespace record
