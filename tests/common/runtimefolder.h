#pragma once
// A private runtime folder for a test: "run" in a scratch folder of its own,
// closed to others, with XDG_RUNTIME_DIR pointed at it until the end.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class TRuntimeFolder {
  public:
    TRuntimeFolder() = default;
    TRuntimeFolder(const TRuntimeFolder &) = delete;
    TRuntimeFolder &operator=(const TRuntimeFolder &) = delete;
    ~TRuntimeFolder() { Restore(); }

    // Makes the folder and points XDG_RUNTIME_DIR at it; false when the
    // folder cannot be made.
    bool Make() {
        if (!scratch.isValid() || !QDir().mkdir(Path()))
            return false;
        QFile::setPermissions(Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        saved = qgetenv("XDG_RUNTIME_DIR");
        made = true;
        Reset();
        return true;
    }

    // Points XDG_RUNTIME_DIR at the folder again, after a test changed it.
    void Reset() { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Path())); }

    // Gives XDG_RUNTIME_DIR back its value from before Make(); done at the
    // latest when the folder goes.
    void Restore() {
        if (made)
            qputenv("XDG_RUNTIME_DIR", saved);
        made = false;
    }

    QString Path() const { return scratch.filePath("run"); }

  private:
    QTemporaryDir scratch;
    QByteArray saved;
    bool made = false;
};
