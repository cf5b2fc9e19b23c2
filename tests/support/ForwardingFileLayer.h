#pragma once

#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>

// A file layer over SQLite's default one, for tests that watch what a
// connection does with its files: every method of a file goes on to the file
// the default layer opened, and a test replaces the methods it watches.
namespace ForwardingFileLayer {

// The start of every file of the layer. A test that keeps fields of its own
// for a file makes a struct of them that begins with this one; the default
// layer's file lies right behind that struct, in the same allocation.
struct File
{
    sqlite3_file base;
    sqlite3_file *real;
};

// The default layer's file under a file of this layer.
sqlite3_file *realOf(sqlite3_file *file);

// Methods (version 2, with those of the shared memory of a write-ahead log)
// that pass every call on to the real file: a test copies them and replaces
// the ones it watches.
sqlite3_io_methods forwardingMethods();

// Makes the layer the default one of the process until it goes; one at a
// time. Its files get `methods`. `fileSize` is the size of the test's own
// file struct (at least that of File); `opened`, when given, is called with
// each file the default layer opened and its open flags, before its first use.
class Installed
{
public:
    explicit Installed(const char *name, const sqlite3_io_methods *methods, int fileSize = int(sizeof(File)),
        void (*opened)(sqlite3_file *file, int flags) = nullptr);
    ~Installed();
    Installed(const Installed &) = delete;
    Installed &operator=(const Installed &) = delete;
};

} // namespace ForwardingFileLayer
